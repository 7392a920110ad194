// The order statuses: the values the schema admits, what pages call them,
// which of them are open work, and the one-click steps between them.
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
constexpr const StatusInfo& status_info(std::string_view value) {
    for (const auto& s : kStatuses) {
        if (s.value == value) return s;
    }
    return kStatuses[2];
}

constexpr std::string_view status_label(std::string_view value) { return status_info(value).label; }

// The work still to do: these statuses make the open view and carry the
// lateness marks.
inline constexpr std::array<std::string_view, 2> kOpenStatuses{kStatuses[0].value, kStatuses[1].value};

constexpr bool is_open(std::string_view value) {
    for (auto s : kOpenStatuses) {
        if (s == value) return true;
    }
    return false;
}

// The open view's name where a status would stand (the list's `status`
// parameter and its filter bar).
inline constexpr std::string_view kOpenView = "open";

// One button of the detail page: from an order in `from`, one post moves it
// to `to`. The primary step is the usual next one; the others are outlined.
struct StatusStep {
    std::string_view from;
    std::string_view to;
    std::string_view label;
    bool primary = false;
};

// In the order the buttons appear.
inline constexpr std::array<StatusStep, 4> kStatusSteps{{
    {"new", "wip", "Start work", true},
    {"new", "completed", "Mark completed", false},
    {"wip", "completed", "Mark completed", true},
    {"completed", "wip", "Reopen", false},
}};
static_assert(
    [] {
        for (const auto& step : kStatusSteps) {
            if (!is_status(step.from) || !is_status(step.to) || step.from == step.to) return false;
        }
        return true;
    }(),
    "every step leads from one stored status to another");

}  // namespace tarnwick::models
