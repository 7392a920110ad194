#include "http/response.hpp"

namespace tarnwick::http {

Response empty(Status status) {
    Response res{status, 11};
    return res;
}

Response text(Status status, std::string body) {
    Response res{status, 11};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

Response html(std::string body) {
    Response res{Status::ok, 11};
    res.set(bhttp::field::content_type, "text/html; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

Response redirect(std::string_view location) {
    Response res{Status::see_other, 11};
    res.set(bhttp::field::location, location);
    return res;
}

}  // namespace tarnwick::http
