// The real server executable run as a child process, as an operator would
// start it: a working folder, an environment, and its output in two files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The built `tarnwick` executable.
std::filesystem::path tarnwick_binary();

// A loopback socket listening on a free port; closed again unless kept.
class Listener {
public:
    Listener();
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void close();
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A loopback port that was free a moment ago (anyone may take it meanwhile).
unsigned short free_port();

// How a Process is started beyond its folder and environment.
struct Launch {
    // A program with its arguments that runs the server (e.g. "unshare", "--pid",
    // "--fork"); the server's path is appended.
    std::vector<std::string> wrapper;
    // Standard output into a pipe that this object reads (see close_stdout)
    // instead of stdout.log.
    bool stdout_pipe = false;
};

// One run of the server in `cwd` with exactly `env` as its environment (plus
// the sanitizer settings of this process, if any). Its output goes to
// stdout.log and stderr.log in `cwd`; it is SIGKILLed by its pid when dropped.
class Process {
public:
    Process(const std::filesystem::path& cwd, std::vector<std::string> env, Launch launch = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit status (128 + signal when killed by one) once the process
    // has ended by itself within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // True once standard output holds `text`; false when the process ends
    // (or the timeout passes) first.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void kill();
    // Sends `sig` to the started program (the wrapper, when there is one).
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Closes the read end of the standard output pipe: the server's next
    // write to it finds no reader.
    void close_stdout();

    // Standard output without colour codes, so that lines compare as text.
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    std::filesystem::path out_, err_;
    int pipe_ = -1;               // read end of the stdout pipe, when used
    mutable std::string piped_;   // what came through it so far
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace tarnwick::testing
