#include "storage/listing.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarnwick::storage {

std::vector<FolderFile> folder_files(const std::filesystem::path& folder) {
    std::vector<FolderFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        if (entry.symlink_status(ec).type() != std::filesystem::file_type::regular || ec) continue;
        FolderFile file{entry.path().filename().string(), entry.file_size(ec), {}};
        if (!ec) file.modified = entry.last_write_time(ec);
        if (!ec) files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace tarnwick::storage
