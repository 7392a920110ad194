// The frame around every page of a signed-in user, and the stylesheet link
// shared with the sign-in page.
#pragma once

#include <string>
#include <string_view>

#include "models/user.hpp"
#include "templates/html.hpp"

namespace tarnwick::templates {

// One pinned stylesheet version, checked by the browser against its digest
// (SHA-384 of css/pico.min.css as published in @picocss/pico 2.0.6).
inline constexpr std::string_view kPicoVersion = "2.0.6";
// The full <link ...> element (without indentation or line break).
inline constexpr Markup kStylesheetLink =
    "<link rel=\"stylesheet\" href=\"https://cdn.jsdelivr.net/npm/@picocss/pico@2.0.6/css/pico.min.css\" "
    "integrity=\"sha384-7P0NVe9LPDbUCAF+fH2R8Egwz1uqNH83Ns/bfJY0fN2XCDBMUI2S9gGzIOIRBKsA\" "
    "crossorigin=\"anonymous\">";
static_assert(
    [] {
        constexpr std::string_view link = kStylesheetLink.view();
        const auto at = link.find("/pico@");
        if (at == std::string_view::npos) return false;
        const std::string_view rest = link.substr(at + 6);
        return rest.starts_with(kPicoVersion) && rest.substr(kPicoVersion.size()).starts_with('/');
    }(),
    "the stylesheet link loads the pinned version; its digest belongs to that version");

// Where the ways home lead (the brand link, the redirect after sign-in):
// the open work, which is what staff look at all day. "/" still lists
// every order, one click away.
inline constexpr std::string_view kHomePath = "/?status=open";

// The pages' own stylesheet, served at app_stylesheet_path() and linked by
// every page right after the frame's inline rules (which stay as they are).
std::string_view app_stylesheet();
std::string_view app_stylesheet_path();  // "/assets/tarnwick.css"
// The path with "?v=" and eight hex digits of a digest of the text: a changed
// sheet gets a new address, so browsers may cache each one for good.
std::string_view app_stylesheet_href();

// The frame in two halves, around the content that a page writes straight
// into the document: title " — Tarnwick", stylesheet, inline rules and
// navigation for `current_user`, then the content inside the main container
// (indented by four spaces by convention), then the end of the document.
void open_page(Html& out, std::string_view title, const User& current_user);
void close_page(Html& out);

}  // namespace tarnwick::templates
