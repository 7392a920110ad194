// HTTP clients for tests: a small blocking HTTP/1.1 client with a cookie jar
// for "id", and a raw connection that sends bytes exactly as given.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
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

    // The session cookie the client sends, as the server last set it.
    std::optional<std::string> cookie;
    // When false, Set-Cookie headers are not applied to `cookie`.
    bool track_cookies = true;
    // The loopback address the client connects from (all of 127.0.0.0/8 is
    // this machine), so that one test can be several clients to the server.
    std::string from = "127.0.0.1";

    unsigned short port() const { return port_; }

private:
    unsigned short port_;
};

// One connection on a plain loopback socket that sends bytes exactly as given
// and reads answers as they come; every wait is bounded.
class RawConnection {
public:
    // `from`: the loopback address it connects from (see HttpClient::from).
    explicit RawConnection(unsigned short port, const std::string& from = "127.0.0.1");
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Writes all of `bytes`; false once the server has closed or reset the
    // connection, or when it takes nothing for `timeout`.
    bool send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Queues bytes that go out while the connection waits to read: for
    // requests a server may answer before it has read them whole.
    void send_async(std::string_view bytes);

    // The next response, or nullopt when none arrives complete in time or
    // the connection ends first.
    std::optional<HttpResponse> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same for the answer to a HEAD request (a length but no body).
    std::optional<HttpResponse> read_head(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // True when the server ends the connection within the time; bytes that
    // arrive meanwhile (or were left unread) are collected in `stray`.
    bool closed_within(std::chrono::milliseconds timeout) {
        return closed_by(std::chrono::steady_clock::now() + timeout);
    }
    bool closed_by(std::chrono::steady_clock::time_point deadline);

    void close();

    std::string stray;

private:
    std::optional<HttpResponse> next_response(bool head, std::chrono::steady_clock::time_point deadline);
    // One wait for the socket: takes what arrived and sends what is queued.
    // False when the deadline passed or nothing more can happen.
    bool pump(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string in_;   // received, not yet taken by a read
    std::string out_;  // queued, not yet sent
    bool ended_ = false;          // the server closed or reset the connection
    bool write_failed_ = false;
};

// A GET request as a raw client writes it; `extra` holds header lines.
std::string raw_get(const std::string& path, const std::string& extra = "");
// A "Cookie:" header line carrying the client's session.
std::string cookie_line(const HttpClient& client);

// URL-encodes a value for a form body.
std::string form_encode(std::string_view value);
// Builds "a=1&b=2" from pairs (values encoded).
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace tarnwick::testing
