// Request bodies for handler-level tests, without a socket: a string handed
// out in chunks, a budget and a reader for it, and a way to run a coroutine
// to its end.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "http/form.hpp"
#include "http/request.hpp"
#include "util/blocking.hpp"

namespace tarnwick::testing {

// A body handed out in chunks of at most `chunk` bytes; empty by default.
class FakeBody final : public http::BodyReader {
public:
    explicit FakeBody(std::string data = {}, bool declare_length = false, std::size_t chunk = 7000)
        : data_(std::move(data)), declare_(declare_length), chunk_(chunk) {}
    boost::asio::awaitable<std::size_t> read_some(char* out, std::size_t size) override {
        if (fail_after_first_read && pos_ > 0) {
            throw boost::system::system_error(boost::asio::error::connection_reset);
        }
        std::size_t n = std::min({size, chunk_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, out);
        pos_ += n;
        co_return n;
    }
    bool done() const override { return pos_ == data_.size(); }
    std::optional<std::uint64_t> content_length() const override {
        if (declare_) return data_.size();
        return std::nullopt;
    }
    std::size_t read_so_far() const { return pos_; }
    bool fail_after_first_read = false;

private:
    std::string data_;
    bool declare_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// A body budget for requests without a server: room for any one body.
class TestBudget : public http::BodyBudget {
public:
    TestBudget() : http::BodyBudget(64 * 1024 * 1024) {}
};

// The whole body of `req` under the form's cap, its memory taken from the
// request's budget, as a form reads it.
inline boost::asio::awaitable<std::string> read_body(http::Request& req) {
    http::BodyMemory memory(req.body_budget());
    std::string body = co_await http::read_body(req, http::kBodyLimit, memory);
    co_return body;
}

// Runs `work` on an io_context of its own and returns its result (or throws
// what it threw).
template <class T>
T run(boost::asio::awaitable<T> work) {
    return util::run_now(std::move(work));
}

}  // namespace tarnwick::testing
