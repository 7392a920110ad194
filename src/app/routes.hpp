// The route table: every URL of the system, its handler and its guards.
#pragma once

#include <memory>

#include "web/context.hpp"
#include "http/server.hpp"
#include "session/store.hpp"

namespace tarnwick::app {

// The request handler the HTTP server calls: the session layer around the
// router of the three route groups.
http::AppHandler build_routes(AppState state, std::shared_ptr<session::Store> sessions);

}  // namespace tarnwick::app
