// The schema: numbered migrations compiled into the program and a ledger
// table recording which were applied, with the digest of their SQL text.
//
// Two lists share one runner, each with a ledger of its own: the schema's
// three migrations, and the project's own extension migrations, which only
// add tables beside those three. A release that knows no extension ledger
// opens the file as it always did and leaves the extra tables alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace tarnwick::db {

struct Migration {
    std::int64_t version;
    std::string description;
    std::string_view sql;
    std::array<unsigned char, 48> checksum;  // SHA-384 of `sql`
};

// A ledger table, and how its messages name one of its migrations.
struct Ledger {
    std::string_view table;
    std::string_view noun;
    // Rows numbered above every migration of the list come from a newer
    // release: left alone rather than refused, so that going back one
    // release keeps working (extension migrations only add tables of their
    // own, which an older release does not touch). The schema's ledger
    // refuses them, as it always did.
    bool newer_left_alone = false;
};
inline constexpr Ledger kSchemaLedger{"_schema_migrations", "migration"};
inline constexpr Ledger kExtensionLedger{"_tarnwick_extension_migrations", "extension migration", true};

// The compiled-in migrations, in version order: the schema's
// (migrations/*.sql) and the extensions' (migrations/ext/*.sql).
std::span<const Migration> migrations();
std::span<const Migration> extension_migrations();

// Applies what is missing; throws MigrationError or DbError (unchanged).
// Returns the versions of a newer release that were left alone (only ever
// for a ledger with `newer_left_alone`).
void run_migrations(Pool& pool);
std::vector<std::int64_t> run_extension_migrations(Pool& pool);
// The same on a given connection, ledger and migration list (for tests).
std::vector<std::int64_t> run_migrations(Connection& conn, const Ledger& ledger, std::span<const Migration> list);
inline void run_migrations(Connection& conn, std::span<const Migration> list) {
    run_migrations(conn, kSchemaLedger, list);
}

// What a ledger holds against a migration list, read without writing
// anything (a missing ledger table is an empty ledger).
struct LedgerState {
    std::size_t applied = 0;            // ledger rows (when there is no refusal)
    std::vector<std::int64_t> pending;  // in the list, not in the ledger
    std::vector<std::int64_t> newer;    // in the ledger, of a newer release, left alone
    // The error a run would stop with ("... is partially applied ...",
    // "... is missing ...", "... has been modified").
    std::optional<std::string> refusal;
};
LedgerState inspect_ledger(Connection& conn, const Ledger& ledger, std::span<const Migration> list);

class MigrationError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::array<unsigned char, 48> sha384(std::string_view bytes);

}  // namespace tarnwick::db
