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

#include <fmt/ranges.h>

#include "app/routes.hpp"
#include "app/startup_checks.hpp"
#include "auth/password.hpp"
#include "db/maintenance.hpp"
#include "db/migrations.hpp"
#include "db/url.hpp"
#include "models/order.hpp"
#include "models/user.hpp"
#include "session/store.hpp"
#include "storage/thumbnail.hpp"
#include "util/blocking.hpp"
#include "util/cpus.hpp"
#include "util/logging.hpp"
#include "util/memory.hpp"
#include "web/readiness.hpp"

namespace tarnwick::app {

std::size_t worker_thread_count(const Config& config) {
    const bool set = config.worker_threads.has_value();
    const std::size_t threads = set ? *config.worker_threads : util::available_cpus();
    util::log_info("tarnwick", "Using {} worker {} ({})", threads, threads == 1 ? "thread" : "threads",
                   set ? "WORKER_THREADS" : "CPUs available to the process");
    return threads;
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

namespace {

// Says so when a database file is not in WAL mode: its readers then wait
// for a writer's commit. (A memory database has no journal to speak of.)
void report_journal_mode(db::Pool& pool) {
    auto conn = pool.acquire();
    const std::string& mode = conn->journal_mode();
    if (mode == "wal" || mode == "memory") return;
    if (conn->read_only()) {
        util::log_info("tarnwick", "Database opened read-only: it stays in {} journal mode", mode);
    } else {
        util::log_warn("tarnwick", "Database stays in {} journal mode: SQLite could not switch it to WAL", mode);
    }
}

}  // namespace

std::unique_ptr<Application> Application::start(const Config& config, http::ServerOptions options) {
    // Declared first, so that it runs after everything else here has let go
    // of the database.
    StartLeftovers leftovers;
    std::unique_ptr<Application> app(new Application());

    leftovers.note_folder(config.upload_dir);
    prepare_upload_folder(config.upload_dir);

    db::ConnectOptions connect = db::parse_database_url(config.database_url);
    connect.functions.push_back(models::order::kFoldFunction);  // the order search needs it
    leftovers.note_database(connect);
    auto pool = open_database(connect, config.database_url);
    report_journal_mode(*pool);
    // Read-only when the settings ask for it; then the server is never ready.
    const std::string unwritable = check_database_writable(*pool, connect, config.database_url);
    db::run_migrations(*pool);
    if (auto newer = db::run_extension_migrations(*pool); !newer.empty()) {
        // Going back a release: what only the newer one records is not
        // recorded meanwhile, and it finds its tables as they were left.
        util::log_warn("tarnwick", "The database has {} extension migration(s) of a newer release ({}): their tables "
                       "are left alone", newer.size(), fmt::join(newer, ", "));
    }
    {
        auto conn = pool->acquire();
        models::order::create_indexes(*conn);
    }
    util::run_now(seed_first_admin(*pool, config.admin_email, config.admin_password));
    auth::release_hash_memory();  // seeding hashed a password outside the hashing pool

    app->worker_threads_ = worker_thread_count(config);
    storage::start_image_library();
    auto workers = std::make_shared<web::Workers>(app->worker_threads_, 4, auth::release_hash_memory);
    auto readiness = std::make_shared<web::Readiness>(
        web::Readiness::Verdict{unwritable.empty(), web::unready_reason(unwritable, "")});
    auto thumbnails = storage::ThumbnailQueue::create(config.upload_dir, workers->files.get_executor());
    app->state_ = AppState{pool, config.upload_dir, std::move(workers), config.shop_name,
                           web::UploadLimits{config.max_upload_bytes, config.max_upload_parts},
                           config.trusted_proxies, std::move(readiness), std::move(thumbnails)};

    auto sessions = std::make_shared<session::Store>(pool);
    sessions->migrate();

    auto handler = build_routes(app->state_, sessions);

    auto fd_limit = http::raise_file_limit();
    // Leave descriptors for the database, uploads and the pools.
    if (fd_limit > 256) options.max_connections = std::min<std::uint64_t>(options.max_connections, fd_limit - 128);

    auto acceptor = listen_on(app->ioc_, config.bind_addr);
    app->server_ = std::make_unique<http::Server>(std::move(acceptor), std::move(handler), options);
    util::log_info("tarnwick", "Listening on http://{}", config.bind_addr);
    leftovers.keep();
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

namespace {

// The signals that stop the server.
constexpr int kStopSignals[] = {SIGTERM, SIGINT};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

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

// Every commit into the database file and the write-ahead log emptied, so
// that the file is whole by itself even when another process keeps the log
// open (the last connection to close would do it otherwise).
boost::asio::awaitable<void> checkpoint_database(db::Pool& pool) {
    auto work = [](db::Connection& conn) { return db::checkpoint_wal(conn); };
    try {
        db::Checkpoint done = co_await pool.run(work);
        if (!done.complete) {
            util::log_warn("tarnwick", "WAL checkpoint incomplete: {} of {} pages copied (a reader was busy)",
                           done.copied, done.log_frames);
        }
    } catch (const db::DbError& e) {
        util::log_warn("tarnwick", "WAL checkpoint failed: {}", e.what());
    }
}

boost::asio::awaitable<void> wind_down(const http::Server& server, std::chrono::milliseconds grace, db::Pool& pool) {
    co_await connections_ended(server, grace);
    co_await checkpoint_database(pool);
}

}  // namespace

void block_stop_signals() {
    const sigset_t stops = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void Application::serve_until_signal(std::size_t threads, std::chrono::milliseconds grace) {
    // The handlers are installed explicitly: as the first process of a PID
    // namespace (a container) the server gets no default action for them.
    boost::asio::signal_set signals(ioc_);
    for (int sig : kStopSignals) signals.add(sig);
    signals.async_wait([this, &signals, grace](const boost::system::error_code& ec, int) {
        if (ec) return;
        util::log_info("tarnwick", "Stopping: no new connections; waiting for requests in flight");
        server_->stop();
        signals.async_wait([](const boost::system::error_code& again, int sig) {
            if (!again) std::_Exit(128 + sig);
        });
        boost::asio::co_spawn(ioc_, wind_down(*server_, grace, *state_.db), [this](std::exception_ptr) {
            util::log_info("tarnwick", "Stopped");
            stop_contexts();
        });
    });
    const sigset_t stops = stop_signal_set();
    launch(std::max<std::size_t>(threads, 1), true);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ioc_.run();
    // The other threads leave run() as well; they are joined on destruction.
}

}  // namespace tarnwick::app
