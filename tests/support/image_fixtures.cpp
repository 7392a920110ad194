#include "support/image_fixtures.hpp"

#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tarnwick::testing {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

[[noreturn]] void vips_failed(const std::string& what) {
    std::string message = what + ": " + vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error(message);
}

ImagePtr to_image(const Picture& picture) {
    ImagePtr raw(vips_image_new_from_memory_copy(picture.pixels.data(), picture.pixels.size(), picture.width,
                                                 picture.height, picture.bands, VIPS_FORMAT_UCHAR));
    if (!raw) vips_failed("new_from_memory");
    VipsImage* image = nullptr;
    if (vips_copy(raw.get(), &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) vips_failed("copy");
    return ImagePtr(image);
}

ImagePtr from_bytes(const std::string& bytes) {
    ImagePtr image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!image) vips_failed("new_from_buffer");
    return image;
}

std::string take(void* buffer, std::size_t size) {
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put32_be(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
// One IFD entry whose value fits its four bytes, or points past them.
void entry(std::string& out, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t adler32(std::string_view bytes) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void png_chunk(std::string& out, std::string_view type, std::string_view data) {
    put32_be(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    put32_be(out, crc32(body));
}

}  // namespace

Picture halves(int width, int height) {
    Picture p{width, height, 3, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            const bool top = y < height / 2;
            px[0] = top ? 255 : 0;
            px[1] = 0;
            px[2] = top ? 0 : 255;
        }
    }
    return p;
}

Picture with_alpha(Picture picture) {
    Picture p{picture.width, picture.height, 4, {}};
    p.pixels.reserve(picture.pixels.size() / 3 * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        p.pixels.insert(p.pixels.end(), picture.pixels.begin() + i, picture.pixels.begin() + i + 3);
        p.pixels.push_back(128);
    }
    return p;
}

std::string encode(const Picture& picture, const std::string& suffix) {
    ImagePtr image = to_image(picture);
    void* buffer = nullptr;
    std::size_t size = 0;
    if (vips_image_write_to_buffer(image.get(), suffix.c_str(), &buffer, &size, nullptr) != 0) vips_failed(suffix);
    return take(buffer, size);
}

std::string jpeg_with_exif(const Picture& picture, int orientation, const std::string& xmp) {
    // Little-endian TIFF: IFD0 with the orientation and a pointer to the GPS
    // IFD, which holds a latitude of 51 degrees 30 minutes north.
    std::string exif("Exif\0\0II*\0", 10);
    put32(exif, 8);
    put16(exif, 2);
    entry(exif, 0x0112, 3, 1, static_cast<std::uint32_t>(orientation));
    entry(exif, 0x8825, 4, 1, 38);
    put32(exif, 0);
    put16(exif, 2);
    entry(exif, 0x0001, 2, 2, 'N');
    entry(exif, 0x0002, 5, 3, 68);
    put32(exif, 0);
    for (std::uint32_t v : {51u, 1u, 30u, 1u, 0u, 1u}) put32(exif, v);

    ImagePtr image = to_image(picture);
    vips_image_set_blob_copy(image.get(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    if (!xmp.empty()) vips_image_set_blob_copy(image.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    void* buffer = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(image.get(), &buffer, &size, "Q", 90, nullptr) != 0) vips_failed("jpegsave");
    return take(buffer, size);
}

std::string png_bomb(int width, int height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32_be(header, static_cast<std::uint32_t>(width));
    put32_be(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    png_chunk(png, "IHDR", header);
    // One row (a filter byte and the pixels) in a stored deflate block.
    const std::string row(static_cast<std::size_t>(width) + 1, '\0');
    std::string data("\x78\x01\x01", 3);
    put16(data, static_cast<unsigned>(row.size()));
    put16(data, static_cast<unsigned>(~row.size() & 0xffff));
    data += row;
    put32_be(data, adler32(row));
    png_chunk(png, "IDAT", data);
    png_chunk(png, "IEND", "");
    return png;
}

storage::ImageSize decoded_size(const std::string& bytes) {
    ImagePtr image = from_bytes(bytes);
    return {vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

Rgb pixel(const std::string& bytes, int x, int y) {
    ImagePtr image = from_bytes(bytes);
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(image.get(), &values, &n, x, y, nullptr) != 0) vips_failed("getpoint");
    Rgb rgb{static_cast<int>(values[0]), n > 1 ? static_cast<int>(values[1]) : 0, n > 2 ? static_cast<int>(values[2]) : 0};
    g_free(values);
    return rgb;
}

bool has_field(const std::string& bytes, const std::string& field) {
    ImagePtr image = from_bytes(bytes);
    return vips_image_get_typeof(image.get(), field.c_str()) != 0;
}

std::vector<std::string> riff_chunks(const std::string& bytes) {
    std::vector<std::string> chunks;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        chunks.push_back(bytes.substr(at, 4));
        const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
        const std::uint32_t size = b(at + 4) | b(at + 5) << 8 | b(at + 6) << 16 | b(at + 7) << 24;
        at += 8 + size + (size & 1);
    }
    return chunks;
}

}  // namespace tarnwick::testing

// Encoding HEIC (only the fixtures do) leaves one block of x265's behind for
// good; the leak check is about our code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
