#include "db/migrations.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnwick::db {

namespace embedded {
struct File {
    std::string_view name;
    std::string_view sql;
};
// Each list ends with an empty entry, so that an empty list is still an array.
extern const File kMigrationFiles[];
extern const std::size_t kMigrationFilesCount;
extern const File kExtensionMigrationFiles[];
extern const std::size_t kExtensionMigrationFilesCount;
}  // namespace embedded

std::array<unsigned char, 48> sha384(std::string_view bytes) {
    std::array<unsigned char, 48> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1 ||
        size != digest.size()) {
        throw MigrationError("SHA-384 digest failed");
    }
    return digest;
}

namespace {

// "0002_create_orders.sql" is version 2, "create orders": the file name
// carries both, so adding a migration is adding a file.
Migration from_file(const embedded::File& file) {
    std::string_view name = file.name;
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || name[digits] != '_' || !name.ends_with(".sql")) {
        throw MigrationError("migration file name not of the form NNNN_description.sql: " + std::string(name));
    }
    std::int64_t version = 0;
    for (char c : name.substr(0, digits)) version = version * 10 + (c - '0');
    std::string_view words = name.substr(digits + 1, name.size() - digits - 1 - 4);
    std::string description(words);
    std::replace(description.begin(), description.end(), '_', ' ');
    return {version, std::move(description), file.sql, sha384(file.sql)};
}

std::vector<Migration> from_files(const embedded::File* files, std::size_t count) {
    std::vector<Migration> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(from_file(files[i]));
        // Two files with one number would both be applied under it.
        if (i > 0 && out[i].version <= out[i - 1].version) {
            throw MigrationError("migration file " + std::string(files[i].name) + " does not follow " +
                                 std::string(files[i - 1].name) + " in number");
        }
    }
    return out;
}

}  // namespace

std::span<const Migration> migrations() {
    static const std::vector<Migration> list = from_files(embedded::kMigrationFiles, embedded::kMigrationFilesCount);
    return list;
}

std::span<const Migration> extension_migrations() {
    static const std::vector<Migration> list =
        from_files(embedded::kExtensionMigrationFiles, embedded::kExtensionMigrationFilesCount);
    return list;
}

namespace {

// The statements on one ledger table; the same texts for every ledger but
// for its name.
struct LedgerSql {
    explicit LedgerSql(std::string_view table) {
        const std::string t(table);
        create = "CREATE TABLE IF NOT EXISTS " + t +
                 " (\n"
                 "    version BIGINT PRIMARY KEY,\n"
                 "    description TEXT NOT NULL,\n"
                 "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                 "    success BOOLEAN NOT NULL,\n"
                 "    checksum BLOB NOT NULL,\n"
                 "    execution_time BIGINT NOT NULL\n"
                 ");";
        first_failed = "SELECT version FROM " + t + " WHERE success = false ORDER BY version LIMIT 1";
        applied = "SELECT version, checksum FROM " + t + " ORDER BY version";
        insert = "INSERT INTO " + t +
                 " ( version, description, success, checksum, execution_time ) VALUES ( ?1, ?2, TRUE, ?3, -1 )";
        set_time = "UPDATE " + t + " SET execution_time = ?1 WHERE version = ?2";
    }
    std::string create, first_failed, applied, insert, set_time;
};

constexpr const char* kTableExists = "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1";

struct Applied {
    std::int64_t version;
    std::vector<unsigned char> checksum;
};

std::string name_of(const Ledger& ledger, std::int64_t version) {
    return std::string(ledger.noun) + " " + std::to_string(version);
}

struct LedgerRows {
    std::vector<Applied> applied;       // of migrations the list has
    std::vector<std::int64_t> newer;    // of a newer release, left alone
};

// The ledger's rows, in version order; refused when one of them is
// partially applied or names a migration the list does not have (unless
// the ledger leaves those of a newer release alone).
LedgerRows applied_rows(Connection& conn, const Ledger& ledger, const LedgerSql& sql,
                        std::span<const Migration> list) {
    {
        auto st = conn.prepare(sql.first_failed.c_str());
        if (st->step()) {
            throw MigrationError(name_of(ledger, st->get_int64(0)) + " is partially applied; fix and remove row from `" +
                                 std::string(ledger.table) + "` table");
        }
    }
    std::vector<Applied> rows;
    {
        auto st = conn.prepare(sql.applied.c_str());
        while (st->step()) rows.push_back({st->int64("version"), st->get_blob(st->column("checksum"))});
    }
    const std::int64_t newest = list.empty() ? 0 : list.back().version;
    LedgerRows out;
    for (auto& row : rows) {
        bool known = std::any_of(list.begin(), list.end(), [&](const Migration& m) { return m.version == row.version; });
        if (known) {
            out.applied.push_back(std::move(row));
        } else if (ledger.newer_left_alone && row.version > newest) {
            out.newer.push_back(row.version);
        } else {
            throw MigrationError(name_of(ledger, row.version) +
                                 " was previously applied but is missing in the resolved migrations");
        }
    }
    return out;
}

// The ledger's row for `m`, or null; refused when its checksum differs.
const Applied* row_for(const std::vector<Applied>& applied, const Ledger& ledger, const Migration& m) {
    auto it = std::find_if(applied.begin(), applied.end(), [&](const Applied& a) { return a.version == m.version; });
    if (it == applied.end()) return nullptr;
    bool same = it->checksum.size() == m.checksum.size() &&
                std::memcmp(it->checksum.data(), m.checksum.data(), m.checksum.size()) == 0;
    if (!same) throw MigrationError(name_of(ledger, m.version) + " was previously applied but has been modified");
    return &*it;
}

// The migration's statements and its ledger row in one transaction; its
// execution time after the commit, in a statement of its own.
void apply(Connection& conn, const Ledger& ledger, const LedgerSql& sql, const Migration& m) {
    std::chrono::steady_clock::time_point start;
    transaction(conn, [&] {
        start = std::chrono::steady_clock::now();
        try {
            conn.exec(m.sql);
        } catch (const DbError& e) {
            throw MigrationError("while executing " + name_of(ledger, m.version) + ": " + e.what());
        }
        auto st = conn.prepare(sql.insert.c_str());
        st->bind(1, m.version).bind(2, m.description).bind_blob(3, m.checksum.data(), m.checksum.size());
        st->execute();
    });
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    auto st = conn.prepare(sql.set_time.c_str());
    st->bind(1, static_cast<std::int64_t>(elapsed.count())).bind(2, m.version);
    st->execute();
}

}  // namespace

std::vector<std::int64_t> run_migrations(Connection& conn, const Ledger& ledger, std::span<const Migration> list) {
    const LedgerSql sql(ledger.table);
    conn.exec(sql.create);
    const LedgerRows rows = applied_rows(conn, ledger, sql, list);
    // In version order: a modified migration stops the run before the ones
    // after it, but those before it are applied.
    for (const auto& m : list) {
        if (row_for(rows.applied, ledger, m) == nullptr) apply(conn, ledger, sql, m);
    }
    return rows.newer;
}

LedgerState inspect_ledger(Connection& conn, const Ledger& ledger, std::span<const Migration> list) {
    LedgerState state;
    bool exists = false;
    {
        auto st = conn.prepare(kTableExists);
        st->bind(1, ledger.table);
        exists = st->step() && st->get_int64(0) != 0;
    }
    try {
        LedgerRows rows;
        if (exists) rows = applied_rows(conn, ledger, LedgerSql(ledger.table), list);
        state.applied = rows.applied.size();
        state.newer = rows.newer;
        for (const auto& m : list) {
            if (row_for(rows.applied, ledger, m) == nullptr) state.pending.push_back(m.version);
        }
    } catch (const MigrationError& e) {
        state.refusal = e.what();
    }
    return state;
}

void run_migrations(Pool& pool) {
    Lease conn = pool.acquire();
    run_migrations(*conn, migrations());
}

std::vector<std::int64_t> run_extension_migrations(Pool& pool) {
    Lease conn = pool.acquire();
    return run_migrations(*conn, kExtensionLedger, extension_migrations());
}

}  // namespace tarnwick::db
