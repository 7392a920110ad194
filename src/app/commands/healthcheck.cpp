// tarnwick healthcheck: asks the running server for GET /health/ready, for
// container health checks on images without curl.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <chrono>

#include "app/commands/common.hpp"
#include "util/error_text.hpp"
#include "util/text.hpp"
#include "http/server.hpp"

namespace tarnwick::app::commands {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kTimeout{3};

using Target = http::HostPort;

// Where to ask: the host and port of BIND_ADDR, with an address that
// listens on every interface ("0.0.0.0", "[::]", none) asked on loopback.
Target target_of(std::string_view bind_addr) {
    auto target = http::split_host_port(bind_addr);
    if (!target) throw std::runtime_error(fmt::format("BIND_ADDR {} has no port", bind_addr));
    if (target->host.empty() || target->host == "0.0.0.0") target->host = "127.0.0.1";
    if (target->host == "::") target->host = "::1";
    return std::move(*target);
}

// The status and body of GET /health/ready; throws when there is no answer in time.
asio::awaitable<std::pair<unsigned, std::string>> ask(Target target) {
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    stream.expires_after(kTimeout);
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/health/ready", 11};
    req.set(beast::http::field::host, target.host);
    req.set(beast::http::field::connection, "close");
    co_await beast::http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(4096);
    co_await beast::http::async_read(stream, buffer, parser, asio::use_awaitable);
    co_return std::pair<unsigned, std::string>{parser.get().result_int(), parser.get().body()};
}

int run(Args args) {
    parse_args(args, {}, 0);
    Config config = read_config();
    Target target = target_of(config.bind_addr);
    const std::string where = fmt::format("http://{}/health/ready", config.bind_addr);
    asio::io_context ioc;
    auto answer = asio::co_spawn(ioc, ask(target), asio::use_future);
    // The stream's timeout covers connecting, writing and reading; this
    // bounds a name lookup as well.
    ioc.run_for(kTimeout + std::chrono::seconds(1));
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw std::runtime_error(fmt::format("no answer from {} within {} s", where, kTimeout.count()));
    }
    std::pair<unsigned, std::string> got;
    try {
        got = answer.get();
    } catch (const boost::system::system_error& e) {
        if (e.code() == beast::error::timeout) {
            throw std::runtime_error(fmt::format("no answer from {} within {} s", where, kTimeout.count()));
        }
        throw std::runtime_error(fmt::format("no answer from {}: {}", where, util::reason_text(e.code())));
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("no answer from {}: {}", where, util::error_text(e)));
    }
    if (got.first != 200 || got.second != "ready") {
        // The server's reason is one line; a stranger's answer is cut short.
        throw std::runtime_error(fmt::format("{} answered {}: {}", where, got.first,
                                             util::quote_for_log(got.second, 200)));
    }
    fmt::print("ready\n");
    return 0;
}

}  // namespace

const Command healthcheck{
    "healthcheck",
    "healthcheck",
    "ask the running server whether it can work (GET /health/ready)",
    "Sends GET /health/ready to the server at BIND_ADDR (an address that listens\n"
    "on every interface, such as 0.0.0.0 or [::], is asked on loopback) and exits\n"
    "with 0 when it answers \"ready\" within 3 seconds: its database takes a\n"
    "write and its upload folder a file. Otherwise it prints the server's reason\n"
    "and exits with 1.\n",
    run,
};

}  // namespace tarnwick::app::commands
