#include "support/test_server.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "auth/password.hpp"
#include "support/sqlite_probe.hpp"

namespace tarnwick::testing {

TestServer::TestServer(http::ServerOptions options) : TestServer(options, [](app::Config&) {}) {}

TestServer::TestServer(http::ServerOptions options, const std::function<void(app::Config&)>& adjust) {
    app::Config config;
    config.database_url = "sqlite://" + db_path().string();
    config.upload_dir = upload_dir().string();
    config.bind_addr = "127.0.0.1:0";
    config.admin_email = kAdminEmail;
    config.admin_password = kAdminPassword;
    // A fixed count, not the machine's CPUs: queue bounds and the number of
    // requests served at once are then the same on every machine.
    config.worker_threads = 2;
    adjust(config);
    app_ = app::Application::start(config, options);
    port_ = app_->endpoint().port();
    app_->serve_in_background(app_->worker_threads());
}

// The server stops before its folder goes.
TestServer::~TestServer() { app_.reset(); }

HttpClient TestServer::signed_in(const std::string& email, const std::string& password) const {
    HttpClient c(port_);
    auto res = c.post_form("/login", form({{"email", email}, {"password", password}}));
    if (res.status != 303 || !c.cookie)
        throw std::runtime_error("sign-in failed for " + email + ": " + std::to_string(res.status) + " " + res.body);
    return c;
}

std::string TestServer::query(const std::string& sql) const { return SqliteProbe(db_path()).scalar(sql); }

void TestServer::exec(const std::string& sql) const { SqliteProbe(db_path()).exec(sql); }

std::int64_t TestServer::create_user(const std::string& email, const std::string& name, const std::string& password,
                                     const std::string& role) const {
    const std::string hash = auth::hash_password(password);
    SqliteProbe probe(db_path());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(probe.handle(), "INSERT INTO users (email, name, password_hash, role) VALUES (?, ?, ?, ?)", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, email.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, role.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("create_user failed: " + std::string(sqlite3_errmsg(probe.handle())));
    return sqlite3_last_insert_rowid(probe.handle());
}

}  // namespace tarnwick::testing
