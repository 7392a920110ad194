// The steps of start-up that touch the file system, the database file and
// the network, each failing with a message in the operator's terms, and
// the undoing of what a failed start created.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace tarnwick::app {

// What this start creates: the upload folder (with the parents it lacked)
// and the database file (with its journal). Unless keep() is called, the
// destructor removes what did not exist before, and only that: a failed
// first start leaves the folder as it found it. Destroy it after
// everything that holds the database open.
class StartLeftovers {
public:
    StartLeftovers() = default;
    ~StartLeftovers();
    StartLeftovers(const StartLeftovers&) = delete;
    StartLeftovers& operator=(const StartLeftovers&) = delete;

    // Call before the folder or the database is created.
    void note_folder(const std::filesystem::path& folder);
    void note_database(const db::ConnectOptions& connect);
    void keep() { kept_ = true; }

private:
    std::vector<std::filesystem::path> folders_;  // missing before, deepest first
    std::vector<std::filesystem::path> files_;    // missing before
    bool kept_ = false;
};

// Creates the upload folder with its parents and makes sure that it takes
// a file (created, written, flushed and removed). Throws std::runtime_error
// naming the folder.
void prepare_upload_folder(const std::string& folder);

// How the operator knows the database: its absolute path, or the URL for
// an in-memory one.
std::string database_name(const db::ConnectOptions& connect, std::string_view url);

// Opens the pool; throws std::runtime_error naming the file (and its folder
// when that is missing).
db::PoolPtr open_database(const db::ConnectOptions& connect, std::string_view url, db::PoolOptions options = {});

// Whether the database takes a write: empty when it does, else SQLite's
// reason. Throws std::runtime_error naming the file when it does not and
// the settings did not ask for a read-only database.
std::string check_database_writable(db::Pool& pool, const db::ConnectOptions& connect, std::string_view url);

// bind_listener with its failures told as "cannot listen on ADDR: reason".
boost::asio::ip::tcp::acceptor listen_on(boost::asio::io_context& ioc, std::string_view bind_addr);

}  // namespace tarnwick::app
