#include "storage/thumbnail.hpp"

#include <vips/vips.h>
#include <webp/encode.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "util/logging.hpp"

namespace tarnwick::storage {

namespace {

constexpr std::string_view kLogTarget = "tarnwick::thumbnails";
// WebP quality: a photo of a scratch stays clear at a tenth of a JPEG's bytes.
constexpr float kQuality = 75;

// The readers an upload may reach, by the class names libvips gives them.
constexpr const char* kReaderClasses[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                          "VipsForeignLoadHeif"};
// ... and the classes its format sniffing answers with for them.
constexpr std::string_view kReaders[] = {"VipsForeignLoadJpegSource", "VipsForeignLoadPngSource",
                                         "VipsForeignLoadWebpSource", "VipsForeignLoadHeifSource"};

std::once_flag started_once;
std::atomic<bool> running{false};

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;
using SourcePtr = std::unique_ptr<VipsSource, Unref>;

// libvips' message for the last failure, on one line, and its buffer emptied.
std::string take_error() {
    char* copy = vips_error_buffer_copy();
    std::string text = copy ? copy : "";
    g_free(copy);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text.empty() ? std::string("libvips gave no reason") : text;
}

// libvips' own warnings (a profile it ignores, a damaged chunk) explain a
// failure at most; the outcome is logged by whoever asked for the thumbnail.
void log_vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    util::log_debug(kLogTarget, "libvips: {}", message ? message : "");
}

bool is_reader(const char* name) {
    if (!name) return false;
    for (auto reader : kReaders) {
        if (reader == name) return true;
    }
    return false;
}

struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

// Called as libvips computes the thumbnail, after each piece of it.
void check_deadline(VipsImage* image, VipsProgress*, gpointer data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (std::chrono::steady_clock::now() < deadline->at) return;
    deadline->passed = true;
    vips_image_set_kill(image, TRUE);
}

// The thumbnail as 8-bit sRGB pixels, with or without alpha: what the WebP
// encoder takes.
ImagePtr as_rgb8(ImagePtr image) {
    VipsImage* out = nullptr;
    if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
        image.reset(out);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(image.get(), &out, nullptr) != 0) return nullptr;
        image.reset(out);
    }
    const int bands = vips_image_get_bands(image.get());
    if (bands != 3 && bands != 4) {
        if (vips_extract_band(image.get(), &out, 0, "n", bands > 4 ? 4 : 3, nullptr) != 0) return nullptr;
        image.reset(out);
    }
    return image;
}

ThumbnailResult fail(ThumbnailResult::Outcome outcome, std::string reason) {
    ThumbnailResult result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    return result;
}

// `open` makes a fresh source of the image's bytes each time it is called.
template <class Open>
ThumbnailResult thumbnail_of(Open open, const ThumbnailLimits& limits) {
    using Outcome = ThumbnailResult::Outcome;
    if (!running.load()) return fail(Outcome::failed, "the image library is not running");
    {
        SourcePtr source(open());
        if (!source) return fail(Outcome::failed, take_error());
        const char* loader = vips_foreign_find_load_source(source.get());
        if (!is_reader(loader)) {
            vips_error_clear();
            return fail(Outcome::not_an_image, "not a JPEG, PNG, WebP or HEIF image");
        }
        const bool whole = std::string_view(loader) == "VipsForeignLoadHeifSource";
        const std::uint64_t max_pixels = whole ? std::min(limits.max_pixels, limits.max_heif_pixels) : limits.max_pixels;
        // The header only: nothing is decoded yet.
        ImagePtr header(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
        if (!header) return fail(Outcome::failed, take_error());
        const int width = vips_image_get_width(header.get()), height = vips_image_get_height(header.get());
        const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        if (width > limits.max_side || height > limits.max_side || pixels > max_pixels) {
            return fail(Outcome::refused,
                        fmt::format("{} x {} pixels ({:.1f} megapixels), over the limit of {} megapixels or {} pixels "
                                    "a side",
                                    width, height, pixels / 1e6, max_pixels / 1e6, limits.max_side));
        }
    }
    SourcePtr source(open());
    if (!source) return fail(Outcome::failed, take_error());
    VipsImage* made = nullptr;
    // Shrinks while it decodes where the format allows (JPEG, WebP, HEIF);
    // never enlarges a small image. An image with an embedded colour profile
    // is converted to sRGB, since the profile is not kept. A truncated or
    // corrupt file fails rather than giving a grey half (the source variant
    // takes that setting only in its option string).
    if (vips_thumbnail_source(source.get(), &made, kThumbnailSide, "height", kThumbnailSide, "size", VIPS_SIZE_DOWN,
                              "export_profile", "srgb", "option_string", "fail_on=error", nullptr) != 0) {
        return fail(Outcome::failed, take_error());
    }
    ImagePtr thumbnail = as_rgb8(ImagePtr(made));
    if (!thumbnail) return fail(Outcome::failed, take_error());
    Deadline deadline{std::chrono::steady_clock::now() + limits.time_limit};
    vips_image_set_progress(thumbnail.get(), TRUE);
    g_signal_connect(thumbnail.get(), "eval", G_CALLBACK(check_deadline), &deadline);
    // Decoding and shrinking happen here.
    std::size_t length = 0;
    std::unique_ptr<void, decltype(&g_free)> pixels(vips_image_write_to_memory(thumbnail.get(), &length), g_free);
    if (!pixels) {
        std::string reason = take_error();
        if (deadline.passed) reason = fmt::format("stopped after {} ms, the limit", limits.time_limit.count());
        return fail(Outcome::failed, std::move(reason));
    }
    // Encoded from bare pixels, the file carries nothing of the original
    // but its picture: no EXIF (nor its GPS position), XMP or profile.
    const int width = vips_image_get_width(thumbnail.get()), height = vips_image_get_height(thumbnail.get());
    const bool alpha = vips_image_get_bands(thumbnail.get()) == 4;
    const auto* rgb = static_cast<const std::uint8_t*>(pixels.get());
    std::uint8_t* webp = nullptr;
    const std::size_t size = alpha ? WebPEncodeRGBA(rgb, width, height, width * 4, kQuality, &webp)
                                   : WebPEncodeRGB(rgb, width, height, width * 3, kQuality, &webp);
    if (size == 0) return fail(Outcome::failed, "the WebP encoder refused the thumbnail");
    ThumbnailResult result;
    result.outcome = Outcome::made;
    result.webp.assign(reinterpret_cast<const char*>(webp), size);
    WebPFree(webp);
    result.size = {width, height};
    return result;
}

}  // namespace

void start_image_library() {
    std::call_once(started_once, [] {
        if (VIPS_INIT("tarnwick") != 0) throw std::runtime_error("cannot start libvips: " + take_error());
        // Nothing is made twice, so a cache would only hold memory; one
        // thread per image keeps a thumbnail from taking every core.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        vips_concurrency_set(1);
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* reader : kReaderClasses) vips_operation_block_set(reader, FALSE);
        const auto said = G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(said), log_vips_message, nullptr);
        running.store(true);
    });
}

void stop_image_library() noexcept {
    if (running.exchange(false)) vips_shutdown();
}

ThumbnailResult make_thumbnail(const std::filesystem::path& path, const ThumbnailLimits& limits) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fail(ThumbnailResult::Outcome::gone, "no such file");
    auto open = [&path] { return vips_source_new_from_file(path.c_str()); };
    return thumbnail_of(open, limits);
}

ThumbnailResult make_thumbnail_from_memory(std::string_view bytes, const ThumbnailLimits& limits) {
    auto open = [bytes] { return vips_source_new_from_memory(bytes.data(), bytes.size()); };
    return thumbnail_of(open, limits);
}

bool is_thumbnail_source(const std::filesystem::path& path) {
    if (!running.load()) return false;
    SourcePtr source(vips_source_new_from_file(path.c_str()));
    const bool readable = source && is_reader(vips_foreign_find_load_source(source.get()));
    vips_error_clear();
    return readable;
}

std::optional<ImageSize> webp_size(std::string_view head) {
    if (head.size() < 30 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WEBP") return std::nullopt;
    auto byte = [head](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(head[i])); };
    const std::string_view chunk = head.substr(12, 4);
    ImageSize size;
    if (chunk == "VP8 ") {
        // A lossy key frame: three bytes of frame tag, a start code, then
        // 14 bits of width and of height (two bits of scaling above each).
        if (byte(23) != 0x9d || byte(24) != 0x01 || byte(25) != 0x2a) return std::nullopt;
        size.width = static_cast<int>((byte(26) | byte(27) << 8) & 0x3fff);
        size.height = static_cast<int>((byte(28) | byte(29) << 8) & 0x3fff);
    } else if (chunk == "VP8L") {
        // Lossless: a signature byte, then width - 1 and height - 1 in 14 bits each.
        if (byte(20) != 0x2f) return std::nullopt;
        const unsigned bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
        size.width = static_cast<int>((bits & 0x3fff) + 1);
        size.height = static_cast<int>(((bits >> 14) & 0x3fff) + 1);
    } else if (chunk == "VP8X") {
        // Extended (alpha, metadata): the canvas's width - 1 and height - 1 in 24 bits each.
        size.width = static_cast<int>((byte(24) | byte(25) << 8 | byte(26) << 16) + 1);
        size.height = static_cast<int>((byte(27) | byte(28) << 8 | byte(29) << 16) + 1);
    } else {
        return std::nullopt;
    }
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

}  // namespace tarnwick::storage
