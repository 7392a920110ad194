// The HTTP/1.1 server: accept loop, one coroutine per connection, limits
// and timeouts so that slow or hostile clients cost only a socket and a timer.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tarnwick::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ServerOptions {
    std::size_t header_limit = 16 * 1024;
    std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds io_timeout{std::chrono::seconds(30)};  // each body read and each write
    std::size_t max_connections = 10000;
    std::uint64_t drain_limit = 1024 * 1024;  // unread body bytes skipped to keep a connection alive
};

using AppHandler = std::function<asio::awaitable<Response>(Request&)>;

// Resolves "host:port" (host name, IPv4 or [IPv6]) and binds the first
// address that binds. Throws std::runtime_error ("could not resolve to any
// address") or the last bind error.
tcp::acceptor bind_listener(asio::io_context& ioc, std::string_view bind_addr);

// Raises the soft limit of open files to the hard limit; returns the new limit.
std::uint64_t raise_file_limit();

class Server {
public:
    Server(tcp::acceptor acceptor, AppHandler handler, ServerOptions options = {});

    // Accepts connections forever; accept failures never end it.
    asio::awaitable<void> run();

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

private:
    struct Shared {
        AppHandler handler;
        ServerOptions options;
        std::atomic<std::size_t> active{0};
    };
    static asio::awaitable<void> connection(std::shared_ptr<Shared> shared, tcp::socket socket);

    tcp::acceptor acceptor_;
    std::shared_ptr<Shared> state_;
};

}  // namespace tarnwick::http
