// What the upload folder holds, for the operator's checks and backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::storage {

// A regular file directly in the folder.
struct FolderFile {
    std::string name;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
};

// The regular files of `folder`, sorted by name; links and subfolders are
// left out (the server writes neither), and so is a file that goes while
// the folder is read. Throws when the folder cannot be read. Blocks.
std::vector<FolderFile> folder_files(const std::filesystem::path& folder);

}  // namespace tarnwick::storage
