// Responses and the exceptions that end a request early.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::http {

namespace bhttp = boost::beast::http;
using Status = bhttp::status;

// A response body that the server sends after the header piece by piece,
// instead of one held in memory whole.
class StreamedBody {
public:
    virtual ~StreamedBody() = default;
    virtual std::uint64_t size() const = 0;
    // The next bytes, up to `size`; 0 when there are no more (a file that
    // shrank meanwhile ends early: the server then closes the connection).
    virtual boost::asio::awaitable<std::size_t> read_some(char* out, std::size_t size) = 0;
};

// An answer: status, header fields and a body held in memory, or instead a
// streamed body (a download) that the server sends after the header.
class Response : public bhttp::response<bhttp::string_body> {
public:
    using Head = bhttp::response<bhttp::string_body>;
    using Head::Head;

    // Sends `body` in place of the one held here (which stays empty); the
    // answer's Content-Length is its size.
    void set_streamed_body(std::shared_ptr<StreamedBody> body) { streamed_ = std::move(body); }
    const std::shared_ptr<StreamedBody>& streamed_body() const { return streamed_; }

private:
    std::shared_ptr<StreamedBody> streamed_;
};

Response empty(Status status);
Response text(Status status, std::string body);  // text/plain; charset=utf-8
Response html(std::string body);                 // 200, text/html; charset=utf-8
Response redirect(std::string_view location);    // 303 See Other, empty body
// 503 Service Unavailable, empty, with Retry-After: the server has no room
// for the request now and tells the client when to come back.
Response busy(std::chrono::seconds retry_after);

// Opens a regular file to be streamed, its pieces read on `files` (a pool
// for blocking file calls). Blocking itself; nullptr when `path` is not a
// readable regular file.
std::shared_ptr<StreamedBody> open_file_body(const std::string& path, boost::asio::any_io_executor files);

// Thrown by input decoding (path parameters, forms, content types) to refuse
// a request before the handler's own work; the router answers with it.
class Rejection : public std::exception {
public:
    explicit Rejection(Response response) : response_(std::move(response)) {}
    const char* what() const noexcept override { return "request rejected"; }
    const Response& response() const { return response_; }

private:
    Response response_;
};

// Thrown when a request must be dropped without any answer: the server
// closes the connection.
class Abandon : public std::exception {
public:
    const char* what() const noexcept override { return "request abandoned"; }
};

}  // namespace tarnwick::http
