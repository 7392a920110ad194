// Stored password strings are parsed at every sign-in. Whatever parses must be
// something Argon2 can run within the memory cap.
#include <argon2.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/password.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::auth;
    const std::string_view phc(reinterpret_cast<const char*>(data), size);
    const auto p = parse_phc(phc);
    if (!p) return 0;
    const bool ok = (p->version == ARGON2_VERSION_10 || p->version == ARGON2_VERSION_13) &&
                    p->t >= ARGON2_MIN_TIME && p->p >= ARGON2_MIN_LANES && p->p <= ARGON2_MAX_LANES &&
                    p->m <= max_check_memory_kib && p->m >= 8 * p->p &&
                    p->salt.size() >= ARGON2_MIN_SALT_LENGTH && p->hash.size() >= ARGON2_MIN_OUTLEN;
    if (!ok) std::abort();
    return 0;
}
