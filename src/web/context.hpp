// What a guard or handler receives for one request.
#pragma once

#include <optional>

#include "http/request.hpp"
#include "models/user.hpp"
#include "session/session.hpp"
#include "web/state.hpp"

namespace tarnwick::web {

struct RequestContext {
    const AppState& state;
    http::Request& req;
    session::Session& session;
    // Set by the signed-in guard; present in every guarded handler.
    std::optional<User> current_user;

    const User& user() const { return *current_user; }
    db::Pool& db() const { return *state.db; }
};

}  // namespace tarnwick::web

namespace tarnwick {
using web::RequestContext;
}  // namespace tarnwick
