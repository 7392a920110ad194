#include "storage/thumbnails.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <exception>
#include <system_error>
#include <utility>

#include "storage/durable.hpp"
#include "storage/names.hpp"
#include "util/logging.hpp"

namespace tarnwick::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tarnwick::thumbnails";

std::optional<ImageSize> read_size(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 32> head{};
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return webp_size(std::string_view(head.data(), static_cast<std::size_t>(n)));
}

}  // namespace

ThumbnailResult store_thumbnail(const fs::path& dir, const std::string& stored_name, const ThumbnailLimits& limits) {
    auto name = thumbnail_name(stored_name);
    if (!name) {
        ThumbnailResult result;
        result.outcome = ThumbnailResult::Outcome::not_an_image;
        result.reason = "not the name of an upload";
        return result;
    }
    ThumbnailResult result = make_thumbnail(dir / stored_name, limits);
    if (result.outcome != ThumbnailResult::Outcome::made) return result;
    DurableFile file(dir, *name);
    file.write(result.webp);
    file.commit();
    sync_path(dir);
    result.webp.clear();
    // A deletion removes the upload first and its thumbnail second: when the
    // upload is gone now, that removal may have come before this file did.
    std::error_code ec;
    if (!fs::exists(dir / stored_name, ec) && !ec) {
        fs::remove(dir / *name, ec);
        result.outcome = ThumbnailResult::Outcome::gone;
        result.reason = "deleted while its thumbnail was made";
    }
    return result;
}

std::vector<std::optional<Thumbnail>> find_thumbnails(const fs::path& dir, const std::vector<std::string>& stored_names) {
    std::vector<std::optional<Thumbnail>> found;
    found.reserve(stored_names.size());
    for (const auto& stored : stored_names) {
        auto name = thumbnail_name(stored);
        auto size = name ? read_size(dir / *name) : std::nullopt;
        if (size) {
            found.push_back(Thumbnail{std::move(*name), *size});
        } else {
            found.push_back(std::nullopt);
        }
    }
    return found;
}

std::shared_ptr<ThumbnailQueue> ThumbnailQueue::create(fs::path dir, boost::asio::any_io_executor files, Options options) {
    return std::shared_ptr<ThumbnailQueue>(new ThumbnailQueue(std::move(dir), std::move(files), options));
}

void ThumbnailQueue::add(const std::vector<std::string>& stored_names) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    for (const auto& name : stored_names) {
        if (waiting_.size() >= options_.max_waiting) {
            util::log_warn(kLogTarget, "no thumbnail for {}: {} are waiting already (`tarnwick check --thumbnails` makes it)",
                           name, waiting_.size());
            continue;
        }
        waiting_.push_back(name);
    }
    start_next();
}

void ThumbnailQueue::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    waiting_.clear();
}

std::size_t ThumbnailQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void ThumbnailQueue::start_next() {
    if (busy_ || stopped_ || waiting_.empty()) return;
    busy_ = true;
    // Posted anew for each thumbnail, so that file work queued meanwhile
    // (a download, an upload's part) goes first.
    boost::asio::post(files_, [self = shared_from_this()] { self->run_one(); });
}

void ThumbnailQueue::run_one() {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || waiting_.empty()) {
            busy_ = false;
            return;
        }
        name = std::move(waiting_.front());
        waiting_.pop_front();
    }
    make(name);
    std::lock_guard lock(mutex_);
    busy_ = false;
    start_next();
}

void ThumbnailQueue::make(const std::string& stored_name) const {
    using Outcome = ThumbnailResult::Outcome;
    try {
        ThumbnailResult result = store_thumbnail(dir_, stored_name, options_.limits);
        switch (result.outcome) {
            case Outcome::made:
                util::log_debug(kLogTarget, "thumbnail of {}: {} x {}", stored_name, result.size.width,
                                result.size.height);
                break;
            case Outcome::refused:
                util::log_warn(kLogTarget, "no thumbnail for {}: {}", stored_name, result.reason);
                break;
            case Outcome::failed:
                util::log_warn(kLogTarget, "no thumbnail for {}: cannot decode it: {}", stored_name, result.reason);
                break;
            case Outcome::not_an_image:
            case Outcome::gone:
                break;
        }
    } catch (const std::exception& e) {
        util::log_warn(kLogTarget, "no thumbnail for {}: {}", stored_name, e.what());
    }
}

}  // namespace tarnwick::storage
