#include "util/logging.hpp"

#include "util/fd.hpp"
#include "util/text.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <utility>

namespace tarnwick::util {

namespace {


// Whether `text` names a level at all; `out` is then the level, or nullopt
// for "off".
bool parse_level(std::string_view text, std::optional<Level>& out) {
    static constexpr std::pair<std::string_view, Level> kLevels[] = {
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
        {"warn", Level::warn},   {"error", Level::error},
    };
    for (const auto& [name, level] : kLevels) {
        if (util::iequals(text, name)) {
            out = level;
            return true;
        }
    }
    if (util::iequals(text, "off")) {
        out.reset();
        return true;
    }
    return false;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == ':' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    const std::string_view rest = target.substr(directive.size());
    return rest.empty() || rest.starts_with("::");
}

struct Settings {
    LogFilter filter;
    bool color = false;
};

// Settings are swapped by pointer so that the hot check takes no lock; every
// installed Settings is kept alive for the life of the process because a
// concurrent reader may still hold the previous one.
std::atomic<const Settings*> g_settings{nullptr};

const Settings& current_settings() {
    if (const Settings* s = g_settings.load(std::memory_order_acquire)) return *s;
    static const Settings fallback{default_log_filter(), false};
    return fallback;
}

void install(Settings settings) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<const Settings>> installed;
    std::lock_guard lock(mutex);
    installed.push_back(std::make_unique<const Settings>(std::move(settings)));
    g_settings.store(installed.back().get(), std::memory_order_release);
}

std::mutex g_write_mutex;

void write_all(std::string_view data) {
    std::lock_guard lock(g_write_mutex);
    util::write_all(STDOUT_FILENO, data);  // nowhere to report a failing log
}

std::string_view level_label(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        case Level::error: return "ERROR";
    }
    return "?????";
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::trace: return "\x1b[35m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        case Level::error: return "\x1b[31m";
    }
    return "";
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

bool LogFilter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // ">=": of equally specific directives the later one wins
        if (target_matches(d.target, target) && (!best || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    const std::optional<Level>& min = best ? best->min_level : default_level;
    return min && level >= *min;
}

bool parse_log_filter(std::string_view text, LogFilter& out) {
    LogFilter filter;
    bool any = false;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) {
            any = true;
            const std::size_t eq = item.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view target = trim(item.substr(0, eq));
                std::optional<Level> level;
                if (!valid_target(target) || !parse_level(trim(item.substr(eq + 1)), level)) return false;
                filter.directives.push_back({std::string(target), level});
            } else if (std::optional<Level> level; parse_level(item, level)) {
                filter.default_level = level;
            } else if (valid_target(item)) {
                filter.directives.push_back({std::string(item), Level::trace});
            } else {
                return false;
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (!any) return false;
    out = std::move(filter);
    return true;
}

LogFilter default_log_filter() {
    LogFilter filter;
    filter.directives.push_back({"tarnwick", Level::debug});
    return filter;
}

namespace {

bool use_color(bool terminal, const char* no_color) {
    return terminal && (no_color == nullptr || *no_color == '\0');
}

}  // namespace

void init_logging() {
    LogFilter filter = default_log_filter();
    const char* text = std::getenv(log_filter_variable);
    const bool unparsed = text != nullptr && !parse_log_filter(text, filter);
    // Colour codes in a file or a pipe are noise to whatever reads them.
    init_logging(std::move(filter), use_color(::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR")));
    if (unparsed) {
        log_warn("tarnwick", "{} {} is not a log filter (e.g. tarnwick=info,http_server=error); using {}",
                 log_filter_variable, quote_for_log(text, 200), default_log_filter_text);
    }
}

void init_logging(LogFilter filter, bool color) { install(Settings{std::move(filter), color}); }

bool log_enabled(Level level, std::string_view target) {
    return current_settings().filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message) {
    const Settings& settings = current_settings();
    if (!settings.filter.enabled(level, target)) return;
    write_all(format_log_line(std::chrono::system_clock::now(), level, target, message, settings.color));
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(when);
    const auto day = floor<days>(micros);
    const year_month_day ymd{day};
    const hh_mm_ss hms{micros - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                            std::string_view target, std::string_view message, bool color) {
    std::string line;
    line.reserve(48 + target.size() + message.size() + (color ? 24 : 0));
    if (color) line += dim;
    line += format_log_timestamp(when);
    if (color) line += reset;
    line += ' ';
    if (color) line += level_color(level);
    line += level_label(level);
    if (color) line += reset;
    line += ' ';
    if (color) line += dim;
    line += target;
    line += ':';
    if (color) line += reset;
    line += ' ';
    for (char c : message) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line += c;
    }
    line += '\n';
    return line;
}

}  // namespace tarnwick::util
