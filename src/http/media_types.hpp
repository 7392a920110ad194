// File-name extensions and the media types that files are served with.
#pragma once

#include <optional>
#include <string_view>

namespace tarnwick::http {

// The extension of the last path component: the text after its last ".".
// None when the component has no dot, its only dot is the first character
// (".profile"), or it is "." or ".."; a trailing "/" is ignored. "photo."
// has an empty extension, "a.tar.gz" has "gz". Never contains "." or "/".
std::optional<std::string_view> path_extension(std::string_view name);

// The media type for the extension of `filename`, ignoring letter case;
// "application/octet-stream" for no extension or an unknown one.
std::string_view media_type_for(std::string_view filename);

}  // namespace tarnwick::http
