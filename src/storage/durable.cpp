#include "storage/durable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "storage/names.hpp"
#include "util/fd.hpp"

namespace tarnwick::storage {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const char* what, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

void sync_path(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open", path);
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0 && !(error == EINVAL && fs::is_directory(path))) fail(error, "cannot sync", path);
}

DurableFile::DurableFile(const fs::path& dir, std::string name)
    : dir_(dir), name_(std::move(name)), temp_(dir_ / temp_name()) {}

void DurableFile::write(std::string_view bytes) {
    if (fd_ < 0) {
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) fail(errno, "cannot create", temp_);
    }
    if (int error = util::write_all(fd_, bytes)) fail(error, "cannot write", temp_);
}

void DurableFile::commit() {
    write({});  // an empty file is a file too
    if (::fsync(fd_) != 0) fail(errno, "cannot sync", temp_);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno, "cannot close", temp_);
    if (::rename(temp_.c_str(), (dir_ / name_).c_str()) != 0) fail(errno, "cannot rename", temp_);
    settled_ = true;
}

void DurableFile::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!settled_) ::unlink(temp_.c_str());
    settled_ = true;
}

}  // namespace tarnwick::storage
