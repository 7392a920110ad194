#include "util/cpus.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::util {
namespace {

TEST(CpuQuota, ControlFileTexts) {
    struct Case {
        const char* cpu_max;
        std::optional<std::size_t> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},  // a share of a CPU counts as a whole one
        {"50000 100000", 1},
        {"200000 100000", 2},
        {"1000 100000", 1},
        {"400000 50000", 8},
        {"18446744073709551615 1", static_cast<std::size_t>(-1)},
        {"100000 0", std::nullopt},
        {"", std::nullopt},
        {"max", std::nullopt},
        {"150000", std::nullopt},
        {"-1 100000", std::nullopt},
        {"1.5 1", std::nullopt},
        {"100000 100000 7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(quota_from_cpu_max(c.cpu_max), c.cpus) << c.cpu_max;

    EXPECT_EQ(quota_from_cfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(quota_from_cfs("250000\n", "100000\n"), 3u);
    EXPECT_EQ(quota_from_cfs("100000", "100000"), 1u);
    EXPECT_EQ(quota_from_cfs("100000", "0"), std::nullopt);
    EXPECT_EQ(quota_from_cfs("", "100000"), std::nullopt);
}

TEST(CpuQuota, TheSmallerOfAffinityAndQuotaAndAtLeastOne) {
    struct Case {
        std::size_t affinity;
        std::optional<std::size_t> quota;
        std::size_t cpus;
    };
    const Case cases[] = {
        {15, std::nullopt, 15}, {15, 2, 2}, {2, 8, 2}, {1, 1, 1}, {0, std::nullopt, 1}, {0, 3, 3}, {4, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_cpus(c.affinity, c.quota), c.cpus) << c.affinity << " / " << c.quota.value_or(0);
    }
}

// The files a process would find, as texts by path.
using Files = std::map<std::string, std::string>;

std::optional<std::size_t> quota_in(const Files& files) {
    return cgroup_cpu_quota([&](const std::string& path) -> std::optional<std::string> {
        auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    });
}

const std::string kUnifiedMount =
    "24 30 0:22 / /sys fs rw,nosuid shared:7 - sysfs sysfs rw\n"
    "29 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(CpuQuota, CgroupV2FromTheProcessesOwnCgroupUp) {
    Files service = {{"/proc/self/cgroup", "0::/system.slice/tarnwick.service\n"},
                     {"/proc/self/mountinfo", kUnifiedMount},
                     {"/sys/fs/cgroup/system.slice/tarnwick.service/cpu.max", "150000 100000\n"},
                     {"/sys/fs/cgroup/system.slice/cpu.max", "max 100000\n"}};
    EXPECT_EQ(quota_in(service), 2u);

    // A tighter limit further up holds for the whole subtree.
    Files parent = service;
    parent["/sys/fs/cgroup/system.slice/cpu.max"] = "100000 100000\n";
    EXPECT_EQ(quota_in(parent), 1u);

    Files unlimited = service;
    unlimited["/sys/fs/cgroup/system.slice/tarnwick.service/cpu.max"] = "max 100000\n";
    EXPECT_EQ(quota_in(unlimited), std::nullopt);

    // A container with a cgroup namespace sees its own cgroup as the root.
    Files container = {{"/proc/self/cgroup", "0::/\n"},
                       {"/proc/self/mountinfo", kUnifiedMount},
                       {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}};
    EXPECT_EQ(quota_in(container), 2u);

    // Nothing to read, or a text that names no cgroup: no quota.
    EXPECT_EQ(quota_in({}), std::nullopt);
    EXPECT_EQ(quota_in({{"/proc/self/cgroup", "garbage"}, {"/proc/self/mountinfo", "garbage\n"}}), std::nullopt);
}

TEST(CpuQuota, CgroupV1AndMixedHierarchies) {
    // A container's view of a v1 tree: the mount shows its own cgroup at
    // the mount point (the path under it must not be added twice).
    Files docker = {
        {"/proc/self/cgroup", "12:pids:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n"},
        {"/proc/self/mountinfo",
         "700 690 0:30 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:11 - cgroup cgroup rw,cpu,cpuacct\n"
         "701 690 0:31 /docker/abc /sys/fs/cgroup/cpuset ro,nosuid master:12 - cgroup cgroup rw,cpuset\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
    };
    EXPECT_EQ(quota_in(docker), 3u);

    // A host's hybrid layout: v2 mounted beside v1, the quota on v1's cpu
    // hierarchy, and a mount point with a space (written \040).
    Files hybrid = {
        {"/proc/self/cgroup", "9:name=systemd:/\n3:cpuset:/\n1:cpu:/jobs/a\n0::/\n"},
        {"/proc/self/mountinfo",
         "33 32 0:30 / /sys/fs/cgroup/cpu\\040v1 rw,relatime - cgroup cgroup rw,cpu\n"
         "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/cpu v1/jobs/a/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu v1/jobs/a/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu v1/jobs/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu v1/jobs/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu v1/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu v1/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"},  // not the cpu controller
        {"/sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n"},
    };
    EXPECT_EQ(quota_in(hybrid), 1u);
    hybrid["/sys/fs/cgroup/cpu v1/jobs/cpu.cfs_quota_us"] = "-1\n";
    EXPECT_EQ(quota_in(hybrid), std::nullopt);
    // Where both set one, the smaller holds.
    hybrid["/sys/fs/cgroup/unified/cpu.max"] = "400000 100000\n";
    hybrid["/sys/fs/cgroup/cpu v1/jobs/a/cpu.cfs_quota_us"] = "600000\n";
    EXPECT_EQ(quota_in(hybrid), 4u);
}

}  // namespace
}  // namespace tarnwick::util
