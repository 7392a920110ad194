// What one thumbnail costs: a 12-megapixel photo (4000 x 3000, the size of
// most phones' pictures) as a JPEG (shrunk while it decodes), as a PNG (no
// such shortcut: every pixel is decoded) and as a HEIC (decoded whole by
// libheif), each made into its 320 px WebP the way the server does it, on
// one thread. The pictures are made first, in BENCH_DIR (default: the
// working directory).
//
// Time per thumbnail is Google Benchmark's. The peak memory of one
// thumbnail is measured in a child process of its own, which starts the
// image library and makes that one thumbnail: its peak RSS (the kernel's
// ru_maxrss) against a child that starts the library and only sniffs the
// file, reported as the counters peak_rss_MiB and baseline_rss_MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/thumbnail.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

fs::path bench_dir() {
    const char* dir = std::getenv("BENCH_DIR");
    fs::path path = fs::path(dir ? dir : ".") / "thumbnail-bench";
    fs::create_directories(path);
    return path;
}

// Something like a photo: smooth shading with fine noise, so that the
// encoders have real work (a flat picture compresses to nothing).
std::vector<unsigned char> photo_pixels(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 24) - 12;
            unsigned char* px = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = static_cast<unsigned char>(std::clamp(x * 255 / width + noise, 0, 255));
            px[1] = static_cast<unsigned char>(std::clamp(y * 255 / height + noise, 0, 255));
            px[2] = static_cast<unsigned char>(std::clamp(128 + noise, 0, 255));
        }
    }
    return pixels;
}

constexpr const char* kFormats[] = {".jpg", ".png", ".heic"};

// Runs `work` in a child process and returns the child's peak RSS in MiB.
// libvips' threads do not survive a fork: only children use it until every
// child has run.
template <class Work>
double in_child(Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        std::_Exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The 12-megapixel photo in `suffix`'s format, written by a child.
void write_photo(const fs::path& path) {
    if (VIPS_INIT("bench") != 0) std::_Exit(1);
    const int width = 4000, height = 3000;
    auto pixels = photo_pixels(width, height);
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (!image || vips_image_write_to_file(image, path.c_str(), nullptr) != 0) std::_Exit(1);
    g_object_unref(image);
}

struct Photo {
    fs::path path;
    double peak_rss = 0;      // MiB, a child making its thumbnail
    double baseline_rss = 0;  // MiB, a child that only sniffs it
};

// Every photo and its children's figures, made before this process starts
// libvips itself.
const Photo& photo(const std::string& suffix) {
    static const std::map<std::string, Photo> photos = [] {
        std::map<std::string, Photo> made;
        for (std::string format : kFormats) {
            Photo p;
            p.path = bench_dir() / ("photo" + format);
            const fs::path path = p.path;
            in_child([&path] { write_photo(path); });
            p.peak_rss = in_child([&path] {
                storage::start_image_library();
                if (storage::make_thumbnail(path).outcome != storage::ThumbnailResult::Outcome::made) std::_Exit(1);
            });
            p.baseline_rss = in_child([&path] {
                storage::start_image_library();
                if (!storage::is_thumbnail_source(path)) std::_Exit(1);
            });
            made[format] = p;
        }
        return made;
    }();
    return photos.at(suffix);
}

void BM_Thumbnail(benchmark::State& state, const std::string& suffix) {
    const Photo& p = photo(suffix);
    storage::start_image_library();
    for (auto _ : state) {
        auto result = storage::make_thumbnail(p.path);
        if (result.outcome != storage::ThumbnailResult::Outcome::made) state.SkipWithError(result.reason.c_str());
        benchmark::DoNotOptimize(result.webp.data());
    }
    state.counters["photo_MiB"] = static_cast<double>(fs::file_size(p.path)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = p.peak_rss;
    state.counters["baseline_rss_MiB"] = p.baseline_rss;
}
BENCHMARK_CAPTURE(BM_Thumbnail, jpeg_12mp, std::string(".jpg"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, png_12mp, std::string(".png"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Thumbnail, heic_12mp, std::string(".heic"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
