// What it costs to store one uploaded file so that it survives a power cut:
// written to a temporary name, flushed, renamed, the folder flushed; against
// the plain create-write-close. Runs in BENCH_DIR (default: the working
// directory), which must be on a real disk: tmpfs makes every flush free.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "storage/durable.hpp"
#include "util/fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

fs::path bench_dir() {
    const char* dir = std::getenv("BENCH_DIR");
    fs::path path = fs::path(dir ? dir : ".") / "durable-write-bench";
    fs::create_directories(path);
    return path;
}

void BM_PlainWrite(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
    const fs::path file = dir / "plain.bin";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (util::write_all(fd, content) != 0) throw std::runtime_error("write");
        ::close(fd);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_PlainWrite)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One file per request as an upload stores it: its own fsync, the rename,
// and the folder's fsync.
void BM_DurableWrite(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        storage::DurableFile file(dir, "durable.bin");
        file.write(content);
        file.commit();
        storage::sync_path(dir);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_DurableWrite)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
