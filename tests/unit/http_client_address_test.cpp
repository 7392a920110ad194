#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include "support/fake_body.hpp"

namespace tarnwick::http {
namespace {

namespace ip = boost::asio::ip;
using tarnwick::testing::FakeBody;

TEST(TrustedProxies, ParsesAddressesAndRangesOfBothFamilies) {
    struct Case {
        std::string_view list;
        std::string_view address;
        bool trusted;
    };
    const Case cases[] = {
        {default_trusted_proxies, "127.0.0.1", true},
        {default_trusted_proxies, "::1", true},
        {default_trusted_proxies, "127.0.0.2", false},
        {default_trusted_proxies, "::ffff:127.0.0.1", true},  // IPv4 seen on a dual-stack socket
        {default_trusted_proxies, "10.0.0.1", false},
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"172.17.0.1", "172.17.0.1", true},
        {"172.17.0.1", "172.17.0.2", false},
        {"192.168.1.77/24", "192.168.1.3", true},  // bits past the prefix do not count
        {"192.168.1.0/23", "192.168.0.9", true},
        {"192.168.1.0/23", "192.168.2.9", false},
        {"0.0.0.0/0", "203.0.113.5", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 range holds no IPv6 address
        {"::/0", "2001:db8::1", true},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"  10.0.0.1,,10.0.0.2\t10.0.0.3 , ", "10.0.0.3", true},
        {"10.0.0.1 10.0.0.2", "10.0.0.2", true},
        {"", "127.0.0.1", false},  // an empty list trusts nobody
    };
    for (const auto& c : cases) {
        auto trusted = TrustedProxies::parse(c.list);
        EXPECT_EQ(trusted.trusts(ip::make_address(c.address)), c.trusted) << c.list << " / " << c.address;
    }
}

TEST(TrustedProxies, RefusesWhatIsNotAnAddressOrRangeAndNamesIt) {
    struct Case {
        std::string_view list;
        std::string_view named;
    };
    const Case cases[] = {
        {"localhost", "\"localhost\""},
        {"127.0.0.1, 10.0.0.0/33", "\"10.0.0.0/33\""},
        {"::1/129", "\"::1/129\""},
        {"10.0.0.0/", "\"10.0.0.0/\""},
        {"10.0.0.0/8/8", "\"10.0.0.0/8/8\""},
        {"10.0.0.0/-1", "\"10.0.0.0/-1\""},
        {"10.0.0.0/ 8", "\"10.0.0.0/\""},
        {"10.0.0.0/0008", "\"10.0.0.0/0008\""},
        {"10.1", "\"10.1\""},
        {"256.0.0.1", "\"256.0.0.1\""},
        {"[::1]", "\"[::1]\""},
        {"fe80::1%lo", "\"fe80::1%lo\""},
        {"10.0.0.1;10.0.0.2", "\"10.0.0.1;10.0.0.2\""},
    };
    for (const auto& c : cases) {
        try {
            TrustedProxies::parse(c.list);
            ADD_FAILURE() << c.list << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.list << ": " << e.what();
        }
    }
}

TEST(ForwardedAddress, TakesTheFormsProxiesWrite) {
    struct Case {
        std::string_view entry;
        std::string_view address;  // "" when refused
    };
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {" 203.0.113.7 ", "203.0.113.7"},
        {"203.0.113.7:51234", "203.0.113.7"},
        {"2001:db8::7", "2001:db8::7"},
        {"2001:DB8:0:0::7", "2001:db8::7"},
        {"[2001:db8::7]", "2001:db8::7"},
        {"[2001:db8::7]:443", "2001:db8::7"},
        {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
        {"", ""},
        {"unknown", ""},
        {"203.0.113.7:", ""},
        {"203.0.113.7:http", ""},
        {"[203.0.113.7]", ""},
        {"[2001:db8::7", ""},
        {"[2001:db8::7]x", ""},
        {"[2001:db8::7]:", ""},
        {"fe80::1%eth0", ""},
        {"203.0.113.7 x", ""},
        {"_hidden", ""},
    };
    for (const auto& c : cases) {
        auto got = parse_forwarded_address(c.entry);
        EXPECT_EQ(got ? got->to_string() : "", c.address) << '"' << c.entry << '"';
    }
}

struct Headers {
    std::vector<std::pair<std::string, std::string>> fields;
};

std::string client_of(std::string_view peer, const Headers& headers, std::string_view trusted_list) {
    bhttp::fields fields;
    for (const auto& [name, value] : headers.fields) fields.insert(name, value);
    FakeBody body;
    testing::TestBudget budget;
    Request req(bhttp::verb::post, "/login", fields, body, budget);
    req.set_client_address(std::string(peer));
    return client_address(req, TrustedProxies::parse(trusted_list)).text();
}

TEST(ClientAddress, BelievesForwardingHeadersOnlyFromTrustedPeers) {
    const std::string_view local = default_trusted_proxies;
    struct Case {
        const char* what;
        std::string_view peer;
        Headers headers;
        std::string_view trusted;
        std::string_view client;
    };
    const Case cases[] = {
        {"no headers", "203.0.113.7", {}, local, "203.0.113.7"},
        {"forged X-Forwarded-For from a stranger", "203.0.113.7", {{{"X-Forwarded-For", "6.6.6.6"}}}, local,
         "203.0.113.7"},
        {"forged X-Real-IP from a stranger", "203.0.113.7", {{{"X-Real-IP", "6.6.6.6"}}}, local, "203.0.113.7"},
        {"a stranger on loopback when nobody is trusted", "127.0.0.1", {{{"X-Forwarded-For", "6.6.6.6"}}}, "",
         "127.0.0.1"},
        {"local proxy, X-Forwarded-For", "127.0.0.1", {{{"X-Forwarded-For", "203.0.113.7"}}}, local,
         "203.0.113.7 via 127.0.0.1"},
        {"local proxy, X-Real-IP", "127.0.0.1", {{{"X-Real-IP", "203.0.113.7"}}}, local, "203.0.113.7 via 127.0.0.1"},
        {"X-Forwarded-For wins over X-Real-IP", "127.0.0.1",
         {{{"X-Real-IP", "198.51.100.1"}, {"X-Forwarded-For", "203.0.113.7"}}}, local, "203.0.113.7 via 127.0.0.1"},
        {"what the client wrote itself stays left of what the proxy saw", "127.0.0.1",
         {{{"X-Forwarded-For", "6.6.6.6, 127.0.0.1, 203.0.113.7"}}}, local, "203.0.113.7 via 127.0.0.1"},
        {"a chain of trusted proxies", "10.0.0.2", {{{"X-Forwarded-For", "6.6.6.6, 203.0.113.7, 10.0.0.9, 10.0.0.5"}}},
         "10.0.0.0/8", "203.0.113.7 via 10.0.0.2"},
        {"the fields of a repeated header are one list", "127.0.0.1",
         {{{"X-Forwarded-For", "6.6.6.6, 203.0.113.7"}, {"X-Forwarded-For", "127.0.0.1"}}}, local,
         "203.0.113.7 via 127.0.0.1"},
        {"every hop trusted: the left-most", "127.0.0.1", {{{"X-Forwarded-For", "127.0.0.1"}}}, local,
         "127.0.0.1 via 127.0.0.1"},
        {"nonsense ends the walk at the hop that passed it on", "127.0.0.1",
         {{{"X-Forwarded-For", "203.0.113.7, nonsense, 127.0.0.1"}}}, local, "127.0.0.1 via 127.0.0.1"},
        {"nonsense nearest to us: the peer", "127.0.0.1", {{{"X-Forwarded-For", "203.0.113.7, nonsense"}}}, local,
         "127.0.0.1"},
        {"empty entries are skipped", "127.0.0.1", {{{"X-Forwarded-For", "203.0.113.7,, "}}}, local,
         "203.0.113.7 via 127.0.0.1"},
        {"with ports", "127.0.0.1", {{{"X-Forwarded-For", "203.0.113.7:5555, [::1]:80"}}}, local,
         "203.0.113.7 via 127.0.0.1"},
        {"IPv6 client behind an IPv6 proxy", "::1", {{{"X-Forwarded-For", "2001:db8::7"}}}, local,
         "2001:db8::7 via ::1"},
        {"IPv4 proxy peer on a dual-stack socket", "::ffff:127.0.0.1", {{{"X-Real-IP", "203.0.113.7"}}}, local,
         "203.0.113.7 via ::ffff:127.0.0.1"},
        {"container bridge as the proxy", "172.17.0.1", {{{"X-Forwarded-For", "203.0.113.7"}}}, "172.17.0.1",
         "203.0.113.7 via 172.17.0.1"},
        {"the bridge is not loopback", "172.17.0.1", {{{"X-Forwarded-For", "203.0.113.7"}}}, local, "172.17.0.1"},
        {"X-Real-IP that is no address", "127.0.0.1", {{{"X-Real-IP", "not-an-address"}}}, local, "127.0.0.1"},
        {"X-Real-IP twice", "127.0.0.1", {{{"X-Real-IP", "203.0.113.7"}, {"X-Real-IP", "6.6.6.6"}}}, local,
         "127.0.0.1"},
        {"X-Real-IP with a zone id", "127.0.0.1", {{{"X-Real-IP", "fe80::1%lo"}}}, local, "127.0.0.1"},
        {"unknown peer", "", {{{"X-Forwarded-For", "203.0.113.7"}}}, local, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_of(c.peer, c.headers, c.trusted), c.client) << c.what;
    }
}

}  // namespace
}  // namespace tarnwick::http
