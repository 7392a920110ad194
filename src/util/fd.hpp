// Writing to a file descriptor.
#pragma once

#include <string_view>

namespace tarnwick::util {

// Writes all of `bytes` to `fd`, going on after a short write or a signal.
// 0 when everything was written, otherwise the errno of the write that
// failed (what came before it was written).
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace tarnwick::util
