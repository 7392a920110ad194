#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/files.hpp"

#ifndef TARNWICK_BINARY
#error "TARNWICK_BINARY must name the built server executable"
#endif

namespace tarnwick::testing {

using namespace std::chrono_literals;

std::filesystem::path tarnwick_binary() { return TARNWICK_BINARY; }

Listener::Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close();
        throw std::runtime_error("no free port");
    }
    port_ = ntohs(addr.sin_port);
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

unsigned short free_port() { return Listener().port(); }

Process::Process(const std::filesystem::path& cwd, std::vector<std::string> env, Launch launch)
    : out_(cwd / "stdout.log"), err_(cwd / "stderr.log") {
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launch.wrapper;
    args.push_back(tarnwick_binary().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Opened (and emptied) before the fork, so that no output of an earlier
    // run in the same folder can be mistaken for this one's.
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (launch.stdout_pipe && out >= 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(out);
        out = ends[1];
        pipe_ = ends[0];
        ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
    }
    if (out < 0 || err < 0) {
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
        throw std::runtime_error("cannot create the log files in " + cwd.string());
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::chdir(cwd.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(127);
        // The server's own handling of signals is under test: start it
        // from a clean slate whatever this process blocks or ignores.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT}) ::signal(sig, SIG_DFL);
        if (launch.wrapper.empty()) {
            ::execve(argv[0], argv.data(), envp.data());
        } else {
            ::execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

bool Process::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stdout_text().find(text) != std::string::npos) return true;
        if (wait_exit(0ms)) return stdout_text().find(text) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

Process::~Process() {
    kill();
    close_stdout();
}

void Process::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void Process::close_stdout() {
    if (pipe_ < 0) return;
    stdout_text();  // keep what was written so far
    ::close(pipe_);
    pipe_ = -1;
}

void Process::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = 128 + SIGKILL;
}

std::string Process::stdout_text() const {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    if (pipe_ >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_, buf, sizeof buf)) > 0) piped_.append(buf, static_cast<std::size_t>(n));
    }
    if (pipe_ >= 0 || !piped_.empty()) return std::regex_replace(piped_, colour, "");
    return std::regex_replace(read_file(out_), colour, "");
}

std::string Process::stderr_text() const { return read_file(err_); }

}  // namespace tarnwick::testing
