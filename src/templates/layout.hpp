// The frame around every page of a signed-in user, and the stylesheet link
// shared with the sign-in page.
#pragma once

#include <string_view>

#include "models/user.hpp"
#include "templates/html.hpp"

namespace tarnwick::templates {

// One pinned stylesheet version, checked by the browser against its digest.
inline constexpr std::string_view kPicoVersion = "2.0.6";
// The full <link ...> element (without indentation or line break).
extern const Markup kStylesheetLink;

// The complete document: title " — Tarnwick", stylesheet, inline rules,
// navigation for `current_user`, and `content` inside the main container.
std::string render_page(std::string_view title, const User& current_user, const Html& content);

}  // namespace tarnwick::templates
