// QR codes drawn as inline SVG, so a page or a printed sheet carries one
// without an image request. libqrencode makes the symbol; this draws it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "templates/html.hpp"

namespace tarnwick::templates {

// The light border that scanners need around a symbol, in modules.
inline constexpr int kQrQuietZone = 4;

// The most bytes a symbol holds: version 40 at error correction level M.
inline constexpr std::size_t kQrMaxBytes = 2331;

// A symbol's modules, row by row from the top left; true is dark.
struct QrModules {
    int width = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// The smallest symbol that holds the bytes of `text` in byte mode at error
// correction level M (a printed slip may get creased or smudged; M repairs
// 15 % of it and keeps a link of 60 bytes at 33 modules). nullopt for an
// empty text and for one of more than kQrMaxBytes bytes.
std::optional<QrModules> qr_modules(std::string_view text);

// The symbol for `text` as one <svg> element: a white square of the symbol
// and its quiet zone (a viewBox in modules), and one <path> holding every
// dark run of each row. `label` names the image (role="img", aria-label and
// <title>); `size` is its width and height as an SVG length ("30mm"), or
// empty to leave sizing to the style sheet. nullopt as for qr_modules.
std::optional<Html> qr_svg(std::string_view text, std::string_view label, std::string_view size);

}  // namespace tarnwick::templates
