#include "storage/listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "storage/durable.hpp"
#include "support/files.hpp"

namespace tarnwick::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(FolderFiles, ListsTheRegularFilesByNameWithTheirSizes) {
    TempDir dir;
    write_file(dir / "b.pdf", "12345");
    write_file(dir / "a", "");
    write_file(dir / ".tmp-x", "123");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "inner", "x");
    fs::create_symlink(dir / "b.pdf", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    std::vector<std::string> names;
    std::vector<std::uintmax_t> sizes;
    for (const auto& f : folder_files(dir)) {
        names.push_back(f.name);
        sizes.push_back(f.size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".tmp-x", "a", "b.pdf"}));
    EXPECT_EQ(sizes, (std::vector<std::uintmax_t>{3, 0, 5}));
    EXPECT_THROW(folder_files(dir / "missing"), fs::filesystem_error);
}

TEST(SyncPath, SyncsFilesAndFoldersAndNamesWhatItCannotSync) {
    TempDir dir;
    write_file(dir / "f", "x");
    EXPECT_NO_THROW(sync_path(dir / "f"));
    EXPECT_NO_THROW(sync_path(dir.path()));
    try {
        sync_path(dir / "missing");
        ADD_FAILURE() << "no error for a missing path";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(e.what()).find((dir / "missing").string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tarnwick::storage
