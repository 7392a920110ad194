// Loading of a ".env" file into the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::app {

using DotenvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Parses the text of a ".env" file into its assignments, in file order.
//
// Parsing stops silently at the first line that is not an assignment (or at
// an unterminated quote); what came before is returned. `$NAME` and
// `${NAME}` in unquoted and double-quoted values are expanded: first through
// `lookup` (the real environment), then through the earlier assignments of
// the same text, the first assignment of a name counting (as with setenv
// without overwrite); unknown names expand to nothing.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view content,
                                                              const DotenvLookup& lookup);

// Finds ".env" in the working directory or the nearest parent that has one
// and sets each of its variables that the environment does not already hold.
// A missing or unreadable file is ignored.
void load_dotenv();

}  // namespace tarnwick::app
