// Runs a fuzz target's LLVMFuzzerTestOneInput without a fuzzer: once on an
// empty input, then on every file named on the command line and every file
// inside the folders named there (in name order). A finding saved into the
// corpus thus fails this program, under the sanitizers of the build, until it
// is fixed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// A buffer of exactly the input's size, as the fuzzer hands it over, so that
// a read past the end is caught by AddressSanitizer.
void run_one(const std::string& bytes) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

bool run_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);  // the name is out before a crash on it
    run_one(bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    run_one({});
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            std::vector<fs::path> inside;
            for (const auto& entry : fs::directory_iterator(arg)) {
                if (entry.is_regular_file()) inside.push_back(entry.path());
            }
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (fs::exists(arg)) {
            files.push_back(arg);
        } else {
            // A target whose corpus folder is not there yet still runs on the empty input.
            std::printf("%s: no such corpus\n", arg.c_str());
        }
    }
    std::size_t inputs = 1;
    bool ok = true;
    for (const auto& f : files) {
        if (run_file(f)) {
            ++inputs;
        } else {
            ok = false;
        }
    }
    std::printf("%zu inputs replayed\n", inputs);
    return ok ? 0 : 1;
}
