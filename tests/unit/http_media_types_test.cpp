#include "http/media_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tarnwick::http {
namespace {

TEST(PathExtension, FollowsPathRules) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> extension;
    };
    const Case cases[] = {
        {"report.pdf", "pdf"},
        {"Proof Final.PDF", "PDF"},
        {"a.tar.gz", "gz"},
        {"photo.", ""},
        {"README", std::nullopt},
        {".profile", std::nullopt},
        {".profile.bak", "bak"},
        {"...", ""},
        {"dir/file.PDF", "PDF"},
        {"a.b/c", std::nullopt},
        {"a.b/.c", std::nullopt},
        {"dir/file.txt/", "txt"},
        {"../x", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"C:\\dir\\x.txt", "txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.name), c.extension) << '"' << c.name << '"';
}

TEST(MediaTypeFor, LooksUpTheExtensionIgnoringCase) {
    struct Case {
        std::string_view filename;
        std::string_view type;
    };
    const Case cases[] = {
        {"x.pdf", "application/pdf"},
        {"x.png", "image/png"},
        {"x.jpg", "image/jpeg"},
        {"x.jpeg", "image/jpeg"},
        {"x.gif", "image/gif"},
        {"x.webp", "image/webp"},
        {"x.svg", "image/svg+xml"},
        {"x.txt", "text/plain"},
        {"x.csv", "text/csv"},
        {"x.html", "text/html"},
        {"x.zip", "application/zip"},
        {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        // first and last rows of the table, and its neighbours
        {"x.3g2", "video/3gpp2"},
        {"x.zst", "application/zstd"},
        {"x.woff", "font/woff"},
        {"x.woff2", "font/woff2"},
        {"x.js", "text/javascript"},
        {"x.md", "text/markdown"},
        {"x.eml", "message/rfc822"},
        // letter case
        {"550e8400-e29b-41d4-a716-446655440000.PDF", "application/pdf"},
        {"x.JpEg", "image/jpeg"},
        {"x.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        // no extension, unknown ones, near misses
        {"550e8400-e29b-41d4-a716-446655440000", "application/octet-stream"},
        {"photo.", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"x.unknown", "application/octet-stream"},
        {"x.pd", "application/octet-stream"},
        {"x.pdfx", "application/octet-stream"},
        {"x.a", "application/octet-stream"},
        {"x.zzzz", "application/octet-stream"},
        {"x.\xC3\xA9", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_for(c.filename), c.type) << '"' << c.filename << '"';
}

}  // namespace
}  // namespace tarnwick::http
