#include "handlers/orders.hpp"

#include "http/form.hpp"
#include "http/path.hpp"
#include "models/order.hpp"
#include "templates/orders.hpp"

namespace tarnwick::handlers::orders {

namespace order = models::order;
using templates::orders::FormTemplate;

namespace {

// The posted order form, mapped to what the records store.
struct OrderForm {
    std::string customer_name;
    std::optional<std::string> customer_phone;  // empty → absent
    std::optional<std::string> customer_email;  // empty → absent
    std::string job_description;
    std::optional<util::Date> due_date;  // unreadable → absent
    std::optional<std::string> status;
};

constexpr http::FieldSpec kOrderForm[] = {
    {"customer_name", true}, {"customer_phone", false}, {"customer_email", false},
    {"job_description", true}, {"due_date", false},      {"status", false},
};

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

awaitable<OrderForm> read_order_form(http::Request& req) {
    auto f = http::decode_fields(co_await http::read_form(req), kOrderForm);
    OrderForm form;
    form.customer_name = std::move(*f[0]);
    form.customer_phone = non_empty(std::move(f[1]));
    form.customer_email = non_empty(std::move(f[2]));
    form.job_description = std::move(*f[3]);
    if (f[4]) form.due_date = util::parse_date(*f[4]);
    form.status = std::move(f[5]);
    co_return form;
}

std::optional<std::string> status_filter(const http::Request& req) {
    if (!req.query()) return std::nullopt;
    static constexpr http::FieldSpec kQuery[] = {{"status", false}};
    auto values = http::decode_fields(http::parse_urlencoded(*req.query()), kQuery, "query string");
    const auto& s = values[0];
    if (s && (*s == "new" || *s == "wip" || *s == "completed")) return s;
    return std::nullopt;  // any other value lists everything
}

awaitable<std::optional<Order>> find_or_none(const AppState& state, std::int64_t id) {
    try {
        co_return co_await order::find_by_id(*state.db, id);
    } catch (const db::DbError&) {
        co_return std::nullopt;
    }
}

}  // namespace

awaitable<http::Response> list(RequestContext& ctx) {
    auto filter = status_filter(ctx.req);
    std::vector<Order> orders;
    try {
        orders = co_await order::list_all(*ctx.state.db);
    } catch (const db::DbError&) {
        orders.clear();
    }
    if (filter) std::erase_if(orders, [&](const Order& o) { return o.status != *filter; });
    co_return http::html(templates::orders::render(
        templates::orders::ListTemplate{std::move(orders), ctx.user(), std::move(filter)}));
}

awaitable<http::Response> show(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await find_or_none(ctx.state, id);
    if (!found) co_return http::empty(http::Status::not_found);
    std::vector<Attachment> attachments;
    try {
        attachments = co_await order::list_attachments(*ctx.state.db, found->id);
    } catch (const db::DbError&) {
        attachments.clear();
    }
    co_return http::html(
        templates::orders::render(templates::orders::ShowTemplate{std::move(*found), std::move(attachments), ctx.user()}));
}

awaitable<http::Response> new_form(RequestContext& ctx) {
    co_return http::html(templates::orders::render(FormTemplate{ctx.user(), std::nullopt, std::nullopt}));
}

awaitable<http::Response> edit_form(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    auto found = co_await find_or_none(ctx.state, id);
    if (!found) co_return http::empty(http::Status::not_found);
    co_return http::html(templates::orders::render(FormTemplate{ctx.user(), std::move(found), std::nullopt}));
}

awaitable<http::Response> create(RequestContext& ctx) {
    OrderForm form = co_await read_order_form(ctx.req);
    std::int64_t id = 0;
    try {
        id = co_await order::create(*ctx.state.db, std::move(form.customer_name), std::move(form.customer_phone),
                                    std::move(form.customer_email), std::move(form.job_description),
                                    form.due_date, ctx.user().id);
    } catch (const db::DbError&) {
        co_return http::html(templates::orders::render(
            FormTemplate{ctx.user(), std::nullopt, "Failed to create order. Please try again."}));
    }
    co_return http::redirect("/orders/" + std::to_string(id));
}

awaitable<http::Response> update(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    OrderForm form = co_await read_order_form(ctx.req);
    // Named, not a temporary inside the co_await (a GCC 12 fault).
    std::string status = form.status.value_or("new");
    bool failed = false;
    try {
        co_await order::update(*ctx.state.db, id, std::move(form.customer_name), std::move(form.customer_phone),
                               std::move(form.customer_email), std::move(form.job_description), form.due_date,
                               std::move(status));
    } catch (const db::DbError&) {
        failed = true;
    }
    if (failed) {
        auto stored = co_await find_or_none(ctx.state, id);
        co_return http::html(templates::orders::render(
            FormTemplate{ctx.user(), std::move(stored), "Failed to update order. Please try again."}));
    }
    co_return http::redirect("/orders/" + std::to_string(id));
}

awaitable<http::Response> delete_(RequestContext& ctx) {
    std::int64_t id = http::path_i64(ctx.req, "id");
    try {
        co_await order::delete_(*ctx.state.db, id);
    } catch (const db::DbError&) {
        // The list shows the order again; nothing else to say.
    }
    co_return http::redirect("/");
}

}  // namespace tarnwick::handlers::orders
