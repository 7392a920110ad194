// The thumbnails in the upload folder: each lies beside its upload under
// thumbnail_name() of the upload's stored name, is made after the upload's
// rows are written, and goes with its attachment.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/thumbnail.hpp"

namespace tarnwick::storage {

// Makes the thumbnail of the upload stored as `stored_name` in `dir` and
// writes it durably beside it (replacing one there). Blocks. A thumbnail
// whose upload was deleted while it was made is removed again (gone).
// Throws std::system_error when the thumbnail cannot be written.
ThumbnailResult store_thumbnail(const std::filesystem::path& dir, const std::string& stored_name,
                                const ThumbnailLimits& limits = {});

// For each stored name, its thumbnail when it has one (in the same order).
// Blocks: one small read per name.
std::vector<std::optional<Thumbnail>> find_thumbnails(const std::filesystem::path& dir,
                                                      const std::vector<std::string>& stored_names);

// Thumbnails waiting to be made, one at a time on the file workers, so that
// downloads and uploads keep the other threads. Bounded: a name that finds
// the queue full is skipped and logged (`tarnwick check --thumbnails` makes
// it later). Every outcome but "not an image" is logged.
class ThumbnailQueue : public std::enable_shared_from_this<ThumbnailQueue> {
public:
    struct Options {
        std::size_t max_waiting = 256;
        ThumbnailLimits limits;
    };

    // `files`: the executor of the thread pool for file work.
    static std::shared_ptr<ThumbnailQueue> create(std::filesystem::path dir, boost::asio::any_io_executor files,
                                                  Options options);
    static std::shared_ptr<ThumbnailQueue> create(std::filesystem::path dir, boost::asio::any_io_executor files) {
        return create(std::move(dir), std::move(files), Options{});
    }

    // Queues the uploads stored under these names; returns at once.
    void add(const std::vector<std::string>& stored_names);
    // Drops what waits; no thumbnail is started afterwards (the one in the
    // making is finished).
    void stop();

    std::size_t waiting() const;

private:
    ThumbnailQueue(std::filesystem::path dir, boost::asio::any_io_executor files, Options options)
        : dir_(std::move(dir)), files_(std::move(files)), options_(options) {}

    void start_next();  // with mutex_ held
    void run_one();     // on the file workers
    void make(const std::string& stored_name) const;

    std::filesystem::path dir_;
    boost::asio::any_io_executor files_;
    Options options_;
    mutable std::mutex mutex_;
    std::deque<std::string> waiting_;  // under mutex_
    bool busy_ = false;                // a job is posted or running; under mutex_
    bool stopped_ = false;             // under mutex_
};

}  // namespace tarnwick::storage
