// Input: [boundary pick][chunk seed][limit pick] then the body. The body is fed
// in chunks chosen by the seed and once whole; both runs must agree, and the
// parser must keep the rules of its output (see support/multipart_parts.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/media_types.hpp"
#include "http/multipart.hpp"
#include "support/multipart_parts.hpp"

using tarnwick::testing::Assembly;
using tarnwick::testing::WholePart;

namespace {

constexpr std::string_view kBoundaries[] = {"b", "XyZ", "----WebKitFormBoundaryQx8zL2kP0aB3cD4e", "--"};

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(const Assembly& a, const Assembly& b) {
    if (a.status != b.status || a.parts.size() != b.parts.size()) return false;
    for (std::size_t i = 0; i < a.parts.size(); ++i) {
        const WholePart& x = a.parts[i];
        const WholePart& y = b.parts[i];
        if (x.name != y.name || x.filename != y.filename || x.content_type != y.content_type || x.content != y.content)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view boundary = kBoundaries[data[0] % 4];
    std::uint32_t state = data[1] * 2654435761u + 1;
    const std::size_t limit = 1 + static_cast<std::size_t>(data[2]) * 16;
    const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);

    if (auto b = tarnwick::http::multipart_boundary(body)) check(!b->empty() && b->size() <= 70);

    Assembly chunked = tarnwick::testing::assemble(boundary, body, limit, [&]() -> std::size_t {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 16) % 97;
    });
    Assembly whole = tarnwick::testing::assemble(boundary, body, limit, [&] { return body.size(); });
    check(chunked.fault.empty() && whole.fault.empty());
    check(same(chunked, whole));
    for (const WholePart& p : whole.parts) {
        if (!p.filename) continue;
        auto ext = tarnwick::http::path_extension(*p.filename);
        check(!ext || ext->find_first_of("./") == std::string_view::npos);
        check(!tarnwick::http::media_type_for(*p.filename).empty());
    }
    return 0;
}
