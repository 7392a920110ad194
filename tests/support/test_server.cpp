#include "support/test_server.hpp"

#include <cstdlib>
#include <stdexcept>

#include "auth/password.hpp"

namespace tarnwick::testing {

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

TestServer::TestServer(http::ServerOptions options) : dir_(make_temp_dir()) {
    app::Config config;
    config.database_url = "sqlite://" + db_path().string();
    config.upload_dir = upload_dir().string();
    config.bind_addr = "127.0.0.1:0";
    config.admin_email = kAdminEmail;
    config.admin_password = kAdminPassword;
    app_ = app::Application::start(config, options);
    port_ = app_->endpoint().port();
    app_->serve_in_background(2);
}

TestServer::~TestServer() {
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

HttpClient TestServer::signed_in(const std::string& email, const std::string& password) const {
    HttpClient c(port_);
    auto res = c.post_form("/login", form({{"email", email}, {"password", password}}));
    if (res.status != 303 || !c.cookie) throw std::runtime_error("sign-in failed for " + email);
    return c;
}

namespace {
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~Db() { sqlite3_close(db); }
};
}  // namespace

std::string TestServer::query(const std::string& sql) const {
    Db d(db_path());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(d.db));
    }
    std::string out;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
            out = "NULL";
        } else {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        }
    } else if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(d.db);
        sqlite3_finalize(st);
        throw std::runtime_error("query failed: " + msg);
    }
    sqlite3_finalize(st);
    return out;
}

void TestServer::exec(const std::string& sql) const {
    Db d(db_path());
    char* err = nullptr;
    if (sqlite3_exec(d.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "exec failed";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

std::int64_t TestServer::create_user(const std::string& email, const std::string& name, const std::string& password,
                                     const std::string& role) const {
    std::string hash = auth::hash_password(password);
    Db d(db_path());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d.db, "INSERT INTO users (email, name, password_hash, role) VALUES (?, ?, ?, ?)", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, email.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, role.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("create_user failed");
    return sqlite3_last_insert_rowid(d.db);
}

}  // namespace tarnwick::testing
