// The process-wide logger: one line per event on standard output, filtered
// by target and level.
//
// Filter syntax (variable TARNWICK_LOG): comma-separated directives, each
// `target=level`, `target` (all levels) or a bare `level` (targets that no
// directive names). Levels: trace, debug, info, warn, error, off, in any
// letter case. A directive's target covers itself and the paths below it
// ("tarnwick" covers "tarnwick::db", not "tarnwick_x"); the longest matching
// target wins, and with nothing matching an event is dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tarnwick::util {

enum class Level { trace, debug, info, warn, error };

inline constexpr const char* log_filter_variable = "TARNWICK_LOG";
inline constexpr std::string_view default_log_filter_text = "tarnwick=debug";

struct LogFilter {
    struct Directive {
        std::string target;
        std::optional<Level> min_level;  // nullopt: off
    };
    std::vector<Directive> directives;
    std::optional<Level> default_level;  // for unnamed targets; nullopt: off

    bool enabled(Level level, std::string_view target) const;
};

// False, leaving `out` untouched, when any directive is malformed or the
// text holds no directive at all.
bool parse_log_filter(std::string_view text, LogFilter& out);
LogFilter default_log_filter();

// Installs the filter from TARNWICK_LOG (the default filter when it is unset
// or does not parse, which a warning line then says) and colour when
// standard output is a terminal and NO_COLOR is unset or empty. Until it is
// called the default filter applies, without colour.
void init_logging();
// Installs the given settings; for tests and tools.
void init_logging(LogFilter filter, bool color);

bool log_enabled(Level level, std::string_view target);
// Writes one line when the event passes the filter. Line breaks in the
// message are written as \n and \r so that an event stays one line.
void log(Level level, std::string_view target, std::string_view message);

// "2026-12-15T04:44:20.123456Z"
std::string format_log_timestamp(std::chrono::system_clock::time_point when);
// The full line, newline included.
std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message, bool color);

template <class... A>
void log_at(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (log_enabled(level, target)) log(level, target, fmt::format(format, std::forward<A>(args)...));
}
template <class... A>
void log_debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    log_at(Level::debug, target, format, std::forward<A>(args)...);
}
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    log_at(Level::info, target, format, std::forward<A>(args)...);
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    log_at(Level::warn, target, format, std::forward<A>(args)...);
}
template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    log_at(Level::error, target, format, std::forward<A>(args)...);
}

}  // namespace tarnwick::util
