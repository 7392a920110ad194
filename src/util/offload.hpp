// Runs blocking work on another executor (a thread pool) and resumes the
// awaiting coroutine on its own executor with the result or the exception.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick::util {

namespace asio = boost::asio;

template <class Executor, class F>
auto offload(Executor ex, F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>>;
    auto initiate = [ex, f = std::move(f)](auto handler) mutable {
        asio::post(ex, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            Slot slot{};
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                } else {
                    slot.emplace(f());
                }
            } catch (...) {
                error = std::current_exception();
            }
            auto target = asio::get_associated_executor(handler);
            asio::dispatch(target, [handler = std::move(handler), error, slot = std::move(slot)]() mutable {
                std::move(handler)(error, std::move(slot));
            });
        });
    };
    Slot result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Slot)>(
        std::move(initiate), asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

}  // namespace tarnwick::util
