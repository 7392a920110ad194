#include "handlers/orders.hpp"

#include "http/form.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "models/status.hpp"
#include "models/user.hpp"
#include "storage/upload_folder.hpp"
#include "templates/orders.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"
#include "web/policy.hpp"
#include "web/render.hpp"

namespace tarnwick::handlers::orders {

namespace order = models::order;
using templates::orders::FormTemplate;
using web::or_absent;
using web::or_empty;

namespace {

constexpr http::FieldSpec kOrderForm[] = {
    {"customer_name", true}, {"customer_phone", false}, {"customer_email", false},
    {"job_description", true}, {"due_date", false},      {"status", false},
    // The new-order form's own status choice; `status` stays ignored on create.
    {"initial_status", false},
};
constexpr http::FieldSpec kStatusForm[] = {{"status", true}};

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The posted order form as the records store it: empty phone and e-mail
// become absent, an unreadable due date is dropped.
OrderFields to_fields(http::FormFields& form) {
    OrderFields fields;
    fields.customer_name = form.take_required("customer_name");
    fields.customer_phone = non_empty(form.take("customer_phone"));
    fields.customer_email = non_empty(form.take("customer_email"));
    fields.job_description = form.take_required("job_description");
    if (const auto& due = form["due_date"]) fields.due_date = util::parse_date(*due);
    return fields;
}

struct ListQuery {
    std::optional<std::string> status;  // a known status or "open"
    std::optional<std::string> search;  // without surrounding blanks; never empty
};

// A known status (or the open view) narrows the list; any other value lists
// everything. A search text of blanks only is no search.
ListQuery list_query(const http::Request& req) {
    if (!req.query()) return {};
    static constexpr http::FieldSpec kQuery[] = {{"status", false}, {"q", false}};
    auto fields = http::decode_fields(*req.query(), kQuery, http::FormSource::query);
    ListQuery query;
    auto status = fields.take("status");
    if (status && (models::is_status(*status) || *status == models::kOpenView)) query.status = std::move(status);
    if (auto q = fields.take("q")) {
        std::string_view text = util::trim(*q, " \t\r\n");
        if (!text.empty()) query.search = std::string(text);
    }
    return query;
}

// "#123" or "123": the id a search names, if it looks like one.
std::optional<std::int64_t> named_id(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    // Eighteen digits at most: any such number is an i64.
    if (text.size() > 18) return std::nullopt;
    auto id = util::parse_digits(text);
    if (!id) return std::nullopt;
    return static_cast<std::int64_t>(*id);
}

// The list the query asks for: the open view, one status, a search text.
OrderFilter order_filter(const ListQuery& query) {
    OrderFilter filter;
    if (query.status == models::kOpenView) {
        filter.open = true;
    } else {
        filter.status = query.status;
    }
    filter.text = query.search;
    return filter;
}

// One of the three statuses, or 422 worded like the form decoder's refusals.
std::string known_status(std::string value) {
    if (models::is_status(value)) return value;
    throw http::Rejection(http::text(
        http::Status::unprocessable_entity,
        "Failed to deserialize form body: unknown variant `" + value + "`, expected one of `new`, `wip`, `completed`"));
}

http::Response form_page(const RequestContext& ctx, std::optional<Order> order, std::optional<std::string> error) {
    return http::html(templates::orders::render(FormTemplate{ctx.user(), std::move(order), std::move(error)}));
}

std::vector<std::string> stored_names(const std::vector<Attachment>& attachments) {
    std::vector<std::string> names;
    names.reserve(attachments.size());
    for (const auto& a : attachments) names.push_back(a.filename);
    return names;
}

}  // namespace

awaitable<http::Response> list(RequestContext& ctx) {
    ListQuery query = list_query(ctx.req);
    // An order number typed into the search opens that order.
    if (auto id = query.search ? named_id(*query.search) : std::nullopt) {
        auto target = co_await or_absent(order::find_by_id(ctx.db(), *id));
        if (target) co_return http::redirect("/orders/" + std::to_string(target->id));
    }
    const OrderFilter filter = order_filter(query);
    auto orders = co_await or_empty(order::list(ctx.db(), filter));
    std::size_t text = web::text_bytes(orders);
    templates::orders::ListTemplate page{std::move(orders), ctx.user(), std::move(query.status),
                                         std::move(query.search), util::local_today()};
    co_return co_await web::html_page(ctx, page, text);
}

awaitable<http::Response> show(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await or_absent(order::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    auto attachments = co_await or_empty(order::list_attachments(ctx.db(), found->id));
    // Photos show their thumbnails where they have one by now.
    const storage::UploadFolder folder(ctx.state.upload_dir, ctx.state.workers->files.get_executor());
    std::vector<std::string> names = stored_names(attachments);
    auto thumbnails = co_await folder.thumbnails(std::move(names));
    std::size_t text = web::text_bytes(*found);
    templates::orders::ShowTemplate page{std::move(*found), std::move(attachments), ctx.user(), util::local_today(),
                                         ctx.state.uploads.max_bytes, std::move(thumbnails)};
    co_return co_await web::html_page(ctx, page, text);
}

awaitable<http::Response> new_form(RequestContext& ctx) { co_return form_page(ctx, std::nullopt, std::nullopt); }

awaitable<http::Response> edit_form(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await or_absent(order::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    co_return form_page(ctx, std::move(found), std::nullopt);
}

awaitable<http::Response> create(RequestContext& ctx) {
    auto form = co_await http::read_form(ctx.req, kOrderForm);
    OrderFields fields = to_fields(form);
    // A posted `status` is ignored: a new order starts as "new" unless the
    // form's own choice, `initial_status`, says otherwise.
    std::optional<std::int64_t> id;
    auto initial = form.take("initial_status");
    if (initial && *initial != models::kNewStatus) {
        std::string status = known_status(std::move(*initial));
        auto created = co_await web::or_failed(order::create_with_status(ctx.db(), fields, std::move(status), ctx.user().id));
        id = created;
    } else {
        auto created = co_await web::or_failed(order::create(ctx.db(), fields, ctx.user().id));
        id = created;
    }
    if (!id) co_return form_page(ctx, std::nullopt, "Failed to create order. Please try again.");
    co_return http::redirect("/orders/" + std::to_string(*id));
}

awaitable<http::Response> update(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto form = co_await http::read_form(ctx.req, kOrderForm);
    OrderFields fields = to_fields(form);
    // Not checked here: the schema refuses a value outside the three.
    std::string status = form.take("status").value_or(std::string(models::kNewStatus));
    bool saved = co_await web::succeeded(order::update(ctx.db(), id, fields, std::move(status)));
    if (!saved) {
        auto stored = co_await or_absent(order::find_by_id(ctx.db(), id));
        co_return form_page(ctx, std::move(stored), "Failed to update order. Please try again.");
    }
    co_return http::redirect("/orders/" + std::to_string(id));
}

awaitable<http::Response> delete_(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    co_await web::ignoring_failure(order::delete_(ctx.db(), id));  // the list still shows it
    co_return http::redirect("/");
}

awaitable<http::Response> set_status(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto form = co_await http::read_form(ctx.req, kStatusForm);
    std::string status = known_status(form.take_required("status"));
    bool found = co_await order::update_status(ctx.db(), id, std::move(status));
    if (!found) co_return http::empty(http::Status::not_found);
    co_return http::redirect("/orders/" + std::to_string(id));
}

awaitable<http::Response> print(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await or_absent(order::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    auto attachments = co_await or_empty(order::list_attachments(ctx.db(), found->id));
    // A creator who has since been deleted leaves the line empty.
    auto creator = co_await or_absent(models::user::find_by_id(ctx.db(), found->created_by));
    std::optional<std::string> creator_name;
    if (creator) creator_name = std::move(creator->name);
    std::size_t text = web::text_bytes(*found);
    templates::orders::PrintTemplate page{std::move(*found), std::move(attachments), std::move(creator_name),
                                          ctx.state.shop_name, util::local_now()};
    co_return co_await web::html_page(ctx, page, text);
}

}  // namespace tarnwick::handlers::orders
