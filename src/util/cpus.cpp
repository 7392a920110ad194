#include "util/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwick::util {

namespace {

std::string_view trim_line(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::size_t> whole_cpus(std::uint64_t quota, std::uint64_t period) {
    if (period == 0) return std::nullopt;
    const std::uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::max<std::uint64_t>(cpus, 1));
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool lists(std::string_view comma_separated, std::string_view item) {
    const auto items = split(comma_separated, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Paths in mountinfo write a space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto is_octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && is_octal(i + 1) && is_octal(i + 2) && is_octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where one cgroup hierarchy is mounted, and which of its cgroups the mount
// shows at its mount point.
struct Mount {
    std::string root;
    std::string point;
};

enum class Hierarchy { unified, cpu_v1 };

std::optional<Mount> find_mount(std::string_view mountinfo, Hierarchy which) {
    for (std::string_view line : split(mountinfo, '\n')) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // id, parent, device, root, mount point, options, optional fields;
        // after the dash the type, the source and the super options.
        if (dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const bool wanted = which == Hierarchy::unified ? type == "cgroup2"
                                                        : type == "cgroup" && lists(trim_line(dash[3]), "cpu");
        if (wanted) return Mount{unescape_octal(fields[3]), unescape_octal(fields[4])};
    }
    return std::nullopt;
}

// The process's cgroup in that hierarchy, from /proc/self/cgroup.
std::optional<std::string> own_cgroup(std::string_view proc_cgroup, Hierarchy which) {
    for (std::string_view line : split(proc_cgroup, '\n')) {
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool wanted =
            which == Hierarchy::unified ? id == "0" && controllers.empty() : lists(controllers, "cpu");
        if (wanted) return std::string(trim_line(line.substr(second + 1)));
    }
    return std::nullopt;
}

// The folders of the process's cgroup and of each cgroup above it that the
// mount shows, innermost first.
std::vector<std::string> cgroup_folders(const Mount& mount, const std::string& cgroup) {
    std::string_view below = cgroup;
    if (mount.root != "/") {
        // A mount of a part of the tree (a container's view of it) shows
        // the part at its mount point; a cgroup outside it is out of reach,
        // and the mount point itself is the nearest.
        const bool inside = below.starts_with(mount.root) &&
                            (below.size() == mount.root.size() || below[mount.root.size()] == '/');
        below = inside ? below.substr(mount.root.size()) : std::string_view();
    }
    while (below.ends_with('/')) below.remove_suffix(1);
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(mount.point + std::string(below));
        if (below.empty()) return folders;
        below = below.substr(0, below.rfind('/'));
    }
}

std::optional<std::size_t> smaller(std::optional<std::size_t> a, std::optional<std::size_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

std::optional<std::size_t> quota_from_cpu_max(std::string_view cpu_max) {
    const auto fields = split(trim_line(cpu_max), ' ');
    if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
    const auto quota = parse_count(fields[0]);
    const auto period = parse_count(fields[1]);
    if (!quota || !period) return std::nullopt;
    return whole_cpus(*quota, *period);
}

std::optional<std::size_t> quota_from_cfs(std::string_view quota_us, std::string_view period_us) {
    // "-1" (no limit), like any other text that is not a count, sets none.
    const auto quota = parse_count(trim_line(quota_us));
    const auto period = parse_count(trim_line(period_us));
    if (!quota || !period) return std::nullopt;
    return whole_cpus(*quota, *period);
}

std::optional<std::size_t> cgroup_cpu_quota(const ReadText& read) {
    const auto proc_cgroup = read("/proc/self/cgroup");
    const auto mountinfo = read("/proc/self/mountinfo");
    if (!proc_cgroup || !mountinfo) return std::nullopt;
    std::optional<std::size_t> quota;
    for (Hierarchy which : {Hierarchy::unified, Hierarchy::cpu_v1}) {
        const auto mount = find_mount(*mountinfo, which);
        const auto cgroup = own_cgroup(*proc_cgroup, which);
        if (!mount || !cgroup) continue;
        for (const std::string& folder : cgroup_folders(*mount, *cgroup)) {
            if (which == Hierarchy::unified) {
                if (auto text = read(folder + "/cpu.max")) quota = smaller(quota, quota_from_cpu_max(*text));
                continue;
            }
            auto quota_us = read(folder + "/cpu.cfs_quota_us");
            auto period_us = read(folder + "/cpu.cfs_period_us");
            if (quota_us && period_us) quota = smaller(quota, quota_from_cfs(*quota_us, *period_us));
        }
    }
    return quota;
}

std::size_t affinity_cpus() {
    // The mask may be larger than cpu_set_t on machines with over 1024 CPUs.
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int rc = ::sched_getaffinity(0, size, set);
        const int error = errno;
        const std::size_t count = rc == 0 ? static_cast<std::size_t>(CPU_COUNT_S(size, set)) : 0;
        CPU_FREE(set);
        if (rc == 0) return count;
        if (error != EINVAL) return 0;
    }
    return 0;
}

std::size_t usable_cpus(std::size_t affinity, std::optional<std::size_t> quota) {
    std::size_t cpus = affinity;
    if (quota && (cpus == 0 || *quota < cpus)) cpus = *quota;
    return std::max<std::size_t>(cpus, 1);
}

std::size_t available_cpus() {
    const ReadText read = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return text.str();
    };
    return usable_cpus(affinity_cpus(), cgroup_cpu_quota(read));
}

}  // namespace tarnwick::util
