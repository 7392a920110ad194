#include "support/command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts `program`; standard input from the file `input`, output into the
// files `out` and `err`.
pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
            std::vector<std::string> env, const fs::path& input, const fs::path& out, const fs::path& err) {
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
    return pid;
}

// The exit status once `pid` has ended within `timeout`.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

Finished run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                     std::vector<std::string> env, const std::string& input, std::chrono::milliseconds timeout) {
    TempDir io;
    write_file(io / "in", input);
    pid_t pid = spawn(program, args, cwd, std::move(env), io / "in", io / "out", io / "err");
    Finished done;
    if (auto status = reap(pid, timeout)) {
        done.status = *status;
    } else {
        ::kill(pid, SIGKILL);
        done.status = reap(pid, 10s).value_or(-1);
    }
    done.out = read_file(io / "out");
    done.err = read_file(io / "err");
    return done;
}

Finished run_tarnwick(const std::vector<std::string>& args, const fs::path& cwd, std::vector<std::string> env,
                      const std::string& input) {
    return run_program(tarnwick_binary(), args, cwd, std::move(env), input);
}

std::optional<fs::path> find_tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Background::Background(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                       std::vector<std::string> env) {
    pid_ = spawn(program, args, cwd, std::move(env), "/dev/null", logs_ / "out", logs_ / "err");
}

bool Background::running() {
    if (pid_ <= 0) return false;
    if (reap(pid_, 0ms)) pid_ = -1;
    return pid_ > 0;
}

void Background::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, 10s)) {
        ::kill(pid_, SIGKILL);
        reap(pid_, 10s);
    }
    pid_ = -1;
}

std::string Background::output() const { return read_file(logs_ / "out") + read_file(logs_ / "err"); }

}  // namespace tarnwick::testing
