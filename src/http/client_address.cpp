#include "http/client_address.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tarnwick::http {

namespace {

namespace ip = boost::asio::ip;

// Only plain address text: a zone id would make the parser look up an
// interface by a name the client chose.
std::optional<ip::address> parse_plain(std::string_view text) {
    if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
    boost::system::error_code ec;
    auto address = ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
}

std::array<unsigned char, 16> as_v6_bytes(const ip::address& address) {
    if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

bool in_range(const TrustedProxies::Range& range, const std::array<unsigned char, 16>& bytes) {
    unsigned bits = range.prefix;
    for (std::size_t i = 0; bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        const unsigned char mask = static_cast<unsigned char>(0xff << (8 - take));
        if ((range.bytes[i] & mask) != (bytes[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

std::optional<TrustedProxies::Range> parse_range(std::string_view entry) {
    const auto slash = entry.find('/');
    auto address = parse_plain(entry.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        prefix = 0;
        for (char c : digits) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
        if (prefix > width) return std::nullopt;
    }
    return TrustedProxies::Range{as_v6_bytes(*address), prefix + (128 - width)};
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view text) {
    TrustedProxies trusted;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find_first_of(", \t", at);
        const std::string_view entry = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (entry.empty()) continue;
        auto range = parse_range(entry);
        if (!range) {
            throw std::invalid_argument(fmt::format(
                "{} is neither an IP address nor a CIDR range (such as 10.0.0.0/8 or fd00::/8)",
                util::quote_for_log(entry, 64)));
        }
        trusted.ranges_.push_back(*range);
    }
    return trusted;
}

bool TrustedProxies::trusts(const ip::address& address) const {
    const auto bytes = as_v6_bytes(address);
    for (const auto& range : ranges_) {
        if (in_range(range, bytes)) return true;
    }
    return false;
}

std::optional<ip::address> parse_forwarded_address(std::string_view text) {
    text = util::trim(text);
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && (rest.size() < 2 || rest[0] != ':' ||
                              rest.substr(1).find_first_not_of("0123456789") != std::string_view::npos)) {
            return std::nullopt;
        }
        auto address = parse_plain(text.substr(1, close - 1));
        if (!address || !address->is_v6()) return std::nullopt;
        return address;
    }
    // One colon can only be IPv4 with a port; IPv6 has at least two.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        auto address = parse_plain(text.substr(0, colon));
        if (!address || !address->is_v4()) return std::nullopt;
        return address;
    }
    return parse_plain(text);
}

ClientAddress client_address(const Request& req, const TrustedProxies& trusted) {
    const std::string peer = req.client_address().empty() ? "unknown" : std::string(req.client_address());
    auto peer_address = parse_plain(peer);
    if (!peer_address || !trusted.trusts(*peer_address)) return {peer, {}};

    const auto& headers = req.headers();
    auto forwarded = headers.equal_range("X-Forwarded-For");
    if (forwarded.first != forwarded.second) {
        // The fields in order are one list, walked from the right: the hop
        // nearest to us first.
        std::vector<std::string_view> entries;
        for (auto it = forwarded.first; it != forwarded.second; ++it) {
            std::string_view rest = it->value();
            for (;;) {
                const auto comma = rest.find(',');
                const std::string_view entry = util::trim(rest.substr(0, comma));
                if (!entry.empty()) entries.push_back(entry);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        std::optional<ip::address> believed;
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            auto address = parse_forwarded_address(*entry);
            if (!address) break;
            believed = address;
            if (!trusted.trusts(*address)) break;
        }
        if (believed) return {believed->to_string(), peer};
        return {peer, {}};
    }
    if (headers.count("X-Real-IP") == 1) {
        if (auto named = parse_plain(util::trim(headers.find("X-Real-IP")->value()))) {
            return {named->to_string(), peer};
        }
    }
    return {peer, {}};
}

}  // namespace tarnwick::http
