#include "handlers/orders.hpp"

#include "http/form.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "templates/orders.hpp"
#include "web/policy.hpp"

namespace tarnwick::handlers::orders {

namespace order = models::order;
using templates::orders::FormTemplate;
using web::or_absent;
using web::or_empty;

namespace {

constexpr http::FieldSpec kOrderForm[] = {
    {"customer_name", true}, {"customer_phone", false}, {"customer_email", false},
    {"job_description", true}, {"due_date", false},      {"status", false},
};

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

// A known status narrows the list; any other value lists everything.
std::optional<std::string> status_filter(const http::Request& req) {
    if (!req.query()) return std::nullopt;
    static constexpr http::FieldSpec kQuery[] = {{"status", false}};
    auto status = http::decode_fields(*req.query(), kQuery, http::FormSource::query).take("status");
    if (status && models::is_status(*status)) return status;
    return std::nullopt;
}

http::Response form_page(const RequestContext& ctx, std::optional<Order> order, std::optional<std::string> error) {
    return http::html(templates::orders::render(FormTemplate{ctx.user(), std::move(order), std::move(error)}));
}

}  // namespace

awaitable<http::Response> list(RequestContext& ctx) {
    auto filter = status_filter(ctx.req);
    auto orders = co_await or_empty(order::list_all(ctx.db()));
    if (filter) std::erase_if(orders, [&](const Order& o) { return o.status != *filter; });
    co_return http::html(templates::orders::render(
        templates::orders::ListTemplate{std::move(orders), ctx.user(), std::move(filter)}));
}

awaitable<http::Response> show(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await or_absent(order::find_by_id(ctx.db(), id));
    if (!found) co_return http::empty(http::Status::not_found);
    auto attachments = co_await or_empty(order::list_attachments(ctx.db(), found->id));
    co_return http::html(templates::orders::render(
        templates::orders::ShowTemplate{std::move(*found), std::move(attachments), ctx.user(),
                                        ctx.state.uploads.max_bytes}));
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
    // A new order always starts as "new": a posted status is ignored.
    auto id = co_await web::or_failed(order::create(ctx.db(), fields, ctx.user().id));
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

}  // namespace tarnwick::handlers::orders
