#include "db/url.hpp"

#include "util/text.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

namespace tarnwick::db {

namespace {

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view s, std::string_view also_keep) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (is_unreserved(c) || also_keep.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

bool is_scheme(std::string_view s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

[[noreturn]] void invalid_value(std::string_view name, std::string_view value) {
    throw UrlError(fmt::format("invalid value `{}` for query parameter `{}` while parsing connection URL",
                               value, name));
}

struct Query {
    std::optional<std::string> mode;   // ro, rw, rwc, memory
    std::optional<std::string> cache;  // shared, private
    std::optional<bool> immutable;
    std::optional<std::string> vfs;
};

Query parse_query(std::string_view query) {
    Query q;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;

        const std::size_t eq = pair.find('=');
        const std::string_view raw_name = pair.substr(0, eq);
        const std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        const std::string name = util::percent_decode(raw_name);
        const std::string value = util::percent_decode(raw_value);

        if (name == "mode") {
            if (value != "ro" && value != "rw" && value != "rwc" && value != "memory") {
                invalid_value(raw_name, raw_value);
            }
            q.mode = value;
        } else if (name == "cache") {
            if (value != "shared" && value != "private") invalid_value(raw_name, raw_value);
            q.cache = value;
        } else if (name == "immutable") {
            if (value == "true" || value == "1") q.immutable = true;
            else if (value == "false" || value == "0") q.immutable = false;
            else invalid_value(raw_name, raw_value);
        } else if (name == "vfs") {
            if (value.empty() || value.find('\0') != std::string::npos) invalid_value(raw_name, raw_value);
            q.vfs = value;
        } else {
            throw UrlError(fmt::format("unknown query parameter `{}` while parsing connection URL", raw_name));
        }
    }
    return q;
}

// The open flags and the SQLite URI filename for a decoded path and query.
ConnectOptions connect_options(const std::string& path, const Query& query) {
    ConnectOptions options;
    options.flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    options.wal = true;
    if (query.mode == "ro") {
        options.flags |= SQLITE_OPEN_READONLY;
    } else if (query.mode == "rw") {
        options.flags |= SQLITE_OPEN_READWRITE;
    } else {
        options.flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (query.mode == "memory") options.flags |= SQLITE_OPEN_MEMORY;
    }
    if (query.cache == "shared") options.flags |= SQLITE_OPEN_SHAREDCACHE;
    if (query.cache == "private") options.flags |= SQLITE_OPEN_PRIVATECACHE;

    // "file://" followed by a path that itself starts with "//" would read the
    // path's first segment as an authority; an explicit empty authority
    // ("file://" + path) keeps it a path.
    std::string filename = path.starts_with("//") ? "file://" : "file:";
    filename += percent_encode(path, "/:@!$&'()*+,;=");

    std::string params;
    const auto add = [&params](std::string_view name, std::string_view value) {
        params += params.empty() ? '?' : '&';
        params += name;
        params += '=';
        params += percent_encode(value, "");
    };
    if (query.mode) add("mode", *query.mode);
    if (query.cache) add("cache", *query.cache);
    if (query.immutable) add("immutable", *query.immutable ? "1" : "0");
    if (query.vfs) add("vfs", *query.vfs);
    options.filename = filename + params;
    if (!(options.flags & SQLITE_OPEN_MEMORY)) options.path = path;
    options.read_only = query.mode == "ro" || query.immutable == true;
    return options;
}

}  // namespace

ConnectOptions parse_database_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !util::iequals(url.substr(0, colon), "sqlite")) {
        if (colon != std::string_view::npos && is_scheme(url.substr(0, colon))) {
            throw UrlError(fmt::format(
                "unsupported connection URL scheme `{}`: the URL must start with `sqlite:`",
                url.substr(0, colon)));
        }
        throw UrlError("invalid connection URL: it must start with `sqlite:`");
    }

    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    const std::size_t question = rest.find('?');
    const std::string_view raw_path = rest.substr(0, question);
    const std::string_view raw_query =
        question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    std::string path = util::percent_decode(raw_path);
    if (path.empty()) throw UrlError("invalid connection URL: the database path is empty");
    if (path.find('\0') != std::string::npos) {
        throw UrlError("invalid connection URL: the database path contains a NUL byte");
    }
    Query query = parse_query(raw_query);

    if (path == ":memory:") {
        static std::atomic<std::uint64_t> counter{0};
        path = fmt::format("tarnwick-memory-{}", counter.fetch_add(1) + 1);
        if (!query.mode) query.mode = "memory";
        if (!query.cache) query.cache = "shared";
    }

    return connect_options(path, query);
}

}  // namespace tarnwick::db
