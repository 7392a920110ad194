// The ".env" parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/x");
        return std::nullopt;
    };
    auto entries = tarnwick::app::parse_dotenv(text, lookup);
    for (const auto& [name, value] : entries) {
        if (name.empty()) __builtin_trap();
    }
    return 0;
}
