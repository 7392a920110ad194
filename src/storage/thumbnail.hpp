// Small previews of uploaded photos, made with libvips: the longest side at
// most kThumbnailSide pixels, turned upright by the photo's orientation tag,
// in sRGB, without any of the original's metadata (EXIF with its GPS
// position, XMP, IPTC, ICC profile, comments), as a WebP file.
//
// Only JPEG, PNG, WebP and HEIF (HEIC and AVIF) are read; every other reader
// libvips has (PDF, SVG, ImageMagick and the rest) stays switched off in this
// process, so an upload can never reach them. The file's own bytes decide its
// format, not its name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::storage {

inline constexpr int kThumbnailSide = 320;

// What one thumbnail may cost. The pixel count and the sides are read from
// the file's header, before anything is decoded: a small file can claim a
// picture that would take gigabytes to hold.
struct ThumbnailLimits {
    std::uint64_t max_pixels = 100'000'000;
    // HEIC and AVIF are decoded whole (about 9 bytes a pixel while the
    // thumbnail is made), so they get a lower ceiling: 50 megapixels still
    // takes the full-resolution mode of today's phones, at about 450 MiB.
    std::uint64_t max_heif_pixels = 50'000'000;
    int max_side = 30'000;
    // Decoding and shrinking stop once this has passed.
    std::chrono::milliseconds time_limit{std::chrono::seconds(20)};
};

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// A thumbnail in the upload folder, as a page shows it.
struct Thumbnail {
    std::string name;
    ImageSize size;
};

struct ThumbnailResult {
    enum class Outcome {
        made,
        not_an_image,  // not one of the formats above: no thumbnail, nothing wrong
        refused,       // over a limit
        failed,        // the image cannot be decoded (truncated, corrupt, killed)
        gone,          // the file is not there (any more): its attachment was deleted
    };
    Outcome outcome = Outcome::failed;
    std::string webp;     // made: the thumbnail's bytes
    ImageSize size;       // made: its size
    std::string reason;   // refused, failed: why, in a line (libvips' own message where it has one)
};

// Starts libvips for this process, once, whoever calls it first: its caches
// off, one thread per image, every reader but the four above blocked, its
// warnings into our log. Throws when libvips cannot start. Later calls do
// nothing; after stop_image_library() it stays stopped.
void start_image_library();
// Shuts libvips down at the end of the process, when it was started: no
// thumbnail may be in the making, and none can be made afterwards.
void stop_image_library() noexcept;

// The thumbnail of the image file `path`. Blocks for as long as decoding
// takes (a 12-megapixel JPEG: tens of milliseconds). One at a time: libvips
// keeps its error message per process.
ThumbnailResult make_thumbnail(const std::filesystem::path& path, const ThumbnailLimits& limits = {});
// The same from bytes in memory.
ThumbnailResult make_thumbnail_from_memory(std::string_view bytes, const ThumbnailLimits& limits = {});

// Whether the file is in one of the formats thumbnails are made of (its
// first bytes say so; nothing is decoded).
bool is_thumbnail_source(const std::filesystem::path& path);

// The size of a WebP image from its first bytes (30 are enough for any of its
// three layouts); nullopt when they are not a WebP header.
std::optional<ImageSize> webp_size(std::string_view head);

}  // namespace tarnwick::storage
