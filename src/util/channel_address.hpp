// The addresses that open a messaging app with a message filled in: an SMS,
// a WhatsApp chat, an e-mail. Each value is percent-encoded as UTF-8 bytes
// (a blank is %20, never "+"), so no text can end its field early or add
// one. The results are text: HTML escaping still happens where a template
// puts one into an attribute.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::util {

// "sms:+<digits>?&body=<text>"; only "sms:+<digits>" for an empty text.
// `digits` are international digits (see phone.hpp). Apps read the body
// from "?body=" (the standard form, and Android's) or from "&body=" (iOS
// since version 8); "?&body=" carries both, and each reader skips the empty
// field before it. Line breaks, however written, become %0A.
std::string sms_address(std::string_view digits, std::string_view text);

// "https://wa.me/<digits>?text=<text>"; without "?text=" for an empty text.
// Line breaks become %0A.
std::string whatsapp_address(std::string_view digits, std::string_view text);

// "mailto:<address>?subject=<subject>&body=<body>", each field left out when
// empty. The address keeps the characters a mailto address may hold as they
// are and encodes the rest ("?", "&", "#", "%", blanks, quotes, ","). Line
// breaks in the body become %0D%0A, as mail wants them; in the subject,
// which is one line, each becomes a blank.
std::string mailto_address(std::string_view address, std::string_view subject, std::string_view body);

}  // namespace tarnwick::util
