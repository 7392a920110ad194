// The session table: one row per live session, the record MessagePack-encoded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "session/record.hpp"

namespace tarnwick::session {

namespace asio = boost::asio;

class Store {
public:
    explicit Store(db::PoolPtr pool) : pool_(std::move(pool)) {}

    // Creates the table when it does not exist (start-up, blocking).
    void migrate();

    // The live record of `id` (expiry after now), or nullopt. Throws
    // db::DbError or RecordError.
    asio::awaitable<std::optional<Record>> load(const Id& id);
    // Inserts `record` under a fresh id, drawing again on a collision; sets
    // record.id to the id that was stored.
    asio::awaitable<void> create(Record& record);
    // Inserts or replaces the row of record.id.
    asio::awaitable<void> save(const Record& record);
    asio::awaitable<void> remove(const Id& id);

    // The ids (cookie form) of the live sessions whose record names the user
    // `user_id`. Records that do not decode name nobody (they never load).
    asio::awaitable<std::vector<std::string>> user_sessions(std::int64_t user_id);
    // Ends every live session of the user but `keep` (the caller's own, if
    // any); returns how many ended.
    asio::awaitable<std::size_t> end_user_sessions(std::int64_t user_id, std::optional<Id> keep);

    // Rows past their expiry: never loaded again, kept until removed here.
    asio::awaitable<std::int64_t> expired_count();
    asio::awaitable<std::int64_t> remove_expired();

private:
    asio::awaitable<void> remove_key(std::string key);

    db::PoolPtr pool_;
};

}  // namespace tarnwick::session
