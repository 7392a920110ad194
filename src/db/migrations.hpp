// The schema: numbered migrations compiled into the program and a ledger
// table recording which were applied, with the digest of their SQL text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tarnwick::db {

struct Migration {
    std::int64_t version;
    std::string description;
    std::string_view sql;
    std::array<unsigned char, 48> checksum;  // SHA-384 of `sql`
};

// The compiled-in migrations, in version order.
std::span<const Migration> migrations();

// Applies what is missing; throws MigrationError or DbError (unchanged).
void run_migrations(Pool& pool);
// The same on a given connection and migration list (for tests).
void run_migrations(Connection& conn, std::span<const Migration> list);

class MigrationError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::array<unsigned char, 48> sha384(std::string_view bytes);

}  // namespace tarnwick::db
