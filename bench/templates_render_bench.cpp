// Rendering: escaping ordinary and quote-filled text, and the order list of
// 200 orders (the page of the load scenario) and of 20 orders with 1 MiB
// descriptions of quotes (the page that must not hold an I/O thread).
#include <benchmark/benchmark.h>

#include <string>

#include "templates/html.hpp"
#include "templates/orders.hpp"

namespace {

using namespace tarnwick;

std::string ordinary_text(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "Replace the worn brake pads, check the discs & fluid. ";
    text.resize(size);
    return text;
}

void BM_EscapeOrdinary(benchmark::State& state) {
    const std::string text = ordinary_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string out;
        templates::escape_into(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EscapeOrdinary)->Arg(40)->Arg(1 << 20);

void BM_EscapeQuotes(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), '"');
    for (auto _ : state) {
        std::string out;
        templates::escape_into(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EscapeQuotes)->Arg(40)->Arg(1 << 20);

templates::orders::ListTemplate list_of(std::size_t orders, const std::string& description) {
    templates::orders::ListTemplate t;
    t.current_user = User{1, "admin@example.com", "Admin", "", "admin", {}};
    for (std::size_t i = 0; i < orders; ++i) {
        Order o;
        o.id = static_cast<std::int64_t>(i + 1);
        o.customer_name = "Customer \"" + std::to_string(i) + "\" & Sons";
        o.customer_phone = "+44 20 7946 0" + std::to_string(i % 1000);
        o.job_description = description;
        o.status = i % 3 == 0 ? "new" : i % 3 == 1 ? "wip" : "completed";
        t.orders.push_back(std::move(o));
    }
    return t;
}

void BM_RenderList200(benchmark::State& state) {
    const auto t = list_of(200, ordinary_text(120));
    for (auto _ : state) benchmark::DoNotOptimize(templates::orders::render(t));
}
BENCHMARK(BM_RenderList200)->Unit(benchmark::kMicrosecond);

void BM_RenderList20QuoteMegabytes(benchmark::State& state) {
    const auto t = list_of(20, std::string(1 << 20, '"'));
    for (auto _ : state) benchmark::DoNotOptimize(templates::orders::render(t));
}
BENCHMARK(BM_RenderList20QuoteMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace
