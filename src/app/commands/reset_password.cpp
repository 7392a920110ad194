// tarnwick reset-password EMAIL: the way back into an account whose password
// is lost or that an administrator locked out.
#include <fmt/format.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "app/commands/common.hpp"
#include "auth/password.hpp"
#include "models/lockout.hpp"
#include "models/user.hpp"
#include "session/store.hpp"

namespace tarnwick::app::commands {

namespace {

// No line longer than this is taken for a password.
constexpr std::size_t kMaxLine = 64 * 1024;

// One line of standard input without its line break ("\n" or "\r\n").
std::string read_line() {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (line.size() == kMaxLine) throw std::runtime_error("the password is longer than 64 KiB");
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The terminal's settings while echo is off, for the signal handler that
// puts them back when the operator interrupts the prompt.
termios g_saved_terminal{};

void restore_terminal_and_die(int sig) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Asks on the terminal with echo off (before the prompt shows, so that no
// key typed at once is echoed); the operator's Enter is not echoed either,
// so a line break follows the answer.
std::string ask_silently(const std::string& prompt) {
    if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) throw std::runtime_error("cannot read the terminal's settings");
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, restore_terminal_and_die);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    try {
        answer = read_line();
    } catch (...) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
        throw;
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    std::fputs("\n", stderr);
    return answer;
}

// On a terminal: asked twice, without echo. Otherwise the first line of
// standard input, so that scripts can pipe it in.
std::string new_password(const std::string& email) {
    if (!::isatty(STDIN_FILENO)) return read_line();
    std::string first = ask_silently(fmt::format("New password for {}: ", email));
    if (first.empty()) return first;
    std::string again = ask_silently("The same again: ");
    if (again != first) throw std::runtime_error("the two passwords differ; nothing changed");
    return first;
}

int run(Args args) {
    ParsedArgs parsed = parse_args(args, {}, 1);
    const std::string email(parsed.operands[0]);
    Config config = read_config();
    db::PoolPtr pool = open_database(config);

    std::optional<User> user = util::run_now(models::user::find_by_email(*pool, email));
    if (!user) throw std::runtime_error(fmt::format("no account has the e-mail address {} (letter case counts)", email));

    std::string password = new_password(email);
    if (password.empty()) throw std::runtime_error("the password is empty; nothing changed");
    std::string hash = auth::hash_password(password);
    // A locked-out account is open again with it.
    const bool unlocked = util::run_now(models::lockout::set_password(*pool, user->id, std::move(hash)));
    // After the new hash is stored: a session opened meanwhile needed the
    // new password, and every older one ends here.
    session::Store sessions(pool);
    std::size_t ended = util::run_now(sessions.end_user_sessions(user->id, std::nullopt));
    fmt::print("Password of {} ({}, user {}) changed; {} ended{}.\n", user->email, user->name, user->id,
               count_text(ended, "session", "sessions"), unlocked ? "; the lock-out is lifted" : "");
    return 0;
}

}  // namespace

const Command reset_password{
    "reset-password",
    "reset-password EMAIL",
    "set a user's password (from standard input) and end their sessions",
    "Stores a new password for the account with the e-mail address EMAIL\n"
    "(exactly as stored, letter case included) and ends every session of that\n"
    "account at once. The password is read from standard input: on a terminal\n"
    "it is asked for twice without echo, otherwise the first line is taken.\n"
    "An empty password is refused. An account that was locked out on the user\n"
    "list is unlocked.\n"
    "\n"
    "To lock a departing user out, use \"Lock out\" on the user list, or set a\n"
    "password nobody knows:\n"
    "  head -c 32 /dev/urandom | base64 | tarnwick reset-password EMAIL\n",
    run,
};

}  // namespace tarnwick::app::commands
