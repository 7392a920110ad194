// Matching a request path against the route table, guard chains per group,
// 404 / 405 answers and HEAD on GET routes.
//
// Ctx is the application's per-request context; it must expose `req`, the
// http::Request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/path.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "util/text.hpp"

namespace tarnwick::http {

template <class Ctx>
class Router {
public:
    using Handler = std::function<boost::asio::awaitable<Response>(Ctx&)>;
    // A guard answers the request itself (a response) or lets it pass (nullopt).
    using Guard = std::function<boost::asio::awaitable<std::optional<Response>>(Ctx&)>;

    // A group of routes that share a chain of guards, run in order.
    std::size_t group(std::vector<Guard> guards) {
        groups_.push_back(std::move(guards));
        return groups_.size() - 1;
    }

    // `pattern` is "/a/b/:name"; a segment starting with ':' is a parameter.
    void route(std::size_t group, bhttp::verb method, std::string_view pattern, Handler handler) {
        Route r{group, method, {}, std::move(handler)};
        for (auto seg : split(pattern)) r.segments.push_back(std::string(seg));
        routes_.push_back(std::move(r));
    }

    boost::asio::awaitable<Response> dispatch(Ctx& ctx) const {
        Request& req = ctx.req;
        auto segments = split(req.path());
        const Route* best = nullptr;
        for (const auto& r : routes_) {
            if (matches(r, segments) && (best == nullptr || more_specific(r, *best))) best = &r;
        }
        if (best == nullptr) co_return empty(Status::not_found);

        // All routes of the best pattern: the methods of this path.
        const Route* chosen = nullptr;
        const Route* get_route = nullptr;
        std::string allow;
        for (const auto& r : routes_) {
            if (r.segments != best->segments) continue;
            if (r.method == req.method()) chosen = &r;
            if (r.method == bhttp::verb::get) get_route = &r;
            if (!allow.empty()) allow += ',';
            allow += std::string(bhttp::to_string(r.method));
            if (r.method == bhttp::verb::get) allow += ",HEAD";
        }
        if (chosen == nullptr && req.method() == bhttp::verb::head) chosen = get_route;

        try {
            for (const auto& guard : groups_[best->group]) {
                std::optional<Response> answer = co_await guard(ctx);
                if (answer) co_return std::move(*answer);
            }
            if (chosen == nullptr) {
                Response res = empty(Status::method_not_allowed);
                res.set(bhttp::field::allow, allow);
                co_return res;
            }
            bind_params(*chosen, segments, req);
            co_return co_await chosen->handler(ctx);
        } catch (const Rejection& rejection) {
            co_return rejection.response();
        }
    }

private:
    struct Route {
        std::size_t group;
        bhttp::verb method;
        std::vector<std::string> segments;
        Handler handler;
    };

    static bool is_param(const std::string& seg) { return !seg.empty() && seg.front() == ':'; }

    static std::vector<std::string_view> split(std::string_view path) {
        std::vector<std::string_view> out;
        if (path.empty() || path.front() != '/') return out;
        path.remove_prefix(1);
        for (;;) {
            auto slash = path.find('/');
            out.push_back(path.substr(0, slash));
            if (slash == std::string_view::npos) break;
            path.remove_prefix(slash + 1);
        }
        return out;
    }

    static bool matches(const Route& r, const std::vector<std::string_view>& segs) {
        if (segs.empty() || r.segments.size() != segs.size()) return false;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (is_param(r.segments[i])) {
                if (segs[i].empty()) return false;
            } else if (r.segments[i] != segs[i]) {
                return false;
            }
        }
        return true;
    }

    // Static segments win over parameters, from the left.
    static bool more_specific(const Route& a, const Route& b) {
        for (std::size_t i = 0; i < a.segments.size(); ++i) {
            bool pa = is_param(a.segments[i]), pb = is_param(b.segments[i]);
            if (pa != pb) return !pa;
        }
        return false;
    }

    static void bind_params(const Route& r, const std::vector<std::string_view>& segs, Request& req) {
        auto& params = req.params();
        params.clear();
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (!is_param(r.segments[i])) continue;
            params.push_back({std::string_view(r.segments[i]).substr(1), util::percent_decode(segs[i])});
        }
    }

    std::vector<std::vector<Guard>> groups_;
    std::vector<Route> routes_;
};

}  // namespace tarnwick::http
