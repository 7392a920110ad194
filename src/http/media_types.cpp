#include "http/media_types.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace tarnwick::http {
namespace {

struct MediaType {
    std::string_view extension;  // lowercase
    std::string_view type;
};

// Sorted by extension (checked at compile time) for binary search.
constexpr std::array kMediaTypes{
    MediaType{"3g2", "video/3gpp2"},
    MediaType{"3gp", "video/3gpp"},
    MediaType{"7z", "application/x-7z-compressed"},
    MediaType{"aac", "audio/aac"},
    MediaType{"ai", "application/postscript"},
    MediaType{"apng", "image/apng"},
    MediaType{"avi", "video/x-msvideo"},
    MediaType{"avif", "image/avif"},
    MediaType{"bmp", "image/bmp"},
    MediaType{"bz2", "application/x-bzip2"},
    MediaType{"css", "text/css"},
    MediaType{"csv", "text/csv"},
    MediaType{"doc", "application/msword"},
    MediaType{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    MediaType{"dwg", "image/vnd.dwg"},
    MediaType{"dxf", "image/vnd.dxf"},
    MediaType{"eml", "message/rfc822"},
    MediaType{"eot", "application/vnd.ms-fontobject"},
    MediaType{"eps", "application/postscript"},
    MediaType{"epub", "application/epub+zip"},
    MediaType{"flac", "audio/flac"},
    MediaType{"gif", "image/gif"},
    MediaType{"gz", "application/gzip"},
    MediaType{"heic", "image/heic"},
    MediaType{"heif", "image/heif"},
    MediaType{"htm", "text/html"},
    MediaType{"html", "text/html"},
    MediaType{"ico", "image/x-icon"},
    MediaType{"ics", "text/calendar"},
    MediaType{"jfif", "image/jpeg"},
    MediaType{"jpeg", "image/jpeg"},
    MediaType{"jpg", "image/jpeg"},
    MediaType{"js", "text/javascript"},
    MediaType{"json", "application/json"},
    MediaType{"jsonld", "application/ld+json"},
    MediaType{"log", "text/plain"},
    MediaType{"m4a", "audio/mp4"},
    MediaType{"m4v", "video/mp4"},
    MediaType{"md", "text/markdown"},
    MediaType{"mid", "audio/midi"},
    MediaType{"midi", "audio/midi"},
    MediaType{"mjs", "text/javascript"},
    MediaType{"mkv", "video/x-matroska"},
    MediaType{"mov", "video/quicktime"},
    MediaType{"mp3", "audio/mpeg"},
    MediaType{"mp4", "video/mp4"},
    MediaType{"mpeg", "video/mpeg"},
    MediaType{"mpg", "video/mpeg"},
    MediaType{"msg", "application/vnd.ms-outlook"},
    MediaType{"odg", "application/vnd.oasis.opendocument.graphics"},
    MediaType{"odp", "application/vnd.oasis.opendocument.presentation"},
    MediaType{"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    MediaType{"odt", "application/vnd.oasis.opendocument.text"},
    MediaType{"oga", "audio/ogg"},
    MediaType{"ogg", "audio/ogg"},
    MediaType{"ogv", "video/ogg"},
    MediaType{"opus", "audio/opus"},
    MediaType{"otf", "font/otf"},
    MediaType{"pdf", "application/pdf"},
    MediaType{"png", "image/png"},
    MediaType{"ppt", "application/vnd.ms-powerpoint"},
    MediaType{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    MediaType{"ps", "application/postscript"},
    MediaType{"psd", "image/vnd.adobe.photoshop"},
    MediaType{"rar", "application/vnd.rar"},
    MediaType{"rtf", "application/rtf"},
    MediaType{"step", "model/step"},
    MediaType{"stl", "model/stl"},
    MediaType{"stp", "model/step"},
    MediaType{"svg", "image/svg+xml"},
    MediaType{"svgz", "image/svg+xml"},
    MediaType{"tar", "application/x-tar"},
    MediaType{"tgz", "application/gzip"},
    MediaType{"tif", "image/tiff"},
    MediaType{"tiff", "image/tiff"},
    MediaType{"ttf", "font/ttf"},
    MediaType{"txt", "text/plain"},
    MediaType{"vcf", "text/vcard"},
    MediaType{"wasm", "application/wasm"},
    MediaType{"wav", "audio/wav"},
    MediaType{"weba", "audio/webm"},
    MediaType{"webm", "video/webm"},
    MediaType{"webmanifest", "application/manifest+json"},
    MediaType{"webp", "image/webp"},
    MediaType{"woff", "font/woff"},
    MediaType{"woff2", "font/woff2"},
    MediaType{"xhtml", "application/xhtml+xml"},
    MediaType{"xls", "application/vnd.ms-excel"},
    MediaType{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    MediaType{"xml", "application/xml"},
    MediaType{"xz", "application/x-xz"},
    MediaType{"yaml", "application/yaml"},
    MediaType{"yml", "application/yaml"},
    MediaType{"zip", "application/zip"},
    MediaType{"zst", "application/zstd"},
};

constexpr char lower(char c) { return util::ascii_lower(c); }

constexpr bool is_lowercase(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return lower(c) == c; });
}

static_assert(std::all_of(kMediaTypes.begin(), kMediaTypes.end(),
                          [](const MediaType& m) { return is_lowercase(m.extension); }),
              "extension keys must be lowercase");
static_assert(std::adjacent_find(kMediaTypes.begin(), kMediaTypes.end(),
                                 [](const MediaType& a, const MediaType& b) {
                                     return a.extension >= b.extension;
                                 }) == kMediaTypes.end(),
              "the table must be sorted by extension without repeats");

// Compares a lowercase key with an extension in any letter case.
bool key_less(std::string_view key, std::string_view ext) {
    return std::lexicographical_compare(key.begin(), key.end(), ext.begin(), ext.end(),
                                        [](char a, char b) { return lower(a) < lower(b); });
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view media_type_for(std::string_view filename) {
    constexpr std::string_view fallback = "application/octet-stream";
    auto ext = path_extension(filename);
    if (!ext || ext->empty()) return fallback;
    auto it = std::partition_point(kMediaTypes.begin(), kMediaTypes.end(),
                                   [&](const MediaType& m) { return key_less(m.extension, *ext); });
    if (it == kMediaTypes.end() || it->extension.size() != ext->size()) return fallback;
    for (std::size_t i = 0; i < ext->size(); ++i)
        if (lower((*ext)[i]) != it->extension[i]) return fallback;
    return it->type;
}

}  // namespace tarnwick::http
