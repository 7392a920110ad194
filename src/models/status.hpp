// The order statuses and the user roles: the values the schema admits and
// what pages call them.
#pragma once

#include <array>
#include <string_view>

namespace tarnwick::models {

struct StatusInfo {
    std::string_view value;  // as stored
    std::string_view label;  // as shown
};

// In work order: open work first.
inline constexpr std::array<StatusInfo, 3> kStatuses{{
    {"new", "New"},
    {"wip", "In Progress"},
    {"completed", "Completed"},
}};
inline constexpr std::string_view kNewStatus = kStatuses[0].value;

constexpr bool is_status(std::string_view value) {
    for (const auto& s : kStatuses) {
        if (s.value == value) return true;
    }
    return false;
}

// Anything that is neither "new" nor "wip" reads as completed, like the work
// order of the list.
constexpr std::string_view status_label(std::string_view value) {
    for (const auto& s : kStatuses) {
        if (s.value == value) return s.label;
    }
    return kStatuses[2].label;
}

// Only this exact role (byte for byte) administers users.
inline constexpr std::string_view kAdminRole = "admin";

}  // namespace tarnwick::models
