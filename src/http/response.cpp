#include "http/response.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "util/blocking.hpp"

namespace tarnwick::http {

namespace {

class FileBody final : public StreamedBody {
public:
    FileBody(int fd, std::uint64_t size, boost::asio::any_io_executor files)
        : fd_(fd), size_(size), files_(std::move(files)) {}
    ~FileBody() override { ::close(fd_); }
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    std::uint64_t size() const override { return size_; }

    boost::asio::awaitable<std::size_t> read_some(char* out, std::size_t size) override {
        int fd = fd_;
        auto read = [fd, out, size]() -> std::size_t {
            for (;;) {
                ssize_t n = ::read(fd, out, size);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
            }
        };
        std::size_t n = co_await util::run_blocking(files_, read);
        co_return n;
    }

private:
    int fd_;
    std::uint64_t size_;
    boost::asio::any_io_executor files_;
};

}  // namespace

std::shared_ptr<StreamedBody> open_file_body(const std::string& path, boost::asio::any_io_executor files) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(st.st_size), std::move(files));
}

Response empty(Status status) {
    Response res{status, 11};
    return res;
}

Response text(Status status, std::string body) {
    Response res{status, 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

Response html(std::string body) {
    Response res{Status::ok, 11};
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

Response redirect(std::string_view location) {
    Response res{Status::see_other, 11};
    res.set(bhttp::field::location, location);
    return res;
}

Response busy(std::chrono::seconds retry_after) {
    Response res{Status::service_unavailable, 11};
    res.set(bhttp::field::retry_after, std::to_string(retry_after.count()));
    return res;
}

}  // namespace tarnwick::http
