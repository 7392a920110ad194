// What a handler sees of a request: method, path, headers, path parameters
// and a body it reads only if it wants it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/limits.hpp"

namespace tarnwick::http {

namespace bhttp = boost::beast::http;

// What a request body may hold by default: forms always, uploads unless
// configured otherwise.
using util::kBodyLimit;

// The memory that one server's request bodies may take together while they
// are held whole (a form, an upload's read buffer). Bytes count as they
// arrive, never ahead from a declared length.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Takes `bytes` if they fit now.
    bool try_take(std::size_t bytes);
    void give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// Bodies in flight end (and give their memory back) within moments.
inline constexpr std::chrono::seconds kBodyMemoryRetry{1};

// What one reader of a body holds of its server's budget, given back when it
// goes. A reader that finds the budget spent waits a moment for room, then
// the request is refused with 503.
class BodyMemory {
public:
    explicit BodyMemory(BodyBudget& budget) : budget_(budget) {}
    ~BodyMemory() { release(); }
    BodyMemory(const BodyMemory&) = delete;
    BodyMemory& operator=(const BodyMemory&) = delete;

    // Takes `bytes` more of the budget; throws Rejection (503 with
    // Retry-After) when no room comes within a moment.
    boost::asio::awaitable<void> take(std::size_t bytes);
    void release();

private:
    BodyBudget& budget_;
    std::size_t held_ = 0;
};

// The request body, read from the socket on demand.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Reads up to `size` bytes; returns 0 at the end of the body. Throws
    // boost::system::system_error when the connection fails.
    virtual boost::asio::awaitable<std::size_t> read_some(char* out, std::size_t size) = 0;
    virtual bool done() const = 0;
    // The declared length, when the request has a Content-Length header.
    virtual std::optional<std::uint64_t> content_length() const = 0;
    // Whether the client has closed its connection (it will not read an answer).
    virtual bool client_gone() const { return false; }
};

struct PathParam {
    std::string_view name;
    std::string value;  // percent-decoded bytes (not necessarily UTF-8)
};

class Request {
public:
    // `budget` is the memory the request's body may take while it is read
    // (see BodyMemory).
    Request(bhttp::verb method, std::string_view target, const bhttp::fields& headers, BodyReader& body,
            BodyBudget& budget);

    bhttp::verb method() const { return method_; }
    std::string_view target() const { return target_; }
    std::string_view path() const { return path_; }
    std::optional<std::string_view> query() const { return query_; }
    const bhttp::fields& headers() const { return headers_; }
    std::string_view header(bhttp::field name) const;
    BodyReader& body() { return body_; }
    BodyBudget& body_budget() const { return budget_; }
    // The peer's IP address as text ("" when unknown).
    std::string_view client_address() const { return client_address_; }
    void set_client_address(std::string address) { client_address_ = std::move(address); }
    // Work for a client that has gone can be skipped.
    bool client_gone() const { return body_.client_gone(); }

    std::vector<PathParam>& params() { return params_; }
    const std::vector<PathParam>& params() const { return params_; }

private:
    bhttp::verb method_;
    std::string_view target_;
    std::string_view path_;
    std::optional<std::string_view> query_;
    const bhttp::fields& headers_;
    BodyReader& body_;
    BodyBudget& budget_;
    std::vector<PathParam> params_;
    std::string client_address_;
};

}  // namespace tarnwick::http
