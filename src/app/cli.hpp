// The command line: without arguments the binary is the server; with them
// it runs one of the operator's commands and exits.
#pragma once

#include <span>

namespace tarnwick::app {

// Runs the command named by `args` (the arguments after the program name)
// and returns the exit status: 0 on success, 1 on any failure.
int run_command(std::span<char* const> args);

}  // namespace tarnwick::app
