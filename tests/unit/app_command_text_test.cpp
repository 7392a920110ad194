#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "app/commands/common.hpp"

namespace tarnwick::app::commands {
namespace {

// The operator reads exact counts for small sizes, and from a mebibyte on
// the pages' unit style with the exact count beside it.
TEST(SizeText, ExactBytesThenThePagesUnitsWithTheCount) {
    struct Case {
        std::uintmax_t bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1536, "1536 bytes"},
        {1048575, "1048575 bytes"},
        {1048576, "1 MB (1048576 bytes)"},
        {3252224, "3.1 MB (3252224 bytes)"},
        {851864576, "812.4 MB (851864576 bytes)"},
        {(3ull << 30) - 1, "2.9 GB (3221225471 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarnwick::app::commands
