// A small blocking HTTP/1.1 client for tests, with a cookie jar for "id".
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    std::vector<std::string> headers_named(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct FilePart {
    std::string name;
    std::optional<std::string> filename;
    std::string content;
    std::string content_type = "application/octet-stream";
};

class HttpClient {
public:
    explicit HttpClient(unsigned short port) : port_(port) {}

    HttpResponse get(const std::string& target, const std::map<std::string, std::string>& headers = {});
    HttpResponse head(const std::string& target);
    HttpResponse post_form(const std::string& target, const std::string& body,
                           const std::string& content_type = "application/x-www-form-urlencoded");
    HttpResponse post_multipart(const std::string& target, const std::vector<FilePart>& parts,
                                const std::string& boundary = "----tarnwickTestBoundary7MA4YWxkTrZu0gW");
    HttpResponse request(bhttp::verb method, const std::string& target, const std::string& body = {},
                         const std::map<std::string, std::string>& headers = {});

    // Sends raw bytes on a fresh connection and returns everything the server
    // sends back until it closes (or the timeout passes).
    std::string raw(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The session cookie the client sends, as the server last set it.
    std::optional<std::string> cookie;
    // When false, Set-Cookie headers are not applied to `cookie`.
    bool track_cookies = true;

    unsigned short port() const { return port_; }

private:
    unsigned short port_;
};

// URL-encodes a value for a form body.
std::string form_encode(std::string_view value);
// Builds "a=1&b=2" from pairs (values encoded).
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace tarnwick::testing
