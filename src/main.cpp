// Process entry: the start-up sequence, then serving until killed.
#include <cstdio>
#include <exception>

#include "app/config.hpp"
#include "app/dotenv.hpp"
#include "util/logging.hpp"
#include "app/startup.hpp"

int main() {
    using namespace tarnwick;
    app::load_dotenv();
    util::init_logging();
    try {
        app::Config config = app::read_config();
        auto application = app::Application::start(config);
        application->serve_forever(app::worker_threads());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
