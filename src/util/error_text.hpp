// Errors as an operator reads them.
#pragma once

#include <boost/system/error_code.hpp>
#include <exception>
#include <string>
#include <system_error>

namespace tarnwick::util {

// The error's text without the source location that Boost's system errors
// append ("... [system:98 at /usr/include/boost/...]"), and without the
// "filesystem error: " that the standard library puts first.
std::string error_text(const std::exception& e);

// An error code's message as it reads inside a sentence: "address already
// in use", "no such file or directory".
std::string reason_text(const boost::system::error_code& ec);
std::string reason_text(const std::error_code& ec);

}  // namespace tarnwick::util
