#include "app/startup_checks.hpp"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <stdexcept>

#include "http/server.hpp"
#include "util/error_text.hpp"
#include "web/readiness.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

StartLeftovers::~StartLeftovers() {
    if (kept_) return;
    std::error_code ec;
    for (const auto& file : files_) fs::remove(file, ec);
    // Only empty folders go: anything found in one was not made by this start.
    for (const auto& folder : folders_) fs::remove(folder, ec);
}

namespace {

// Nothing of that name, not even a dangling link: a start that makes it
// may remove it again.
bool missing(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

void StartLeftovers::note_folder(const fs::path& folder) {
    fs::path at = folder.lexically_normal();
    if (at.has_parent_path() && !at.has_filename()) at = at.parent_path();  // "a/b/" is "a/b"
    for (; !at.empty() && at.has_filename() && missing(at); at = at.parent_path()) folders_.push_back(at);
}

void StartLeftovers::note_database(const db::ConnectOptions& connect) {
    if (connect.path.empty()) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::path file = connect.path + suffix;
        if (missing(file)) files_.push_back(std::move(file));
    }
}

void prepare_upload_folder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::error_code is_folder;
        if (!missing(folder) && !fs::is_directory(folder, is_folder)) {
            throw std::runtime_error(fmt::format("the upload folder {} is a file, not a folder (UPLOAD_DIR)", folder));
        }
        throw std::runtime_error(fmt::format("cannot create the upload folder {}: {}", folder, util::reason_text(ec)));
    }
    if (auto fault = web::Readiness::folder_fault(folder); !fault.empty()) {
        throw std::runtime_error(fmt::format("the upload folder {} cannot take a file: {}", folder, fault));
    }
}

std::string database_name(const db::ConnectOptions& connect, std::string_view url) {
    if (connect.path.empty()) return std::string(url);
    std::error_code ec;
    auto absolute = fs::absolute(connect.path, ec);
    return (ec ? fs::path(connect.path) : absolute.lexically_normal()).string();
}

db::PoolPtr open_database(const db::ConnectOptions& connect, std::string_view url, db::PoolOptions options) {
    try {
        return db::Pool::open(connect, options);
    } catch (const db::DbError& e) {
        std::string hint;
        if (!connect.path.empty()) {
            const fs::path folder = fs::path(database_name(connect, url)).parent_path();
            std::error_code ec;
            if (!folder.empty() && !fs::is_directory(folder, ec)) hint = fmt::format(" (no folder {})", folder.string());
        }
        throw std::runtime_error(
            fmt::format("cannot open the database {}: {}{}", database_name(connect, url), e.what(), hint));
    }
}

std::string check_database_writable(db::Pool& pool, const db::ConnectOptions& connect, std::string_view url) {
    std::string fault;
    {
        db::Lease lease = pool.acquire();
        fault = web::Readiness::database_fault(*lease, lease->busy_timeout());
    }
    if (!fault.empty() && !connect.read_only) {
        throw std::runtime_error(fmt::format("the database {} cannot be written: {}", database_name(connect, url), fault));
    }
    return fault;
}

boost::asio::ip::tcp::acceptor listen_on(boost::asio::io_context& ioc, std::string_view bind_addr) {
    try {
        return http::bind_listener(ioc, bind_addr);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(fmt::format("cannot listen on {}: {}", bind_addr, util::reason_text(e.code())));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("cannot listen on {}: {}", bind_addr, e.what()));
    }
}

}  // namespace tarnwick::app
