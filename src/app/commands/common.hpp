// What the operator's commands (`tarnwick COMMAND ...`) share: their
// description, their arguments, the database they open, and how sizes and
// counts are written. Record operations run with util::run_now.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "db/pool.hpp"
#include "util/blocking.hpp"

namespace tarnwick::app::commands {

// The arguments after the command's name.
using Args = std::span<const std::string_view>;

struct Command {
    std::string_view name;
    std::string_view usage;    // after "tarnwick ", e.g. "backup DIR"
    std::string_view summary;  // one line for the list of commands
    std::string_view help;     // what `--help` prints below the usage line
    int (*run)(Args);          // the exit status; throws on failure
};

extern const Command reset_password;
extern const Command backup;
extern const Command check;
extern const Command healthcheck;

// A command line the command cannot take: reported with its usage line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedArgs {
    std::vector<std::string_view> options;   // each one of `known`
    std::vector<std::string_view> operands;  // everything else, in order
};
// Anything starting with "-" is an option until a "--"; an option not in
// `known` is a UsageError, and so is a count of operands other than
// `operands`.
ParsedArgs parse_args(Args args, std::initializer_list<std::string_view> known, std::size_t operands);
bool has_option(const ParsedArgs& parsed, std::string_view option);

// The server's database as the settings name it, never created: a command
// on a wrong path must fail instead of making an empty database there.
db::PoolPtr open_database(const Config& config);

// "1536 bytes", or from 1 MiB on util::format_byte_size with the exact
// count: "3.4 MB (3565158 bytes)".
std::string size_text(std::uintmax_t bytes);
// "1 file", "2 files".
std::string count_text(std::uintmax_t n, std::string_view one, std::string_view many);

}  // namespace tarnwick::app::commands
