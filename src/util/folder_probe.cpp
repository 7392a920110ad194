#include "util/folder_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <string>
#include <system_error>

namespace tarnwick::util {

namespace {

[[noreturn]] void fail(const char* step) { throw std::system_error(errno, std::generic_category(), step); }

}  // namespace

void probe_folder(const std::filesystem::path& folder) {
    thread_local boost::uuids::random_generator generate;
    const std::filesystem::path file = folder / (".tmp-" + boost::uuids::to_string(generate()));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("creating a test file");
    // A page, so that a full file system refuses it as it would an upload.
    const std::string page(4096, 'x');
    const char* step = nullptr;
    std::size_t written = 0;
    while (written < page.size() && step == nullptr) {
        const ssize_t n = ::write(fd, page.data() + written, page.size() - written);
        if (n < 0 && errno != EINTR) step = "writing a test file";
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (step == nullptr && ::fsync(fd) != 0) step = "flushing a test file to disk";
    const int error = errno;
    ::close(fd);
    const bool removed = ::unlink(file.c_str()) == 0;
    if (step != nullptr) throw std::system_error(error, std::generic_category(), step);
    if (!removed) fail("removing a test file");
}

}  // namespace tarnwick::util
