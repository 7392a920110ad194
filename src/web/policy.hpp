// The failure rules that pages share. A record operation throws db::DbError;
// what that means for the visitor depends on where it happens, and a
// handler states it by wrapping the operation:
//
//     auto orders = co_await web::or_empty(order::list(ctx.db(), filter));
//     auto found = co_await web::or_absent(order::find_by_id(ctx.db(), id));
//
// The operation is passed as the awaitable it returns: it has not started
// yet and runs inside the helper, which catches only database errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <vector>

#include "db/connection.hpp"
#include "models/user.hpp"
#include "web/context.hpp"

namespace tarnwick::web {

using boost::asio::awaitable;

// A list that cannot be read shows as empty.
template <class T>
awaitable<std::vector<T>> or_empty(awaitable<std::vector<T>> op) {
    try {
        co_return co_await std::move(op);
    } catch (const db::DbError&) {
        co_return std::vector<T>{};
    }
}

// A record that cannot be read counts as absent.
template <class T>
awaitable<std::optional<T>> or_absent(awaitable<std::optional<T>> op) {
    try {
        co_return co_await std::move(op);
    } catch (const db::DbError&) {
        co_return std::nullopt;
    }
}

// A write whose result the page reports: nullopt when it failed.
template <class T>
awaitable<std::optional<T>> or_failed(awaitable<T> op) {
    try {
        co_return co_await std::move(op);
    } catch (const db::DbError&) {
        co_return std::nullopt;
    }
}
// The same for a write without a result: false when it failed.
awaitable<bool> succeeded(awaitable<void> op);

// A secondary write whose failure changes nothing for the visitor.
awaitable<void> ignoring_failure(awaitable<void> op);

// The user the request's session names, if it names one that exists and is
// not locked out. A session that cannot be read, a value that is not an id
// and a lookup that fails all count as nobody signed in.
awaitable<std::optional<User>> signed_in_user(RequestContext& ctx);

}  // namespace tarnwick::web
