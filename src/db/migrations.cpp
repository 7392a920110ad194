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
extern const File kMigrationFiles[];
extern const std::size_t kMigrationFileCount;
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

}  // namespace

std::span<const Migration> migrations() {
    static const std::vector<Migration> list = [] {
        std::vector<Migration> out;
        for (std::size_t i = 0; i < embedded::kMigrationFileCount; ++i) out.push_back(from_file(embedded::kMigrationFiles[i]));
        return out;
    }();
    return list;
}

namespace {

constexpr const char* kCreateLedger =
    "CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ");";
constexpr const char* kFirstFailed =
    "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1";
constexpr const char* kApplied = "SELECT version, checksum FROM _schema_migrations ORDER BY version";
constexpr const char* kInsert =
    "INSERT INTO _schema_migrations ( version, description, success, checksum, execution_time ) "
    "VALUES ( ?1, ?2, TRUE, ?3, -1 )";
constexpr const char* kSetTime = "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2";

struct Applied {
    std::int64_t version;
    std::vector<unsigned char> checksum;
};

void apply(Connection& conn, const Migration& m) {
    conn.exec("BEGIN");
    auto start = std::chrono::steady_clock::now();
    try {
        try {
            conn.exec(m.sql);
        } catch (const DbError& e) {
            throw MigrationError("while executing migration " + std::to_string(m.version) + ": " + e.what());
        }
        auto st = conn.prepare(kInsert);
        st->bind(1, m.version).bind(2, m.description).bind_blob(3, m.checksum.data(), m.checksum.size());
        st->execute();
        conn.exec("COMMIT");
    } catch (...) {
        try {
            conn.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    auto st = conn.prepare(kSetTime);
    st->bind(1, static_cast<std::int64_t>(elapsed.count())).bind(2, m.version);
    st->execute();
}

}  // namespace

void run_migrations(Connection& conn, std::span<const Migration> list) {
    conn.exec(kCreateLedger);
    {
        auto st = conn.prepare(kFirstFailed);
        if (st->step()) {
            throw MigrationError("migration " + std::to_string(st->get_int64(0)) +
                                 " is partially applied; fix and remove row from `_schema_migrations` table");
        }
    }
    std::vector<Applied> applied;
    {
        auto st = conn.prepare(kApplied);
        while (st->step()) applied.push_back({st->int64("version"), st->get_blob(st->column("checksum"))});
    }
    for (const auto& row : applied) {
        bool known = std::any_of(list.begin(), list.end(), [&](const Migration& m) { return m.version == row.version; });
        if (!known) {
            throw MigrationError("migration " + std::to_string(row.version) +
                                 " was previously applied but is missing in the resolved migrations");
        }
    }
    for (const auto& m : list) {
        auto it = std::find_if(applied.begin(), applied.end(), [&](const Applied& a) { return a.version == m.version; });
        if (it != applied.end()) {
            bool same = it->checksum.size() == m.checksum.size() &&
                        std::memcmp(it->checksum.data(), m.checksum.data(), m.checksum.size()) == 0;
            if (!same) {
                throw MigrationError("migration " + std::to_string(m.version) +
                                     " was previously applied but has been modified");
            }
            continue;
        }
        apply(conn, m);
    }
}

void run_migrations(Pool& pool) {
    Lease conn = pool.acquire();
    run_migrations(*conn, migrations());
}

}  // namespace tarnwick::db
