#include "handlers/attachments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "http/form.hpp"
#include "http/media_types.hpp"
#include "http/multipart.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "util/blocking.hpp"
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

// One create-or-truncate write of the whole content.
void write_file(const fs::path& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

auto files(const RequestContext& ctx) { return ctx.state.workers->files.get_executor(); }

// Writes `content` under `name` in the upload folder; false when it failed.
awaitable<bool> store_file(const RequestContext& ctx, const std::string& name, const std::string& content) {
    fs::path path = fs::path(ctx.state.upload_dir) / name;
    auto write = [&] { write_file(path, content); };
    try {
        co_await util::run_blocking(files(ctx), write);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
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
    // sends an empty name and is skipped. Parts before a fault stay stored.
    http::MultipartReader parts(ctx.req.body(), std::move(*boundary));
    for (;;) {
        auto part = co_await parts.next();
        if (!part) break;
        std::string original = part->filename.value_or("upload");
        if (original.empty()) continue;
        std::string name = stored_name(original);
        bool stored = co_await store_file(ctx, name, part->content);
        if (!stored) co_return http::empty(http::Status::internal_server_error);
        // A failed insert leaves the file without a row; the next part goes on.
        co_await web::ignoring_failure(order::create_attachment(ctx.db(), id, name, original, ctx.user().id));
    }
    if (parts.too_large()) {
        // Saying "done" would hide that the rest was dropped.
        co_return http::text(http::Status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
    }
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
    ctx.req.stream_body(std::move(file));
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
