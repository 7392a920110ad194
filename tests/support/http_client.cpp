#include "support/http_client.hpp"

#include <boost/beast/core/string.hpp>
#include <thread>

namespace tarnwick::testing {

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
    auto& res = parser.get();
    HttpResponse out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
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

std::string HttpClient::raw(const std::string& bytes, std::chrono::milliseconds timeout) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(socket, asio::buffer(bytes));
    std::string out;
    char buf[8192];
    auto deadline = std::chrono::steady_clock::now() + timeout;
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ec;
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec) break;
        out.append(buf, n);
    }
    return out;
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
