// Files and folders that tests make and look at.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// A fresh folder under the system's temporary directory, removed with
// everything in it when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }
    operator const std::filesystem::path&() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content);

}  // namespace tarnwick::testing
