#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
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
#include <boost/asio/post.hpp>
#include <limits>
#include <optional>
#include <stdexcept>

#include "util/logging.hpp"
#include "util/text.hpp"

namespace tarnwick::http {

namespace beast = boost::beast;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::optional<HostPort> split_host_port(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

tcp::acceptor bind_listener(asio::io_context& ioc, std::string_view bind_addr) {
    auto address = split_host_port(bind_addr);
    if (!address) throw std::runtime_error("invalid socket address");
    // Five digits at most, as ports are written.
    auto port = address->port.size() <= 5 ? util::parse_digits(address->port) : std::nullopt;
    if (!port || *port > 65535) throw std::runtime_error("invalid port value");
    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    auto results = resolver.resolve(address->host, address->port, tcp::resolver::numeric_service, ec);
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

// Only an HTTP/1.1 client waits for "100 Continue"; an HTTP/1.0 one would
// take it for the final answer.
bool is_100_continue(const beast::http::request_header<>& header) {
    if (header.version() < 11) return false;
    auto it = header.find(beast::http::field::expect);
    if (it == header.end()) return false;
    std::string_view v = it->value();
    return v.size() == 12 && (v[0] == '1') && beast::iequals(v, "100-continue");
}

// Reads the body of the current request straight from the socket. What is
// already buffered is parsed at once, however small its chunks; the socket
// (and its timer) is touched only when more bytes are needed.
//
// A body must keep pace: after a grace period it must have arrived at an
// average of at least `min_rate` bytes per second, so that a client
// trickling a byte now and then cannot hold a connection (and what the
// handler buffered) for ever.
class SocketBody final : public BodyReader {
public:
    SocketBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser, const ServerOptions& opt)
        : stream_(stream),
          buffer_(buffer),
          parser_(parser),
          opt_(opt),
          start_(std::chrono::steady_clock::now()) {
        parser_.eager(true);
    }

    asio::awaitable<std::size_t> read_some(char* out, std::size_t size) override {
        if (parser_.is_done() || size == 0) co_return 0;
        if (!continue_sent_ && is_100_continue(parser_.get())) {
            continue_sent_ = true;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(opt_.io_timeout);
            co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), use_awaitable);
            start_ = std::chrono::steady_clock::now();  // the client starts only now
        }
        continue_sent_ = true;
        auto& body = parser_.get().body();
        body.data = out;
        body.size = size;
        for (;;) {
            if (buffer_.size() > 0) {
                boost::system::error_code ec;
                std::size_t used = parser_.put(buffer_.data(), ec);
                buffer_.consume(used);
                if (ec == beast::http::error::need_buffer || ec == beast::http::error::need_more) ec = {};
                if (ec) fail(ec);
                std::size_t got = size - body.size;
                if (got > 0 || parser_.is_done()) {
                    received_ += got;
                    co_return got;
                }
                if (used > 0 && buffer_.size() > 0) continue;
            }
            // The buffer holds at most an unfinished chunk line or trailer
            // now; one that fills it will never end within the limit.
            std::size_t room = buffer_.max_size() - buffer_.size();
            if (room == 0) fail(beast::http::error::buffer_overflow);
            stream_.expires_at(read_deadline());
            auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(std::min(room, kReadSize)), tuple_awaitable);
            if (ec == asio::error::eof) ec = beast::http::error::partial_message;
            if (ec) fail(ec);
            buffer_.commit(n);
        }
    }

    // From now on the rest of the body must arrive by `deadline`.
    void finish_by(std::chrono::steady_clock::time_point deadline) { finish_by_ = deadline; }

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
    static constexpr std::size_t kReadSize = 64 * 1024;

    [[noreturn]] void fail(boost::system::error_code ec) {
        failed_ = true;
        throw boost::system::system_error(ec);
    }

    // The next read's deadline: the read timeout, the body's pace, and a
    // deadline set for the whole rest, whichever comes first.
    std::chrono::steady_clock::time_point read_deadline() const {
        auto deadline = std::chrono::steady_clock::now() + opt_.io_timeout;
        if (opt_.min_body_rate > 0) {
            auto paced = start_ + opt_.body_grace +
                         std::chrono::milliseconds(received_ * 1000 / opt_.min_body_rate);
            deadline = std::min(deadline, paced);
        }
        if (finish_by_) deadline = std::min(deadline, *finish_by_);
        return deadline;
    }

    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    const ServerOptions& opt_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::steady_clock::time_point> finish_by_;
    std::uint64_t received_ = 0;
    bool continue_sent_ = false;
    bool failed_ = false;
};

// Skips what the handler left of the body, so the connection can serve the
// next request; gives up (close) beyond `limit` bytes or `timeout`.
asio::awaitable<bool> drain(SocketBody& body, std::uint64_t limit, std::chrono::milliseconds timeout) {
    if (body.done()) co_return true;
    if (body.failed() || body.body_withheld()) co_return false;
    if (auto len = body.content_length(); len && *len > limit) co_return false;
    body.finish_by(std::chrono::steady_clock::now() + timeout);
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

// The header, then the streamed body piece by piece: memory for one piece
// however large the body. False when the body ended before its announced
// length (the connection must then close, as its framing is broken).
asio::awaitable<bool> write_streamed(beast::tcp_stream& stream, Response& res, bool head_only,
                                     std::chrono::milliseconds timeout) {
    constexpr std::size_t kPiece = 64 * 1024;
    StreamedBody& body = *res.streamed_body();
    res.content_length(body.size());
    beast::http::response_serializer<beast::http::string_body> sr{res};
    stream.expires_after(timeout);
    co_await beast::http::async_write_header(stream, sr, use_awaitable);
    if (head_only) co_return true;
    std::unique_ptr<char[]> piece(new char[kPiece]);
    std::uint64_t left = body.size();
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        std::size_t n = co_await body.read_some(piece.get(), want);
        if (n == 0) co_return false;
        stream.expires_after(timeout);
        co_await asio::async_write(stream, asio::buffer(piece.get(), n), use_awaitable);
        left -= n;
    }
    co_return true;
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

// What the server keeps of each open connection, so that stop() and the
// connection cap can reach connections that wait for a request.
struct Server::Entry {
    explicit Entry(asio::any_io_executor ex) : executor(std::move(ex)) {}
    asio::any_io_executor executor;       // the connection's thread
    beast::tcp_stream* stream = nullptr;  // touched only on that thread
    std::atomic<bool> waiting{false};     // for the first byte of a request
    std::atomic<bool> served{false};      // answered a request: waits as keep-alive
    std::atomic<bool> shed{false};        // chosen to make room
    std::atomic<std::chrono::steady_clock::rep> waiting_since{0};
    std::list<std::shared_ptr<Entry>>::iterator pos;

    // Ends the connection's wait for its next request; it then closes.
    static void wake(const std::shared_ptr<Entry>& entry) {
        asio::post(entry->executor, [entry] {
            boost::system::error_code ignored;
            if (entry->stream != nullptr && entry->waiting) entry->stream->socket().cancel(ignored);
        });
    }
};

Server::Server(tcp::acceptor acceptor, AppHandler handler, ServerOptions options)
    : acceptor_(std::move(acceptor)),
      endpoint_(acceptor_.local_endpoint()),
      strand_(asio::make_strand(acceptor_.get_executor())),
      shared_(std::make_shared<Shared>(std::move(handler), options)) {}

bool Server::shed_idle(Shared& shared) {
    std::lock_guard lock(shared.mutex);
    const Entry* oldest = nullptr;
    for (const auto& entry : shared.conns) {
        if (!entry->waiting || !entry->served || entry->shed) continue;
        if (oldest == nullptr || entry->waiting_since < oldest->waiting_since) oldest = entry.get();
    }
    if (oldest == nullptr) return false;
    auto& chosen = *oldest->pos;
    chosen->shed = true;
    shared.shedding.fetch_add(1);
    Entry::wake(chosen);
    return true;
}

void Server::start(std::vector<asio::io_context*> contexts) {
    if (contexts.empty()) throw std::invalid_argument("a server needs at least one io_context");
    contexts_ = std::move(contexts);
    asio::co_spawn(strand_, run(), asio::detached);
}

void Server::stop() {
    shared_->stopping = true;
    asio::post(strand_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    std::lock_guard lock(shared_->mutex);
    for (const auto& entry : shared_->conns) {
        if (entry->waiting) Entry::wake(entry);
    }
}

asio::awaitable<void> Server::run() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer pause(executor);
    const std::size_t cap = shared_->options.max_connections;
    const std::size_t roomy = cap - std::max<std::size_t>(1, cap / 10);  // above it: crowded
    std::size_t next_context = 0;
    for (;;) {
        // At the cap, make room if an idle connection can give it, else
        // stop accepting until a connection ends.
        while (shared_->active.load() >= cap) {
            if (shared_->stopping) co_return;
            // One at a time: a connection already chosen makes the room.
            if (shared_->shedding.load() == 0) shed_idle(*shared_);
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(tuple_awaitable);
        }
        if (shared_->stopping || !acceptor_.is_open()) co_return;
        auto& home = *contexts_[next_context++ % contexts_.size()];
        auto [ec, socket] = co_await acceptor_.async_accept(home, tuple_awaitable);
        if (ec) {
            if (!acceptor_.is_open() || shared_->stopping) co_return;
            if (ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
                ec == asio::error::connection_reset) {
                continue;
            }
            util::log_error("http_server", "accept error: {}", ec.message());
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        const bool crowded = shared_->active.fetch_add(1) + 1 > roomy;
        if (crowded) shed_idle(*shared_);
        asio::co_spawn(home, connection(shared_, std::move(socket), crowded), asio::detached);
    }
}

namespace {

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

bool is_chunked_coding(std::string_view coding) {
    return coding.size() == 7 && beast::iequals(coding, "chunked");
}

// A complete header that cannot be served: the answer, after which the
// connection closes (its body, if any, cannot be told from what follows).
std::optional<Status> refusal_for(const Parser& parser) {
    const auto& msg = parser.get();
    // HTTP/1.1 names its one host; two could be read differently by a proxy.
    if (msg.version() >= 11 && msg.count(beast::http::field::host) != 1) return Status::bad_request;
    if (msg.count(beast::http::field::transfer_encoding) == 0) return std::nullopt;
    // A coding other than a final "chunked" leaves the body's end unknown;
    // reading on would take body bytes for a request.
    if (!parser.chunked()) return Status::bad_request;
    // A coding under "chunked" (e.g. gzip) is one this server does not decode.
    std::size_t codings = 0;
    bool other = false;
    auto fields = msg.equal_range(beast::http::field::transfer_encoding);
    for (auto field = fields.first; field != fields.second; ++field) {
        std::string_view list = field->value();
        while (!list.empty()) {
            auto comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            item = util::trim(item);
            if (item.empty()) continue;
            ++codings;
            if (!is_chunked_coding(item)) other = true;
        }
    }
    if (other || codings != 1) return Status::not_implemented;
    return std::nullopt;
}

// The resource an absolute-form target ("http://host/path?query", as sent
// to proxies) names; other targets as they are.
std::string_view origin_form(std::string_view target) {
    if (target.empty() || target.front() == '/') return target;
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return target;
    auto scheme = target.substr(0, scheme_end);
    if (!beast::iequals(scheme, "http") && !beast::iequals(scheme, "https")) return target;
    auto rest = target.substr(scheme_end + 3);
    auto slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos) return "/";
    if (rest[slash] != '/') return target;
    return rest.substr(slash);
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

// One open connection as its coroutine serves it: the socket, the read
// buffer, the timeouts and limits of reading and answering its requests,
// and its entry in the server's list (added on construction, removed on
// destruction).
class Server::Connection {
public:
    Connection(Shared& shared, tcp::socket socket, bool crowded);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits for the first byte of the next request: a new connection under
    // the header timeout from its start, a kept-alive one under the idle
    // timeout. False when the connection should close instead: it failed,
    // timed out, was chosen to make room, or the server stops.
    asio::awaitable<bool> await_request();
    // Reads the request's header, under the header timeout and size limit;
    // false when it cannot be served: it was refused with an answer (a bad
    // or oversized header, framing that cannot be trusted) or gets none (a
    // timeout, a client that went away).
    asio::awaitable<bool> read_request(Parser& parser);
    // The request as the handler sees it.
    Request request(Parser& parser, SocketBody& body) const;
    // Whether the connection may serve another request after this one (its
    // unread body still to be skipped).
    bool may_keep(const Parser& parser, const SocketBody& body) const;
    // Sends the answer, whole or as its header and streamed body; whether
    // the connection stays open after it: `keep`, unless a streamed body
    // ended early.
    asio::awaitable<bool> send(Response& res, bool head_only, bool keep);
    // After the last answer: an unread body is left to a lingering close,
    // else sending ends at once.
    void end_after(const SocketBody& body);
    // Whether the client may still be sending what the server will not read.
    bool lingers() const { return linger_; }

    beast::tcp_stream& stream() { return stream_; }
    beast::flat_buffer& buffer() { return buffer_; }

private:
    asio::awaitable<void> refuse(Status status);

    Shared& shared_;
    std::shared_ptr<Entry> entry_;
    const std::chrono::steady_clock::time_point accepted_;
    const bool crowded_;
    std::string client_;
    beast::tcp_stream stream_;
    // Bounded, because the parser keeps a chunk-size line or the trailer
    // fields in the buffer until they end; a client that never ends them
    // would otherwise grow it without limit.
    beast::flat_buffer buffer_;
    bool first_ = true;  // no request read yet
    std::chrono::steady_clock::time_point header_deadline_;
    bool linger_ = false;
};

Server::Connection::Connection(Shared& shared, tcp::socket socket, bool crowded)
    : shared_(shared),
      entry_(std::make_shared<Entry>(socket.get_executor())),
      accepted_(std::chrono::steady_clock::now()),
      crowded_(crowded),
      stream_(std::move(socket)),
      buffer_(shared.options.header_limit + kBufferSlack) {
    boost::system::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    client_ = stream_.socket().remote_endpoint(ignored).address().to_string();
    entry_->stream = &stream_;
    std::lock_guard lock(shared_.mutex);
    entry_->pos = shared_.conns.insert(shared_.conns.end(), entry_);
}

Server::Connection::~Connection() {
    entry_->stream = nullptr;
    boost::system::error_code ignored;
    stream_.socket().close(ignored);
    {
        std::lock_guard lock(shared_.mutex);
        shared_.conns.erase(entry_->pos);
    }
    if (entry_->shed.exchange(false)) shared_.shedding.fetch_sub(1);
    shared_.active.fetch_sub(1);
}

asio::awaitable<bool> Server::Connection::await_request() {
    const ServerOptions& opt = shared_.options;
    const bool first = std::exchange(first_, false);
    if (first) {
        header_deadline_ = accepted_ + (crowded_ ? std::min(opt.header_timeout, opt.crowded_header_timeout)
                                                 : opt.header_timeout);
        stream_.expires_at(header_deadline_);
    } else {
        stream_.expires_after(opt.idle_timeout);
    }
    if (buffer_.size() == 0) {
        // Marked before the check, so that stop() either sees the mark or
        // this connection sees the stop.
        entry_->waiting_since = std::chrono::steady_clock::now().time_since_epoch().count();
        entry_->waiting = true;
        if (shared_.stopping) {
            entry_->waiting = false;
            co_return false;
        }
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), tuple_awaitable);
        entry_->waiting = false;
        if (ec) co_return false;
        // Chosen to make room, but a request came first: it stays.
        if (entry_->shed.exchange(false)) shared_.shedding.fetch_sub(1);
        buffer_.commit(n);
    }
    if (!first) header_deadline_ = std::chrono::steady_clock::now() + opt.header_timeout;
    co_return true;
}

asio::awaitable<bool> Server::Connection::read_request(Parser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(shared_.options.header_limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_at(header_deadline_);
    auto [ec, n] = co_await beast::http::async_read_header(stream_, buffer_, parser, tuple_awaitable);
    const auto refusal = ec ? answer_for(ec) : refusal_for(parser);
    if (!ec && !refusal) co_return true;
    if (refusal) co_await refuse(*refusal);
    co_return false;
}

// Answers a request that cannot be served; the connection then closes,
// lingering.
asio::awaitable<void> Server::Connection::refuse(Status status) {
    Response res = empty(status);
    res.keep_alive(false);
    res.prepare_payload();
    stream_.expires_after(shared_.options.io_timeout);
    co_await beast::http::async_write(stream_, res, use_awaitable);
    linger_ = true;
}

Request Server::Connection::request(Parser& parser, SocketBody& body) const {
    auto& msg = parser.get();
    Request req(msg.method(), origin_form(msg.target()), msg, body, shared_.body_budget);
    req.set_client_address(client_);
    return req;
}

bool Server::Connection::may_keep(const Parser& parser, const SocketBody& body) const {
    const auto& msg = parser.get();
    // A stopping server finishes this request, then closes.
    if (!msg.keep_alive() || body.failed() || shared_.stopping) return false;
    // An HTTP/1.0 hop may not have understood the body's framing.
    return msg.version() >= 11 || msg.count(beast::http::field::transfer_encoding) == 0;
}

asio::awaitable<bool> Server::Connection::send(Response& res, bool head_only, bool keep) {
    const auto timeout = shared_.options.io_timeout;
    res.version(11);
    res.keep_alive(keep);
    if (res.streamed_body()) {
        const bool whole = co_await write_streamed(stream_, res, head_only, timeout);
        if (!whole) keep = false;
    } else {
        res.prepare_payload();
        stream_.expires_after(timeout);
        if (head_only) {
            beast::http::response_serializer<beast::http::string_body> sr{res};
            co_await beast::http::async_write_header(stream_, sr, use_awaitable);
        } else {
            co_await beast::http::async_write(stream_, res, use_awaitable);
        }
    }
    entry_->served = true;
    shared_.requests.fetch_add(1, std::memory_order_relaxed);
    co_return keep;
}

void Server::Connection::end_after(const SocketBody& body) {
    linger_ = !body.done();
    boost::system::error_code ignored;
    if (!linger_) stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Server::connection(std::shared_ptr<Shared> shared, tcp::socket socket, bool crowded) {
    Connection conn(*shared, std::move(socket), crowded);
    const ServerOptions& opt = shared->options;
    try {
        for (;;) {
            const bool requested = co_await conn.await_request();
            if (!requested) break;
            Parser parser;
            const bool readable = co_await conn.read_request(parser);
            if (!readable) break;
            SocketBody body(conn.stream(), conn.buffer(), parser, opt);
            Request req = conn.request(parser, body);
            Response res;
            try {
                res = co_await call_handler(shared->handler, req);
            } catch (const Abandon&) {
                break;  // no answer at all
            }
            bool keep = conn.may_keep(parser, body);
            if (keep) keep = co_await drain(body, opt.drain_limit, opt.drain_timeout);
            keep = co_await conn.send(res, req.method() == beast::http::verb::head, keep);
            if (!keep) {
                conn.end_after(body);
                break;
            }
        }
        if (conn.lingers()) co_await lingering_close(conn.stream());
    } catch (const std::exception&) {
        // A broken or timed-out connection: nothing to answer.
    }
}

}  // namespace tarnwick::http
