#include "storage/upload_folder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/listing.hpp"
#include "storage/names.hpp"
#include "support/files.hpp"
#include "util/blocking.hpp"

namespace tarnwick::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using util::run_now;

constexpr std::size_t kChunk = PartWriter::kChunk;

class UploadFolderTest : public ::testing::Test {
protected:
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
        return out;
    }
    bool has_temp_file() const {
        for (const auto& name : names()) {
            if (name.starts_with(kTempPrefix)) return true;
        }
        return false;
    }

    TempDir dir;
    boost::asio::thread_pool files{1};
    UploadFolder folder{dir.path(), files.get_executor()};
};

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// However the content arrives, the file shows up under its stored name only
// when it is complete, holds exactly the content, and leaves nothing else.
TEST_F(UploadFolderTest, APartArrivesWholeUnderItsNameOrNotAtAll) {
    struct Case {
        std::size_t size;
        std::size_t piece;
    };
    const Case cases[] = {
        {0, 1}, {10, 3}, {kChunk - 1, kChunk - 1}, {kChunk, 1000}, {3 * kChunk + 5, kChunk + 1}, {200000, 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
        const std::string content = pattern(c.size);
        const std::string name = stored_name("scan.pdf");
        {
            PartWriter writer(folder, name);
            EXPECT_EQ(writer.name(), name);
            for (std::size_t at = 0; at < content.size(); at += c.piece) {
                std::string_view piece = std::string_view(content).substr(at, c.piece);
                ASSERT_TRUE(run_now(writer.append(piece)));
                EXPECT_FALSE(fs::exists(dir / name)) << "visible before it is complete";
            }
            ASSERT_TRUE(run_now(writer.commit()));
        }
        EXPECT_EQ(read_file(dir / name), content);
        EXPECT_EQ(names(), std::set<std::string>{name});
        EXPECT_TRUE(run_now(folder.sync()));
        fs::remove(dir / name);
    }
}

TEST_F(UploadFolderTest, CommitReplacesAFileOfTheSameName) {
    const std::string name = new_uuid();
    write_file(dir / name, "old content, longer than the new");
    PartWriter writer(folder, name);
    ASSERT_TRUE(run_now(writer.append("new")));
    ASSERT_TRUE(run_now(writer.commit()));
    EXPECT_EQ(read_file(dir / name), "new");
    EXPECT_EQ(names(), std::set<std::string>{name});
}

TEST_F(UploadFolderTest, AnUnfinishedPartLeavesNothing) {
    const std::string big = pattern(2 * kChunk);
    {
        PartWriter writer(folder, new_uuid());
        ASSERT_TRUE(run_now(writer.append(big)));
        EXPECT_TRUE(has_temp_file()) << "the content is on its way to the disk";
        run_now(writer.discard());
        EXPECT_TRUE(names().empty());
    }
    {
        std::optional<PartWriter> dropped;
        dropped.emplace(folder, new_uuid());
        ASSERT_TRUE(run_now(dropped->append(big)));
        dropped.reset();  // as when the request's coroutine is destroyed
        EXPECT_TRUE(names().empty());
    }
}

TEST_F(UploadFolderTest, FailuresAnswerFalseAndLeaveNothing) {
    TempDir other;
    boost::asio::thread_pool pool{1};
    const fs::path gone = other / "gone";
    fs::create_directory(gone);
    UploadFolder missing{gone, pool.get_executor()};
    fs::remove(gone);

    PartWriter large(missing, new_uuid());
    EXPECT_FALSE(run_now(large.append(pattern(kChunk))));
    run_now(large.discard());
    PartWriter small(missing, new_uuid());
    EXPECT_TRUE(run_now(small.append("kept in memory until the commit")));
    EXPECT_FALSE(run_now(small.commit()));
    run_now(small.discard());
    EXPECT_FALSE(run_now(missing.sync()));
    EXPECT_FALSE(fs::exists(gone));
}

// Rows name files written here, but a row edited by hand must not make a
// removal reach outside the folder or remove the folder itself.
TEST_F(UploadFolderTest, RemoveTakesOnlyFilesDirectlyInTheFolder) {
    TempDir outside;
    write_file(outside / "victim", "keep");
    const std::string stored = new_uuid() + ".pdf";
    write_file(dir / stored, "x");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "inner", "keep");

    const std::string hostile[] = {
        (outside / "victim").string(), "../" + outside.path().filename().string() + "/victim", ".", "..", "",
        "sub/inner", std::string("sub\0", 4), "sub",
    };
    for (const auto& name : hostile) run_now(folder.remove(name));
    EXPECT_EQ(read_file(outside / "victim"), "keep");
    EXPECT_EQ(read_file(dir / "sub" / "inner"), "keep");
    EXPECT_TRUE(fs::is_directory(dir.path()));

    run_now(folder.remove(stored));
    run_now(folder.remove(stored));  // already gone: no error
    EXPECT_EQ(names(), std::set<std::string>{"sub"});
}

}  // namespace
}  // namespace tarnwick::storage
