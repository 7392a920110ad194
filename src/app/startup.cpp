#include "app/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

    app->state_ = AppState{pool, config.upload_dir, std::make_shared<web::Workers>(worker_threads(), 4),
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
    boost::asio::co_spawn(ioc_, server_->run(), boost::asio::detached);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

void Application::serve_forever(std::size_t threads) {
    serve_in_background(threads > 0 ? threads - 1 : 0);
    ioc_.run();
}

}  // namespace tarnwick::app
