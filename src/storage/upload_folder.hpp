// The upload folder as the server uses it while it serves requests: every
// operation does its blocking calls on the file workers and resumes its
// caller with the outcome, so an I/O thread never waits for the disk.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "storage/durable.hpp"
#include "storage/thumbnails.hpp"

namespace tarnwick::storage {

using boost::asio::awaitable;

class UploadFolder {
public:
    // `files`: the executor of the thread pool for file work.
    UploadFolder(std::filesystem::path dir, boost::asio::any_io_executor files)
        : dir_(std::move(dir)), files_(std::move(files)) {}

    const std::filesystem::path& path() const { return dir_; }
    const boost::asio::any_io_executor& files() const { return files_; }

    // The folder's entries made durable (see sync_path): after renames, before
    // a row names the new files. False when that failed.
    awaitable<bool> sync() const;

    // Removes the file `name`; one already gone, or one that cannot be
    // removed, is no error. Rows name files written here, but a row edited
    // by hand must still not reach outside the folder (an absolute name would
    // replace it in the join) or remove the folder itself: such a name is
    // left alone.
    awaitable<void> remove(std::string name) const;
    // Removes the thumbnail of the upload stored as `stored_name`, if it has one.
    awaitable<void> remove_thumbnail(const std::string& stored_name) const;

    // For each stored name, its thumbnail when it has one (find_thumbnails).
    awaitable<std::vector<std::optional<Thumbnail>>> thumbnails(std::vector<std::string> stored_names) const;

private:
    std::filesystem::path dir_;
    boost::asio::any_io_executor files_;
};

// One uploaded part on its way into the folder under its stored name, as a
// DurableFile. Content is gathered up to kChunk before it goes to the file,
// so small parts cost one trip to the file workers and large ones a few.
// Each operation answers whether it succeeded; after a failure only
// discard() is left. Dropping an unfinished writer removes its temporary
// file as well, but on the calling thread.
class PartWriter {
public:
    static constexpr std::size_t kChunk = 64 * 1024;

    PartWriter(const UploadFolder& folder, std::string stored_name)
        : file_(folder.path(), std::move(stored_name)), files_(folder.files()) {}
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    const std::string& name() const { return file_.name(); }

    // The next bytes of the part; `bytes` need to stay valid only until the
    // call returns.
    awaitable<bool> append(std::string_view bytes);
    // The whole part under its stored name (replacing one of that name).
    awaitable<bool> commit();
    // An incomplete part leaves nothing behind.
    awaitable<void> discard();

private:
    DurableFile file_;
    boost::asio::any_io_executor files_;
    std::string pending_;  // content not yet written
};

}  // namespace tarnwick::storage
