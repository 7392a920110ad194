// One Argon2id hash with the production settings: the single-core limit of
// sign-ins per second is 1 / this time.
#include <benchmark/benchmark.h>

#include "auth/password.hpp"

static void BM_HashPassword(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tarnwick::auth::hash_password("correct horse battery staple"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

static void BM_CheckPassword(benchmark::State& state) {
    auto hash = tarnwick::auth::hash_password("correct horse battery staple");
    for (auto _ : state) benchmark::DoNotOptimize(tarnwick::auth::check_password("correct horse battery staple", hash));
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond);
