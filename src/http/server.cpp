#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>
#include <optional>
#include <stdexcept>

#include "util/logging.hpp"

namespace tarnwick::http {

namespace beast = boost::beast;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

tcp::acceptor bind_listener(asio::io_context& ioc, std::string_view bind_addr) {
    auto colon = bind_addr.rfind(':');
    if (colon == std::string_view::npos) throw std::runtime_error("invalid socket address");
    std::string host(bind_addr.substr(0, colon));
    std::string port(bind_addr.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535) {
        throw std::runtime_error("invalid port value");
    }
    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) throw std::runtime_error("could not resolve to any address");
    boost::system::error_code last;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(ioc);
        boost::system::error_code e;
        acceptor.open(entry.endpoint().protocol(), e);
        if (!e) acceptor.set_option(asio::socket_base::reuse_address(true), e);
        if (!e) acceptor.bind(entry.endpoint(), e);
        if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
        if (!e) return acceptor;
        last = e;
    }
    throw boost::system::system_error(last);
}

std::uint64_t raise_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit want = lim;
        want.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
    }
    return lim.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : lim.rlim_cur;
}

namespace {

using Parser = beast::http::request_parser<beast::http::buffer_body>;

// Room in the read buffer beyond a full header: one read's worth for bodies.
constexpr std::size_t kBufferSlack = 64 * 1024;

bool is_100_continue(const beast::http::fields& fields) {
    auto it = fields.find(beast::http::field::expect);
    if (it == fields.end()) return false;
    std::string_view v = it->value();
    return v.size() == 12 && (v[0] == '1') && beast::iequals(v, "100-continue");
}

// Reads the body of the current request straight from the socket.
class SocketBody final : public BodyReader {
public:
    SocketBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
               std::chrono::milliseconds timeout)
        : stream_(stream), buffer_(buffer), parser_(parser), timeout_(timeout) {}

    asio::awaitable<std::size_t> read_some(char* out, std::size_t size) override {
        if (parser_.is_done() || size == 0) co_return 0;
        if (!continue_sent_ && is_100_continue(parser_.get())) {
            continue_sent_ = true;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(timeout_);
            co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), use_awaitable);
        }
        continue_sent_ = true;
        for (;;) {
            auto& body = parser_.get().body();
            body.data = out;
            body.size = size;
            stream_.expires_after(timeout_);
            auto [ec, n] = co_await beast::http::async_read_some(stream_, buffer_, parser_, tuple_awaitable);
            if (ec == beast::http::error::need_buffer) ec = {};
            if (ec) {
                failed_ = true;
                throw boost::system::system_error(ec);
            }
            std::size_t got = size - parser_.get().body().size;
            if (got > 0 || parser_.is_done()) co_return got;
        }
    }

    bool done() const override { return parser_.is_done(); }
    std::optional<std::uint64_t> content_length() const override {
        auto len = parser_.content_length();
        if (len) return *len;
        return std::nullopt;
    }
    bool failed() const { return failed_; }
    bool client_gone() const override {
        // A peek that finds the end of the stream (or a reset) means the
        // client closed; bytes or "nothing yet" mean it is still there.
        char probe;
        ssize_t n = ::recv(stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    // The client is still waiting for our word before it sends the body.
    bool body_withheld() const { return !continue_sent_ && is_100_continue(parser_.get()); }

private:
    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    std::chrono::milliseconds timeout_;
    bool continue_sent_ = false;
    bool failed_ = false;
};

// Skips what the handler left of the body, so the connection can serve the
// next request; gives up (close) beyond `limit` bytes.
asio::awaitable<bool> drain(SocketBody& body, std::uint64_t limit) {
    if (body.done()) co_return true;
    if (body.failed() || body.body_withheld()) co_return false;
    if (auto len = body.content_length(); len && *len > limit) co_return false;
    char scratch[16384];
    std::uint64_t total = 0;
    try {
        for (;;) {
            std::size_t n = co_await body.read_some(scratch, sizeof scratch);
            if (n == 0) co_return true;
            total += n;
            if (total > limit) co_return false;
        }
    } catch (const boost::system::system_error&) {
        co_return false;
    }
}

asio::awaitable<void> write_response(beast::tcp_stream& stream, Response& res, bool head_only) {
    if (head_only) {
        beast::http::response_serializer<beast::http::string_body> sr{res};
        co_await beast::http::async_write_header(stream, sr, use_awaitable);
    } else {
        co_await beast::http::async_write(stream, res, use_awaitable);
    }
}

// Closes without cutting off the answer: stop sending, then swallow what the
// client still sends for a moment, so the kernel does not reset the
// connection while our last response is in flight.
asio::awaitable<void> lingering_close(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    char scratch[16384];
    std::size_t total = 0;
    stream.expires_after(std::chrono::seconds(2));
    while (total < 4 * 1024 * 1024) {
        auto [e, n] = co_await stream.async_read_some(asio::buffer(scratch), tuple_awaitable);
        if (e) break;
        total += n;
    }
    stream.socket().close(ec);
}

}  // namespace

Server::Server(tcp::acceptor acceptor, AppHandler handler, ServerOptions options)
    : acceptor_(std::move(acceptor)), state_(std::make_shared<Shared>()) {
    state_->handler = std::move(handler);
    state_->options = options;
}

asio::awaitable<void> Server::run() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    for (;;) {
        // At the cap, stop accepting until a connection ends.
        while (state_->active.load() >= state_->options.max_connections) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(tuple_awaitable);
        }
        auto strand = asio::make_strand(acceptor_.get_executor());
        auto [ec, socket] = co_await acceptor_.async_accept(strand, tuple_awaitable);
        if (ec) {
            if (ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
                ec == asio::error::connection_reset) {
                continue;
            }
            if (ec == asio::error::operation_aborted && !acceptor_.is_open()) co_return;
            util::log_error("http_server", "accept error: {}", ec.message());
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        state_->active.fetch_add(1);
        asio::co_spawn(strand, connection(state_, std::move(socket)), asio::detached);
    }
}

namespace {

// Answers a request that cannot be served (bad framing, a header over the
// limit) and leaves the connection to a lingering close.
asio::awaitable<void> refuse(beast::tcp_stream& stream, Status status, std::chrono::milliseconds timeout) {
    Response res = empty(status);
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(timeout);
    co_await write_response(stream, res, false);
}

// A read error of the request header: whether (and how) to answer it before
// closing. A timeout or a client that went away gets no answer.
std::optional<Status> answer_for(const boost::system::error_code& ec) {
    if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
        return Status::request_header_fields_too_large;
    }
    if (ec == beast::error::timeout || ec == beast::http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
        return std::nullopt;
    }
    return Status::bad_request;
}

// Between requests the idle timeout runs until the next request's first byte.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         std::chrono::milliseconds idle) {
    if (buffer.size() > 0) co_return true;
    stream.expires_after(idle);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
    if (ec) co_return false;
    buffer.commit(n);
    co_return true;
}

asio::awaitable<boost::system::error_code> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       Parser& parser, const ServerOptions& opt) {
    parser.header_limit(static_cast<std::uint32_t>(opt.header_limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(opt.header_timeout);
    auto [ec, n] = co_await beast::http::async_read_header(stream, buffer, parser, tuple_awaitable);
    if (!ec && parser.get().count(beast::http::field::transfer_encoding) > 0 && !parser.chunked()) {
        // A coding other than a final "chunked" leaves the body's end
        // unknown; reading on would take body bytes for a request.
        ec = beast::http::error::bad_transfer_encoding;
    }
    co_return ec;
}

asio::awaitable<Response> call_handler(const AppHandler& handler, Request& req) {
    try {
        co_return co_await handler(req);
    } catch (const Abandon&) {
        throw;
    } catch (const std::exception&) {
        co_return empty(Status::internal_server_error);
    }
}

}  // namespace

asio::awaitable<void> Server::connection(std::shared_ptr<Shared> shared, tcp::socket socket) {
    struct Count {
        std::atomic<std::size_t>& n;
        ~Count() { n.fetch_sub(1); }
    } count{shared->active};
    const ServerOptions& opt = shared->options;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string client = socket.remote_endpoint(ignored).address().to_string();
    beast::tcp_stream stream(std::move(socket));
    // Bounded, because the parser keeps a chunk-size line or the trailer
    // fields in the buffer until they end; a client that never ends them
    // would otherwise grow it without limit.
    beast::flat_buffer buffer(opt.header_limit + kBufferSlack);
    bool linger = false;
    try {
        // A new connection gets the header timeout from the start.
        for (bool first = true;; first = false) {
            if (!first) {
                bool more = co_await await_next_request(stream, buffer, opt.idle_timeout);
                if (!more) break;
            }
            Parser parser;
            auto ec = co_await read_header(stream, buffer, parser, opt);
            if (ec) {
                if (auto status = answer_for(ec)) {
                    co_await refuse(stream, *status, opt.io_timeout);
                    linger = true;
                }
                break;
            }
            auto& msg = parser.get();
            SocketBody body(stream, buffer, parser, opt.io_timeout);
            Request req(msg.method(), msg.target(), msg, body);
            req.set_client_address(client);
            Response res;
            try {
                res = co_await call_handler(shared->handler, req);
            } catch (const Abandon&) {
                break;
            }
            bool keep = msg.keep_alive() && !body.failed();
            if (keep) keep = co_await drain(body, opt.drain_limit);
            res.version(11);
            res.keep_alive(keep);
            res.prepare_payload();
            stream.expires_after(opt.io_timeout);
            co_await write_response(stream, res, msg.method() == beast::http::verb::head);
            if (!keep) {
                linger = !body.done();
                if (!linger) stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                break;
            }
        }
        if (linger) co_await lingering_close(stream);
    } catch (const std::exception&) {
        // A broken or timed-out connection: nothing to answer.
    }
    stream.socket().close(ignored);
}

}  // namespace tarnwick::http
