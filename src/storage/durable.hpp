// Files that survive a crash or a power cut. Every call here blocks: the
// server runs them on its file workers (see upload_folder.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::storage {

// Makes what was written to `path` durable: a file's bytes, or a folder's
// entries (after files were created, renamed or removed in it). A folder on
// a file system that cannot sync folders counts as synced: its files are.
// Throws std::system_error naming the path.
void sync_path(const std::filesystem::path& path);

// A file on its way into `dir` under `name`. Its bytes go to a temporary
// file (storage::temp_name()) in the same folder, which commit() flushes to
// disk and renames to `name`: a crash leaves either nothing or the whole
// file under that name. The temporary file is made by the first write().
// Failures throw std::system_error naming the path; the file is then
// incomplete and only discard() (or dropping it) is left to do.
class DurableFile {
public:
    DurableFile(const std::filesystem::path& dir, std::string name);
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    ~DurableFile() { discard(); }

    const std::string& name() const { return name_; }

    void write(std::string_view bytes);
    // The file under its name (replacing one of the same name). The folder's
    // entry is durable only after sync_path() of the folder.
    void commit();
    // An incomplete or failed file leaves nothing behind.
    void discard() noexcept;

private:
    std::filesystem::path dir_;
    std::string name_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool settled_ = false;  // committed or discarded: nothing left to do
};

}  // namespace tarnwick::storage
