// Blocking work handed to a thread pool from a coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

namespace tarnwick::util {

// Runs `work()` on `pool` (the executor of a thread pool) and resumes the
// caller on its own executor with the result or the exception.
//
// `work` must be a named local of the caller: GCC 12 destroys closure and
// aggregate temporaries of a co_await full-expression twice (a double free
// once they own memory), so this takes an lvalue reference and an inline
// lambda does not compile. The caller's frame keeps `work` alive until the
// result is back.
template <class Executor, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Executor pool, F& work) {
    using Result = std::invoke_result_t<F&>;
    auto call = [&work]() -> boost::asio::awaitable<Result> { co_return work(); };
    co_return co_await boost::asio::co_spawn(pool, call, boost::asio::use_awaitable);
}

template <class Executor, class F>
    requires(!std::is_lvalue_reference_v<F>)
void run_blocking(Executor, F&&) = delete;

// Runs a coroutine to its end on the calling thread, on an io_context of its
// own, and returns its result (or throws what it threw): for start-up steps,
// operator commands and tests that use the record operations outside the
// server.
template <class T>
T run_now(boost::asio::awaitable<T> op) {
    boost::asio::io_context ioc;
    auto result = boost::asio::co_spawn(ioc, std::move(op), boost::asio::use_future);
    ioc.run();
    return result.get();
}

}  // namespace tarnwick::util
