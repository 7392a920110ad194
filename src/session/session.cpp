#include "session/session.hpp"

#include <boost/beast/http/field.hpp>
#include <ctime>
#include <fmt/format.h>

#include "util/logging.hpp"
#include "util/text.hpp"

namespace tarnwick::session {

namespace {

using Clock = std::chrono::system_clock;

std::chrono::sys_time<std::chrono::nanoseconds> expiry_from_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()) + kLifetime;
}

Record fresh_record() {
    Record r;
    r.expiry = expiry_from_now();
    return r;
}

}  // namespace

std::pair<bool, std::optional<Id>> read_cookie(const http::Request& req) {
    bool present = false;
    std::string value;
    for (const auto& field : req.headers()) {
        if (field.name() != boost::beast::http::field::cookie) continue;
        std::string_view rest = field.value();
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view pair = util::trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (util::trim(pair.substr(0, eq)) != kCookieName) continue;
            present = true;
            value = util::percent_decode(util::trim(pair.substr(eq + 1)));
        }
    }
    if (!present) return {false, std::nullopt};
    auto id = decode_cookie(value);
    if (!id) util::log_warn(kLogTarget, "possibly suspicious activity: malformed session id");
    return {true, id};
}

std::string cookie_header(const Id& id) {
    return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kCookieName, encode_cookie(id));
}

std::string removal_cookie_header(Clock::time_point now) {
    std::time_t t = Clock::to_time_t(now - std::chrono::hours(24 * 365));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return fmt::format("{}=; Path=/; Max-Age=0; Expires={}", kCookieName, date);
}

asio::awaitable<void> Session::ensure_loaded() {
    if (record_) co_return;
    if (id_) {
        auto loaded = co_await store_.load(*id_);
        if (loaded) {
            record_ = std::move(*loaded);
            co_return;
        }
        util::log_warn(kLogTarget, "possibly suspicious activity: record not found in store");
        id_.reset();
    }
    record_ = fresh_record();
}

asio::awaitable<std::optional<std::int64_t>> Session::get_i64(std::string_view key) {
    co_await ensure_loaded();
    auto it = record_->data.find(key);
    if (it == record_->data.end()) co_return std::nullopt;
    auto value = to_i64(*it);
    if (value) co_return value;
    throw ValueError("session value `" + std::string(key) + "` is not a signed 64-bit integer");
}

asio::awaitable<void> Session::insert(std::string key, nlohmann::json value) {
    co_await ensure_loaded();
    record_->data[std::move(key)] = std::move(value);
    modified_ = true;
}

asio::awaitable<void> Session::end() {
    if (!record_) record_ = fresh_record();
    record_->data = nlohmann::json::object();
    if (id_) co_await store_.remove(*id_);
    id_.reset();
    modified_ = true;
}

asio::awaitable<void> Session::cycle_id() {
    if (id_) co_await store_.remove(*id_);
    id_.reset();
    record_ = fresh_record();
    modified_ = true;
}

asio::awaitable<std::size_t> Session::end_other_sessions_of(std::int64_t user_id) {
    std::optional<Id> own = id_;
    co_return co_await store_.end_user_sessions(user_id, own);
}

bool Session::empty() const { return !id_ && (!record_ || record_->data.empty()); }

asio::awaitable<void> Session::finish(http::Response& res) {
    if (cookie_present_ && empty()) {
        res.insert(boost::beast::http::field::set_cookie, removal_cookie_header(Clock::now()));
        co_return;
    }
    bool server_error = res.result_int() >= 500 && res.result_int() <= 599;
    if (!modified_ || empty() || server_error) co_return;
    try {
        record_->expiry = expiry_from_now();
        if (id_) {
            record_->id = *id_;
            co_await store_.save(*record_);
        } else {
            co_await store_.create(*record_);
            id_ = record_->id;
        }
    } catch (const std::exception& e) {
        util::log_error(kLogTarget, "failed to save session: {}", e.what());
        res = http::empty(http::Status::internal_server_error);
        co_return;
    }
    res.insert(boost::beast::http::field::set_cookie, cookie_header(*id_));
}

}  // namespace tarnwick::session
