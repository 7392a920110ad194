#include "app/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/routes.hpp"
#include "auth/password.hpp"
#include "db/migrations.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "models/user.hpp"
#include "session/store.hpp"
#include "storage/thumbnail.hpp"
#include "util/blocking.hpp"
#include "util/logging.hpp"
#include "util/memory.hpp"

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
    std::string role(models::user::kAdminRole);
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

    storage::start_image_library();
    auto workers = std::make_shared<web::Workers>(worker_threads(), 4, auth::release_hash_memory);
    auto thumbnails = storage::ThumbnailQueue::create(config.upload_dir, workers->files.get_executor());
    app->state_ = AppState{pool, config.upload_dir, std::move(workers), config.shop_name,
                           web::UploadLimits{config.max_upload_bytes, config.max_upload_parts}, std::move(thumbnails)};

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

namespace {

// Once requests pause for a second after a spell of them, the heap's free
// pages go back to the system (on a file thread: trimming a large heap takes
// a moment the I/O threads should not spend).
boost::asio::awaitable<void> trim_when_quiet(const http::Server& server, boost::asio::thread_pool& pool) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    std::uint64_t seen = server.requests_served();
    std::uint64_t trimmed = seen;
    for (;;) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        const auto now = server.requests_served();
        if (now == seen && now != trimmed) {
            boost::asio::post(pool, [] { util::give_back_free_memory(); });
            trimmed = now;
        }
        seen = now;
    }
}

}  // namespace

Application::~Application() {
    stop_contexts();
    for (auto& t : threads_) t.join();
    // Thumbnails still waiting are left to `tarnwick check --thumbnails`.
    if (state_.thumbnails) state_.thumbnails->stop();
    // Work still running on a pool resumes its request on one of the
    // contexts: it must end before they are destroyed.
    if (state_.workers) state_.workers->finish();
    if (state_.db) state_.db->finish();
}

void Application::stop_contexts() {
    keep_running_.clear();
    ioc_.stop();
    for (auto& context : more_contexts_) context->stop();
}

void Application::launch(std::size_t threads, bool caller_serves) {
    std::vector<boost::asio::io_context*> contexts{&ioc_};
    for (std::size_t i = 1; i < threads; ++i) {
        more_contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        contexts.push_back(more_contexts_.back().get());
        // Without a connection an io_context would have nothing to wait for.
        keep_running_.push_back(boost::asio::make_work_guard(*more_contexts_.back()));
    }
    server_->start(contexts);
    boost::asio::co_spawn(ioc_, trim_when_quiet(*server_, state_.workers->files), boost::asio::detached);
    for (auto& context : more_contexts_) threads_.emplace_back([c = context.get()] { c->run(); });
    if (!caller_serves) {
        keep_running_.push_back(boost::asio::make_work_guard(ioc_));
        threads_.emplace_back([this] { ioc_.run(); });
    }
}

void Application::serve_in_background(std::size_t threads) { launch(std::max<std::size_t>(threads, 1), false); }

void Application::serve_forever(std::size_t threads) {
    launch(std::max<std::size_t>(threads, 1), true);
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
            stop_contexts();
        });
    });
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    launch(std::max<std::size_t>(threads, 1), true);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ioc_.run();
    // The other threads leave run() as well; they are joined on destruction.
}

}  // namespace tarnwick::app
