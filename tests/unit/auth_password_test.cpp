#include "auth/password.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/lockout.hpp"
#include "util/base64.hpp"

namespace {

using tarnwick::auth::Argon2Variant;
using tarnwick::auth::check_password;
using tarnwick::auth::hash_password;
using tarnwick::auth::parse_phc;

constexpr std::string_view prefix = "$argon2id$v=19$m=19456,t=2,p=1$";

// A PHC string made by libargon2 itself, with the given settings.
std::string reference_hash(argon2_type type, std::uint32_t version, std::uint32_t m, std::uint32_t t,
                           std::uint32_t p, std::size_t salt_len, std::size_t hash_len,
                           std::string_view password) {
    std::vector<std::uint8_t> salt(salt_len);
    for (std::size_t i = 0; i < salt_len; ++i) salt[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    std::string encoded(argon2_encodedlen(t, m, p, static_cast<std::uint32_t>(salt_len),
                                          static_cast<std::uint32_t>(hash_len), type),
                        '\0');
    const int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr,
                               hash_len, encoded.data(), encoded.size(), type, version);
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    encoded.resize(encoded.find('\0'));
    return encoded;
}

TEST(HashPassword, ProducesTheFixedShapeWithAFreshSalt) {
    const std::string a = hash_password("correct horse");
    const std::string b = hash_password("correct horse");
    for (const auto& h : {a, b}) {
        ASSERT_EQ(h.size(), 97u) << h;
        EXPECT_EQ(h.substr(0, prefix.size()), prefix);
        EXPECT_EQ(h[prefix.size() + 22], '$');
        const auto parsed = parse_phc(h);
        ASSERT_TRUE(parsed) << h;
        EXPECT_EQ(parsed->salt.size(), 16u);
        EXPECT_EQ(parsed->hash.size(), 32u);
        EXPECT_TRUE(check_password("correct horse", h));
    }
    EXPECT_NE(a, b);
}

TEST(HashPassword, OutputIsArgon2idWithTheFixedSettings) {
    const std::string h = hash_password("pa55word");
    const auto parsed = parse_phc(h);
    ASSERT_TRUE(parsed);
    std::vector<std::uint8_t> expected(32);
    ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, "pa55word", 8, parsed->salt.data(), parsed->salt.size(),
                                expected.data(), expected.size()),
              ARGON2_OK);
    EXPECT_EQ(parsed->hash, expected);
}

TEST(CheckPassword, KeepsMatchingWhileHashMemoryIsKeptAndReleased) {
    const std::string h = hash_password("pa55word");
    for (int round = 0; round < 2; ++round) {
        // The blocks are wiped and handed to the next hash, then unmapped.
        EXPECT_TRUE(check_password("pa55word", h));
        EXPECT_FALSE(check_password("pa55wore", h));
        EXPECT_TRUE(check_password("pa55word", h));
        tarnwick::auth::release_hash_memory();
    }
}

TEST(CheckPassword, AcceptsStringsMadeWithOtherSettingsAndVariants) {
    struct Case {
        argon2_type type;
        std::uint32_t version, m, t, p;
        std::size_t salt_len, hash_len;
    };
    const Case cases[] = {
        {Argon2_id, ARGON2_VERSION_13, 65536, 3, 4, 16, 32},
        {Argon2_i, ARGON2_VERSION_13, 4096, 3, 1, 16, 32},
        {Argon2_d, ARGON2_VERSION_13, 4096, 1, 2, 16, 32},
        {Argon2_id, ARGON2_VERSION_10, 1024, 2, 1, 16, 32},
        {Argon2_i, ARGON2_VERSION_10, 1024, 2, 1, 8, 4},  // smallest salt and output
        {Argon2_id, ARGON2_VERSION_13, 1024, 1, 1, 32, 64},
    };
    for (const auto& c : cases) {
        const std::string h = reference_hash(c.type, c.version, c.m, c.t, c.p, c.salt_len, c.hash_len, "hunter2");
        SCOPED_TRACE(h);
        EXPECT_TRUE(check_password("hunter2", h));
        EXPECT_FALSE(check_password("hunter3", h));
    }
}

TEST(CheckPassword, MissingVersionAndParametersTakeTheDefaults) {
    const std::string h = hash_password("s3cret");
    const std::string tail = h.substr(prefix.size());  // salt$hash
    for (const std::string& variant : {"$argon2id$v=19$" + tail, "$argon2id$m=19456,t=2,p=1$" + tail,
                                       "$argon2id$v=19$t=2$" + tail, "$argon2id$v=19$m=19456,p=1$" + tail,
                                       "$argon2id$" + tail}) {
        EXPECT_TRUE(check_password("s3cret", variant)) << variant;
    }
    // A parameter that differs from what made the hash gives another result.
    EXPECT_FALSE(check_password("s3cret", "$argon2id$v=19$m=19456,t=3,p=1$" + tail));
    EXPECT_FALSE(check_password("s3cret", "$argon2id$v=16$m=19456,t=2,p=1$" + tail));
    EXPECT_FALSE(check_password("s3cret", "$argon2i$v=19$m=19456,t=2,p=1$" + tail));
}

TEST(CheckPassword, RefusesNearMissesAndForeignStrings) {
    const std::string h = hash_password("Secret");
    std::string altered_hash = h;
    altered_hash[prefix.size() + 23] = altered_hash[prefix.size() + 23] == 'A' ? 'B' : 'A';
    std::string altered_salt = h;
    altered_salt[prefix.size()] = altered_salt[prefix.size()] == 'A' ? 'B' : 'A';

    EXPECT_TRUE(check_password("Secret", h));
    EXPECT_FALSE(check_password("secret", h));
    EXPECT_FALSE(check_password("SECRET", h));
    EXPECT_FALSE(check_password("Secret ", h));
    EXPECT_FALSE(check_password(" Secret", h));
    EXPECT_FALSE(check_password("", h));
    EXPECT_FALSE(check_password("Secret", altered_hash));
    EXPECT_FALSE(check_password("Secret", altered_salt));
    EXPECT_FALSE(check_password("Secret", h.substr(0, h.size() - 1)));
    EXPECT_FALSE(check_password("Secret", h + "$"));
    EXPECT_FALSE(check_password("Secret", h + " "));
    EXPECT_FALSE(check_password("Secret", "Secret"));
    EXPECT_FALSE(check_password("Secret", ""));
    EXPECT_FALSE(check_password("Secret", "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"));
    EXPECT_FALSE(check_password("Secret", "$argon2x" + h.substr(9)));
    EXPECT_FALSE(check_password("Secret", "$Argon2id" + h.substr(9)));
    // A locked-out account's hash: no password matches, not even its own text.
    for (const char* password : {"", "!locked", "Secret"}) {
        EXPECT_FALSE(check_password(password, tarnwick::models::lockout::kLockedHash)) << password;
    }
    EXPECT_FALSE(parse_phc(tarnwick::models::lockout::kLockedHash));
}

TEST(CheckPassword, UsesThePasswordBytesExactly) {
    const std::string with_nul("ab\0cd", 5);
    const std::string h = hash_password(with_nul);
    EXPECT_TRUE(check_password(with_nul, h));
    EXPECT_FALSE(check_password("ab", h));

    const std::string empty = hash_password("");
    EXPECT_TRUE(check_password("", empty));
    EXPECT_FALSE(check_password(" ", empty));

    const std::string composed = "caf\xC3\xA9";    // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining accent
    EXPECT_FALSE(check_password(decomposed, hash_password(composed)));
}

TEST(ParsePhc, ReadsEveryField) {
    const auto p = parse_phc("$argon2d$v=16$m=64,t=3,p=4$AAAAAAAAAAA$AQIDBA");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, Argon2Variant::argon2d);
    EXPECT_EQ(p->version, 16u);
    EXPECT_EQ(p->m, 64u);
    EXPECT_EQ(p->t, 3u);
    EXPECT_EQ(p->p, 4u);
    EXPECT_EQ(p->salt, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(p->hash, (std::vector<std::uint8_t>{1, 2, 3, 4}));

    const auto d = parse_phc("$argon2i$t=5$AAAAAAAAAAA$AQIDBA");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, Argon2Variant::argon2i);
    EXPECT_EQ(d->version, 19u);
    EXPECT_EQ(d->m, 19456u);
    EXPECT_EQ(d->t, 5u);
    EXPECT_EQ(d->p, 1u);
}

TEST(ParsePhc, RefusesMalformedOrUnrunnableStrings) {
    const std::string_view salt_hash = "$AAAAAAAAAAA$AQIDBA";  // 8-byte salt, 4-byte hash
    const std::string_view heads[] = {
        "argon2id",                       // no leading "$"
        "$",
        "$argon2",
        "$argon2ix",
        "$scrypt",
        "$argon2id$v=18",                 // only versions 16 and 19 exist
        "$argon2id$v=",
        "$argon2id$v=019",
        "$argon2id$v=19$v=19",
        "$argon2id$t=2,m=19456",          // out of order
        "$argon2id$m=19456,m=19456",      // repeated
        "$argon2id$m=19456,x=1",          // unknown key
        "$argon2id$m=19456,t=2,p=1,data=abc",
        "$argon2id$m=,t=2",               // empty value
        "$argon2id$m",
        "$argon2id$m=19456,",
        "$argon2id$,m=19456",
        "$argon2id$m=019456",             // leading zero
        "$argon2id$m=+19456",
        "$argon2id$m=-1",
        "$argon2id$m=1e4",
        "$argon2id$m=4294967296",         // beyond 32 bits
        "$argon2id$m=99999999999999999999",
        "$argon2id$m=7",                  // below Argon2's minimum
        "$argon2id$m=1048577",            // above the memory cap
        "$argon2id$m=4294967295",
        "$argon2id$m=8,p=2",              // fewer than 8 blocks per lane
        "$argon2id$t=0",
        "$argon2id$p=0",
        "$argon2id$m=1048576,p=16777216",  // more lanes than Argon2 allows
    };
    for (const auto head : heads) {
        const std::string s = std::string(head) + std::string(salt_hash);
        EXPECT_FALSE(parse_phc(s)) << s;
    }
    const std::string_view whole[] = {
        "$argon2id$v=19$m=64,t=1,p=1",                  // neither salt nor hash
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA",      // no hash
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA$",     // empty hash
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAA$AQIDBA",  // 7-byte salt
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA$AQID",   // 3-byte hash
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA=$AQIDBA",  // padded salt
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAB$AQIDBA",  // stray bits
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAA-$AQIDBA",  // URL-safe alphabet
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA$AQIDBA$",
        "$argon2id$v=19$m=64,t=1,p=1$AAAAAAAAAAA$AQIDBA$AQIDBA",
        "$argon2id$v=19$m=64,t=1,p=1$$AAAAAAAAAAA$AQIDBA",
        "$argon2id$$v=19$m=64,t=1,p=1$AAAAAAAAAAA$AQIDBA",
    };
    for (const auto s : whole) EXPECT_FALSE(parse_phc(s)) << s;

    EXPECT_TRUE(parse_phc(std::string("$argon2id$m=1048576,p=131072") + std::string(salt_hash)));
}

}  // namespace
