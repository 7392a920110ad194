#include "app/cli.hpp"

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/common.hpp"
#include "util/error_text.hpp"
#include "version.hpp"

namespace tarnwick::app {

namespace {

using commands::Command;

const Command* const kCommands[] = {&commands::reset_password, &commands::backup, &commands::check,
                                    &commands::healthcheck};

void print(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

std::string version_text() {
    return fmt::format("tarnwick {} (revision {})\n", TARNWICK_VERSION, TARNWICK_REVISION);
}

std::string overview() {
    std::string text =
        "Usage: tarnwick [COMMAND [ARGUMENTS]]\n"
        "\n"
        "Without a command, starts the server. Commands read the same settings as\n"
        "the server (the environment and .env) and may run while it runs:\n"
        "\n";
    for (const Command* c : kCommands) text += fmt::format("  {}\n      {}\n", c->usage, c->summary);
    text += "  --version\n      print the version\n";
    text += "\n`tarnwick COMMAND --help` describes a command.\n";
    return text;
}

// -h or --help anywhere before a "--".
bool asks_for_help(commands::Args args) {
    for (std::string_view a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

const Command* find_command(std::string_view name) {
    for (const Command* c : kCommands) {
        if (c->name == name) return c;
    }
    return nullptr;
}

int run(const Command& command, commands::Args args) {
    try {
        return command.run(args);
    } catch (const commands::UsageError& e) {
        print(stderr, fmt::format("Error: {}\nUsage: tarnwick {}\n", e.what(), command.usage));
    } catch (const std::exception& e) {
        print(stderr, fmt::format("Error: {}\n", util::error_text(e)));
    }
    return 1;
}

}  // namespace

int run_command(std::span<char* const> args) {
    std::vector<std::string_view> words(args.begin(), args.end());
    const std::string_view name = words.empty() ? std::string_view() : words.front();
    const commands::Args rest = commands::Args(words).subspan(words.empty() ? 0 : 1);
    // A plea for help is answered wherever it stands: with the usage of the
    // command it names (`tarnwick -h backup`), else with the overview.
    if (asks_for_help(words)) {
        const Command* named = nullptr;
        for (std::string_view w : words) {
            if (w == "--" || (named = find_command(w)) != nullptr) break;
        }
        if (const Command* c = named) {
            print(stdout, fmt::format("Usage: tarnwick {}\n\n{}", c->usage, c->help));
        } else {
            print(stdout, overview());
        }
        return 0;
    }
    if (name == "--version") {
        if (!rest.empty()) {
            print(stderr, fmt::format("Error: unexpected argument {}\n", rest.front()));
            return 1;
        }
        print(stdout, version_text());
        return 0;
    }
    if (name == "help" && rest.empty()) {
        print(stdout, overview());
        return 0;
    }
    if (const Command* c = find_command(name)) return run(*c, rest);
    print(stderr, fmt::format("Error: unknown command {}\n\n{}", name, overview()));
    return 1;
}

}  // namespace tarnwick::app
