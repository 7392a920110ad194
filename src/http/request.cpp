#include "http/request.hpp"

namespace tarnwick::http {

Request::Request(bhttp::verb method, std::string_view target, const bhttp::fields& headers, BodyReader& body)
    : method_(method), target_(target), headers_(headers), body_(body) {
    auto q = target.find('?');
    if (q == std::string_view::npos) {
        path_ = target;
    } else {
        path_ = target.substr(0, q);
        query_ = target.substr(q + 1);
    }
}

std::string_view Request::header(bhttp::field name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string_view() : std::string_view(it->value());
}

}  // namespace tarnwick::http
