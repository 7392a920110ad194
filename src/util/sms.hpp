// How many text messages a message costs: what a phone counts before it
// sends, so the page can say so before the user opens the messaging app.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::util {

enum class SmsEncoding {
    gsm7,  // the GSM 03.38 alphabet, 7 bits a character
    ucs2,  // anything outside it: 16-bit units for the whole message
};

struct SmsParts {
    std::size_t characters = 0;  // Unicode characters (code points)
    std::size_t units = 0;       // what the limits count: septets, or UTF-16 units
    std::size_t parts = 0;       // messages it is sent as; 0 for an empty text
    SmsEncoding encoding = SmsEncoding::gsm7;
};

// One message holds 160 septets or 70 UTF-16 units; a longer one is split
// into parts of 153 or 67 (the rest carries the reassembly header). The
// characters of the alphabet's extension table (^ { } \ [ ] ~ | € and form
// feed) take two septets, characters beyond U+FFFF two UTF-16 units, and
// neither pair is ever split across two parts. A line break counts once
// however it is written (CRLF from a form becomes one line feed in the
// link). Bytes that are not UTF-8 count as one replacement character each.
SmsParts sms_parts(std::string_view text);

}  // namespace tarnwick::util
