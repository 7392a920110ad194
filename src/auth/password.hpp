// Password hashes as PHC strings made with Argon2id, and the check of a typed
// password against a stored string (which may also be Argon2i or Argon2d,
// with any version or parameters that Argon2 accepts).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::auth {

class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Argon2Variant { argon2d, argon2i, argon2id };

// What a stored PHC string asks for.
struct PhcParams {
    Argon2Variant type = Argon2Variant::argon2id;
    std::uint32_t version = 19;  // 16 (0x10) or 19 (0x13)
    std::uint32_t m = 19456;     // memory in KiB
    std::uint32_t t = 2;         // passes
    std::uint32_t p = 1;         // lanes
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
};

// A stored string may not ask for more memory than this (1 GiB): the memory
// is allocated for every sign-in against it, so a crafted row must not be
// able to exhaust the server.
inline constexpr std::uint32_t max_check_memory_kib = 1024 * 1024;

// "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash: 97 characters, with
// 16 fresh random salt bytes and the 32-byte Argon2id output, both in
// unpadded standard base64. Throws PasswordError("password hashing failed:
// ...") when Argon2 fails; a failing random source throws std::runtime_error.
std::string hash_password(std::string_view password);

// Match or no match; never throws. Anything wrong with `phc` is no match.
bool check_password(std::string_view password, std::string_view phc) noexcept;

// Parses "$id[$v=N][$m=M,t=T,p=P][$salt[$hash]]" (parameters: any of m, t, p
// in that order; missing ones take the values hash_password uses). Returns a
// value only for a string that names a runnable computation: a known variant,
// version 16 or 19, parameters within Argon2's limits and the memory cap,
// canonical decimal numbers, and both salt (at least 8 bytes) and hash (at
// least 4 bytes) present in canonical unpadded base64.
std::optional<PhcParams> parse_phc(std::string_view phc);

// Hashes keep their working memory mapped for the hashes that follow; this
// returns what no hash is using to the system. Safe to call at any time.
void release_hash_memory();

}  // namespace tarnwick::auth
