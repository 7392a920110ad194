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

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
    const char* dir = std::getenv("BENCH_DIR");
    fs::path path = fs::path(dir ? dir : ".") / "durable-write-bench";
    fs::create_directories(path);
    return path;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
}

void BM_PlainWrite(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
    const fs::path file = dir / "plain.bin";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        write_all(fd, content);
        ::close(fd);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_PlainWrite)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One file per request: its own fsync, the rename, and the folder's fsync.
void BM_DurableWrite(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
    const fs::path temp = dir / ".tmp-bench";
    const fs::path file = dir / "durable.bin";
    for (auto _ : state) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        write_all(fd, content);
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), file.c_str());
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dfd);
        ::close(dfd);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_DurableWrite)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
