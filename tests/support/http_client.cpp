#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <stdexcept>

namespace tarnwick::testing {

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

// Makes `fd` connect from `address` (the port is still chosen by connect,
// so that bound sockets take no more ports than others).
void bind_source(int fd, const std::string& address) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (::inet_pton(AF_INET, address.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        throw std::runtime_error("cannot connect from " + address);
    }
}

HttpResponse to_response(const bhttp::response<bhttp::string_body>& res) {
    HttpResponse out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
    return out;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return v;
    }
    return {};
}

std::vector<std::string> HttpResponse::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) out.push_back(v);
    }
    return out;
}

bool HttpResponse::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return true;
    }
    return false;
}

HttpResponse HttpClient::request(bhttp::verb method, const std::string& target, const std::string& body,
                                 const std::map<std::string, std::string>& headers) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    if (from != kLoopback) {
        bind_source(socket.native_handle(), from);
    }
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    if (cookie) req.set(bhttp::field::cookie, "id=" + *cookie);
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty() || method == bhttp::verb::post) {
        req.body() = body;
        req.prepare_payload();
    }
    req.keep_alive(false);
    bhttp::write(socket, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == bhttp::verb::head) parser.skip(true);
    bhttp::read(socket, buffer, parser);
    HttpResponse out = to_response(parser.get());
    if (track_cookies) {
        for (const auto& sc : out.headers_named("Set-Cookie")) {
            if (sc.rfind("id=", 0) != 0) continue;
            auto end = sc.find(';');
            std::string value = sc.substr(3, end == std::string::npos ? std::string::npos : end - 3);
            if (value.empty()) {
                cookie.reset();
            } else {
                cookie = value;
            }
        }
    }
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

HttpResponse HttpClient::get(const std::string& target, const std::map<std::string, std::string>& headers) {
    return request(bhttp::verb::get, target, {}, headers);
}

HttpResponse HttpClient::head(const std::string& target) { return request(bhttp::verb::head, target); }

HttpResponse HttpClient::post_form(const std::string& target, const std::string& body,
                                   const std::string& content_type) {
    std::map<std::string, std::string> headers;
    if (!content_type.empty()) headers["Content-Type"] = content_type;
    return request(bhttp::verb::post, target, body, headers);
}

HttpResponse HttpClient::post_multipart(const std::string& target, const std::vector<FilePart>& parts,
                                        const std::string& boundary) {
    std::string body;
    for (const auto& p : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.filename) body += "; filename=\"" + *p.filename + "\"";
        body += "\r\nContent-Type: " + p.content_type + "\r\n\r\n";
        body += p.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return request(bhttp::verb::post, target, body,
                   {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

RawConnection::RawConnection(unsigned short port, const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    try {
        if (fd_ >= 0 && from != kLoopback) bind_source(fd_, from);
    } catch (...) {
        close();
        throw;
    }
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
    // Every wait below goes through poll with a deadline.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ended_ = true;
    out_.clear();
}

bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds timeout) {
    out_.append(bytes);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!out_.empty() && !write_failed_) {
        if (!pump(deadline)) return false;
    }
    return !write_failed_;
}

void RawConnection::send_async(std::string_view bytes) { out_.append(bytes); }

std::optional<HttpResponse> RawConnection::read(std::chrono::milliseconds timeout) {
    return next_response(false, std::chrono::steady_clock::now() + timeout);
}

std::optional<HttpResponse> RawConnection::read_head(std::chrono::milliseconds timeout) {
    return next_response(true, std::chrono::steady_clock::now() + timeout);
}

std::optional<HttpResponse> RawConnection::next_response(bool head, std::chrono::steady_clock::time_point deadline) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.eager(true);
    if (head) parser.skip(true);
    std::size_t used = 0;  // bytes of in_ the parser has taken
    auto take = [&] {
        in_.erase(0, used);
        return to_response(parser.get());
    };
    for (;;) {
        if (used < in_.size()) {
            boost::system::error_code ec;
            const std::size_t n = parser.put(asio::buffer(in_.data() + used, in_.size() - used), ec);
            used += n;
            if (parser.is_done()) return take();
            if (ec && ec != bhttp::error::need_more) return std::nullopt;  // not an answer a client could read
            if (!ec && n > 0) continue;
        }
        if (ended_) {
            // A body that runs to the end of the connection ends here.
            if (!parser.got_some()) return std::nullopt;
            boost::system::error_code ec;
            parser.put_eof(ec);
            if (!ec && parser.is_done()) return take();
            return std::nullopt;
        }
        if (!pump(deadline)) return std::nullopt;
    }
}

bool RawConnection::closed_by(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        stray += in_;
        in_.clear();
        if (ended_) return true;
        if (!pump(deadline)) return ended_;
    }
}

bool RawConnection::pump(std::chrono::steady_clock::time_point deadline) {
    const bool want_write = !out_.empty() && !write_failed_ && fd_ >= 0;
    if (ended_ && !want_write) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, static_cast<short>((ended_ ? 0 : POLLIN) | (want_write ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    if (!ended_ && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended_ = true;
        }
    }
    if (want_write && (p.revents & (POLLOUT | POLLHUP | POLLERR))) {
        const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            write_failed_ = true;
            out_.clear();
        }
    }
    return true;
}

std::string raw_get(const std::string& path, const std::string& extra) {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

std::string cookie_line(const HttpClient& client) {
    if (!client.cookie) throw std::runtime_error("the client has no session");
    return "Cookie: id=" + *client.cookie + "\r\n";
}

std::string form_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += form_encode(k);
        out += '=';
        out += form_encode(v);
    }
    return out;
}

}  // namespace tarnwick::testing
