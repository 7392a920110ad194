#include "http/request.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "http/response.hpp"

namespace tarnwick::http {

bool BodyBudget::try_take(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

boost::asio::awaitable<void> BodyMemory::take(std::size_t bytes) {
    constexpr auto kStep = std::chrono::milliseconds(10);
    constexpr int kSteps = 200;  // two seconds
    if (budget_.try_take(bytes)) {
        held_ += bytes;
        co_return;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    for (int i = 0; i < kSteps; ++i) {
        timer.expires_after(kStep);
        co_await timer.async_wait(boost::asio::use_awaitable);
        if (budget_.try_take(bytes)) {
            held_ += bytes;
            co_return;
        }
    }
    throw Rejection(busy(kBodyMemoryRetry));
}

void BodyMemory::release() {
    if (held_ > 0) budget_.give_back(held_);
    held_ = 0;
}

Request::Request(bhttp::verb method, std::string_view target, const bhttp::fields& headers, BodyReader& body,
                 BodyBudget& budget)
    : method_(method), target_(target), headers_(headers), body_(body), budget_(budget) {
    auto q = target.find('?');
    if (q == std::string_view::npos) {
        path_ = target;
    } else {
        path_ = target.substr(0, q);
        query_ = target.substr(q + 1);
    }
}

std::string_view Request::header(bhttp::field name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string_view() : std::string_view(it->value());
}

}  // namespace tarnwick::http
