#include "handlers/attachments.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form.hpp"
#include "http/media_types.hpp"
#include "http/multipart.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "storage/names.hpp"
#include "storage/upload_folder.hpp"
#include "templates/orders.hpp"
#include "util/blocking.hpp"
#include "util/text.hpp"
#include "web/policy.hpp"

namespace tarnwick::handlers::attachments {

namespace order = models::order;
namespace fs = std::filesystem;
using storage::is_stored_form;
using web::or_absent;

namespace {

auto files(const RequestContext& ctx) { return ctx.state.workers->files.get_executor(); }

storage::UploadFolder upload_folder(const RequestContext& ctx) {
    return storage::UploadFolder(ctx.state.upload_dir, files(ctx));
}

// What ended an upload before its body did.
enum class UploadStop { none, too_large, too_many_parts, write_failed };

http::Response refused(const RequestContext& ctx, std::int64_t order_id, UploadStop stop) {
    templates::orders::UploadRefusedTemplate page{ctx.user(), order_id, {}, {}};
    const auto& limits = ctx.state.uploads;
    if (stop == UploadStop::too_many_parts) {
        page.reason = templates::orders::UploadRefusedTemplate::Reason::too_many_files;
        page.limit = std::to_string(limits.max_parts) + (limits.max_parts == 1 ? " file" : " files");
    } else {
        page.limit = util::format_byte_size(limits.max_bytes);
    }
    http::Response res = http::html(templates::orders::render(page));
    res.result(http::Status::payload_too_large);
    return res;
}

// Every part is a file, whatever its field name; a file input left blank
// sends an empty name and is skipped. Each part streams into the upload
// folder and is added to `complete` once it is whole there; a part cut off
// (a broken body, the size limit, the parts cap, a client that left, a
// failed write) leaves no file.
awaitable<UploadStop> store_parts(RequestContext& ctx, http::MultipartReader& parts,
                                  std::vector<order::NewAttachment>& complete) {
    const storage::UploadFolder folder = upload_folder(ctx);
    std::optional<storage::PartWriter> file;  // the part being read, unless it is skipped
    std::size_t seen = 0;
    UploadStop stop = UploadStop::none;
    for (;;) {
        auto event = co_await parts.next();
        if (event == http::MultipartReader::Event::end) break;
        if (event == http::MultipartReader::Event::part_start) {
            // Nobody will read the answer: what arrived so far is kept, the
            // rest is not worth the work.
            if (ctx.req.client_gone()) break;
            if (++seen > ctx.state.uploads.max_parts) {
                stop = UploadStop::too_many_parts;
                break;
            }
            const auto& filename = parts.part().filename;
            if (filename && filename->empty()) continue;
            file.emplace(folder, storage::stored_name(filename.value_or("upload")));
        } else if (!file) {
            continue;  // a skipped part
        } else if (event == http::MultipartReader::Event::content) {
            std::string_view piece = parts.content();
            bool written = co_await file->append(piece);
            if (!written) {
                stop = UploadStop::write_failed;
                break;
            }
        } else {  // part_end
            bool written = co_await file->commit();
            if (!written) {
                stop = UploadStop::write_failed;
                break;
            }
            complete.push_back({file->name(), parts.part().filename.value_or("upload")});
            file.reset();
        }
    }
    if (file) {
        co_await file->discard();
    }
    if (stop == UploadStop::none && parts.too_large()) stop = UploadStop::too_large;
    co_return stop;
}

// Photos among the files whose rows were stored get their thumbnails
// later, on the file workers; the answer does not wait for them.
void queue_thumbnails(const RequestContext& ctx, const std::vector<order::NewAttachment>& files,
                      const std::vector<bool>& stored) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size() && i < stored.size(); ++i) {
        if (stored[i]) names.push_back(files[i].filename);
    }
    if (ctx.state.thumbnails) ctx.state.thumbnails->add(names);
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

    // Parts that ended before a fault stay stored. Their rows are written
    // together at the end, in one transaction, once the files are safely
    // on disk.
    http::MultipartReader parts(ctx.req, std::move(*boundary), ctx.state.uploads.max_bytes);
    std::vector<order::NewAttachment> complete;
    UploadStop stop = co_await store_parts(ctx, parts, complete);
    if (!complete.empty()) {
        // Without it the renames may not survive a power cut: no row may
        // name them yet.
        const storage::UploadFolder folder = upload_folder(ctx);
        bool synced = co_await folder.sync();
        if (!synced) co_return http::empty(http::Status::internal_server_error);
        // A row that fails is dropped alone, its file stays without a row.
        // When the transaction itself fails no row was stored, and saying
        // "done" would lose them without a word.
        auto stored = co_await web::or_failed(order::create_attachments(ctx.db(), id, complete, ctx.user().id));
        if (!stored) co_return http::empty(http::Status::internal_server_error);
        queue_thumbnails(ctx, complete, *stored);
    }
    if (stop == UploadStop::write_failed) co_return http::empty(http::Status::internal_server_error);
    // Saying "done" would hide that the rest was dropped.
    if (stop != UploadStop::none) co_return refused(ctx, id, stop);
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
        // A file already gone is no reason to keep the row.
        const storage::UploadFolder folder = upload_folder(ctx);
        co_await folder.remove(found->filename);
        // After the file: a thumbnail made meanwhile sees the file gone and
        // removes itself.
        co_await folder.remove_thumbnail(found->filename);
        // On failure the row stays and names a file that is gone; its link answers 404.
        co_await web::ignoring_failure(order::delete_attachment(ctx.db(), aid));
    }
    co_return http::redirect("/orders/" + std::to_string(order_id));
}

}  // namespace tarnwick::handlers::attachments
