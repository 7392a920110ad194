#include "storage/names.hpp"

#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "http/media_types.hpp"

namespace tarnwick::storage {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::size_t kUuidSize = 36;

// A lowercase hyphenated UUID, as new_uuid() writes it.
bool starts_with_uuid(std::string_view name) {
    if (name.size() < kUuidSize) return false;
    for (std::size_t i = 0; i < kUuidSize; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? name[i] != '-' : !is_hex(name[i])) return false;
    }
    return true;
}

}  // namespace

std::string new_uuid() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

std::string stored_name(std::string_view uploaded) {
    std::string name = new_uuid();
    auto ext = http::path_extension(uploaded);
    if (ext && !ext->empty() && ext->size() <= 16 && std::all_of(ext->begin(), ext->end(), is_alnum)) {
        name += '.';
        name += *ext;
    }
    return name;
}

bool is_upload_name(std::string_view name) {
    if (!starts_with_uuid(name)) return false;
    if (name.size() == kUuidSize) return true;
    if (name[kUuidSize] != '.') return false;
    // A NUL would cut the name short at the system call and open another file.
    return name.find('.', kUuidSize + 1) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_thumbnail_name(std::string_view name) {
    return name.size() == kUuidSize + kThumbnailSuffix.size() && starts_with_uuid(name) &&
           name.substr(kUuidSize) == kThumbnailSuffix;
}

bool is_stored_form(std::string_view name) { return is_upload_name(name) || is_thumbnail_name(name); }

std::optional<std::string> thumbnail_name(std::string_view stored) {
    if (!is_upload_name(stored)) return std::nullopt;
    return std::string(stored.substr(0, kUuidSize)) + std::string(kThumbnailSuffix);
}

std::string temp_name() { return std::string(kTempPrefix) + new_uuid(); }

}  // namespace tarnwick::storage
