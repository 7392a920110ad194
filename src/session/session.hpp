// The request's session: loaded from the store on first use, saved (and the
// cookie set or removed) when the response goes out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "session/record.hpp"
#include "session/store.hpp"

namespace tarnwick::session {

inline constexpr std::string_view kCookieName = "id";
inline constexpr std::chrono::seconds kLifetime{1209600};  // 14 days
inline constexpr std::string_view kLogTarget = "session_layer";

// A stored value that does not convert to the requested type.
class ValueError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Session {
public:
    Session(Store& store, bool cookie_present, std::optional<Id> id)
        : store_(store), cookie_present_(cookie_present), id_(id) {}

    // The value under `key`, or nullopt. Loads the record on first use.
    // Throws db::DbError / RecordError (store failure) or ValueError.
    asio::awaitable<std::optional<std::int64_t>> get_i64(std::string_view key);
    asio::awaitable<void> insert(std::string key, nlohmann::json value);
    // Ends the session (sign-out): empties the data, deletes the row,
    // forgets the id.
    asio::awaitable<void> end();
    // Leaves the current id behind before privileges change: the row of the
    // id the browser sent is deleted (without reading it) and the next save
    // stores the data under a new id.
    asio::awaitable<void> cycle_id();
    // Ends every stored session of the user `user_id` except this one (after
    // a password change); returns how many ended.
    asio::awaitable<std::size_t> end_other_sessions_of(std::int64_t user_id);

    // The response's way out: decides on saving and on the cookie. Replaces
    // the response by an empty 500 when saving fails.
    asio::awaitable<void> finish(http::Response& res);

private:
    asio::awaitable<void> ensure_loaded();
    bool empty() const;

    Store& store_;
    bool cookie_present_;
    std::optional<Id> id_;
    std::optional<Record> record_;
    bool modified_ = false;
};

// Reads the "id" cookie of a request (the last one wins, as in a cookie jar).
// Returns whether the cookie was present and, if valid, its id.
std::pair<bool, std::optional<Id>> read_cookie(const http::Request& req);

std::string cookie_header(const Id& id);
std::string removal_cookie_header(std::chrono::system_clock::time_point now);

}  // namespace tarnwick::session
