// The "id" cookie comes straight from the client. Only the canonical form of
// 16 bytes may decode, so whatever decodes must encode back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::session;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto id = decode_cookie(value);
    if (id && encode_cookie(*id) != value) std::abort();
    return 0;
}
