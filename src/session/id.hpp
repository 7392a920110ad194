// Session ids: 128 random bits, carried in the "id" cookie as 22 characters
// of unpadded URL-safe base64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::session {

// The 16 bytes of the id, a signed 128-bit integer, in little-endian order.
// The cookie carries these bytes as they are; the stored record carries them
// reversed (big-endian).
struct Id {
    std::array<std::uint8_t, 16> le{};
    friend bool operator==(const Id&, const Id&) = default;
};

// A fresh id from the OpenSSL CSPRNG. If the random source fails there is no
// safe fallback: throws std::runtime_error and the operation is abandoned.
Id generate_id();

// The 22-character cookie value of `id`.
std::string encode_cookie(const Id& id);

// The id named by a cookie value: exactly 22 characters of canonical unpadded
// URL-safe base64 (the last character carries no stray bits). Anything else
// is nullopt.
std::optional<Id> decode_cookie(std::string_view value);

}  // namespace tarnwick::session
