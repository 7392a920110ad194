// Who sent a request: the peer of the connection, or, when that peer is a
// proxy we trust, the client the proxy names in X-Forwarded-For or X-Real-IP.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace tarnwick::http {

// Addresses and CIDR ranges of the proxies whose forwarding headers are
// believed. IPv4 and IPv6 alike; an IPv4 address written as IPv6
// (::ffff:192.0.2.1) is the same address.
class TrustedProxies {
public:
    struct Range {
        std::array<unsigned char, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
        unsigned prefix = 0;                    // leading bits that count, of 128
    };

    TrustedProxies() = default;  // trusts nobody
    // Entries separated by commas and/or blanks, each an address
    // ("127.0.0.1", "::1") or a range ("10.0.0.0/8", "fd00::/8"; bits
    // beyond the prefix are ignored). An empty text trusts nobody. Throws
    // std::invalid_argument naming the first entry that is neither.
    static TrustedProxies parse(std::string_view text);

    bool trusts(const boost::asio::ip::address& address) const;
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<Range> ranges_;
};

// The loopback addresses: a proxy on the same machine.
inline constexpr std::string_view default_trusted_proxies = "127.0.0.1/32, ::1/128";

struct ClientAddress {
    std::string client;  // the address believed to be the client's ("unknown" when the peer is unknown)
    std::string via;     // the peer that named it, when a header did; else empty

    // "203.0.113.7", or "203.0.113.7 via 127.0.0.1" when a proxy named it.
    std::string text() const { return via.empty() ? client : client + " via " + via; }
};

// The client of `req`. From a peer that is not trusted, the peer itself:
// its forwarding headers could say anything. From a trusted peer, the
// right-most address in X-Forwarded-For (all its fields, in order) that is
// not itself trusted: each trusted hop appended the address it saw, and the
// first untrusted one is where the chain stops being believable. When every
// address there is trusted, the left-most one; an entry that is not an
// address ends the walk at the hop to its right. Without X-Forwarded-For,
// X-Real-IP when there is exactly one and it is an address. Otherwise the peer.
ClientAddress client_address(const Request& req, const TrustedProxies& trusted);

// One entry of X-Forwarded-For as proxies write it: an address, an IPv4
// address with ":port", or "[IPv6]" with an optional ":port". Zone ids
// ("%eth0") are refused.
std::optional<boost::asio::ip::address> parse_forwarded_address(std::string_view text);

}  // namespace tarnwick::http
