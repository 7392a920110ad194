#include "templates/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <new>

namespace tarnwick::templates {

std::optional<QrModules> qr_modules(std::string_view text) {
    if (text.empty() || text.size() > kQrMaxBytes) return std::nullopt;
    errno = 0;
    // Byte mode for all of it: any bytes (NUL too) and a capacity that does
    // not depend on which characters the text happens to hold.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        if (errno == ENOMEM) throw std::bad_alloc();
        return std::nullopt;  // ERANGE: more than the largest symbol holds
    }
    QrModules modules;
    modules.width = code->width;
    const auto count = static_cast<std::size_t>(code->width) * code->width;
    modules.dark.resize(count);
    // The lowest bit of each byte is the module's colour; the others say
    // what part of the symbol it belongs to.
    for (std::size_t i = 0; i < count; ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

std::optional<Html> qr_svg(std::string_view text, std::string_view label, std::string_view size) {
    const auto modules = qr_modules(text);
    if (!modules) return std::nullopt;
    const int side = modules->width + 2 * kQrQuietZone;
    Html svg;
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" << side << " " << side << R"(")";
    if (!size.empty()) svg << R"( width=")" << size << R"(" height=")" << size << R"(")";
    svg << R"( role="img" aria-label=")" << label << R"(" shape-rendering="crispEdges"><title>)" << label
        << R"(</title><rect width=")" << side << R"(" height=")" << side << R"(" fill="#fff"/><path fill="#000" d=")";
    for (int y = 0; y < modules->width; ++y) {
        for (int x = 0; x < modules->width;) {
            if (!modules->at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < modules->width && modules->at(x, y)) ++x;
            const int run = x - start;
            svg << "M" << start + kQrQuietZone << " " << y + kQrQuietZone << "h" << run << "v1h-" << run << "z";
        }
    }
    svg << R"("/></svg>)";
    return svg;
}

}  // namespace tarnwick::templates
