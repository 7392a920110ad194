// Phone numbers, message counts and channel addresses made from one text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/channel_address.hpp"
#include "util/phone.hpp"
#include "util/sms.hpp"
#include "util/text.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool all_digits(std::string_view s) {
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Nothing but what an address may hold unencoded, and every "%" an escape.
bool uri_safe(std::string_view address) {
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%:/?&=+!$'()*;@";
    return address.find_first_not_of(kAllowed) == std::string_view::npos &&
           tarnwick::util::percent_decode_strict(address).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::util;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const std::string_view country : {"44", "1", ""}) {
        if (const auto digits = international_digits(text, country)) {
            check(digits->size() >= 8 && digits->size() <= 15 && all_digits(*digits) && digits->front() != '0');
            check(international_digits("+" + *digits, "") == digits);  // the result reads as itself
        }
    }
    const std::string digits = phone_digits(text);
    check(all_digits(digits) && digits.size() <= text.size());

    const SmsParts parts = sms_parts(text);
    check(parts.units >= parts.characters && parts.units <= 2 * parts.characters);
    check((parts.parts == 0) == (parts.units == 0));
    const std::size_t single = parts.encoding == SmsEncoding::gsm7 ? 160 : 70;
    const std::size_t per_part = parts.encoding == SmsEncoding::gsm7 ? 153 : 67;
    if (parts.units <= single) {
        check(parts.parts <= 1);
    } else {
        // Every part but the last is full, or one unit short of a pair.
        check(parts.units <= parts.parts * per_part && parts.units > (parts.parts - 1) * (per_part - 1));
    }

    check(uri_safe(sms_address("447490174794", text)));
    check(uri_safe(whatsapp_address(digits, text)));
    check(uri_safe(mailto_address(text, text, text)));
    return 0;
}
