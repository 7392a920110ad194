// Thumbnails over the wire: photos uploaded to an order show one on its
// detail page soon after the upload's answer (which does not wait for it),
// served like the originals; other files, damaged photos and bombs get none
// and the server goes on; a deleted attachment takes its thumbnail along.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/html_text.hpp"
#include "support/image_fixtures.hpp"
#include "support/server_suite.hpp"
#include "support/sqlite_probe.hpp"

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Thumbnails : public SignedInSuite<Thumbnails> {
protected:
    static std::int64_t create_order() {
        server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
        return std::stoll(server->query("SELECT max(id) FROM orders"));
    }

    // Uploads the files in one request; their stored names, in order.
    static std::vector<std::string> upload(std::int64_t order, const std::vector<FilePart>& files) {
        const auto before = std::stoll(server->query("SELECT count(*) FROM attachments"));
        auto res = admin->post_multipart("/orders/" + std::to_string(order) + "/attachments", files);
        EXPECT_EQ(res.status, 303);
        std::vector<std::string> names;
        for (const auto& row : SqliteProbe(server->db_path())
                                   .rows("SELECT filename FROM attachments ORDER BY id LIMIT -1 OFFSET " +
                                         std::to_string(before))) {
            names.push_back(row[0]);
        }
        EXPECT_EQ(names.size(), files.size());
        return names;
    }

    static std::string thumbnail_of(const std::string& stored) {
        return stored.substr(0, 36) + ".thumb.webp";
    }

    // The detail page once the thumbnail of `stored` is on it (thumbnails
    // are made after the answer; a generous while is allowed for it).
    static std::string page_with_thumbnail(std::int64_t order, const std::string& stored) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        std::string page;
        while (std::chrono::steady_clock::now() < until) {
            page = admin->get("/orders/" + std::to_string(order)).body;
            if (contains(page, "src=\"/uploads/" + thumbnail_of(stored) + "\"")) return page;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no thumbnail of " << stored << " in:\n" << page;
        return page;
    }
};

TEST_F(Thumbnails, PhotosGetUprightThumbnailsOnTheDetailPageServedLikeTheOriginals) {
    const auto order = create_order();
    const auto names = upload(order, {
        {"file", "front door.jpg", jpeg_with_exif(halves(400, 200), 6), "image/jpeg"},
        {"file", "plan.png", encode(halves(640, 480), ".png"), "image/png"},
        {"file", "scan.webp", encode(halves(300, 960), ".webp"), "image/webp"},
        {"file", "detail.heic", encode(halves(500, 500), ".heic"), "image/heic"},
    });
    ASSERT_EQ(names.size(), 4u);
    struct Expected {
        const char* original;
        int width, height;
    };
    const Expected expected[] = {{"front door.jpg", 160, 320}, {"plan.png", 320, 240}, {"scan.webp", 100, 320},
                                 {"detail.heic", 320, 320}};
    const std::string page = squash(page_with_thumbnail(order, names.back()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& e = expected[i];
        const std::string thumbnail = thumbnail_of(names[i]);
        // The thumbnail leads to the photo, with its real size, lazily, named.
        EXPECT_TRUE(contains(page, "<a href=\"/uploads/" + names[i] + "\" target=\"_blank\" class=\"tw-thumb\">"
                                   "<img src=\"/uploads/" + thumbnail + "\" width=\"" + std::to_string(e.width) +
                                   "\" height=\"" + std::to_string(e.height) + "\" loading=\"lazy\" alt=\"" +
                                   e.original + "\"></a><a href=\"/uploads/" + names[i] +
                                   "\" target=\"_blank\">" + e.original + "</a>"))
            << e.original << " in:\n" << page;
        auto res = admin->get("/uploads/" + thumbnail);
        ASSERT_EQ(res.status, 200) << thumbnail;
        EXPECT_EQ(res.header("Content-Type"), "image/webp");
        EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox");
        EXPECT_EQ(decoded_size(res.body), (tarnwick::storage::ImageSize{e.width, e.height})) << e.original;
        EXPECT_EQ(res.body.find("Exif"), std::string::npos) << e.original;
        EXPECT_EQ(res.body.find("GPS"), std::string::npos) << e.original;
    }
    // The photo as seen is upright: red (its stored top) on the right.
    const std::string upright = admin->get("/uploads/" + thumbnail_of(names[0])).body;
    const Rgb right = pixel(upright, 140, 160), left = pixel(upright, 20, 160);
    EXPECT_GT(right.r, right.b + 100);
    EXPECT_GT(left.b, left.r + 100);
}

TEST_F(Thumbnails, OtherFilesDamagedPhotosAndBombsKeepThePlainItemAndTheServerGoesOn) {
    const auto order = create_order();
    const std::string jpeg = encode(halves(640, 480), ".jpg");
    const auto names = upload(order, {
        {"file", "quote.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n", "application/pdf"},
        {"file", "cut.jpg", jpeg.substr(0, jpeg.size() / 2), "image/jpeg"},
        {"file", "bomb.png", png_bomb(30000, 30000), "image/png"},
        {"file", "fake.jpg", "not a photo at all", "image/jpeg"},
        {"file", "last.jpg", jpeg, "image/jpeg"},
    });
    ASSERT_EQ(names.size(), 5u);
    // One at a time, in order: once the last one's is there, the rest are done.
    const std::string page = squash(page_with_thumbnail(order, names.back()));
    const std::string originals[] = {"quote.pdf", "cut.jpg", "bomb.png", "fake.jpg"};
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_FALSE(fs::exists(server->upload_dir() / thumbnail_of(names[i]))) << originals[i];
        EXPECT_EQ(admin->get("/uploads/" + thumbnail_of(names[i])).status, 404) << originals[i];
        // Exactly today's item.
        EXPECT_TRUE(contains(page, "<li style=\"display:flex; align-items:center; gap:1rem; margin-bottom:0.5rem\">"
                                   "<a href=\"/uploads/" + names[i] + "\" target=\"_blank\">" + originals[i] +
                                   "</a><form "))
            << originals[i];
    }
    EXPECT_EQ(admin->get("/health").status, 200);
    EXPECT_EQ(admin->get("/uploads/" + names[1]).status, 200) << "the damaged photo itself is kept";
}

TEST_F(Thumbnails, ADeletedAttachmentTakesItsThumbnailAlong) {
    const auto order = create_order();
    const auto names = upload(order, {{"file", "gate.jpg", encode(halves(800, 600), ".jpg"), "image/jpeg"}});
    ASSERT_EQ(names.size(), 1u);
    page_with_thumbnail(order, names[0]);
    const std::string aid = server->query("SELECT id FROM attachments WHERE filename = '" + names[0] + "'");
    auto res = admin->post_form("/orders/" + std::to_string(order) + "/attachments/" + aid + "/delete", "");
    EXPECT_EQ(res.status, 303);
    EXPECT_FALSE(fs::exists(server->upload_dir() / names[0]));
    EXPECT_FALSE(fs::exists(server->upload_dir() / thumbnail_of(names[0])));
    EXPECT_EQ(admin->get("/uploads/" + thumbnail_of(names[0])).status, 404);
    EXPECT_FALSE(contains(admin->get("/orders/" + std::to_string(order)).body, "<img"));
}
