// The HTTP/1.1 server: accept loop, one coroutine per connection, limits
// and timeouts so that slow or hostile clients cost only a socket and a timer.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <boost/asio/strand.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // A request body may start slowly for `body_grace`; from then on it must
    // have arrived at `min_body_rate` bytes per second on average (0: no
    // such rule), else the request fails and the connection closes.
    std::chrono::milliseconds body_grace{std::chrono::seconds(10)};
    std::uint64_t min_body_rate = 8 * 1024;
    // Near the cap (its last tenth) the server makes room: each connection it
    // accepts there closes the longest-idle keep-alive connection, and gets
    // this shorter header timeout.
    std::size_t max_connections = 10000;
    std::chrono::milliseconds crowded_header_timeout{std::chrono::seconds(5)};
    // Memory that the request bodies held in memory may take together (the
    // server's BodyBudget).
    std::size_t body_memory = 64 * 1024 * 1024;
    std::uint64_t drain_limit = 1024 * 1024;  // unread body bytes skipped to keep a connection alive
    std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};  // for skipping all of them
};

using AppHandler = std::function<asio::awaitable<Response>(Request&)>;

// A "host:port" address split at its last colon, the brackets of an
// "[IPv6]" host removed; nullopt when it has no colon.
struct HostPort {
    std::string host;
    std::string port;
};
std::optional<HostPort> split_host_port(std::string_view address);

// Resolves "host:port" (host name, IPv4 or [IPv6]) and binds the first
// address that binds. Throws std::runtime_error ("could not resolve to any
// address") or the last bind error.
tcp::acceptor bind_listener(asio::io_context& ioc, std::string_view bind_addr);

// Raises the soft limit of open files to the hard limit; returns the new limit.
std::uint64_t raise_file_limit();

class Server {
public:
    Server(tcp::acceptor acceptor, AppHandler handler, ServerOptions options = {});

    // Starts accepting on the acceptor's executor and hands each accepted
    // connection to the next of `contexts` in turn (each run by one thread,
    // so a connection lives on one thread and needs no strand); accept
    // failures never end it, only stop() does. The contexts must outlive
    // the server's connections.
    void start(std::vector<asio::io_context*> contexts);

    // Stops accepting, closes connections that wait for a request and lets
    // every other connection finish the request it serves, then close.
    // Safe from any thread; the connections end on their own threads.
    void stop();
    // Connections open now (they end some time after stop()).
    std::size_t active_connections() const { return shared_->active.load(); }
    // Requests answered since start.
    std::uint64_t requests_served() const { return shared_->requests.load(std::memory_order_relaxed); }

    tcp::endpoint local_endpoint() const { return endpoint_; }

private:
    struct Entry;      // one open connection, as the server keeps track of it
    class Connection;  // one open connection, as its coroutine serves it
    struct Shared {
        Shared(AppHandler h, const ServerOptions& o) : handler(std::move(h)), options(o), body_budget(o.body_memory) {}
        AppHandler handler;
        ServerOptions options;
        BodyBudget body_budget;  // what the bodies of its requests may hold in memory
        std::atomic<std::size_t> active{0};
        std::atomic<std::uint64_t> requests{0};
        std::atomic<bool> stopping{false};
        std::atomic<std::size_t> shedding{0};  // chosen to make room, not ended yet
        std::mutex mutex;                       // guards conns
        std::list<std::shared_ptr<Entry>> conns;  // oldest first
    };
    asio::awaitable<void> run();
    static asio::awaitable<void> connection(std::shared_ptr<Shared> shared, tcp::socket socket, bool crowded);
    // Closes the keep-alive connection that has waited longest for its next
    // request, if there is one; true when it found one.
    static bool shed_idle(Shared& shared);

    tcp::acceptor acceptor_;
    tcp::endpoint endpoint_;
    asio::strand<tcp::acceptor::executor_type> strand_;  // the accept loop's and stop()'s
    std::shared_ptr<Shared> shared_;
    std::vector<asio::io_context*> contexts_;  // where connections live, in turn
};

}  // namespace tarnwick::http
