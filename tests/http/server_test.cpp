// The HTTP/1.1 server's own behaviour on raw connections: header limit,
// keep-alive and pipelining, what happens to a body the handler never read,
// 100-continue, timeouts and the connection cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/files.hpp"
#include "support/server_suite.hpp"

using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// Bytes that would be answered 404 if a server took them for requests.
std::string decoy_body(std::size_t size) {
    const std::string decoy = raw_get("/nowhere");
    std::string body;
    while (body.size() + decoy.size() <= size) body += decoy;
    body.append(size - body.size(), 'x');
    return body;
}

std::string chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 8192) {
        auto piece = body.substr(at, 8192);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

const std::string kLoginHead =
    "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n";

// A whole sign-in request whose form is `size` bytes long.
std::string login(std::size_t size) {
    std::string body = "password=x&email=" + std::string(size - 17, 'a');
    return kLoginHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

tarnwick::http::ServerOptions short_timeouts() {
    tarnwick::http::ServerOptions o;
    o.header_timeout = 1s;
    o.idle_timeout = 1s;
    return o;
}

}  // namespace

class Server : public SignedInSuite<Server> {
public:
    static tarnwick::http::ServerOptions server_options() { return short_timeouts(); }

protected:
    static void SetUpTestSuite() {
        SignedInSuite::SetUpTestSuite();
        cookie = cookie_line(*admin);
        server->exec("INSERT INTO orders (customer_name, job_description, created_by) VALUES ('C', 'J', 1)");
        order_id = server->query("SELECT max(id) FROM orders");
    }
    static void expect_healthy() {
        auto res = server->client().get("/health");
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, "ok");
    }

    static inline std::string cookie;
    static inline std::string order_id;
};

TEST_F(Server, OversizedHeaderIs431AndClosesOnlyThatConnection) {
    RawConnection bystander(server->port());
    ASSERT_TRUE(bystander.send(raw_get("/health")));
    ASSERT_TRUE(bystander.read());

    // Ended header over the limit, and a header that never ends.
    for (const std::string& request : {raw_get("/health", "X-Big: " + std::string(17 * 1024, 'a') + "\r\n"),
                                       "GET /health HTTP/1.1\r\nX-Big: " + std::string(40 * 1024, 'a')}) {
        RawConnection c(server->port());
        c.send(request);
        auto res = c.read();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 431);
        EXPECT_EQ(res->body, "");
        EXPECT_TRUE(c.closed_within(10s));
    }

    // Just under the limit is fine.
    RawConnection c(server->port());
    c.send(raw_get("/health", "X-Big: " + std::string(15 * 1024, 'a') + "\r\n"));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    ASSERT_TRUE(bystander.send(raw_get("/health")));
    res = bystander.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ok");
}

TEST_F(Server, KeepAliveAndPipelinedRequests) {
    RawConnection c(server->port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send(raw_get("/health")));
        auto res = c.read();
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->body, "ok");
    }

    // HEAD must not send the body: it would be read as the start of the next answer.
    c.send("HEAD /health HTTP/1.1\r\nHost: t\r\n\r\n" + raw_get("/health") +
           "POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + raw_get("/nowhere") +
           "POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("abc") +
           raw_get("/health", "Connection: close\r\n"));
    auto head = c.read_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), "2");
    struct Expect {
        int status;
        std::string body;
    };
    for (const auto& e : std::vector<Expect>{{200, "ok"}, {405, ""}, {404, ""}, {405, ""}, {200, "ok"}}) {
        auto res = c.read();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, e.status);
        EXPECT_EQ(res->body, e.body);
    }
    EXPECT_TRUE(c.closed_within(10s));
    EXPECT_EQ(c.stray, "");
}

TEST_F(Server, UnreadBodyIsNeverTakenForTheNextRequest) {
    struct Case {
        std::string what;
        std::string head;  // request line and headers without the blank line and length
        std::string body;
        bool chunk;
        int status;
    };
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=zz\r\n";
    const std::vector<Case> cases = {
        {"guard redirect", "POST /orders HTTP/1.1\r\nHost: t\r\n" + form, decoy_body(100000), false, 303},
        {"no route", "POST /nowhere HTTP/1.1\r\nHost: t\r\n", decoy_body(100000), false, 404},
        {"wrong method", "POST /health HTTP/1.1\r\nHost: t\r\n", decoy_body(100000), false, 405},
        {"bad path id", "POST /orders/abc/update HTTP/1.1\r\nHost: t\r\n" + cookie + form, decoy_body(100000), false,
         400},
        {"upload to missing order", "POST /orders/987654/attachments HTTP/1.1\r\nHost: t\r\n" + cookie + multipart,
         decoy_body(100000), false, 404},
        {"upload without boundary", "POST /orders/" + order_id + "/attachments HTTP/1.1\r\nHost: t\r\n" + cookie +
                                        "Content-Type: text/plain\r\n",
         decoy_body(100000), false, 400},
        {"chunked body, no route", "POST /nowhere HTTP/1.1\r\nHost: t\r\n", decoy_body(100000), true, 404},
        {"body over the drain limit", "POST /nowhere HTTP/1.1\r\nHost: t\r\n", decoy_body(1536 * 1024), false, 404},
        {"chunked over the drain limit", "POST /nowhere HTTP/1.1\r\nHost: t\r\n", decoy_body(1536 * 1024), true,
         404},
        {"form over the body limit", "POST /login HTTP/1.1\r\nHost: t\r\n" + form, decoy_body(2200000), false, 413},
    };
    for (const auto& c : cases) {
        RawConnection conn(server->port());
        std::string request = c.head;
        request += c.chunk ? "Transfer-Encoding: chunked\r\n\r\n" + chunked(c.body)
                           : "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        // The whole request and the next one go out without waiting for the
        // answer, as a pipelining client would send them.
        conn.send_async(request + raw_get("/health"));
        auto first = conn.read();
        ASSERT_TRUE(first) << c.what;
        EXPECT_EQ(first->status, c.status) << c.what;
        auto second = conn.read();
        if (second) {
            EXPECT_EQ(second->status, 200) << c.what;
            EXPECT_EQ(second->body, "ok") << c.what;
        } else {
            EXPECT_TRUE(conn.closed_within(10s)) << c.what;
            EXPECT_EQ(first->header("Connection"), "close") << c.what;
        }
    }
    // A small unread body is skipped and the connection kept.
    RawConnection conn(server->port());
    conn.send("POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" + raw_get("/health"));
    ASSERT_TRUE(conn.read());
    auto res = conn.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ok");
}

TEST_F(Server, ExpectContinue) {
    const std::string body = "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.txt\"\r\n\r\n"
                             "continued\r\n--zz--\r\n";
    const std::string count = "SELECT count(*) FROM attachments WHERE original_name = 'c.txt'";
    auto before = server->query(count);
    RawConnection c(server->port());
    c.send("POST /orders/" + order_id + "/attachments HTTP/1.1\r\nHost: t\r\n" + cookie +
           "Content-Type: multipart/form-data; boundary=zz\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n");
    auto interim = c.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    c.send(body);
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(std::stoi(server->query(count)), std::stoi(before) + 1);
    c.send(raw_get("/health"));
    res = c.read();
    ASSERT_TRUE(res) << "keep-alive after a continued body";
    EXPECT_EQ(res->body, "ok");

    // Refused before the body: the final answer comes without 100 Continue,
    // and the connection is not left waiting for a body that never comes.
    RawConnection refused(server->port());
    refused.send("POST /orders HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Expect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
    res = refused.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->header("Location"), "/login");
    EXPECT_TRUE(refused.closed_within(10s));
}

TEST_F(Server, SlowHeaderAndIdleConnectionsAreClosed) {
    RawConnection silent(server->port());  // never sends a byte
    RawConnection partial(server->port());
    partial.send("GET /health HTTP/1.1\r\nHost: t\r\n");
    RawConnection idle(server->port());
    idle.send(raw_get("/health"));
    ASSERT_TRUE(idle.read());

    // Others are served while those wait.
    expect_healthy();

    // A header trickled one byte at a time does not outlive the header timeout.
    RawConnection trickle(server->port());
    trickle.send("GET /health HTTP/1.1\r\nX-Slow: ");
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        if (!trickle.send("a")) break;
        closed = trickle.closed_within(100ms);
    }
    EXPECT_TRUE(closed || trickle.closed_within(1s));

    for (auto* c : {&silent, &partial, &idle}) {
        EXPECT_TRUE(c->closed_within(10s));
        EXPECT_EQ(c->stray, "") << "closed without an answer";
    }
    expect_healthy();
}

TEST_F(Server, FramingThatCannotBeTrustedEndsTheConnection) {
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    const std::string decoy = raw_get("/nowhere");
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::vector<Case> cases = {
        {"coding other than chunked", "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n" + decoy,
         400},
        {"chunked not last", "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + decoy,
         400},
        {"length and chunked",
         "POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             decoy,
         400},
        {"two lengths",
         "POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\nhello" + decoy, 400},
        {"bad chunk, body read by the handler",
         "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n" + form + "\r\nzz\r\n" + decoy, 400},
        {"bad chunk, body left unread",
         "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + decoy, 404},
        {"a coding under chunked",
         "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + decoy, 501},
        {"a coding under chunked, in two fields",
         "POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             decoy,
         501},
        {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
        {"two Host fields", "GET /health HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400},
        {"HTTP/1.0 with a chunked body, keep-alive asked",
         "POST /nowhere HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         404},
    };
    for (const auto& c : cases) {
        RawConnection conn(server->port());
        conn.send_async(c.request + raw_get("/health"));
        auto first = conn.read();
        ASSERT_TRUE(first) << c.what;
        EXPECT_EQ(first->status, c.status) << c.what;
        EXPECT_EQ(first->header("Connection"), "close") << c.what;
        EXPECT_FALSE(conn.read()) << c.what;
        EXPECT_TRUE(conn.closed_within(10s)) << c.what;
    }
    expect_healthy();
}

TEST_F(Server, RequestTargetsAndVersions) {
    struct Case {
        std::string what;
        std::string request;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"absolute-form target", "GET http://t/health HTTP/1.1\r\nHost: t\r\n\r\n", 200, "ok"},
        {"absolute-form target, upper-case scheme", "GET HTTP://t:80/health?x=1 HTTP/1.1\r\nHost: t\r\n\r\n", 200,
         "ok"},
        {"absolute-form target without a path", "GET http://t HTTP/1.1\r\nHost: t\r\n\r\n", 303, ""},
        {"HTTP/1.0 needs no Host", "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "ok"},
    };
    for (const auto& c : cases) {
        RawConnection conn(server->port());
        conn.send(c.request);
        auto res = conn.read();
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_EQ(res->body, c.body) << c.what;
        // The connection goes on.
        conn.send(raw_get("/health"));
        res = conn.read();
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->body, "ok") << c.what;
    }

    // An HTTP/1.0 client is never told "100 Continue": it would take it for
    // the final answer. It gets the answer once its body is in.
    RawConnection old(server->port());
    old.send("POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n");
    EXPECT_FALSE(old.read(500ms)) << "answered before the body";
    old.send("email=x");
    auto res = old.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422);
}

TEST_F(Server, DownloadsAreSentInPieces) {
    // Larger than a piece and not a multiple of one; bytes of every value.
    std::string content;
    for (std::size_t i = 0; content.size() < 200001; ++i) content.push_back(static_cast<char>(i * 7 % 251));
    const std::string name = "0a1b2c3d-2222-4000-8000-000000000001.bin";
    tarnwick::testing::write_file(server->upload_dir() / name, content);
    auto res = admin->get("/uploads/" + name);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(res.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(res.body == content) << "the bytes differ";
    auto head = admin->head("/uploads/" + name);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, res.headers);
    EXPECT_EQ(head.body, "");

    // Several slow readers of the same file, and a keep-alive connection
    // that goes on after its download.
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<RawConnection>(server->port()));
        readers.back()->send(raw_get("/uploads/" + name, cookie));
    }
    expect_healthy();
    for (auto& r : readers) {
        auto got = r->read();
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->body == content);
        r->send(raw_get("/health"));
        got = r->read();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, "ok");
    }
    std::filesystem::remove(server->upload_dir() / name);
    EXPECT_EQ(admin->get("/uploads/" + name).status, 404);
}

TEST_F(Server, EndlessChunkLinesAreCutOff) {
    // A chunk-size line or trailer that never ends must not be buffered
    // until the read timeout; the server gives up on it at once.
    for (const std::string& start : {std::string("1;ext="), std::string("0\r\nX-Trailer: ")}) {
        RawConnection conn(server->port());
        conn.send_async("POST /nowhere HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + start +
                        std::string(4 * 1024 * 1024, 'a'));
        auto res = conn.read();
        ASSERT_TRUE(res) << start;
        EXPECT_EQ(res->status, 404);
        EXPECT_TRUE(conn.closed_within(10s));
    }
    expect_healthy();
}

TEST(ServerLimits, ConnectionCapAndSilentConnections) {
    auto options = short_timeouts();
    options.idle_timeout = 60s;
    options.header_timeout = 5s;
    options.max_connections = 2;
    TestServer server(options);
    // Two connections in the middle of a request: none can make room.
    const std::string half = "GET /health HTTP/1.1\r\nHost: t\r\n";
    RawConnection a(server.port()), b(server.port());
    for (auto* c : {&a, &b}) ASSERT_TRUE(c->send(half));
    RawConnection waiting(server.port());  // the kernel completes the handshake; the server does not accept
    waiting.send(raw_get("/health"));
    EXPECT_FALSE(waiting.read(500ms)) << "served beyond the cap";
    a.close();
    auto res = waiting.read();
    ASSERT_TRUE(res) << "not accepted after a connection ended";
    EXPECT_EQ(res->body, "ok");
    b.send("\r\n");
    EXPECT_TRUE(b.read());

    // A connection that never sends a byte holds its place only for the
    // header timeout, not for the (here long) idle timeout.
    b.close();
    waiting.close();
    RawConnection silent(server.port());
    EXPECT_TRUE(silent.closed_within(10s));
}

TEST(ServerLimits, NearTheCapIdleConnectionsMakeRoom) {
    auto options = short_timeouts();
    options.idle_timeout = 60s;
    options.header_timeout = 60s;
    options.crowded_header_timeout = 1s;
    options.max_connections = 10;  // its last tenth: the tenth connection
    TestServer server(options);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 9; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(idle.back()->send(raw_get("/health")));
        ASSERT_TRUE(idle.back()->read()) << i;
        std::this_thread::sleep_for(20ms);  // so that their idle times differ
    }
    // Fresh use puts the first one last in line.
    ASSERT_TRUE(idle[0]->send(raw_get("/health")));
    ASSERT_TRUE(idle[0]->read());

    RawConnection fresh(server.port());
    fresh.send(raw_get("/health"));
    auto res = fresh.read(3s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ok");
    EXPECT_TRUE(idle[1]->closed_within(3s)) << "the longest-idle connection was kept";
    EXPECT_EQ(idle[1]->stray, "");
    ASSERT_TRUE(idle[0]->send(raw_get("/health")));
    EXPECT_TRUE(idle[0]->read()) << "a recently used connection was closed first";

    // Crowded, a new connection gets the short header timeout.
    RawConnection silent(server.port());
    EXPECT_TRUE(silent.closed_within(5s));
}

TEST(ServerLimits, BodiesThatTrickleAreCutOff) {
    auto options = short_timeouts();
    options.body_grace = 1s;
    options.min_body_rate = 1000;
    options.drain_timeout = 1s;
    options.max_connections = 20;
    TestServer server(options);
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        std::string what;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"form read by the handler", "POST /login HTTP/1.1\r\nHost: t\r\n" + form + "Content-Length: 100000\r\n\r\n"},
        {"body left unread", "POST /health HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n"},
        {"chunked body left unread", "POST /health HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.head)) << c.what;
        // Ten bytes every 100 ms: 100 bytes/s, under the pace asked for.
        const auto start = std::chrono::steady_clock::now();
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - start < 15s) {
            bool chunked = c.head.find("chunked") != std::string::npos;
            if (!conn.send(chunked ? "a\r\n0123456789\r\n" : "email=xxxx", 1s)) break;
            closed = conn.closed_within(100ms);
        }
        // Cut off after about a second, then a lingering close of two.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << c.what;
    }

    // The cap full of trickling bodies: they end and /health gets through.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.port()));
        slow.back()->send(cases[i % 2].head + "e");
    }
    const auto start = std::chrono::steady_clock::now();
    auto res = server.client().get("/health");
    EXPECT_EQ(res.body, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(ServerLimits, BufferedBodiesShareOneMemoryBudget) {
    auto options = short_timeouts();
    options.body_memory = 64 * 1024;
    TestServer server(options);
    // Most of the budget held by a form that is still arriving.
    const std::string big = login(60000);
    RawConnection holder(server.port());
    ASSERT_TRUE(holder.send(big.substr(0, big.size() - 100)));

    // Its bytes count once the server has read them, however long that
    // takes here; until then another form still fits.
    std::optional<HttpResponse> res;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        RawConnection refused(server.port());
        refused.send_async(login(30000));
        res = refused.read();
        ASSERT_TRUE(res);
    } while (res->status != 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->header("Retry-After"), "1");

    // A declared length reserves nothing: only bytes that came count.
    RawConnection declared(server.port());
    ASSERT_TRUE(declared.send(kLoginHead + "Content-Length: 2000000\r\n\r\n"));

    ASSERT_TRUE(holder.send(big.substr(big.size() - 100)));
    res = holder.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    RawConnection after(server.port());
    after.send_async(login(30000));
    res = after.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "the budget was not given back";
}

TEST(ServerLimits, EachServerHasABodyBudgetOfItsOwn) {
    // The second server's start leaves the first one's budget as it was, and
    // what one server's bodies hold takes nothing from the other's.
    auto small = short_timeouts();
    small.body_memory = 64 * 1024;
    TestServer tight(small);
    TestServer roomy(short_timeouts());
    const std::string big = login(60000);
    RawConnection holder(tight.port());
    ASSERT_TRUE(holder.send(big.substr(0, big.size() - 100)));
    std::this_thread::sleep_for(300ms);

    RawConnection elsewhere(roomy.port());
    elsewhere.send_async(login(60000));
    auto res = elsewhere.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "a spent budget of one server refused a request to another";

    RawConnection refused(tight.port());
    refused.send_async(login(30000));
    res = refused.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503) << "starting another server changed this one's budget";
    EXPECT_EQ(res->header("Retry-After"), "1");
}
