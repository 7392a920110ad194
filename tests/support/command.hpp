// Programs run as an operator runs them from a shell: with arguments, an
// environment, a working folder and standard input, their output kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace tarnwick::testing {

struct Finished {
    int status = -1;  // the exit status, 128 + signal when killed by one
    std::string out;
    std::string err;
};

// Runs `program` to its end with exactly `env` as its environment (plus the
// sanitizer settings of this process), `input` on standard input; killed by
// its pid when it runs longer than `timeout`.
Finished run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, std::vector<std::string> env, const std::string& input = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// `tarnwick ARGS...`, the built executable.
Finished run_tarnwick(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      std::vector<std::string> env, const std::string& input = "");

// An installed tool (nginx, curl, ...) on the usual paths, or nullopt.
std::optional<std::filesystem::path> find_tool(const std::string& name);

// A program left running in the background, its output in two files; sent
// SIGTERM (and SIGKILL when it does not end within 10 s) by its pid when
// dropped.
class Background {
public:
    Background(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, std::vector<std::string> env);
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running();
    void stop();
    std::string output() const;  // standard output and standard error

private:
    TempDir logs_;
    pid_t pid_ = -1;
};

}  // namespace tarnwick::testing
