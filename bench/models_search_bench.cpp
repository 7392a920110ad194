// The order search over 100,000 orders: one statement that folds the case
// of four columns of every row and looks for the text in them. Measures a
// rare text (few rows to read back), a common one (many rows), one inside
// the open view, and for comparison the plain list, the open view and one
// status.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "models/order.hpp"
#include "util/blocking.hpp"

namespace {

using namespace tarnwick;

constexpr int kOrders = 100'000;

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<db::Pool> pool;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("tarnwick-search-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        db::ConnectOptions connect;
        connect.filename = (dir / "bench.db").string();
        connect.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        connect.functions.push_back(models::order::kFoldFunction);
        pool = db::Pool::open(connect);
        db::run_migrations(*pool);
        // Realistic rows in one transaction: names with accents, phones,
        // e-mails, a sentence or two of description, due dates, all statuses.
        auto fill = [](db::Connection& conn) {
            conn.exec("INSERT INTO users (email, name, password_hash, role) VALUES ('a@b.c', 'A', 'x', 'admin')");
            conn.exec("BEGIN");
            static const char* kNames[] = {"J\xC3\xBCrgen M\xC3\xBCller", "\xC3\x89lodie Martin", "Anna Kowalska",
                                           "Tom O'Brien",                 "Sven Lindstr\xC3\xB6m", "Maria Garc\xC3\xAD" "a"};
            static const char* kJobs[] = {"Replace the clutch cable and adjust the gears",
                                          "Wheel truing, new spokes on the rear wheel",
                                          "Service: brakes, chain, bearings; keep the old parts",
                                          "Puncture repair while the customer waits"};
            static const char* kStatuses[] = {"new", "wip", "completed", "completed"};
            for (int i = 0; i < kOrders; ++i) {
                // The connection caches the statement; each borrow resets it.
                auto st = conn.prepare(
                    "INSERT INTO orders (customer_name, customer_phone, customer_email, job_description, due_date, "
                    "status, created_by) VALUES (?, ?, ?, ?, ?, ?, 1)");
                const std::string n = std::to_string(i);
                st->bind(1, std::string(kNames[i % 6]) + " " + n)
                    .bind(2, std::optional<std::string>("+49 30 " + std::to_string(100000 + i)))
                    .bind(3, std::optional<std::string>("customer" + n + "@example.com"))
                    .bind(4, std::string(kJobs[i % 4]) + " (ticket " + n + ")")
                    .bind(5, std::optional<util::Date>(util::Date{2025, static_cast<unsigned>(1 + i % 12),
                                                                   static_cast<unsigned>(1 + i % 28)}))
                    .bind(6, std::string_view(kStatuses[i % 4]));
                st->execute();
            }
            conn.exec("COMMIT");
        };
        db::Lease lease = pool->acquire();
        fill(*lease);
    }
    ~Fixture() {
        pool.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void list(benchmark::State& state, const models::order::OrderFilter& filter) {
    db::Pool& pool = *fixture().pool;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto found = util::run_now(models::order::list(pool, filter));
        rows = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void search(benchmark::State& state, const char* text, bool open) {
    models::order::OrderFilter filter;
    filter.text = text;
    filter.open = open;
    list(state, filter);
}

void BM_SearchRare(benchmark::State& state) { search(state, "m\xC3\xBCller 4242", false); }
void BM_SearchCommon(benchmark::State& state) { search(state, "GEARS", false); }
void BM_SearchPhoneInOpenView(benchmark::State& state) { search(state, "30 1999", true); }
void BM_SearchNoMatch(benchmark::State& state) { search(state, "100%_", false); }

void BM_ListAll(benchmark::State& state) { list(state, models::order::OrderFilter{}); }
void BM_ListOpenView(benchmark::State& state) {
    models::order::OrderFilter filter;
    filter.open = true;
    list(state, filter);
}
void BM_ListOneStatus(benchmark::State& state) {
    models::order::OrderFilter filter;
    filter.status = "wip";
    list(state, filter);
}

}  // namespace

BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPhoneInOpenView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOpenView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOneStatus)->Unit(benchmark::kMillisecond);
