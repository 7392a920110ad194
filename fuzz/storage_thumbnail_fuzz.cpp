// Input: the bytes of an uploaded file. The thumbnail maker reads them as the
// server reads an upload (sniffing the format, reading the header, decoding,
// shrinking, encoding) and must answer one of its outcomes without a crash or
// a leak; a thumbnail it makes must fit the box and be a WebP whose header
// says its size. The bytes also go through the WebP header reader the
// detail page uses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/thumbnail.hpp"
#include "util/logging.hpp"

using namespace tarnwick;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Smaller than the server's, so that each input takes milliseconds; the
// code paths are the same.
storage::ThumbnailLimits fuzz_limits() {
    storage::ThumbnailLimits limits;
    limits.max_pixels = 4'000'000;
    limits.max_side = 4'000;
    limits.time_limit = std::chrono::seconds(2);
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    util::init_logging(util::LogFilter{}, false);  // libvips' warnings on broken files are not news here
    storage::start_image_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using Outcome = storage::ThumbnailResult::Outcome;
    const storage::ThumbnailResult result = storage::make_thumbnail_from_memory(bytes, fuzz_limits());
    if (result.outcome == Outcome::made) {
        check(result.size.width >= 1 && result.size.height >= 1);
        check(result.size.width <= storage::kThumbnailSide && result.size.height <= storage::kThumbnailSide);
        check(storage::webp_size(result.webp) == result.size);
    } else {
        check(result.webp.empty());
        check(result.outcome == Outcome::not_an_image || !result.reason.empty());
    }
    if (auto header = storage::webp_size(bytes)) check(header->width >= 1 && header->height >= 1);
    return 0;
}
