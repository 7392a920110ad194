#include "storage/names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace tarnwick::storage {
namespace {

const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

TEST(StoredNames, AreFreshVersionFourUuids) {
    const std::regex uuid(kUuid);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = new_uuid();
        ASSERT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Whatever a client calls its file, what we store it as is a name we serve,
// and what we write it as meanwhile is one we never serve.
TEST(StoredNames, EveryStoredNameIsServedAndNoTemporaryOneIs) {
    const std::string uploaded[] = {
        "report.pdf", "Proof Final.PDF", "README", ".profile", "photo.", "a.tar.gz", "../../etc/cron.d/job.sh",
        "x.p%68p",    "evil.php?x",      "x.j\xC3\xA4g",       "f.abcdefghijklmnop",    "f.abcdefghijklmnopq",
        std::string("nul\0.txt", 8),     std::string("x.t\0t", 5), "",
    };
    for (const auto& name : uploaded) {
        std::string stored = stored_name(name);
        EXPECT_TRUE(is_stored_form(stored)) << stored << " for " << name;
        EXPECT_EQ(stored.find('/'), std::string::npos) << stored;
    }
    std::string temp = temp_name();
    EXPECT_TRUE(temp.starts_with(kTempPrefix)) << temp;
    EXPECT_FALSE(is_stored_form(temp)) << temp;
}

TEST(StoredNames, OnlyTheStoredFormIsServed) {
    const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
    struct Case {
        std::string name;
        bool served;
    };
    const Case cases[] = {
        {id, true},
        {id + ".pdf", true},
        {id + ".PDF", true},
        {"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D", false},  // we write lowercase only
        {id.substr(0, 35), false},
        {"0a1b2c3d4-e5f-4a6b-8c7d-0e1f2a3b4c5d", false},   // a hyphen out of place
        {id + "x", false},
        {id + ".tar.gz", false},
        {id + ".pdf" + std::string(1, '\0') + "x", false},
        {".tmp-" + id, false},
        {"tarnwick.db", false},
        {"", false},
        // Thumbnails are served beside their uploads, and only under their own name.
        {id + ".thumb.webp", true},
        {id + ".thumb.jpg", false},
        {id + ".THUMB.WEBP", false},
        {id + ".thumb.webp.x", false},
        {id + ".pdf.thumb.webp", false},
        {id + std::string(".thumb.webp\0", 12), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stored_form(c.name), c.served) << c.name;
}

// A thumbnail's name comes from its upload's UUID whatever the extension,
// and is never what an upload is stored as (two dots), so neither can
// replace the other.
TEST(StoredNames, ThumbnailsHaveNamesOfTheirOwn) {
    const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
    for (const std::string& stored : {id, id + ".jpg", id + ".HEIC", id + ".thumb"}) {
        auto thumbnail = thumbnail_name(stored);
        ASSERT_TRUE(thumbnail) << stored;
        EXPECT_EQ(*thumbnail, id + ".thumb.webp");
        EXPECT_TRUE(is_thumbnail_name(*thumbnail));
        EXPECT_FALSE(is_upload_name(*thumbnail));
        EXPECT_TRUE(is_upload_name(stored));
        EXPECT_FALSE(is_thumbnail_name(stored));
    }
    for (const std::string& other : {id + ".thumb.webp", std::string("tarnwick.db"), ".tmp-" + id, id + ".tar.gz"}) {
        EXPECT_FALSE(thumbnail_name(other)) << other;
    }
    for (const std::string& uploaded : {"x.thumb.webp", "photo.thumb", "a.webp"}) {
        EXPECT_FALSE(is_thumbnail_name(stored_name(uploaded))) << uploaded;
    }
}

}  // namespace
}  // namespace tarnwick::storage
