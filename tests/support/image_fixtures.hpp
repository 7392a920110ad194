// Pictures for the thumbnail tests, made with libvips while the tests run
// (nothing big is committed): simple two-colour images in every format, a
// JPEG with an orientation tag, GPS position and XMP, a decompression bomb's
// header, and ways to look into what came out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/thumbnail.hpp"

namespace tarnwick::testing {

// 8-bit pixels, row by row, 3 bands (RGB) or 4 (RGBA).
struct Picture {
    int width = 0;
    int height = 0;
    int bands = 3;
    std::vector<unsigned char> pixels;
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Red above, blue below.
Picture halves(int width, int height);
// The same with a half-transparent alpha band.
Picture with_alpha(Picture picture);

// The picture in the format libvips writes for `suffix` (".jpg", ".png",
// ".webp", ".webp[lossless]", ".heic", ".avif", ".gif", ".tif"); libvips must
// be started.
std::string encode(const Picture& picture, const std::string& suffix);
// A JPEG whose EXIF holds `orientation` (1 to 8) and a GPS latitude, and
// with `xmp` as its XMP packet when not empty.
std::string jpeg_with_exif(const Picture& picture, int orientation, const std::string& xmp = "");
// A PNG header for a grey picture of that size, with one row of data: what a
// decompression bomb shows before it is decoded.
std::string png_bomb(int width, int height);

// What libvips reads in `bytes`.
storage::ImageSize decoded_size(const std::string& bytes);
Rgb pixel(const std::string& bytes, int x, int y);
bool has_field(const std::string& bytes, const std::string& field);
// The four-letter names of a RIFF file's chunks after its header.
std::vector<std::string> riff_chunks(const std::string& bytes);

}  // namespace tarnwick::testing
