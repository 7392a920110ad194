// A whole framed document around a content fragment, for tests of the frame
// itself: the pages write their content between open_page() and
// close_page() the same way.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "templates/html.hpp"
#include "templates/layout.hpp"

namespace tarnwick::testing {

inline std::string framed_page(std::string_view title, const User& current_user, const templates::Html& content) {
    templates::Html out;
    templates::open_page(out, title, current_user);
    out << content;
    templates::close_page(out);
    return std::move(out).str();
}

}  // namespace tarnwick::testing
