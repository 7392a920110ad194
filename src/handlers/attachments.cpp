#include "handlers/attachments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "http/form.hpp"
#include "http/media_types.hpp"
#include "http/multipart.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "templates/orders.hpp"
#include "util/blocking.hpp"
#include "util/text.hpp"
#include "web/policy.hpp"

namespace tarnwick::handlers::attachments {

namespace order = models::order;
namespace fs = std::filesystem;
using web::or_absent;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string new_uuid() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

// The extension is kept only when a link can carry it and a file system can
// store it; anything else gives a bare UUID.
std::string stored_name(std::string_view uploaded) {
    std::string name = new_uuid();
    auto ext = http::path_extension(uploaded);
    if (ext && !ext->empty() && ext->size() <= 16 && std::all_of(ext->begin(), ext->end(), is_alnum)) {
        name += '.';
        name += *ext;
    }
    return name;
}

// Only names of the form we store: a lowercase hyphenated UUID, optionally
// followed by "." and an extension without dots. Nothing else in the upload
// directory (a database, a journal, a settings file) can be fetched.
bool is_stored_form(std::string_view name) {
    if (name.size() < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? name[i] != '-' : !is_hex(name[i])) return false;
    }
    if (name.size() == 36) return true;
    if (name[36] != '.') return false;
    // A NUL would cut the name short at the system call and open another file.
    return name.find('.', 37) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One part on its way into the upload folder. Its bytes go to a temporary
// file (".tmp-" and a UUID: never a stored name, so never served) that is
// flushed to disk and then renamed to the stored name: a crash leaves either
// nothing or the whole file under that name. The calls block: run them on
// the file workers.
class PartFile {
public:
    PartFile(const std::string& dir, std::string name)
        : dir_(dir), name_(std::move(name)), temp_(dir_ / (".tmp-" + new_uuid())) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() { discard(); }

    const std::string& name() const { return name_; }

    void write(std::string_view bytes) {
        if (fd_ < 0) {
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd_ < 0) fail("open");
        }
        write_all(fd_, bytes);
    }

    // The rest of the content, then the file under its stored name
    // (replacing one of the same name).
    void commit(std::string_view rest) {
        write(rest);
        if (::fsync(fd_) != 0) fail("fsync");
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) fail("close");
        if (::rename(temp_.c_str(), (dir_ / name_).c_str()) != 0) fail("rename");
        renamed_ = true;
    }

    // An incomplete or failed part leaves nothing behind.
    void discard() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!renamed_) ::unlink(temp_.c_str());
    }

private:
    fs::path dir_;
    std::string name_;
    fs::path temp_;
    int fd_ = -1;
    bool renamed_ = false;
};

// After renames, the directory's own entries must reach the disk before a
// row names them.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("open");
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(err, std::generic_category(), "fsync");
}

auto files(const RequestContext& ctx) { return ctx.state.workers->files.get_executor(); }

// Content is gathered up to this size before it goes to the file, so small
// parts cost one trip to the file workers and large ones a few.
constexpr std::size_t kWriteChunk = 64 * 1024;

// What ended an upload early.
enum class Cut { none, too_large, too_many_parts, write_failed };

http::Response refused(const RequestContext& ctx, std::int64_t order_id, Cut cut) {
    templates::orders::UploadRefusedTemplate page{ctx.user(), order_id, {}, {}};
    const auto& limits = ctx.state.uploads;
    if (cut == Cut::too_many_parts) {
        page.reason = templates::orders::UploadRefusedTemplate::Reason::too_many_files;
        page.limit = std::to_string(limits.max_parts) + (limits.max_parts == 1 ? " file" : " files");
    } else {
        page.limit = util::format_byte_size(limits.max_bytes);
    }
    http::Response res = http::html(templates::orders::render(page));
    res.result(http::Status::payload_too_large);
    return res;
}

}  // namespace

awaitable<http::Response> upload(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto boundary = http::multipart_boundary(ctx.req.header(http::bhttp::field::content_type));
    if (!boundary) {
        co_return http::text(http::Status::bad_request, "Invalid `boundary` for `multipart/form-data` request");
    }
    auto found = co_await or_absent(order::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);

    // Every part is a file, whatever its field name; a file input left blank
    // sends an empty name and is skipped. Parts that ended before a fault
    // (a broken body, the size limit, the parts cap, a client that left)
    // stay stored. Their rows are written together at the end, in one
    // transaction, once the files are safely on disk.
    const web::UploadLimits& limits = ctx.state.uploads;
    http::MultipartReader parts(ctx.req, std::move(*boundary), limits.max_bytes);
    std::vector<order::NewAttachment> complete;
    std::unique_ptr<PartFile> file;  // the part being read, unless it is skipped
    std::string pending;             // its content not yet written
    std::size_t seen = 0;
    Cut cut = Cut::none;
    for (;;) {
        auto event = co_await parts.next();
        if (event == http::MultipartReader::Event::end) break;
        if (event == http::MultipartReader::Event::part_start) {
            // Nobody will read the answer: what arrived so far is kept, the
            // rest is not worth the work.
            if (ctx.req.client_gone()) break;
            if (++seen > limits.max_parts) {
                cut = Cut::too_many_parts;
                break;
            }
            const auto& filename = parts.part().filename;
            if (filename && filename->empty()) continue;
            std::string name = stored_name(filename.value_or("upload"));
            file = std::make_unique<PartFile>(ctx.state.upload_dir, std::move(name));
            pending.clear();
        } else if (!file) {
            continue;  // a skipped part
        } else if (event == http::MultipartReader::Event::content) {
            auto piece = parts.content();
            if (pending.size() + piece.size() < kWriteChunk) {
                pending.append(piece);
                continue;
            }
            auto write = [&file, &pending, piece] {
                file->write(pending);
                file->write(piece);
            };
            bool written = true;
            try {
                co_await util::run_blocking(files(ctx), write);
            } catch (const std::exception&) {
                written = false;
            }
            if (!written) {
                cut = Cut::write_failed;
                break;
            }
            pending.clear();
        } else {  // part_end
            auto commit = [&file, &pending] { file->commit(pending); };
            bool written = true;
            try {
                co_await util::run_blocking(files(ctx), commit);
            } catch (const std::exception&) {
                written = false;
            }
            if (!written) {
                cut = Cut::write_failed;
                break;
            }
            complete.push_back({file->name(), parts.part().filename.value_or("upload")});
            file.reset();
        }
    }
    if (file) {
        auto discard = [&file] { file.reset(); };
        co_await util::run_blocking(files(ctx), discard);
    }
    if (cut == Cut::none && parts.too_large()) cut = Cut::too_large;

    if (!complete.empty()) {
        const std::string& dir = ctx.state.upload_dir;
        auto sync = [&dir] { sync_directory(dir); };
        bool synced = true;
        try {
            co_await util::run_blocking(files(ctx), sync);
        } catch (const std::exception&) {
            synced = false;
        }
        // Without it the renames may not survive a power cut: no row may
        // name them yet.
        if (!synced) co_return http::empty(http::Status::internal_server_error);
        // A row that fails is dropped alone, its file stays without a row.
        // When the transaction itself fails no row was stored, and saying
        // "done" would lose them without a word.
        auto stored = co_await web::or_failed(order::create_attachments(ctx.db(), id, complete, ctx.user().id));
        if (!stored) co_return http::empty(http::Status::internal_server_error);
    }
    if (cut == Cut::write_failed) co_return http::empty(http::Status::internal_server_error);
    // Saying "done" would hide that the rest was dropped.
    if (cut != Cut::none) co_return refused(ctx, id, cut);
    co_return http::redirect("/orders/" + std::to_string(id));
}

awaitable<http::Response> serve(RequestContext& ctx) {
    std::string name = http::path_text(ctx.req, "filename");
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        co_return http::empty(http::Status::bad_request);
    }
    if (!is_stored_form(name)) co_return http::empty(http::Status::not_found);
    std::string path = (fs::path(ctx.state.upload_dir) / name).string();
    // Sent in pieces by the server: a download holds one piece in memory.
    boost::asio::any_io_executor pool = files(ctx);
    auto open = [&path, &pool] { return http::open_file_body(path, pool); };
    auto file = co_await util::run_blocking(files(ctx), open);
    if (!file) co_return http::empty(http::Status::not_found);

    http::Response res{http::Status::ok, 11};
    std::string_view type = http::media_type_for(name);
    res.set(http::bhttp::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    // Uploaded pages must not run script in our origin. Browsers' PDF
    // viewers show nothing inside a sandbox and sandbox PDF scripts anyway.
    if (type != "application/pdf") res.set("Content-Security-Policy", "sandbox");
    res.set_streamed_body(std::move(file));
    co_return res;
}

awaitable<http::Response> delete_(RequestContext& ctx) {
    auto [order_id, aid] = http::path_i64_pair(ctx.req);
    auto found = co_await or_absent(order::find_attachment(ctx.db(), aid));
    if (found) {
        // Rows name files written by upload; a row edited by hand must still
        // not reach outside the directory (an absolute name would replace it
        // in the join) or remove the directory itself.
        const std::string& name = found->filename;
        if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\0') == std::string::npos) {
            fs::path path = fs::path(ctx.state.upload_dir) / name;
            auto remove = [&path] {
                std::error_code ignored;  // a file already gone is no reason to keep the row
                fs::remove(path, ignored);
            };
            co_await util::run_blocking(files(ctx), remove);
        }
        // On failure the row stays and names a file that is gone; its link answers 404.
        co_await web::ignoring_failure(order::delete_attachment(ctx.db(), aid));
    }
    co_return http::redirect("/orders/" + std::to_string(order_id));
}

}  // namespace tarnwick::handlers::attachments
