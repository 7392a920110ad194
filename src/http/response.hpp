// Responses and the exceptions that end a request early.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <exception>
#include <string>
#include <string_view>

namespace tarnwick::http {

namespace bhttp = boost::beast::http;
using Status = bhttp::status;
using Response = bhttp::response<bhttp::string_body>;

Response empty(Status status);
Response text(Status status, std::string body);  // text/plain; charset=utf-8
Response html(std::string body);                 // 200, text/html; charset=utf-8
Response redirect(std::string_view location);    // 303 See Other, empty body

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
