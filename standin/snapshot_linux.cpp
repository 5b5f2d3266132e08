// This machine's figures, read at every Stellix_UpdateInfo from the cgroup
// that holds the process (v2 where the controller lives on the v2 hierarchy,
// v1 where it is mounted as a v1 controller) and from /proc otherwise.
#include "snapshot_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "linux_parse.h"

namespace stellix_standin {
namespace {

namespace fs = std::filesystem;
using namespace linux_parse;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Without a weight of its own for memory, a cgroup gets the usual default of
// 10 memory shares per MB of its limit.
constexpr std::uint64_t kMemSharesPerMB = 10;
// Nothing a kernel writes here comes near this; a larger file is not one of them.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

struct File {
    enum State { ok, absent, unreadable } state = absent;
    std::string text;
};

File ReadFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? File::absent : File::unreadable, {}};
    File f{File::ok, {}};
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            f.state = File::unreadable;
            break;
        }
        f.text.append(buffer, static_cast<std::size_t>(n));
        if (f.text.size() > kMaxFileBytes) {
            f.state = File::unreadable;
            break;
        }
    }
    ::close(fd);
    if (f.state != File::ok) f.text.clear();
    return f;
}

// A file's reading: its absence and unreadability carried over as such.
Reading ReadWith(const fs::path& path, const std::function<Reading(std::string_view)>& parse) {
    const File f = ReadFile(path);
    if (f.state == File::absent) return Reading::Absent();
    if (f.state == File::unreadable) return Reading::Unusable();
    return parse(f.text);
}

// a, or where a is absent, what next gives.
Reading OrElse(Reading a, const std::function<Reading()>& next) {
    return a.kind == Reading::absent ? next() : a;
}

template <class T>
Figure<T> Reported(T value) {
    return Figure<T>{STELLIX_ERROR_SUCCESS, value};
}

Figure<std::uint32_t> Figure32(const Reading& r) {
    if (r.kind != Reading::number) return {};
    return Reported(SaturateTo32(r.value));
}

Figure<std::uint32_t> Megabytes(const Reading& bytes) {
    if (bytes.kind != Reading::number) return {};
    return Reported(SaturateTo32(bytes.value / kMiB));
}

Reading Divided(const Reading& r, std::uint64_t divisor) {
    return r.kind == Reading::number ? Reading::Number(r.value / divisor) : r;
}

// ---- where the process's cgroups are -----------------------------------------

struct CgroupDir {
    fs::path mount;     // the hierarchy's mount point, below the root
    fs::path relative;  // the process's cgroup below the mount point
    bool v2 = false;

    fs::path File(const char* name) const { return mount / relative / name; }

    // The cgroup, then each ancestor up to the mount point.
    std::vector<fs::path> Levels() const {
        std::vector<fs::path> levels;
        for (fs::path r = relative;; r = r.parent_path()) {
            levels.push_back(mount / r);
            if (r.empty() || r == r.parent_path()) break;
        }
        return levels;
    }
};

struct Cgroups {
    std::optional<CgroupDir> unified, memory, cpu, cpuacct;
    std::optional<std::string> poolPath;
};

bool Contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

fs::path UnderRoot(const fs::path& root, std::string_view absolute) {
    return root / fs::path(absolute).relative_path();
}

// The directory of the cgroup at `path` of a hierarchy, seen through `mount`,
// which shows that hierarchy from its own root down (a container often sees
// only its own cgroup there).
std::optional<CgroupDir> Place(const fs::path& root, const Mount& mount, const std::string& path, bool v2) {
    std::string_view below = path;
    if (mount.root != "/") {
        const std::string_view mountRoot = mount.root;
        if (below == mountRoot) {
            below = "/";
        } else if (below.size() > mountRoot.size() && below.substr(0, mountRoot.size()) == mountRoot &&
                   below[mountRoot.size()] == '/') {
            below.remove_prefix(mountRoot.size());
        } else {
            return std::nullopt;  // the process's cgroup is not visible through this mount
        }
    }
    const fs::path relative = fs::path(below).relative_path().lexically_normal();
    for (const fs::path& part : relative) {
        if (part == "..") return std::nullopt;
    }
    CgroupDir dir{UnderRoot(root, mount.mountPoint), relative == "." ? fs::path() : relative, v2};
    std::error_code ec;
    if (!fs::is_directory(dir.mount / dir.relative, ec)) return std::nullopt;
    return dir;
}

Cgroups LocateCgroups(const fs::path& root) {
    const File cgroupFile = ReadFile(root / "proc/self/cgroup");
    const File mountFile = ReadFile(root / "proc/self/mountinfo");
    const std::vector<CgroupLine> lines = ParseProcCgroup(cgroupFile.text);
    const std::vector<Mount> mounts = ParseMountinfo(mountFile.text);

    const auto lineOf = [&](std::string_view controller) -> const CgroupLine* {
        for (const CgroupLine& l : lines) {
            if (controller.empty() ? l.id == "0" && l.controllers.empty() : Contains(l.controllers, controller)) {
                return &l;
            }
        }
        return nullptr;
    };
    // A hierarchy may be mounted more than once, and a mount may show only a
    // part of it: the first mount through which the process's cgroup is seen.
    const auto placed = [&](std::string_view controller) -> std::optional<CgroupDir> {
        const CgroupLine* l = lineOf(controller);
        if (l == nullptr) return std::nullopt;
        for (const Mount& m : mounts) {
            if (controller.empty() ? m.fsType == "cgroup2"
                                   : m.fsType == "cgroup" && Contains(m.superOptions, controller)) {
                if (auto dir = Place(root, m, l->path, controller.empty())) return dir;
            }
        }
        return std::nullopt;
    };

    Cgroups c;
    c.unified = placed("");
    const auto locate = [&](std::string_view v1Name, std::string_view v2Name) -> std::optional<CgroupDir> {
        // In v2 a cgroup without a controller of its own is accounted, and
        // limited, by the nearest ancestor that has it.
        if (c.unified) {
            for (fs::path r = c.unified->relative;; r = r.parent_path()) {
                const CgroupDir level{c.unified->mount, r, true};
                if (Contains(SplitWords(ReadFile(level.File("cgroup.controllers")).text), v2Name)) return level;
                if (r.empty() || r == r.parent_path()) break;
            }
        }
        return placed(v1Name);
    };
    c.memory = locate("memory", "memory");
    c.cpu = locate("cpu", "cpu");
    c.cpuacct = locate("cpuacct", "cpu");

    // The cgroup whose memory is reported: its v1 line, or else the v2 one.
    if (const CgroupLine* l = lineOf("memory")) {
        c.poolPath = l->path;
    } else if (const CgroupLine* v2 = lineOf("")) {
        c.poolPath = v2->path;
    }
    return c;
}

// The tightest of the limits set at the cgroup and its ancestors: unlimited
// where every level that has the file says so, absent where none has it,
// unusable where any level cannot be read.
Reading TightestLimit(const CgroupDir& dir, const char* file, Reading (*parse)(std::string_view)) {
    Reading tightest = Reading::Absent();
    for (const fs::path& level : dir.Levels()) {
        const Reading r = ReadWith(level / file, parse);
        if (r.kind == Reading::unusable) return r;
        if (r.kind == Reading::number && (tightest.kind != Reading::number || r.value < tightest.value)) {
            tightest = r;
        } else if (r.kind == Reading::unlimited && tightest.kind == Reading::absent) {
            tightest = r;
        }
    }
    return tightest;
}

// ---- the figures -----------------------------------------------------------------

struct CpuFraction {
    std::uint64_t quota, period;  // quota / period CPUs
};

// The tightest CPU quota of the cgroup and its ancestors, as a fraction of CPUs.
// nullopt with `unusable` set where a level cannot be read.
std::optional<CpuFraction> CpuQuotaOf(const CgroupDir& dir, bool& unusable) {
    std::optional<CpuFraction> tightest;
    for (const fs::path& level : dir.Levels()) {
        CpuQuota q;
        if (dir.v2) {
            const File f = ReadFile(level / "cpu.max");
            if (f.state == File::absent) continue;
            q = f.state == File::ok ? ParseCpuMax(f.text) : CpuQuota{Reading::Unusable(), 0};
        } else {
            q.quota = ReadWith(level / "cpu.cfs_quota_us", ParseCfsQuota);
            if (q.quota.kind == Reading::absent) continue;
            const Reading period = ReadWith(level / "cpu.cfs_period_us", ParseNumber);
            if (period.kind != Reading::number || period.value == 0) q.quota = Reading::Unusable();
            q.period = period.value;
        }
        if (q.quota.kind == Reading::unusable) {
            unusable = true;
            return std::nullopt;
        }
        if (q.quota.kind != Reading::number) continue;
        const CpuFraction f{q.quota.value, q.period};
        if (!tightest || ProductLess(f.quota, tightest->period, tightest->quota, f.period)) tightest = f;
    }
    return tightest;
}

Figure<std::uint32_t> HostSpeed(const fs::path& root) {
    const Reading kHz = ReadWith(root / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", ParseNumber);
    if (kHz.kind != Reading::absent) {
        return Figure32(kHz.kind == Reading::number ? Reading::Number(kHz.value / 1000 + (kHz.value % 1000 >= 500))
                                                    : kHz);
    }
    return Figure32(ReadWith(root / "proc/cpuinfo", ParseCpuinfoMHz));
}

Figure<std::uint32_t> CpuLimit(const fs::path& root, const Cgroups& c, const Figure<std::uint32_t>& speed) {
    if (speed.status != STELLIX_ERROR_SUCCESS) return {};
    bool unusable = false;
    const std::optional<CpuFraction> quota = c.cpu ? CpuQuotaOf(*c.cpu, unusable) : std::nullopt;
    const Reading cpus = ReadWith(root / "proc/self/status", ParseAllowedCpuCount);
    if (unusable || cpus.kind == Reading::unusable) return {};
    // A quota above the CPUs the process may run on is no limit.
    std::uint64_t mhz = ~std::uint64_t{0};
    if (quota) mhz = MulDiv(quota->quota, speed.value, quota->period);
    if (cpus.kind == Reading::number) mhz = std::min(mhz, SaturatingMul(cpus.value, speed.value));
    if (!quota && cpus.kind != Reading::number) return {};
    return Reported(SaturateTo32(mhz));
}

Figure<std::uint32_t> CpuShares(const Cgroups& c) {
    if (!c.cpu) return {};
    return Figure32(ReadWith(c.cpu->File(c.cpu->v2 ? "cpu.weight" : "cpu.shares"), ParseNumber));
}

Figure<std::uint64_t> CpuUsed(const MachineSource& s, const Cgroups& c) {
    const auto v2Usage = [](const CgroupDir& d) {
        return Divided(ReadWith(d.File("cpu.stat"), [](std::string_view t) { return ParseKeyed(t, "usage_usec"); }),
                       1000);
    };
    Reading ms = Reading::Absent();
    if (c.cpuacct)
        ms = c.cpuacct->v2 ? v2Usage(*c.cpuacct)
                           : Divided(ReadWith(c.cpuacct->File("cpuacct.usage"), ParseNumber), 1000000);
    // cpu.stat's usage is kept for every v2 cgroup, with or without the cpu controller.
    ms = OrElse(ms, [&] { return c.unified ? v2Usage(*c.unified) : Reading::Absent(); });
    ms = OrElse(ms, [&] {
        return ReadWith(s.root / "proc/stat",
                        [&](std::string_view t) { return ParseProcStatBusyMs(t, s.ticksPerSecond); });
    });
    if (ms.kind != Reading::number) return {};
    return Reported(ms.value);
}

// A key missing from meminfo is absent; meminfo itself missing is unusable,
// since every Linux has one.
Reading Meminfo(const File& meminfo, std::string_view key) {
    if (meminfo.state != File::ok) return Reading::Unusable();
    return ParseMeminfoBytes(meminfo.text, key);
}

// a - b, for two readings of the same file.
Reading Difference(const Reading& a, const Reading& b) {
    if (a.kind == Reading::unusable || b.kind == Reading::unusable) return Reading::Unusable();
    if (a.kind != Reading::number || b.kind != Reading::number) return Reading::Absent();
    return Reading::Number(a.value > b.value ? a.value - b.value : 0);
}

Reading AtMost(const Reading& r, const Reading& bound) {
    if (r.kind == Reading::number && bound.kind == Reading::number && r.value > bound.value) return bound;
    return r;
}

struct MemoryFigures {
    Reading limit, used, reservation, swapped;
};

MemoryFigures Memory(const Cgroups& c, const File& meminfo) {
    const Reading total = Meminfo(meminfo, "MemTotal");
    MemoryFigures m;
    // A cgroup limit above the machine's memory is no limit.
    const Reading cgroupLimit =
        c.memory ? (c.memory->v2 ? TightestLimit(*c.memory, "memory.max", ParseLimit)
                                 : TightestLimit(*c.memory, "memory.limit_in_bytes", ParseV1MemoryLimit))
                 : Reading::Absent();
    if (cgroupLimit.kind == Reading::unusable) {
        m.limit = cgroupLimit;
    } else if (cgroupLimit.kind == Reading::number) {
        m.limit = AtMost(cgroupLimit, total);
    } else {
        m.limit = total.kind == Reading::number ? total : Reading::Unusable();
    }

    Reading used =
        c.memory ? ReadWith(c.memory->File(c.memory->v2 ? "memory.current" : "memory.usage_in_bytes"), ParseNumber)
                 : Reading::Absent();
    used = OrElse(used, [&] { return Difference(total, Meminfo(meminfo, "MemAvailable")); });
    // Usage may overshoot a limit by a few pages while the kernel reclaims.
    m.used = AtMost(used, m.limit);

    Reading reservation = Reading::Number(0);  // only v2 guarantees memory to a cgroup
    if (c.memory && c.memory->v2) {
        reservation = TightestLimit(*c.memory, "memory.min", ParseLimit);
        if (reservation.kind == Reading::absent) reservation = Reading::Number(0);
        if (reservation.kind == Reading::unlimited) reservation = m.limit;  // all of it protected
    }
    m.reservation = AtMost(reservation, m.limit);

    Reading swapped = Reading::Absent();
    if (c.memory) {
        if (c.memory->v2) {
            swapped = ReadWith(c.memory->File("memory.swap.current"), ParseNumber);
        } else {
            const File stat = ReadFile(c.memory->File("memory.stat"));
            if (stat.state == File::unreadable) swapped = Reading::Unusable();
            if (stat.state == File::ok) {
                swapped = OrElse(ParseKeyed(stat.text, "total_swap"), [&] { return ParseKeyed(stat.text, "swap"); });
            }
        }
    }
    m.swapped =
        OrElse(swapped, [&] { return Difference(Meminfo(meminfo, "SwapTotal"), Meminfo(meminfo, "SwapFree")); });
    return m;
}

}  // namespace

MachineSource ThisMachine() {
    MachineSource s;
    const long page = ::sysconf(_SC_PAGESIZE);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    s.pageSize = page > 0 ? static_cast<std::uint64_t>(page) : 0;
    s.ticksPerSecond = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
    return s;
}

Snapshot ReadSnapshot(const MachineSource& source) {
    const fs::path& root = source.root;
    const Cgroups c = LocateCgroups(root);
    const File meminfo = ReadFile(root / "proc/meminfo");
    Snapshot s;

    s.hostProcessorSpeed = HostSpeed(root);
    s.cpuLimitMHz = CpuLimit(root, c, s.hostProcessorSpeed);
    s.cpuReservationMHz = Reported<std::uint32_t>(0);  // Linux reserves no CPU time for a cgroup
    s.cpuShares = CpuShares(c);
    s.cpuUsedMs = CpuUsed(source, c);
    const Reading uptime = ReadWith(root / "proc/uptime", ParseUptimeMs);
    if (uptime.kind == Reading::number) s.elapsedMs = Reported(uptime.value);

    const MemoryFigures m = Memory(c, meminfo);
    s.memLimitMB = Megabytes(m.limit);
    s.memUsedMB = Megabytes(m.used);
    s.memReservationMB = Megabytes(m.reservation);
    s.memSwappedMB = Megabytes(m.swapped);
    s.memActiveMB = Megabytes(Meminfo(meminfo, "Active"));
    s.memMappedMB = Megabytes(Meminfo(meminfo, "Mapped"));
    s.memSharedMB = Megabytes(Meminfo(meminfo, "Shmem"));
    const Reading ksmPages = ReadWith(root / "sys/kernel/mm/ksm/pages_sharing", ParseNumber);
    s.memSharedSavedMB = Megabytes(
        ksmPages.kind == Reading::number ? Reading::Number(SaturatingMul(ksmPages.value, source.pageSize)) : ksmPages);
    const Reading balloon = Meminfo(meminfo, "Balloon");  // kept by kernels with a balloon driver
    s.memBalloonedMB = Megabytes(balloon.kind == Reading::absent ? Reading::Number(0) : balloon);
    s.memOverheadMB = Reported<std::uint32_t>(0);  // no hypervisor overhead is visible from inside
    if (s.memLimitMB.status == STELLIX_ERROR_SUCCESS) {
        s.memShares64 = Reported(std::uint64_t{s.memLimitMB.value} * kMemSharesPerMB);
        s.memShares = Reported(SaturateTo32(s.memShares64.value));
    }

    if (c.poolPath) {
        s.poolPathStatus = STELLIX_ERROR_SUCCESS;
        s.poolPath = *c.poolPath;
    }
    return s;
}

std::uint64_t ReadSessionId(const fs::path& root) {
    const File bootId = ReadFile(root / "proc/sys/kernel/random/boot_id");
    if (bootId.state == File::ok) {
        if (const auto id = ParseBootId(bootId.text)) return *id;
    }
    const Reading bootTime = ReadWith(root / "proc/stat", ParseBootTime);
    return bootTime.kind == Reading::number ? bootTime.value : 0;
}

// ---- the stand-in's default face reads the running system ----------------------

Snapshot TakeSnapshot() {
    try {
        return ReadSnapshot(ThisMachine());
    } catch (...) {  // out of memory: every figure not available rather than an exception across the C edge
        return Snapshot{};
    }
}

std::uint64_t SessionId() {
    // Read once: the boot id cannot change while the process lives.
    static const std::uint64_t id = [] {
        try {
            return ReadSessionId("/");
        } catch (...) {
            return std::uint64_t{0};
        }
    }();
    return id;
}

}  // namespace stellix_standin
