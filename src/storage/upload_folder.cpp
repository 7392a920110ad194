#include "storage/upload_folder.hpp"

#include <exception>
#include <string_view>
#include <system_error>

#include "storage/names.hpp"
#include "util/blocking.hpp"

namespace tarnwick::storage {

namespace fs = std::filesystem;

namespace {

// Runs `work` on the file workers: false when it threw.
template <class F>
awaitable<bool> succeeds(const boost::asio::any_io_executor& files, F& work) {
    bool ok = true;
    try {
        co_await util::run_blocking(files, work);
    } catch (const std::exception&) {
        ok = false;
    }
    co_return ok;
}

bool stays_inside(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

awaitable<bool> UploadFolder::sync() const {
    auto sync = [this] { sync_path(dir_); };
    co_return co_await succeeds(files_, sync);
}

awaitable<void> UploadFolder::remove(std::string name) const {
    if (!stays_inside(name)) co_return;
    fs::path path = dir_ / name;
    auto remove = [&path] {
        std::error_code ignored;
        fs::remove(path, ignored);
    };
    co_await util::run_blocking(files_, remove);
}

awaitable<void> UploadFolder::remove_thumbnail(const std::string& stored_name) const {
    auto name = thumbnail_name(stored_name);
    if (!name) co_return;
    co_await remove(std::move(*name));
}

awaitable<std::vector<std::optional<Thumbnail>>> UploadFolder::thumbnails(std::vector<std::string> stored_names) const {
    if (stored_names.empty()) co_return std::vector<std::optional<Thumbnail>>{};
    auto find = [this, &stored_names] { return find_thumbnails(dir_, stored_names); };
    auto found = co_await util::run_blocking(files_, find);
    co_return found;
}

awaitable<bool> PartWriter::append(std::string_view bytes) {
    if (pending_.size() + bytes.size() < kChunk) {
        pending_.append(bytes);
        co_return true;
    }
    auto write = [this, bytes] {
        file_.write(pending_);
        file_.write(bytes);
    };
    bool written = co_await succeeds(files_, write);
    pending_.clear();
    co_return written;
}

awaitable<bool> PartWriter::commit() {
    auto finish = [this] {
        file_.write(pending_);
        file_.commit();
    };
    bool written = co_await succeeds(files_, finish);
    pending_.clear();
    co_return written;
}

awaitable<void> PartWriter::discard() {
    auto drop = [this] { file_.discard(); };
    co_await util::run_blocking(files_, drop);
}

}  // namespace tarnwick::storage
