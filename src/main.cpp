// Process entry: the start-up sequence, then serving until stopped; with
// arguments, one of the operator's commands.
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/dotenv.hpp"
#include "util/error_text.hpp"
#include "util/logging.hpp"
#include "util/memory.hpp"
#include "app/startup.hpp"
#include "storage/thumbnail.hpp"

int main(int argc, char** argv) {
    using namespace tarnwick;
    // A log reader that went away (a closed pipe) must not end the server:
    // writes to it fail with EPIPE and the line is dropped.
    std::signal(SIGPIPE, SIG_IGN);
    // What the server and the commands create (the database and its journal,
    // upload files, backups) is for the service's user alone: the database
    // holds password hashes and live session ids. A stricter umask stays.
    ::umask(::umask(0) | 077);
    app::load_dotenv();
    if (argc > 1) {
        int status = app::run_command({argv + 1, static_cast<std::size_t>(argc - 1)});
        storage::stop_image_library();
        return status;
    }
    util::init_logging();
    util::tune_allocator_for_serving();
    // Stop signals wait until the server can handle them (and threads made
    // meanwhile inherit the block, so that only the serving thread takes them).
    app::block_stop_signals();
    int status = 0;
    try {
        app::Config config = app::read_config();
        auto application = app::Application::start(config);
        application->serve_until_signal(application->worker_threads());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", util::error_text(e).c_str());
        status = 1;
    }
    // The application, and with it every thumbnail in the making, has ended.
    storage::stop_image_library();
    return status;
}
