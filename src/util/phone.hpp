// Phone numbers as people type them, turned into the international digits
// that text-message links need, and reduced to digits for comparing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::util {

// A country calling code as a setting holds it: one to three ASCII digits,
// the first not 0 ("44", "1", "353").
bool is_country_code(std::string_view code);

// The number in international form without its "+" (E.164 digits: country
// code first, 8 to 15 digits), or nullopt when it cannot be made one.
//
// Blanks (also the no-break space), "-", ".", "/" and brackets between the
// digits are dropped. "+CC…" and "00CC…" keep their country code, and a "(0)"
// in them (the "+44 (0)20 …" habit of writing the national trunk prefix) is
// dropped too. A national number, one leading "0" and then not another,
// gets `default_country_code` in place of that 0: with "44", "07490 174794"
// becomes "447490174794"; without a valid default it is nullopt.
//
// Refused: anything else in the text (letters, so an extension such as
// "x12" or "ext. 12" too: a switchboard line takes no text message; other
// characters; digits of other scripts), a "+" anywhere but first, a country
// code starting with 0, and digits with none of the three prefixes: written
// without "+", "00" or "0", "447490174794" and a national number of a plan
// without a trunk prefix look the same, and guessing wrong would send a
// customer's message to a stranger.
std::optional<std::string> international_digits(std::string_view text, std::string_view default_country_code);

// Every ASCII digit of the text in order, nothing else ("+44 (0)7490-174794"
// gives "4407490174794"): the same number typed with other separators gives
// the same digits.
std::string phone_digits(std::string_view text);

}  // namespace tarnwick::util
