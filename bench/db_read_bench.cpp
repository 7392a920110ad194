// The reads of one order page (session, user, order, attachments) on one
// connection: each statement on its own (a shared lock taken and dropped per
// statement) against all four inside one read transaction. Decides whether a
// request's reads are worth grouping.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "db/connection.hpp"

namespace {

using tarnwick::db::Connection;
using tarnwick::db::ConnectOptions;

struct Database {
    std::filesystem::path file = std::filesystem::temp_directory_path() / "tarnwick_db_read_bench.db";
    ConnectOptions options;
    Database() {
        std::filesystem::remove(file);
        options.filename = file.string();
        options.flags = 0x00000002 | 0x00000004;  // read-write, create
        Connection c(options);
        c.exec(
            "CREATE TABLE sessions (id TEXT PRIMARY KEY, data BLOB, expiry_date INTEGER);"
            "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, name TEXT, password_hash TEXT);"
            "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_name TEXT, job_description TEXT);"
            "CREATE TABLE attachments (id INTEGER PRIMARY KEY, order_id INTEGER, filename TEXT);"
            "BEGIN;"
            "INSERT INTO sessions VALUES ('abc', x'7b7d', 9999999999);"
            "INSERT INTO users VALUES (1, 'a@example.com', 'Admin', '$argon2id$...');");
        for (int i = 1; i <= 200; ++i) {
            c.exec("INSERT INTO orders VALUES (" + std::to_string(i) + ", 'Customer', 'A job of some length')");
        }
        c.exec(
            "INSERT INTO attachments VALUES (1, 7, 'a'), (2, 7, 'b'), (3, 7, 'c');"
            "CREATE INDEX attachments_order ON attachments(order_id);"
            "COMMIT;");
    }
    ~Database() { std::filesystem::remove(file); }
};

void page_reads(Connection& c) {
    {
        auto st = c.prepare("SELECT data FROM sessions WHERE id = ? AND expiry_date > ?");
        st->bind(1, "abc").bind(2, std::int64_t{1});
        benchmark::DoNotOptimize(st->step());
    }
    {
        auto st = c.prepare("SELECT id, email, name, password_hash FROM users WHERE id = ?");
        st->bind(1, std::int64_t{1});
        benchmark::DoNotOptimize(st->step());
    }
    {
        auto st = c.prepare("SELECT id, customer_name, job_description FROM orders WHERE id = ?");
        st->bind(1, std::int64_t{7});
        benchmark::DoNotOptimize(st->step());
    }
    {
        auto st = c.prepare("SELECT id, filename FROM attachments WHERE order_id = ? ORDER BY id");
        st->bind(1, std::int64_t{7});
        while (st->step()) {
        }
    }
}

void BM_PageReadsEachOnItsOwn(benchmark::State& state) {
    Database db;
    Connection c(db.options);
    for (auto _ : state) page_reads(c);
}
BENCHMARK(BM_PageReadsEachOnItsOwn);

void BM_PageReadsInOneTransaction(benchmark::State& state) {
    Database db;
    Connection c(db.options);
    for (auto _ : state) {
        c.prepare("BEGIN")->execute();
        page_reads(c);
        c.prepare("COMMIT")->execute();
    }
}
BENCHMARK(BM_PageReadsInOneTransaction);

}  // namespace
