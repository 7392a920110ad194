// The session table: one row per live session, the record MessagePack-encoded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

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

private:
    db::PoolPtr pool_;
};

}  // namespace tarnwick::session
