// The /proc and cgroup parsers on the text the kernel writes, and on what a
// broken or hostile file could hold instead: each answers absent, unusable or
// a saturated number, never a wrapped or made-up one.
#include "linux_parse.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace stellix_standin::linux_parse {

// So that a failing case prints what it read (found by GoogleTest through the argument's namespace).
void PrintTo(const Reading& r, std::ostream* os);
void PrintTo(const Reading& r, std::ostream* os) {
    static const char* const kinds[] = {"number", "unlimited", "absent", "unusable"};
    *os << kinds[r.kind];
    if (r.kind == Reading::number) *os << " " << r.value;
}

}  // namespace stellix_standin::linux_parse

namespace {

using namespace stellix_standin::linux_parse;

constexpr std::uint64_t kMax64 = ~std::uint64_t{0};

Reading N(std::uint64_t v) {
    return Reading::Number(v);
}
const Reading kAbsent = Reading::Absent();
const Reading kUnusable = Reading::Unusable();
const Reading kUnlimited = Reading::Unlimited();

struct Case {
    const char* parser;
    std::function<Reading(std::string_view)> parse;
    std::string text;
    Reading expected;
};

Reading Keyed(std::string_view t) {
    return ParseKeyed(t, "usage_usec");
}
Reading MemTotal(std::string_view t) {
    return ParseMeminfoBytes(t, "MemTotal");
}
Reading HugePages(std::string_view t) {
    return ParseMeminfoBytes(t, "HugePages_Total");
}
Reading Busy100(std::string_view t) {
    return ParseProcStatBusyMs(t, 100);
}
Reading FirstRecordRead(std::string_view t) {
    return N(CpuinfoFirstRecordRead(t) ? 1 : 0);
}
Reading Busy0(std::string_view t) {
    return ParseProcStatBusyMs(t, 0);
}

#define P(f) #f, f

TEST(LinuxParse, ReadingsOfEveryParser) {
    const std::vector<Case> cases = {
        // single numbers: blanks and a newline around them are fine, nothing else is
        {P(ParseNumber), "42\n", N(42)},
        {P(ParseNumber), "  42 \r\n", N(42)},
        {P(ParseNumber), "18446744073709551615", N(kMax64)},
        {P(ParseNumber), "99999999999999999999999999", N(kMax64)},  // saturates, never wraps
        {P(ParseNumber), "", kUnusable},
        {P(ParseNumber), "\n\n", kUnusable},
        {P(ParseNumber), "max", kUnusable},
        {P(ParseNumber), "-1", kUnusable},
        {P(ParseNumber), "+5", kUnusable},
        {P(ParseNumber), "12a", kUnusable},
        {P(ParseNumber), "1 2", kUnusable},
        {P(ParseNumber), "0x10", kUnusable},
        {P(ParseLimit), "max\n", kUnlimited},
        {P(ParseLimit), "4294967296\n", N(4294967296)},
        {P(ParseLimit), "maximum", kUnusable},
        {P(ParseV1MemoryLimit), "9223372036854771712\n", kUnlimited},
        {P(ParseV1MemoryLimit), "9223372036854710272\n", kUnlimited},  // 64 KiB pages round lower
        {P(ParseV1MemoryLimit), "4611686018427387903", N(4611686018427387903)},
        {P(ParseV1MemoryLimit), "max", kUnusable},
        {P(ParseCfsQuota), "-1\n", kUnlimited},
        {P(ParseCfsQuota), "50000\n", N(50000)},
        {P(ParseCfsQuota), "-2", kUnusable},

        // keyed lines: the whole key, the first line that has it, blank lines skipped
        {P(Keyed), "usage_usec 123\nuser_usec 100\n", N(123)},
        {P(Keyed), "\n\nuser_usec 100\n\nusage_usec 7\n", N(7)},
        {P(Keyed), "usage_usec 1\nusage_usec 2\n", N(1)},
        {P(Keyed), "usage_usec_total 5\n", kAbsent},
        {P(Keyed), "", kAbsent},
        {P(Keyed), "usage_usec\n", kUnusable},
        {P(Keyed), "usage_usec lots\n", kUnusable},
        {P(Keyed), "usage_usec 1 2\n", kUnusable},
        {P(Keyed), "usage_usec 99999999999999999999999\n", N(kMax64)},
        {P(Keyed), "user_usec 1\nusage_usec 12", kUnusable},  // cut: it may have gone on "345"

        // /proc/meminfo: kB become bytes; a line without a unit is a count
        {P(MemTotal), "MemTotal:        8388608 kB\nMemFree:  1 kB\n", N(8589934592)},
        {P(MemTotal), "\nMemFree: 1 kB\n\nMemTotal: 8 kB\r\n", N(8192)},
        {P(MemTotal), "MemTotal: 99999999999999999999 kB\n", N(kMax64)},
        {P(MemTotal), "MemTotal: 18014398509481984 kB\n", N(kMax64)},  // 2^54 KiB is 2^64 bytes
        {P(MemTotal), "MemFree: 1 kB\n", kAbsent},
        {P(MemTotal), "MemTotalX: 1 kB\n", kAbsent},
        {P(MemTotal), "MemTotal: lots kB\n", kUnusable},
        {P(MemTotal), "MemTotal: 5 MB\n", kUnusable},
        {P(MemTotal), "MemTotal:\n", kUnusable},
        {P(HugePages), "HugePages_Total:       5\n", N(5)},
        {P(MemTotal), "MemTotal:        16", kUnusable},  // cut before its unit: not 16 bytes
        {P(MemTotal), "MemTotal:        16 kB", kUnusable},

        // /proc/cpuinfo: the first processor's speed, rounded
        {P(ParseCpuinfoMHz), "processor\t: 0\ncpu MHz\t\t: 1996.250\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n",
         N(1996)},
        {P(ParseCpuinfoMHz), "cpu MHz\t\t: 2100.500\n", N(2101)},
        {P(ParseCpuinfoMHz), "cpu MHz : 3000\n", N(3000)},
        {P(ParseCpuinfoMHz), "processor\t: 0\nBogoMIPS\t: 48.00\n", kAbsent},  // arm64 has no speed here
        {P(ParseCpuinfoMHz), "processor\t: 0\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n", kAbsent},  // not the first's
        {P(ParseCpuinfoMHz), "cpu MHz\t\t: fast\n", kUnusable},
        {P(ParseCpuinfoMHz), "cpu MHz\t\t: 1.2.3\n", kUnusable},
        {P(ParseCpuinfoMHz), "cpu MHz\t\t: 2400.\n", kUnusable},
        {P(ParseCpuinfoMHz), "cpu MHz\t\t:\n", kUnusable},
        {P(ParseCpuinfoMHz), "processor\t: 0\ncpu MHz\t\t: 24", kUnusable},

        // how much of /proc/cpuinfo is enough: the speed line whole, or the first record's end
        {P(FirstRecordRead), "processor\t: 0\ncpu MHz\t\t: 2400.000\n", N(1)},
        {P(FirstRecordRead), "processor\t: 0\ncpu MHz\t\t: 2400.0", N(0)},  // the line may go on
        {P(FirstRecordRead), "processor\t: 0\nBogoMIPS\t: 48.00\n\n", N(1)},
        {P(FirstRecordRead), "processor\t: 0\nBogoMIPS\t: 48.00\n", N(0)},
        {P(FirstRecordRead), "", N(0)},

        // /proc/uptime: milliseconds, exact from the decimal text
        {P(ParseUptimeMs), "926.96 13393.87\n", N(926960)},
        {P(ParseUptimeMs), "0.1239 1.00\n", N(123)},
        {P(ParseUptimeMs), "5\n", N(5000)},
        {P(ParseUptimeMs), "99999999999999999999.00 1\n", N(kMax64)},
        {P(ParseUptimeMs), "", kUnusable},
        {P(ParseUptimeMs), "up 5 days\n", kUnusable},
        {P(ParseUptimeMs), "1e5 2\n", kUnusable},
        {P(ParseUptimeMs), "-3.00 1\n", kUnusable},

        // /proc/stat: user + nice + system + irq + softirq of the "cpu" line
        {P(Busy100), "cpu  1000 20 300 50000 40 5 6 7 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n", N(13310)},
        {P(Busy100), "cpu  1 0 0 0 0 0 0\n", N(10)},  // old kernels: seven fields
        {P(Busy100), "intr 1\ncpu0 1 2 3 4 5 6 7 8 0 0\n", kAbsent},
        {P(Busy100), "cpu  1 2 3\n", kUnusable},
        {P(Busy100), "cpu  1 2 x 4 5 6 7 8 0 0\n", kUnusable},
        {P(Busy100), "cpu  18446744073709551615 1 0 0 0 0 0 0 0 0\n", N(kMax64)},
        {P(Busy0), "cpu  1 2 3 4 5 6 7 8 0 0\n", kUnusable},
        {P(Busy100), "cpu  1000 20 300 50000 40 5 6 7 0", kUnusable},
        {P(ParseBootTime), "cpu  1 2 3 4 5 6 7 8 0 0\nbtime 1700000000\n", N(1700000000)},
        {P(ParseBootTime), "cpu  1 2 3 4 5 6 7 8 0 0\n", kAbsent},

        // /proc/self/status: the CPUs the process may run on
        {P(ParseAllowedCpuCount), "Name:\tjava\nCpus_allowed:\t7fff\nCpus_allowed_list:\t0-14\n", N(15)},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\t0,2-3,8\n", N(4)},
        {P(ParseAllowedCpuCount), "Name:\tjava\n", kAbsent},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\t\n", kUnusable},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\t3-1\n", kUnusable},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\t0-3,,5\n", kUnusable},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\tall\n", kUnusable},
        {P(ParseAllowedCpuCount), "Cpus_allowed_list:\t0-1", kUnusable},  // "0-15" cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parser) + "(\"" + c.text + "\")");
        EXPECT_EQ(c.parse(c.text), c.expected);
    }
}

TEST(LinuxParse, CpuMaxGivesQuotaAndPeriod) {
    const struct {
        const char* text;
        CpuQuota expected;
    } cases[] = {
        {"150000 100000\n", {N(150000), 100000}},
        {"max 100000\n", {kUnlimited, 100000}},
        {"max\n", {kUnlimited, 0}},
        {"150000\n", {kUnusable, 0}},
        {"150000 0\n", {kUnusable, 0}},
        {"lots 100000\n", {kUnusable, 0}},
        {"1 2 3\n", {kUnusable, 0}},
        {"", {kUnusable, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CpuQuota q = ParseCpuMax(c.text);
        EXPECT_EQ(q.quota, c.expected.quota);
        EXPECT_EQ(q.period, c.expected.period);
    }
}

TEST(LinuxParse, BootIdFoldsItsHalves) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"ebd002e2-230b-4ee4-afdc-204059a1a809\n", 0xebd002e2230b4ee4ULL ^ 0xafdc204059a1a809ULL},
        {"EBD002E2-230B-4EE4-AFDC-204059A1A809", 0xebd002e2230b4ee4ULL ^ 0xafdc204059a1a809ULL},
        {"ebd002e2-230b-4ee4-afdc-204059a1a80", std::nullopt},    // one digit short
        {"ebd002e2-230b-4ee4-afdc-204059a1a8099", std::nullopt},  // one too many
        {"ebd002e2-230b-4ee4-afdc-204059a1a80g", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseBootId(c.text), c.expected);
    }
}

TEST(LinuxParse, ProcCgroupKeepsEachHierarchysPath) {
    const std::vector<CgroupLine> lines = ParseProcCgroup(
        "12:memory:/user.slice/app.service\n"
        "11:cpu,cpuacct:/user.slice\n"
        "\n"
        "garbage without colons\n"
        "x:pids:/not-a-hierarchy-id\n"
        "3:blkio:relative/path\n"
        "1:name=systemd:/a:b\n"
        "0::/\n"
        "4:memory:/system.sl");  // cut short: another cgroup's name
    const std::vector<CgroupLine> expected = {
        {"12", {"memory"}, "/user.slice/app.service"},
        {"11", {"cpu", "cpuacct"}, "/user.slice"},
        {"1", {"name=systemd"}, "/a:b"},
        {"0", {}, "/"},
    };
    EXPECT_EQ(lines, expected);
}

TEST(LinuxParse, MountinfoFindsTypeRootAndOptions) {
    const std::vector<Mount> mounts = ParseMountinfo(
        "33 26 0:31 / /sys/fs/cgroup/memory rw,nosuid shared:16 - cgroup cgroup rw,memory\n"
        "40 26 0:32 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw master:1 shared:2 - cgroup cgroup rw,cpu,cpuacct\n"
        "41 26 0:33 /a\\040b /mnt/with\\040space\\134 rw - cgroup2 none rw\n"
        "42 26 0:34 / /no/separator rw cgroup cgroup rw\n"
        "43 26 0:35 / /too/short rw - cgroup\n"
        "\n"
        "44 26 0:36 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cp");
    const std::vector<Mount> expected = {
        {"/", "/sys/fs/cgroup/memory", "cgroup", {"rw", "memory"}},
        {"/docker/abc", "/sys/fs/cgroup/cpu,cpuacct", "cgroup", {"rw", "cpu", "cpuacct"}},
        {"/a b", "/mnt/with space\\", "cgroup2", {"rw"}},
    };
    EXPECT_EQ(mounts, expected);
}

TEST(LinuxParse, ArithmeticSaturates) {
    EXPECT_EQ(SaturatingMul(1ULL << 32, 1ULL << 32), kMax64);
    EXPECT_EQ(SaturatingMul(1ULL << 31, 1ULL << 32), 1ULL << 63);
    EXPECT_EQ(SaturatingMul(0, kMax64), 0U);
    EXPECT_EQ(SaturateTo32(4294967295ULL), 4294967295U);
    EXPECT_EQ(SaturateTo32(4294967296ULL), 4294967295U);
    EXPECT_EQ(SaturateTo32(kMax64), 4294967295U);

    EXPECT_EQ(MulDiv(150000, 3600, 100000), 5400U);
    EXPECT_EQ(MulDiv(1ULL << 40, 1ULL << 40, 1ULL << 30), 1ULL << 50);  // the product needs 81 bits
    EXPECT_EQ(MulDiv(kMax64, kMax64, kMax64), kMax64);
    EXPECT_EQ(MulDiv(kMax64, 3, 4), 13835058055282163711ULL);  // floor((2^64 - 1) * 3 / 4)
    EXPECT_EQ(MulDiv(1ULL << 63, 4, 2), kMax64);               // 2^64 does not fit
    EXPECT_EQ(MulDiv(7, 1, 2), 3U);
    EXPECT_TRUE(ProductLess(kMax64, 2, kMax64, 3));
    EXPECT_FALSE(ProductLess(1ULL << 32, 1ULL << 32, 1ULL << 33, 1ULL << 31));  // equal at 2^64
    EXPECT_TRUE(ProductLess(kMax64, kMax64 - 1, kMax64, kMax64));
}

}  // namespace
