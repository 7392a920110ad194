// How many CPUs this process may use. The machine's core count says little:
// an affinity mask (taskset, a CPU set) or a cgroup's CPU quota (a container
// given 2 CPUs on a 64-core host, a unit with CPUQuota=) leaves fewer, and
// threads beyond those only queue for them while holding their memory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::util {

// The CPU time a cgroup v2 "cpu.max" text allows ("max 100000" or
// "150000 100000"), in whole CPUs rounded up; nullopt for no limit or a text
// that does not parse.
std::optional<std::size_t> quota_from_cpu_max(std::string_view cpu_max);
// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us ("-1" is
// no limit).
std::optional<std::size_t> quota_from_cfs(std::string_view quota_us, std::string_view period_us);

// The text of a file, or nullopt when it cannot be read.
using ReadText = std::function<std::optional<std::string>(const std::string& path)>;

// The smallest CPU quota set on the process's cgroup or on any cgroup above
// it (a limit on a parent holds for its children too), in whole CPUs, for
// cgroup v2 and v1 alike. Finds the cgroups through /proc/self/cgroup and
// their folders through /proc/self/mountinfo, all read with `read`.
std::optional<std::size_t> cgroup_cpu_quota(const ReadText& read);

// The CPUs in the process's affinity mask; 0 when it cannot be read.
std::size_t affinity_cpus();

// The smaller of `affinity` (0: unknown) and `quota`, at least 1.
std::size_t usable_cpus(std::size_t affinity, std::optional<std::size_t> quota);

// usable_cpus of this process, from the system's own files.
std::size_t available_cpus();

}  // namespace tarnwick::util
