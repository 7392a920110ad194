// Expensive work for a request on one of the bounded pools (hashing,
// rendering): a pool with no room answers 503 at once, and work for a
// client that has gone is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>
#include <type_traits>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/work_queue.hpp"

namespace tarnwick::web {

// Runs `work` (a named local of the caller) on `queue` for the client of
// `req`. A full queue, or a job that waited too long, ends the request with
// 503 and Retry-After `retry_after` (http::Rejection); a client that has gone
// when a thread takes the job ends it without an answer (http::Abandon).
// `requester` names whose share of the queue the job takes (empty: none).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_for_client(util::WorkQueue& queue, const http::Request& req,
                                                                 F& work, std::chrono::seconds retry_after,
                                                                 std::string_view requester = {}) {
    auto wanted = [&req] { return !req.client_gone(); };
    try {
        co_return co_await queue.run(work, wanted, requester);
    } catch (const util::Refused& refused) {
        if (refused.reason() == util::Refusal::unwanted) throw http::Abandon();
        throw http::Rejection(http::busy(retry_after));
    }
}

}  // namespace tarnwick::web
