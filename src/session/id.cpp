#include "session/id.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "util/base64.hpp"

namespace tarnwick::session {

Id generate_id() {
    Id id;
    if (RAND_bytes(id.le.data(), static_cast<int>(id.le.size())) != 1) {
        throw std::runtime_error("random source failed while drawing a session id");
    }
    return id;
}

std::string encode_cookie(const Id& id) {
    return util::base64_encode(id.le, util::Alphabet::url_safe, false);
}

std::optional<Id> decode_cookie(std::string_view value) {
    if (value.size() != 22) return std::nullopt;
    const auto bytes = util::base64_decode(value, util::Alphabet::url_safe, false);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    Id id;
    std::copy(bytes->begin(), bytes->end(), id.le.begin());
    return id;
}

}  // namespace tarnwick::session
