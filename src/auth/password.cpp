#include "auth/password.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <sys/mman.h>

#include <array>
#include <limits>
#include <mutex>
#include <span>

#include "util/base64.hpp"

namespace tarnwick::auth {
namespace {

constexpr std::uint32_t hash_m = 19456;
constexpr std::uint32_t hash_t = 2;
constexpr std::uint32_t hash_p = 1;
constexpr std::size_t hash_salt_len = 16;
constexpr std::size_t hash_out_len = 32;

// Argon2's working memory (19 MiB per hash) is mapped rather than taken from
// malloc: from the heap it would stay with the process after a burst of
// sign-ins (glibc raises its mmap threshold after the first free of a mapped
// block, and the heap keeps its top). Mapping it afresh for every hash costs
// a page fault per 4 KiB, a quarter of a sign-in's time, so blocks that a
// hash gives back are kept (a few, for the hashes that follow in a burst)
// until release_hash_memory() unmaps them when sign-ins pause. Argon2 wipes
// a block before giving it back, so a kept block holds nothing of the last
// password.
class MemoryBlocks {
public:
    void* take(std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->size != size) continue;
                void* p = it->address;
                kept_.erase(it);
                return p;
            }
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        // Huge pages where the system allows them: a five-hundredth of the faults.
        ::madvise(p, size, MADV_HUGEPAGE);
        return p;
    }

    void give_back(void* address, std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            if (size <= kMaxKeptSize && kept_.size() < kMaxKept) {
                kept_.push_back({address, size});
                return;
            }
        }
        ::munmap(address, size);
    }

    void release() {
        std::vector<Block> blocks;
        {
            const std::lock_guard lock(mutex_);
            blocks.swap(kept_);
        }
        for (const auto& b : blocks) ::munmap(b.address, b.size);
    }

private:
    struct Block {
        void* address;
        std::size_t size;
    };
    // One per hashing thread of a large machine; more would only hold memory.
    static constexpr std::size_t kMaxKept = 8;
    // Our own hashes take 19 MiB; a stored hash made with far more memory is
    // a rare sign-in whose block goes back at once.
    static constexpr std::size_t kMaxKeptSize = std::size_t{64} << 20;
    std::mutex mutex_;
    std::vector<Block> kept_;
};

MemoryBlocks& memory_blocks() {
    static MemoryBlocks blocks;
    return blocks;
}

int map_memory(std::uint8_t** memory, std::size_t size) {
    *memory = static_cast<std::uint8_t*>(memory_blocks().take(size));
    return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t size) {
    if (memory != nullptr) memory_blocks().give_back(memory, size);
}

argon2_type to_argon2(Argon2Variant v) {
    switch (v) {
        case Argon2Variant::argon2d: return Argon2_d;
        case Argon2Variant::argon2i: return Argon2_i;
        case Argon2Variant::argon2id: return Argon2_id;
    }
    return Argon2_id;
}

// Runs Argon2 into `out` (whose size is the output length); returns
// argon2's result code.
int run_argon2(Argon2Variant variant, std::uint32_t version, std::uint32_t m, std::uint32_t t,
               std::uint32_t p, std::string_view password, std::span<const std::uint8_t> salt,
               std::span<std::uint8_t> out) {
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
    if (salt.size() > ARGON2_MAX_SALT_LENGTH) return ARGON2_SALT_TOO_LONG;
    if (out.size() > ARGON2_MAX_OUTLEN) return ARGON2_OUTPUT_TOO_LONG;

    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // argon2 only writes the password when asked to clear it, which we do not.
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = nullptr;
    ctx.secretlen = 0;
    ctx.ad = nullptr;
    ctx.adlen = 0;
    ctx.t_cost = t;
    ctx.m_cost = m;
    ctx.lanes = p;
    // The lanes are computed one after another on the calling thread; the
    // result does not depend on the number of threads.
    ctx.threads = 1;
    ctx.version = version;
    ctx.allocate_cbk = map_memory;
    ctx.free_cbk = unmap_memory;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, to_argon2(variant));
}

// A canonical decimal number: digits only, no sign, no leading zero.
std::optional<std::uint32_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// "m=..,t=..,p=..": a non-empty subset of the three keys, in that order.
bool parse_params(std::string_view field, PhcParams& out) {
    constexpr std::array<char, 3> keys{'m', 't', 'p'};
    std::size_t next_key = 0;
    while (true) {
        const auto comma = field.find(',');
        const auto item = field.substr(0, comma);
        if (item.size() < 2 || item[1] != '=') return false;
        std::size_t k = next_key;
        while (k < keys.size() && keys[k] != item[0]) ++k;
        if (k == keys.size()) return false;  // unknown, repeated or out of order
        const auto value = parse_decimal(item.substr(2));
        if (!value) return false;
        (k == 0 ? out.m : k == 1 ? out.t : out.p) = *value;
        next_key = k + 1;
        if (comma == std::string_view::npos) return true;
        field.remove_prefix(comma + 1);
    }
}

std::optional<std::vector<std::uint8_t>> decode_b64(std::string_view field) {
    return util::base64_decode(field, util::Alphabet::standard, false);
}

}  // namespace

void release_hash_memory() { memory_blocks().release(); }

namespace {

std::optional<Argon2Variant> variant_named(std::string_view name) {
    if (name == "argon2id") return Argon2Variant::argon2id;
    if (name == "argon2i") return Argon2Variant::argon2i;
    if (name == "argon2d") return Argon2Variant::argon2d;
    return std::nullopt;
}

// Parameters the library accepts, and memory this server is willing to give
// a check (a crafted row could otherwise ask for any amount).
bool within_limits(const PhcParams& p, std::size_t salt_size, std::size_t hash_size) {
    return p.t >= ARGON2_MIN_TIME && p.p >= ARGON2_MIN_LANES && p.p <= ARGON2_MAX_LANES &&
           p.m >= ARGON2_MIN_MEMORY && p.m <= max_check_memory_kib &&
           std::uint64_t{p.m} >= std::uint64_t{2} * ARGON2_SYNC_POINTS * p.p && salt_size >= ARGON2_MIN_SALT_LENGTH &&
           salt_size <= ARGON2_MAX_SALT_LENGTH && hash_size >= ARGON2_MIN_OUTLEN && hash_size <= ARGON2_MAX_OUTLEN;
}

}  // namespace

std::optional<PhcParams> parse_phc(std::string_view phc) {
    if (phc.empty() || phc[0] != '$') return std::nullopt;
    phc.remove_prefix(1);

    // Hands out the "$"-separated fields one by one.
    bool exhausted = false;
    auto next_field = [&]() -> std::optional<std::string_view> {
        if (exhausted) return std::nullopt;
        const auto dollar = phc.find('$');
        const auto field = phc.substr(0, dollar);
        if (dollar == std::string_view::npos) {
            exhausted = true;
        } else {
            phc.remove_prefix(dollar + 1);
        }
        return field;
    };

    PhcParams out;
    auto field = next_field();
    const auto variant = variant_named(*field);
    if (!variant) return std::nullopt;
    out.type = *variant;

    field = next_field();
    if (field && field->starts_with("v=")) {
        const auto v = parse_decimal(field->substr(2));
        if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)) return std::nullopt;
        out.version = *v;
        field = next_field();
    }
    // Base64 never contains "=", so a field with one is the parameter list.
    if (field && field->find('=') != std::string_view::npos) {
        if (!parse_params(*field, out)) return std::nullopt;
        field = next_field();
    }
    if (!field) return std::nullopt;  // no salt
    auto salt = decode_b64(*field);
    field = next_field();
    if (!field) return std::nullopt;  // no hash
    auto hash = decode_b64(*field);
    if (next_field()) return std::nullopt;  // more fields than the format has
    if (!salt || !hash || !within_limits(out, salt->size(), hash->size())) return std::nullopt;

    out.salt = std::move(*salt);
    out.hash = std::move(*hash);
    return out;
}

std::string hash_password(std::string_view password) {
    std::array<std::uint8_t, hash_salt_len> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        throw std::runtime_error("random source failed while drawing a password salt");
    }
    std::array<std::uint8_t, hash_out_len> out{};
    const int rc = run_argon2(Argon2Variant::argon2id, ARGON2_VERSION_13, hash_m, hash_t, hash_p,
                              password, salt, out);
    if (rc != ARGON2_OK) {
        throw PasswordError(std::string("password hashing failed: ") + argon2_error_message(rc));
    }
    std::string phc = fmt::format("$argon2id$v={}$m={},t={},p={}$", ARGON2_VERSION_13, hash_m, hash_t, hash_p);
    phc += util::base64_encode(salt, util::Alphabet::standard, false);
    phc += '$';
    phc += util::base64_encode(out, util::Alphabet::standard, false);
    return phc;
}

bool check_password(std::string_view password, std::string_view phc) noexcept {
    try {
        const auto params = parse_phc(phc);
        if (!params) return false;
        std::vector<std::uint8_t> out(params->hash.size());
        const int rc = run_argon2(params->type, params->version, params->m, params->t, params->p,
                                  password, params->salt, out);
        if (rc != ARGON2_OK) return false;
        // Same length by construction; CRYPTO_memcmp looks at every byte.
        return CRYPTO_memcmp(out.data(), params->hash.data(), out.size()) == 0;
    } catch (...) {
        // Only allocation can throw here; it is a no match like any other failure.
        return false;
    }
}

}  // namespace tarnwick::auth
