// Turning DATABASE_URL into the options SQLite is opened with.
#pragma once

#include <stdexcept>
#include <string_view>

#include "db/connection.hpp"

namespace tarnwick::db {

class UrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts "sqlite://PATH[?QUERY]", "sqlite:PATH[?QUERY]" and "sqlite::memory:".
// PATH is percent-decoded and taken relative to the working directory unless
// absolute. QUERY may hold mode=ro|rw|rwc|memory, cache=shared|private,
// immutable=true|false|1|0 and vfs=NAME.
//
// The result is a SQLite URI filename ("file:...") with flags to match, and
// the WAL journal asked for (ConnectOptions::wal); the database is created
// when missing unless mode is ro or rw. ":memory:" opens
// a named in-memory database with a shared cache, unique to this call, so
// that every connection of a pool sees the same data.
//
// Throws UrlError for anything else.
ConnectOptions parse_database_url(std::string_view url);

}  // namespace tarnwick::db
