#include "app/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>

#include "app/routes.hpp"
#include "auth/password.hpp"
#include "db/migrations.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "models/user.hpp"
#include "session/store.hpp"
#include "util/blocking.hpp"
#include "util/logging.hpp"

namespace tarnwick::app {

std::size_t worker_threads() {
    auto n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

boost::asio::awaitable<void> seed_first_admin(db::Pool& pool, std::string email, std::optional<std::string> password) {
    std::int64_t users = co_await models::user::count(pool);
    if (users != 0) co_return;
    util::log_info("tarnwick", "No users found \xE2\x80\x94 seeding admin user: {}", email);
    // An empty value usually means a reference to an unset variable; an
    // administrator whom anyone can sign in as must not come of it.
    if (!password || password->empty()) {
        throw std::runtime_error("ADMIN_PASSWORD must be set to a non-empty value to create the first admin user");
    }
    std::string hash = auth::hash_password(*password);
    std::string role(models::kAdminRole);
    co_await models::user::create(pool, std::move(email), "Admin", std::move(hash), std::move(role));
}

std::unique_ptr<Application> Application::start(const Config& config, http::ServerOptions options) {
    std::unique_ptr<Application> app(new Application());

    std::filesystem::create_directories(config.upload_dir);

    db::ConnectOptions connect = db::parse_database_url(config.database_url);
    connect.functions.push_back(models::order::kFoldFunction);  // the order search needs it
    auto pool = db::Pool::open(connect);
    db::run_migrations(*pool);
    {
        auto conn = pool->acquire();
        models::order::create_indexes(*conn);
    }
    util::run_now(seed_first_admin(*pool, config.admin_email, config.admin_password));
    auth::release_hash_memory();  // seeding hashed a password outside the hashing pool


    app->state_ = AppState{pool, config.upload_dir, std::make_shared<web::Workers>(worker_threads(), 4, auth::release_hash_memory),
                           config.shop_name, web::UploadLimits{config.max_upload_bytes, config.max_upload_parts}};

    auto sessions = std::make_shared<session::Store>(pool);
    sessions->migrate();

    auto handler = build_routes(app->state_, sessions);

    auto fd_limit = http::raise_file_limit();
    // Leave descriptors for the database, uploads and the pools.
    if (fd_limit > 256) options.max_connections = std::min<std::uint64_t>(options.max_connections, fd_limit - 128);

    auto acceptor = http::bind_listener(app->ioc_, config.bind_addr);
    app->server_ = std::make_unique<http::Server>(std::move(acceptor), std::move(handler), options);
    util::log_info("tarnwick", "Listening on http://{}", config.bind_addr);
    return app;
}

Application::~Application() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
}

void Application::serve_in_background(std::size_t threads) {
    server_->start();
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void Application::serve_forever(std::size_t threads) {
    serve_in_background(threads > 0 ? threads - 1 : 0);
    ioc_.run();
}

namespace {

// Until the server's connections have all ended, or `grace` has passed.
boost::asio::awaitable<void> connections_ended(const http::Server& server, std::chrono::milliseconds grace) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (server.active_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace

void Application::serve_until_signal(std::size_t threads, std::chrono::milliseconds grace) {
    // The handlers are installed explicitly: as the first process of a PID
    // namespace (a container) the server gets no default action for them.
    boost::asio::signal_set signals(ioc_, SIGTERM, SIGINT);
    signals.async_wait([this, &signals, grace](const boost::system::error_code& ec, int) {
        if (ec) return;
        util::log_info("tarnwick", "Stopping: no new connections; waiting for requests in flight");
        server_->stop();
        signals.async_wait([](const boost::system::error_code& again, int sig) {
            if (!again) std::_Exit(128 + sig);
        });
        boost::asio::co_spawn(ioc_, connections_ended(*server_, grace), [this](std::exception_ptr) {
            util::log_info("tarnwick", "Stopped");
            ioc_.stop();
        });
    });
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    serve_in_background(threads > 0 ? threads - 1 : 0);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ioc_.run();
    // The other threads leave run() as well; they are joined on destruction.
}

}  // namespace tarnwick::app
