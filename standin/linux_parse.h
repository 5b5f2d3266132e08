// Pure parsers for the text of /proc and cgroup files. None of them touches
// the file system, so each can be fed fixture text; none throws on bad input.
#ifndef STELLIX_STANDIN_LINUX_PARSE_H
#define STELLIX_STANDIN_LINUX_PARSE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stellix_standin::linux_parse {

// What a reader found. `absent` (no such file, key or line) lets the caller try
// the next source; `unusable` (text it cannot trust) must not be replaced by a
// figure of some other source, so the figure is reported as not available.
struct Reading {
    enum Kind { number, unlimited, absent, unusable };
    Kind kind = absent;
    std::uint64_t value = 0;  // only for `number`

    static Reading Number(std::uint64_t v) { return {number, v}; }
    static Reading Unlimited() { return {unlimited, 0}; }
    static Reading Absent() { return {absent, 0}; }
    static Reading Unusable() { return {unusable, 0}; }
    bool operator==(const Reading&) const = default;
};

// ---- arithmetic that saturates instead of wrapping -----------------------
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b);
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b);
std::uint32_t SaturateTo32(std::uint64_t v);
// floor(a * b / c) with the product exact, saturating at 2^64 - 1; c must not be 0.
std::uint64_t MulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c);
// a * b < c * d, with the products exact.
bool ProductLess(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d);

// ---- single values ---------------------------------------------------------
// One unsigned decimal integer, with surrounding blanks and newlines allowed.
// Digits past the 64-bit range saturate. Anything else is unusable.
Reading ParseNumber(std::string_view text);
// As ParseNumber, and `max` (a cgroup v2 limit that is not set) is unlimited.
Reading ParseLimit(std::string_view text);
// A cgroup v1 memory limit: v1 writes "no limit" as a page-rounded value near
// 2^63, so values from 2^62 up are unlimited.
Reading ParseV1MemoryLimit(std::string_view text);
// The same rule for a v1 memory limit already read as a number (memory.stat's
// hierarchical_memory_limit).
Reading V1MemoryLimit(const Reading& bytes);
// cgroup v1 cpu.cfs_quota_us: -1 is unlimited.
Reading ParseCfsQuota(std::string_view text);

// A CPU quota as a fraction of one CPU: quota / period.
struct CpuQuota {
    Reading quota;  // number, unlimited or unusable
    std::uint64_t period = 0;
    bool operator==(const CpuQuota&) const = default;
};
// cgroup v2 cpu.max: "QUOTA PERIOD" or "max PERIOD" (or just "max").
CpuQuota ParseCpuMax(std::string_view text);

// ---- keyed files -------------------------------------------------------------
// The values of a "key value" file (memory.stat) under the names asked for,
// parsed in one pass and then looked up by name. Keys must outlive it.
class KeyedValues {
public:
    // Every key absent (no file) or unusable (a file that cannot be read): Of gives that.
    static KeyedValues All(std::span<const std::string_view> keys, Reading each);
    static KeyedValues Parse(std::string_view text, std::span<const std::string_view> keys);
    // The key's reading; a key that was not asked for is absent.
    Reading Of(std::string_view key) const;

private:
    static constexpr std::size_t kMaxKeys = 16;
    std::string_view keys_[kMaxKeys];
    Reading values_[kMaxKeys];
    std::size_t count_ = 0;
};

// "key value" lines (cpu.stat, memory.stat): the first line with the key.
Reading ParseKeyed(std::string_view text, std::string_view key);
// The same for several keys in one pass: out[i] is what ParseKeyed(text, keys[i]) gives.
void ParseKeyedAll(std::string_view text, std::span<const std::string_view> keys, std::span<Reading> out);
// /proc/meminfo: "Key:   123 kB", the value in bytes.
Reading ParseMeminfoBytes(std::string_view text, std::string_view key);
// The same for several keys in one pass.
void ParseMeminfoAll(std::string_view text, std::span<const std::string_view> keys, std::span<Reading> out);
// The first processor's "cpu MHz : 1996.250" in /proc/cpuinfo (its record
// ends at the first blank line), rounded to whole MHz.
Reading ParseCpuinfoMHz(std::string_view text);
// Whether text, the start of /proc/cpuinfo, holds all ParseCpuinfoMHz needs of
// the first processor: its speed line, whole, or the blank line that ends its record.
bool CpuinfoFirstRecordRead(std::string_view text);
// /proc/uptime: the first field (seconds, with a fraction) in milliseconds.
Reading ParseUptimeMs(std::string_view text);
// /proc/stat's aggregate "cpu" line: user + nice + system + irq + softirq
// (idle, iowait and steal are not this machine working), in milliseconds.
Reading ParseProcStatBusyMs(std::string_view text, std::uint64_t ticksPerSecond);
// /proc/stat's "btime" (boot time, seconds since the epoch).
Reading ParseBootTime(std::string_view text);
// The number of CPUs in /proc/self/status's Cpus_allowed_list ("0-3,8,10-11").
Reading ParseAllowedCpuCount(std::string_view statusText);

// /proc/sys/kernel/random/boot_id (a UUID): its two 64-bit halves XORed.
std::optional<std::uint64_t> ParseBootId(std::string_view text);

// ---- cgroup membership and mounts ---------------------------------------------
// A line of /proc/self/cgroup: "ID:CONTROLLERS:PATH". cgroup v2 is "0::PATH".
struct CgroupLine {
    std::string id;
    std::vector<std::string> controllers;  // "name=systemd" kept as written
    std::string path;
    bool operator==(const CgroupLine&) const = default;
};
// Lines that do not have that form are skipped.
std::vector<CgroupLine> ParseProcCgroup(std::string_view text);

// A line of /proc/self/mountinfo, with the kernel's octal escapes undone.
struct Mount {
    std::string root;  // the directory of the mounted file system that appears at mountPoint
    std::string mountPoint;
    std::string fsType;
    std::vector<std::string> superOptions;
    bool operator==(const Mount&) const = default;
};
// Lines that do not have that form are skipped.
std::vector<Mount> ParseMountinfo(std::string_view text);

// Blank-separated words (cgroup.controllers).
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace stellix_standin::linux_parse

#endif
