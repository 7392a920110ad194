// Thumbnails from the bytes of uploaded files: which files get one, that it
// is upright, small, stripped of metadata and a WebP whose size we can read
// back, and that damaged files and decompression bombs get none.
#include "storage/thumbnail.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/image_fixtures.hpp"

namespace tarnwick::storage {
namespace {

using namespace tarnwick::testing;
using Outcome = ThumbnailResult::Outcome;

class Thumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_image_library(); }
};

TEST_F(Thumbnails, PhotosOfEveryReadFormatGetAThumbnailWithinTheBox) {
    struct Case {
        const char* format;
        std::string bytes;
        ImageSize expected;
    };
    const Case cases[] = {
        {"jpeg", encode(halves(640, 480), ".jpg"), {320, 240}},
        {"png", encode(halves(480, 640), ".png"), {240, 320}},
        {"webp", encode(halves(1000, 500), ".webp"), {320, 160}},
        {"heic", encode(halves(400, 400), ".heic"), {320, 320}},
        {"avif", encode(halves(800, 200), ".avif"), {320, 80}},
        // Small images keep their size: a thumbnail never enlarges.
        {"small png", encode(halves(40, 30), ".png"), {40, 30}},
        {"png with alpha", encode(with_alpha(halves(640, 320)), ".png"), {320, 160}},
    };
    for (const auto& c : cases) {
        ThumbnailResult result = make_thumbnail_from_memory(c.bytes);
        ASSERT_EQ(result.outcome, Outcome::made) << c.format << ": " << result.reason;
        EXPECT_EQ(result.size, c.expected) << c.format;
        // The file is a WebP of the size it claims, in the header the page reads.
        EXPECT_EQ(webp_size(result.webp), c.expected) << c.format;
        EXPECT_EQ(decoded_size(result.webp), c.expected) << c.format;
    }
}

TEST_F(Thumbnails, ThePhotosOrientationTagTurnsTheThumbnailUpright) {
    // Stored 400 x 200 with red on top; the tag says "turn a quarter clockwise
    // to show", so the photo as seen is 200 x 400 with red on the right.
    const std::string jpeg = jpeg_with_exif(halves(400, 200), 6);
    ThumbnailResult result = make_thumbnail_from_memory(jpeg);
    ASSERT_EQ(result.outcome, Outcome::made) << result.reason;
    EXPECT_EQ(result.size, (ImageSize{160, 320}));
    const Rgb right = pixel(result.webp, 140, 160), left = pixel(result.webp, 20, 160);
    // (Lossy WebP blurs pure colours a little.)
    EXPECT_GT(right.r, right.b + 100) << "red on the right";
    EXPECT_GT(left.b, left.r + 100) << "blue on the left";
}

TEST_F(Thumbnails, NoMetadataOfThePhotoReachesTheThumbnail) {
    const std::string jpeg = jpeg_with_exif(halves(640, 480), 1, "<x:xmpmeta>Workshop camera</x:xmpmeta>");
    // The fixture does carry what must not come through.
    ASSERT_TRUE(has_field(jpeg, "exif-ifd3-GPSLatitude"));
    ASSERT_TRUE(has_field(jpeg, "xmp-data"));
    ThumbnailResult result = make_thumbnail_from_memory(jpeg);
    ASSERT_EQ(result.outcome, Outcome::made) << result.reason;
    // A WebP keeps metadata in chunks of its own; none is there.
    for (const auto& chunk : riff_chunks(result.webp)) {
        EXPECT_TRUE(chunk == "VP8 " || chunk == "VP8L" || chunk == "VP8X" || chunk == "ALPH") << chunk;
    }
    EXPECT_EQ(result.webp.find("GPS"), std::string::npos);
    EXPECT_EQ(result.webp.find("Exif"), std::string::npos);
    EXPECT_EQ(result.webp.find("xmpmeta"), std::string::npos);
    EXPECT_FALSE(has_field(result.webp, "exif-data"));
    EXPECT_FALSE(has_field(result.webp, "icc-profile-data"));
}

TEST_F(Thumbnails, FilesThatAreNoPhotosDamagedPhotosAndBombsGetNone) {
    const std::string jpeg = encode(halves(640, 480), ".jpg");
    struct Case {
        const char* what;
        std::string bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
         Outcome::not_an_image},
        {"an SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", Outcome::not_an_image},
        {"a GIF", encode(halves(20, 20), ".gif"), Outcome::not_an_image},
        {"a TIFF", encode(halves(20, 20), ".tif"), Outcome::not_an_image},
        {"text", "Quote: 3 hours labour & parts\n", Outcome::not_an_image},
        {"nothing", "", Outcome::not_an_image},
        {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), Outcome::failed},
        {"a JPEG's first bytes only", jpeg.substr(0, 200), Outcome::failed},
        {"a PNG claiming 30,000 x 30,000 pixels", png_bomb(30000, 30000), Outcome::refused},
        {"a PNG of one very long row", png_bomb(40000, 1), Outcome::refused},
    };
    for (const auto& c : cases) {
        ThumbnailResult result = make_thumbnail_from_memory(c.bytes);
        EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.reason;
        EXPECT_TRUE(result.webp.empty()) << c.what;
        if (c.outcome != Outcome::not_an_image) EXPECT_FALSE(result.reason.empty()) << c.what;
    }
}

TEST_F(Thumbnails, TheLimitsComeFromTheSettingsPassed) {
    const std::string png = encode(halves(2000, 1500), ".png");
    ThumbnailLimits few_pixels;
    few_pixels.max_pixels = 2000 * 1500 - 1;
    EXPECT_EQ(make_thumbnail_from_memory(png, few_pixels).outcome, Outcome::refused);
    ThumbnailLimits short_sides;
    short_sides.max_side = 1999;
    EXPECT_EQ(make_thumbnail_from_memory(png, short_sides).outcome, Outcome::refused);
    // HEIF is decoded whole: its own, lower ceiling, not the other formats'.
    ThumbnailLimits few_heif_pixels;
    few_heif_pixels.max_heif_pixels = 400 * 400 - 1;
    EXPECT_EQ(make_thumbnail_from_memory(encode(halves(400, 400), ".heic"), few_heif_pixels).outcome,
              Outcome::refused);
    EXPECT_EQ(make_thumbnail_from_memory(encode(halves(400, 400), ".png"), few_heif_pixels).outcome, Outcome::made);
    // A deadline that has passed stops the decoding at its first piece.
    ThumbnailLimits no_time;
    no_time.time_limit = std::chrono::milliseconds(0);
    ThumbnailResult late = make_thumbnail_from_memory(png, no_time);
    EXPECT_EQ(late.outcome, Outcome::failed);
    EXPECT_NE(late.reason.find("limit"), std::string::npos) << late.reason;
    // And the same image within the limits is fine.
    EXPECT_EQ(make_thumbnail_from_memory(png).outcome, Outcome::made);
}

TEST(WebpSize, ReadsEachLayoutAndRefusesWhatIsNoWebp) {
    start_image_library();
    struct Case {
        const char* layout;
        std::string bytes;
        std::optional<ImageSize> size;
    };
    const Case cases[] = {
        {"lossy", encode(halves(300, 200), ".webp"), ImageSize{300, 200}},
        {"lossy with alpha", encode(with_alpha(halves(301, 17)), ".webp"), ImageSize{301, 17}},
        {"lossless", encode(halves(16383, 3), ".webp[lossless]"), ImageSize{16383, 3}},
        {"a PNG", encode(halves(30, 20), ".png"), std::nullopt},
        {"too short", encode(halves(30, 20), ".webp").substr(0, 29), std::nullopt},
        {"RIFF of another kind", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\0'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(webp_size(c.bytes), c.size) << c.layout;
}

}  // namespace
}  // namespace tarnwick::storage
