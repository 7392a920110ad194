// The real server, started in-process on a free port with a fresh database
// and upload directory in a temporary folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/startup.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"

namespace tarnwick::testing {

inline constexpr const char* kAdminEmail = "admin@example.com";
inline constexpr const char* kAdminPassword = "admin-password";

class TestServer {
public:
    // `options` lets a test shorten the server's timeouts or lower its limits.
    explicit TestServer(http::ServerOptions options = {});
    // `adjust` may change the settings (upload limits, say) before the start.
    // The server runs two worker threads unless `adjust` sets another count.
    TestServer(http::ServerOptions options, const std::function<void(app::Config&)>& adjust);
    ~TestServer();

    unsigned short port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path db_path() const { return dir_ / "tarnwick.db"; }
    std::filesystem::path upload_dir() const { return dir_ / "uploads"; }
    const AppState& state() const { return app_->state(); }

    HttpClient client() const { return HttpClient(port_); }
    // A client signed in with the given account (the seeded admin by default).
    HttpClient signed_in(const std::string& email = kAdminEmail, const std::string& password = kAdminPassword) const;

    // Runs SQL on a connection of its own; returns the first column of the
    // first row as text ("" when none, "NULL" for null).
    std::string query(const std::string& sql) const;
    void exec(const std::string& sql) const;
    // Creates a user directly (password hashed like the server does).
    std::int64_t create_user(const std::string& email, const std::string& name, const std::string& password,
                             const std::string& role = "user") const;

private:
    TempDir dir_;
    std::unique_ptr<app::Application> app_;
    unsigned short port_ = 0;
};

}  // namespace tarnwick::testing
