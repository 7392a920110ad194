// The rows of one upload request: one committed statement per row (each
// commit waits for the journal and the database file to reach the disk)
// against one transaction for the whole request with a savepoint per row.
// Runs on a database file in BENCH_DIR (default: the working directory), so
// that the disk's flush cost is in the figures; tmpfs would hide it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "util/blocking.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

struct Database {
    fs::path file;
    db::PoolPtr pool;
    std::int64_t order_id = 0;

    Database() {
        const char* dir = std::getenv("BENCH_DIR");
        file = fs::path(dir ? dir : ".") / "attachments-bench.db";
        for (const char* suffix : {"", "-journal"}) fs::remove(file.string() + suffix);
        pool = db::Pool::open(db::parse_database_url("sqlite://" + file.string()));
        db::run_migrations(*pool);
        auto conn = pool->acquire();
        models::order::create_indexes(*conn);
        conn->exec("INSERT INTO users (email, name, password_hash, role) VALUES ('b@example.com', 'B', 'x', 'user')");
        conn->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
        order_id = conn->last_insert_rowid();
    }
    ~Database() {
        pool.reset();
        for (const char* suffix : {"", "-journal"}) fs::remove(file.string() + suffix);
    }
};

std::vector<models::order::NewAttachment> rows_of(std::int64_t n) {
    std::vector<models::order::NewAttachment> rows;
    for (std::int64_t i = 0; i < n; ++i) {
        rows.push_back({"0a1b2c3d-0000-4000-8000-" + std::to_string(100000000000 + i) + ".jpg", "photo.jpg"});
    }
    return rows;
}

boost::asio::awaitable<void> row_per_commit(db::Pool& pool, std::int64_t order_id,
                                            const std::vector<models::order::NewAttachment>& rows) {
    for (const auto& row : rows) {
        co_await models::order::create_attachment(pool, order_id, row.filename, row.original_name, 1);
    }
}

boost::asio::awaitable<void> one_transaction(db::Pool& pool, std::int64_t order_id,
                                             const std::vector<models::order::NewAttachment>& rows) {
    auto stored = co_await models::order::create_attachments(pool, order_id, rows, 1);
    benchmark::DoNotOptimize(stored);
}

// Time per upload request of `range(0)` files.
void BM_RowPerCommit(benchmark::State& state) {
    Database db;
    const auto rows = rows_of(state.range(0));
    for (auto _ : state) util::run_now(row_per_commit(*db.pool, db.order_id, rows));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowPerCommit)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneTransactionPerRequest(benchmark::State& state) {
    Database db;
    const auto rows = rows_of(state.range(0));
    for (auto _ : state) util::run_now(one_transaction(*db.pool, db.order_id, rows));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OneTransactionPerRequest)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
