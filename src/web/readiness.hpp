// Whether the server can do its work, not only answer: a write transaction
// can begin on the database and the upload folder can take a file. Asked
// by monitors, perhaps often and all at once, so a verdict is reused for a
// second and only one check runs at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "web/state.hpp"

namespace tarnwick::web {

class Readiness {
public:
    struct Verdict {
        bool ready = false;
        std::string reason;  // why not, in one line; empty when ready
    };

    // `initial`: what start-up found. A verdict is reused for `fresh`.
    explicit Readiness(Verdict initial, std::chrono::milliseconds fresh = std::chrono::seconds(1));

    // The last verdict while it is fresh or while another request's check
    // runs; otherwise checks (off the I/O threads: the database on its pool's
    // threads, the folder on the file threads) and returns the new verdict.
    boost::asio::awaitable<Verdict> verdict(const AppState& state);

    // The checks themselves, blocking: what start-up runs too. Empty when
    // the database takes a write (waiting at most `lock_wait` for another
    // writer); else SQLite's reason.
    static std::string database_fault(db::Connection& conn, std::chrono::milliseconds lock_wait);
    // Empty when the folder takes a file; else the step and the system's reason.
    static std::string folder_fault(const std::string& folder);

private:
    // The verdict to answer with at once, or nullopt when this caller is to
    // run the check (it is then marked as running).
    std::optional<Verdict> reuse_or_start();
    void finish(Verdict verdict);

    const std::chrono::milliseconds fresh_;
    std::mutex mutex_;
    Verdict last_;
    std::chrono::steady_clock::time_point checked_at_;
    bool checking_ = false;
};

// One line for an answer or an error: the parts that are not empty, joined.
std::string unready_reason(const std::string& database_fault, const std::string& folder_fault);

}  // namespace tarnwick::web
