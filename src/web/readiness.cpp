#include "web/readiness.hpp"

#include <system_error>

#include "db/maintenance.hpp"
#include "util/blocking.hpp"
#include "util/folder_probe.hpp"

namespace tarnwick::web {

namespace {

// A writer holds the lock for milliseconds; one that holds it longer than
// this makes the server unready for the moment.
constexpr std::chrono::seconds kLockWait{1};

}  // namespace

Readiness::Readiness(Verdict initial, std::chrono::milliseconds fresh)
    : fresh_(fresh), last_(std::move(initial)), checked_at_(std::chrono::steady_clock::now()) {}

std::string Readiness::database_fault(db::Connection& conn, std::chrono::milliseconds lock_wait) {
    try {
        db::probe_write(conn, lock_wait);
        return {};
    } catch (const db::DbError& e) {
        return e.what();
    }
}

std::string Readiness::folder_fault(const std::string& folder) {
    try {
        util::probe_folder(folder);
        return {};
    } catch (const std::system_error& e) {
        return e.what();
    }
}

std::optional<Readiness::Verdict> Readiness::reuse_or_start() {
    std::lock_guard lock(mutex_);
    if (checking_ || std::chrono::steady_clock::now() - checked_at_ < fresh_) return last_;
    checking_ = true;
    return std::nullopt;
}

void Readiness::finish(Verdict verdict) {
    std::lock_guard lock(mutex_);
    last_ = std::move(verdict);
    checked_at_ = std::chrono::steady_clock::now();
    checking_ = false;
}

boost::asio::awaitable<Readiness::Verdict> Readiness::verdict(const AppState& state) {
    if (auto known = reuse_or_start()) co_return std::move(*known);
    std::string database, folder;
    auto check_database = [](db::Connection& conn) { return database_fault(conn, kLockWait); };
    try {
        database = co_await state.db->run(check_database);
    } catch (const std::exception& e) {
        database = e.what();  // no connection within the pool's wait
    }
    auto check_folder = [&state] { return folder_fault(state.upload_dir); };
    try {
        folder = co_await util::run_blocking(state.workers->files.get_executor(), check_folder);
    } catch (const std::exception& e) {
        folder = e.what();
    }
    Verdict verdict{database.empty() && folder.empty(), unready_reason(database, folder)};
    finish(verdict);
    co_return verdict;
}

std::string unready_reason(const std::string& database_fault, const std::string& folder_fault) {
    std::string reason;
    if (!database_fault.empty()) reason = "the database cannot be written: " + database_fault;
    if (!folder_fault.empty()) {
        if (!reason.empty()) reason += "; ";
        reason += "the upload folder cannot take a file: " + folder_fault;
    }
    for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return reason;
}

}  // namespace tarnwick::web
