// Pages answered from a template. Most render in microseconds on the I/O
// thread; a page built from megabytes of text (a list of long descriptions,
// each quote of which becomes six bytes) would hold that thread, and every
// connection on it, for seconds, so it renders on the rendering pool
// instead, a few at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "http/response.hpp"
#include "models/order.hpp"
#include "web/context.hpp"
#include "web/work.hpp"

namespace tarnwick::web {

// Pages built from more text than this render off the I/O threads.
inline constexpr std::size_t kLargePageText = 1024 * 1024;

// The bytes of free text an order brings to a page.
std::size_t text_bytes(const Order& order);
std::size_t text_bytes(const std::vector<Order>& orders);

// A full rendering pool drains within seconds.
inline constexpr std::chrono::seconds kRenderingRetry{5};

// render(page) as a 200 HTML answer; on the rendering pool when the page is
// built from `text` bytes or more of free text. A client that has gone by
// then is not rendered for (http::Abandon); a full pool answers 503. `page`
// must be a named local of the caller.
template <class Page>
boost::asio::awaitable<http::Response> html_page(const RequestContext& ctx, const Page& page, std::size_t text) {
    if (text < kLargePageText) co_return http::html(render(page));
    auto work = [&page] { return render(page); };
    std::string body = co_await run_for_client(ctx.state.workers->rendering, ctx.req, work, kRenderingRetry);
    co_return http::html(std::move(body));
}

}  // namespace tarnwick::web
