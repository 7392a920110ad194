// Thumbnails in the upload folder: made beside their uploads by a bounded
// queue on the file workers, found again with their sizes for a page, and
// removed with their uploads.
#include "storage/thumbnails.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "storage/names.hpp"
#include "storage/upload_folder.hpp"
#include "support/files.hpp"
#include "support/image_fixtures.hpp"
#include "util/blocking.hpp"

namespace tarnwick::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::encode;
using testing::halves;
using testing::write_file;

class FolderThumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_image_library(); }

    // A file stored as an upload would be, under a fresh stored name.
    std::string store(const std::string& uploaded, const std::string& content) const {
        std::string name = stored_name(uploaded);
        write_file(dir / name, content);
        return name;
    }
    // Waits (a generous while) for the thumbnail of `stored` to appear.
    bool appears(const std::string& stored) const {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(dir / *thumbnail_name(stored))) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool has_thumbnail(const std::string& stored) const { return fs::exists(dir / *thumbnail_name(stored)); }

    TempDir dir;
    boost::asio::thread_pool files{2};
};

TEST_F(FolderThumbnails, TheQueueMakesThemInTurnAndSkipsWhatIsNoPhoto) {
    const std::string pdf = store("quote.pdf", "%PDF-1.4\n%%EOF\n");
    const std::string jpeg = encode(halves(640, 480), ".jpg");
    const std::string truncated = store("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    const std::string missing = stored_name("gone.png");
    const std::string photo = store("photo.jpg", jpeg);
    auto queue = ThumbnailQueue::create(dir.path(), files.get_executor());
    queue->add({pdf, truncated, missing, photo});
    // One at a time, in order: once the last is there, the others are done.
    ASSERT_TRUE(appears(photo));
    EXPECT_FALSE(has_thumbnail(pdf));
    EXPECT_FALSE(has_thumbnail(truncated));
    EXPECT_FALSE(has_thumbnail(missing));
    const auto found = find_thumbnails(dir.path(), {pdf, photo, "tarnwick.db", truncated});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_FALSE(found[0]);
    ASSERT_TRUE(found[1]);
    EXPECT_EQ(found[1]->name, *thumbnail_name(photo));
    EXPECT_EQ(found[1]->size, (ImageSize{320, 240}));
    EXPECT_FALSE(found[2]);
    EXPECT_FALSE(found[3]);
    // Nothing but the thumbnail was added: no temporary file stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4u);
}

TEST_F(FolderThumbnails, AFullQueueSkipsAndAStoppedOneStartsNothing) {
    const std::string jpeg = encode(halves(64, 48), ".jpg");
    std::vector<std::string> photos;
    for (int i = 0; i < 4; ++i) photos.push_back(store("p.jpg", jpeg));
    // Both file threads are busy until released, so nothing leaves the queue.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(files, [released] { released.wait(); });
    boost::asio::post(files, [released] { released.wait(); });
    ThumbnailQueue::Options options;
    options.max_waiting = 2;
    auto queue = ThumbnailQueue::create(dir.path(), files.get_executor(), options);
    queue->add({photos[0], photos[1], photos[2]});
    EXPECT_EQ(queue->waiting(), 2u) << "the third found the queue full";
    release.set_value();
    ASSERT_TRUE(appears(photos[1]));
    EXPECT_TRUE(has_thumbnail(photos[0]));
    EXPECT_FALSE(has_thumbnail(photos[2]));

    queue->stop();
    queue->add({photos[3]});
    files.join();
    EXPECT_FALSE(has_thumbnail(photos[3]));
}

TEST_F(FolderThumbnails, AnUploadsThumbnailGoesWithIt) {
    const std::string photo = store("photo.png", encode(halves(400, 300), ".png"));
    const std::string text = store("notes.txt", "notes");
    ASSERT_EQ(store_thumbnail(dir.path(), photo).outcome, ThumbnailResult::Outcome::made);
    EXPECT_EQ(store_thumbnail(dir.path(), text).outcome, ThumbnailResult::Outcome::not_an_image);
    EXPECT_TRUE(has_thumbnail(photo));
    const UploadFolder folder(dir.path(), files.get_executor());
    auto thumbnails = util::run_now(folder.thumbnails({photo, text}));
    ASSERT_EQ(thumbnails.size(), 2u);
    ASSERT_TRUE(thumbnails[0]);
    EXPECT_EQ(thumbnails[0]->size, (ImageSize{320, 240}));
    EXPECT_FALSE(thumbnails[1]);

    util::run_now(folder.remove(photo));
    util::run_now(folder.remove_thumbnail(photo));
    util::run_now(folder.remove_thumbnail(text));  // has none: nothing happens
    EXPECT_FALSE(fs::exists(dir / photo));
    EXPECT_FALSE(has_thumbnail(photo));
    EXPECT_TRUE(fs::exists(dir / text));
    // An upload that is gone gets no thumbnail.
    EXPECT_EQ(store_thumbnail(dir.path(), photo).outcome, ThumbnailResult::Outcome::gone);
    EXPECT_FALSE(has_thumbnail(photo));
}

}  // namespace
}  // namespace tarnwick::storage
