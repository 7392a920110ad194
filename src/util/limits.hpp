// Limits that more than one layer states.
#pragma once

#include <cstddef>

namespace tarnwick::util {

// The largest request body read by default (2 MiB): every form's, and an
// upload's unless the upload limit is set to another size.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

}  // namespace tarnwick::util
