// This machine's figures, read at every Stellix_UpdateInfo from the cgroup
// that holds the process (v2 where the controller lives on the v2 hierarchy,
// v1 where it is mounted as a v1 controller) and from /proc otherwise.
//
// Opening and closing a file costs more than reading it, and the kernel
// writes its files anew at every read from offset 0, so a reader keeps them
// open and re-reads them with pread. Where the files are (the process's
// cgroups, through the mount table) is worked out once, and again only when
// that can have changed.
#include "snapshot_linux.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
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
// Enough for every file of a snapshot at one read each; the buffer grows for
// a larger one and shrinks back after a snapshot that needed more than this.
constexpr std::size_t kBufferBytes = 16 * 1024;
// The kernel builds a whole processor record of /proc/cpuinfo for any read
// that touches it (about 13 µs each here), and fills a read with as many
// records as fit. Its speed line comes early in the first record, so a read
// shorter than one record costs one record and holds it.
constexpr std::size_t kCpuinfoFirstRead = 1024;

// Counts forks, so that a reader in a child reopens what names "self": its
// descriptors were opened for the parent's /proc/self.
std::atomic<std::uint32_t> gForks{0};
void CountFork() { gForks.fetch_add(1, std::memory_order_relaxed); }
std::uint32_t Forks() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, CountFork); });
    return gForks.load(std::memory_order_relaxed);
}

bool KernelWritesIt(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// A file the figures come from, with its descriptor while it is kept open.
class File {
public:
    File() = default;
    explicit File(std::string path) : path_(std::move(path)) {}
    File(File&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            Close();
            path_ = std::move(o.path_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }
    void Keep(int fd) { fd_ = fd; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// What reading a file gave. The text lives in the reader's one buffer and
// stays valid until the next file is read.
struct Got {
    enum State { ok, absent, unreadable } state = absent;
    std::string_view text;
};

// Whether a file's text so far already holds what its parser needs.
using Enough = bool (*)(std::string_view);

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

// A file's reading: its absence and unreadability carried over as such.
template <class Parse>
Reading ReadingOf(const Got& g, Parse parse) {
    if (g.state == Got::absent) return Reading::Absent();
    if (g.state == Got::unreadable) return Reading::Unusable();
    return parse(g.text);
}

// a, or where a is absent, b.
Reading OrElse(const Reading& a, const Reading& b) {
    return a.kind == Reading::absent ? b : a;
}

// a + b, for two readings of the same file.
Reading Sum(const Reading& a, const Reading& b) {
    if (a.kind == Reading::unusable || b.kind == Reading::unusable) return Reading::Unusable();
    if (a.kind != Reading::number || b.kind != Reading::number) return Reading::Absent();
    return Reading::Number(a.value > ~std::uint64_t{0} - b.value ? ~std::uint64_t{0} : a.value + b.value);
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

// The tightest of the readings of one file at each level: unlimited where
// every level that has the file says so, absent where none has it, unusable
// where any level cannot be read.
struct Tightest {
    Reading r = Reading::Absent();
    void Add(const Reading& level) {
        if (r.kind == Reading::unusable) return;
        if (level.kind == Reading::unusable) {
            r = level;
        } else if (level.kind == Reading::number && (r.kind != Reading::number || level.value < r.value)) {
            r = level;
        } else if (level.kind == Reading::unlimited && r.kind == Reading::absent) {
            r = level;
        }
    }
};

// ---- where the process's cgroups are -----------------------------------------

struct CgroupDir {
    fs::path mount;     // the hierarchy's mount point, below the root
    fs::path relative;  // the process's cgroup below the mount point
    bool v2 = false;

    std::string Dir() const { return DirOf(relative); }

    // The cgroup, then each ancestor up to the mount point, each ending in '/'.
    std::vector<std::string> Levels() const {
        std::vector<std::string> levels;
        for (fs::path r = relative;; r = r.parent_path()) {
            levels.push_back(DirOf(r));
            if (r.empty() || r == r.parent_path()) break;
        }
        return levels;
    }

private:
    std::string DirOf(const fs::path& r) const {
        std::string dir = (r.empty() ? mount : mount / r).string();
        if (dir.empty() || dir.back() != '/') dir += '/';
        return dir;
    }
};

bool Contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

fs::path UnderRoot(const fs::path& root, std::string_view absolute) {
    return root / fs::path(absolute).relative_path();
}

// The kernel writes mount points as plain absolute paths; one that is not
// could lead out of the root the reader was given.
bool Plain(std::string_view mountPoint) {
    if (mountPoint.empty() || mountPoint.front() != '/') return false;
    for (const fs::path& part : fs::path(mountPoint)) {
        if (part == ".." || part == ".") return false;
    }
    return true;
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

std::vector<File> AtEachLevel(const CgroupDir& dir, const char* name) {
    std::vector<File> files;
    for (std::string& level : dir.Levels()) files.emplace_back(level + name);
    return files;
}

// The files of the memory figures, in the cgroup that accounts for the process's memory.
struct MemoryFiles {
    bool v2 = false;
    std::vector<File> limits;       // v2 memory.max, v1 memory.limit_in_bytes: the cgroup, then its ancestors
    std::vector<File> protections;  // v2 memory.min, likewise
    File usage, swap, stat;         // swap: v2 memory.swap.current; v1 keeps swap in memory.stat
};

// The files of the CPU figures, in the cgroup whose CPU controller governs the process.
struct CpuFiles {
    bool v2 = false;
    std::vector<File> quotas;   // v2 cpu.max, v1 cpu.cfs_quota_us: the cgroup, then its ancestors
    std::vector<File> periods;  // v1 cpu.cfs_period_us, beside each quota
    File shares;                // v2 cpu.weight, v1 cpu.shares
};

// Where each figure comes from, worked out from /proc/self/cgroup and the mount table.
struct Location {
    std::optional<MemoryFiles> memory;
    std::optional<CpuFiles> cpu;
    std::optional<File> cpuacctUsage;  // v1 cpuacct.usage
    std::optional<File> unifiedStat;   // the process's own v2 cgroup's cpu.stat
    std::optional<std::string> poolPath;
};

}  // namespace

// ---- the reader -------------------------------------------------------------------

struct MachineReader::Impl {
    MachineSource source;
    File procCgroup, mountinfo, meminfo, cpuinfo, status, uptime, procStat, ksm, cpufreq;

    std::string buffer = std::string(kBufferBytes, '\0');  // every file of a snapshot is read into it in turn
    std::size_t cpuinfoRead = kCpuinfoFirstRead;

    bool located = false;
    std::string locatedFor;  // /proc/self/cgroup as it read when the location was worked out
    Location where;
    bool stale = false;  // a file kept open stopped reading during this snapshot
    std::uint32_t forks = 0;

    ReaderCounters counters;
    bool recording = false;
    std::vector<std::string> lastFiles;

    explicit Impl(MachineSource s) : source(std::move(s)), forks(Forks()) {
        const auto at = [&](const char* relative) { return File((source.root / relative).string()); };
        procCgroup = at("proc/self/cgroup");
        mountinfo = at("proc/self/mountinfo");
        meminfo = at("proc/meminfo");
        cpuinfo = at("proc/cpuinfo");
        status = at("proc/self/status");
        uptime = at("proc/uptime");
        procStat = at("proc/stat");
        ksm = at("sys/kernel/mm/ksm/pages_sharing");
        cpufreq = at("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    }

    template <class F>
    void ForEachFile(F f) {
        for (File* p : {&procCgroup, &mountinfo, &meminfo, &cpuinfo, &status, &uptime, &procStat, &ksm, &cpufreq}) f(*p);
        if (where.memory) {
            for (File& l : where.memory->limits) f(l);
            for (File& p : where.memory->protections) f(p);
            f(where.memory->usage);
            f(where.memory->swap);
            f(where.memory->stat);
        }
        if (where.cpu) {
            for (File& q : where.cpu->quotas) f(q);
            for (File& p : where.cpu->periods) f(p);
            f(where.cpu->shares);
        }
        if (where.cpuacctUsage) f(*where.cpuacctUsage);
        if (where.unifiedStat) f(*where.unifiedStat);
    }

    void CloseFiles() {
        ForEachFile([](File& f) { f.Close(); });
        located = false;
    }

    std::size_t KeptFiles() {
        std::size_t n = 0;
        ForEachFile([&](File& f) { n += f.Fd() >= 0; });
        return n;
    }

    // Reads from the start with one pread per try, into the buffer: a read
    // that comes back short holds the whole file, since the kernel fills a
    // read of its files as far as they go; a full one is tried again, larger.
    Got ReadKept(File& f, Enough enough, std::size_t first) {
        std::size_t want = std::min(first, buffer.size());
        for (;;) {
            ++counters.reads;
            const ssize_t n = ::pread(f.Fd(), buffer.data(), want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Gone (a cgroup removed, a controller switched off) or broken:
                // what the location names may no longer hold.
                f.Close();
                stale = true;
                return {Got::unreadable, {}};
            }
            const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < want || (enough != nullptr && enough(text))) return {Got::ok, text};
            if (want >= kMaxFileBytes) return {Got::unreadable, {}};
            want = std::min(want * 2, kMaxFileBytes);
            if (buffer.size() < want) buffer.resize(want);
        }
    }

    // Reads an open file that will not be kept, to its end or until enough.
    Got ReadOnce(int fd, Enough enough) {
        std::size_t used = 0;
        for (;;) {
            if (used == buffer.size()) {
                if (used >= kMaxFileBytes) return {Got::unreadable, {}};
                buffer.resize(std::min(used * 2, kMaxFileBytes));
            }
            ++counters.reads;
            const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {Got::unreadable, {}};
            used += static_cast<std::size_t>(n);
            const std::string_view text(buffer.data(), used);
            if (n == 0 || (enough != nullptr && enough(text))) return {Got::ok, text};
        }
    }

    enum class Keep { ifKernels, never };

    Got Get(File& f, Enough enough = nullptr, std::size_t first = kBufferBytes, Keep keep = Keep::ifKernels) {
        if (recording) lastFiles.push_back(f.Path());
        if (f.Fd() >= 0) return ReadKept(f, enough, first);
        ++counters.opens;
        const int fd = ::open(f.Path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {errno == ENOENT || errno == ENOTDIR ? Got::absent : Got::unreadable, {}};
        if (keep == Keep::ifKernels && (source.keepEveryFile || KernelWritesIt(fd))) {
            f.Keep(fd);
            const bool wasStale = stale;
            const Got g = ReadKept(f, enough, first);
            if (g.state != Got::ok) {
                // A file that does not read even once (a directory, say) is not
                // kept, and says nothing about the location.
                f.Close();
                stale = wasStale;
            }
            return g;
        }
        const Got g = ReadOnce(fd, enough);
        ::close(fd);
        return g;
    }

    // ---- locating ----------------------------------------------------------------

    void Locate(const std::string& cgroupText) {
        ++counters.locates;
        where = Location{};  // closes the files of the old location
        const fs::path& root = source.root;
        const std::vector<CgroupLine> lines = ParseProcCgroup(cgroupText);
        const Got mounts = Get(mountinfo);  // kept, to be told of changes to the mount table
        const std::vector<Mount> mountList = mounts.state == Got::ok ? ParseMountinfo(mounts.text) : std::vector<Mount>{};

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
            for (const Mount& m : mountList) {
                if (!Plain(m.mountPoint)) continue;
                if (controller.empty() ? m.fsType == "cgroup2"
                                       : m.fsType == "cgroup" && Contains(m.superOptions, controller)) {
                    if (auto dir = Place(root, m, l->path, controller.empty())) return dir;
                }
            }
            return std::nullopt;
        };

        const std::optional<CgroupDir> unified = placed("");
        const auto locate = [&](std::string_view v1Name, std::string_view v2Name) -> std::optional<CgroupDir> {
            // In v2 a cgroup without a controller of its own is accounted, and
            // limited, by the nearest ancestor that has it.
            if (unified) {
                for (fs::path r = unified->relative;; r = r.parent_path()) {
                    const CgroupDir level{unified->mount, r, true};
                    File controllers(level.Dir() + "cgroup.controllers");
                    const Got g = Get(controllers, nullptr, kBufferBytes, Keep::never);
                    if (g.state == Got::ok && Contains(SplitWords(g.text), v2Name)) return level;
                    if (r.empty() || r == r.parent_path()) break;
                }
            }
            return placed(v1Name);
        };

        std::optional<CgroupDir> memory = locate("memory", "memory");
        // The root of a v1 hierarchy (only it has cgroup.sane_behavior, even
        // seen from a cgroup namespace) accounts for every page the kernel
        // holds, its cache too: a process there is in no container, and
        // meminfo tells its memory as on v2, whose root has no memory.current.
        std::error_code ec;
        if (memory && !memory->v2 && fs::exists(memory->Dir() + "cgroup.sane_behavior", ec)) memory.reset();
        if (memory) {
            MemoryFiles m;
            m.v2 = memory->v2;
            const std::string dir = memory->Dir();
            if (m.v2) {
                m.limits = AtEachLevel(*memory, "memory.max");
                m.protections = AtEachLevel(*memory, "memory.min");
                m.usage = File(dir + "memory.current");
                m.swap = File(dir + "memory.swap.current");
            } else {
                m.limits = AtEachLevel(*memory, "memory.limit_in_bytes");
                m.usage = File(dir + "memory.usage_in_bytes");
            }
            m.stat = File(dir + "memory.stat");
            where.memory = std::move(m);
        }
        if (const std::optional<CgroupDir> cpu = locate("cpu", "cpu")) {
            CpuFiles c;
            c.v2 = cpu->v2;
            if (c.v2) {
                c.quotas = AtEachLevel(*cpu, "cpu.max");
                c.shares = File(cpu->Dir() + "cpu.weight");
            } else {
                c.quotas = AtEachLevel(*cpu, "cpu.cfs_quota_us");
                c.periods = AtEachLevel(*cpu, "cpu.cfs_period_us");
                c.shares = File(cpu->Dir() + "cpu.shares");
            }
            where.cpu = std::move(c);
        }
        if (const std::optional<CgroupDir> cpuacct = placed("cpuacct")) {
            where.cpuacctUsage = File(cpuacct->Dir() + "cpuacct.usage");
        }
        // cpu.stat's usage is kept for every v2 cgroup, with or without the cpu
        // controller: the process's own cgroup is the one to ask.
        if (unified) where.unifiedStat = File(unified->Dir() + "cpu.stat");

        // The cgroup whose memory is reported: its v1 line, or else the v2 one.
        if (const CgroupLine* l = lineOf("memory")) {
            where.poolPath = l->path;
        } else if (const CgroupLine* v2 = lineOf("")) {
            where.poolPath = v2->path;
        }
        locatedFor = cgroupText;
        located = true;
    }

    // Works the location out again where it may have changed.
    void LocateIfMoved() {
        if (const std::uint32_t f = Forks(); f != forks) {
            forks = f;
            CloseFiles();
        }
        if (located && mountinfo.Fd() >= 0) {
            // The kernel flags a mount table that changed since the last look:
            // any file may now be another (one mounted over /proc/meminfo, say).
            pollfd p{mountinfo.Fd(), POLLPRI, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI)) != 0) CloseFiles();
        }
        const Got g = Get(procCgroup);
        const std::string_view text = g.state == Got::ok ? g.text : std::string_view();
        if (!located || text != locatedFor) Locate(std::string(text));
    }

    // ---- the figures ---------------------------------------------------------------

    struct Meminfo {
        enum Key { total, available, active, mapped, shmem, swapTotal, swapFree, balloon, count };
        Reading r[count];
    };

    Meminfo ReadMeminfo() {
        static constexpr std::string_view keys[Meminfo::count] = {"MemTotal", "MemAvailable", "Active",   "Mapped",
                                                                  "Shmem",    "SwapTotal",    "SwapFree", "Balloon"};
        Meminfo m;
        const Got g = Get(meminfo);
        if (g.state == Got::ok) {
            ParseMeminfoAll(g.text, keys, m.r);
        } else {
            // Every Linux has a meminfo: without it no figure from it can be trusted.
            for (Reading& r : m.r) r = Reading::Unusable();
        }
        return m;
    }

    Figure<std::uint32_t> HostSpeed() {
        const Reading kHz = ReadingOf(Get(cpufreq), ParseNumber);
        if (kHz.kind != Reading::absent) {
            return Figure32(kHz.kind == Reading::number ? Reading::Number(kHz.value / 1000 + (kHz.value % 1000 >= 500))
                                                        : kHz);
        }
        const Got g = Get(cpuinfo, CpuinfoFirstRecordRead, cpuinfoRead);
        // A first record longer than the read: start larger next time.
        if (g.state == Got::ok && g.text.size() > cpuinfoRead) cpuinfoRead = std::min(g.text.size(), kMaxFileBytes);
        return Figure32(ReadingOf(g, ParseCpuinfoMHz));
    }

    struct CpuFraction {
        std::uint64_t quota, period;  // quota / period CPUs
    };

    // The tightest CPU quota of the cgroup and its ancestors, as a fraction of
    // CPUs; nullopt with `unusable` set where a level cannot be read.
    std::optional<CpuFraction> CpuQuota(CpuFiles& c, bool& unusable) {
        std::optional<CpuFraction> tightest;
        for (std::size_t i = 0; i < c.quotas.size(); ++i) {
            linux_parse::CpuQuota q;
            if (c.v2) {
                const Got g = Get(c.quotas[i]);
                if (g.state == Got::absent) continue;
                q = g.state == Got::ok ? ParseCpuMax(g.text) : linux_parse::CpuQuota{Reading::Unusable(), 0};
            } else {
                q.quota = ReadingOf(Get(c.quotas[i]), ParseCfsQuota);
                if (q.quota.kind == Reading::absent) continue;
                if (q.quota.kind == Reading::number) {  // the period matters only beside a quota
                    const Reading period = ReadingOf(Get(c.periods[i]), ParseNumber);
                    if (period.kind != Reading::number || period.value == 0) q.quota = Reading::Unusable();
                    q.period = period.value;
                }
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

    Figure<std::uint32_t> CpuLimit(const Figure<std::uint32_t>& speed) {
        if (speed.status != STELLIX_ERROR_SUCCESS) return {};
        bool unusable = false;
        const std::optional<CpuFraction> quota = where.cpu ? CpuQuota(*where.cpu, unusable) : std::nullopt;
        const Reading cpus = ReadingOf(Get(status), ParseAllowedCpuCount);
        if (unusable || cpus.kind == Reading::unusable) return {};
        // A quota above the CPUs the process may run on is no limit.
        std::uint64_t mhz = ~std::uint64_t{0};
        if (quota) mhz = MulDiv(quota->quota, speed.value, quota->period);
        if (cpus.kind == Reading::number) mhz = std::min(mhz, SaturatingMul(cpus.value, speed.value));
        if (!quota && cpus.kind != Reading::number) return {};
        return Reported(SaturateTo32(mhz));
    }

    Figure<std::uint64_t> CpuUsed() {
        const auto v2Usage = [&](File& f) {
            return Divided(ReadingOf(Get(f), [](std::string_view t) { return ParseKeyed(t, "usage_usec"); }), 1000);
        };
        Reading ms = Reading::Absent();
        if (where.cpuacctUsage) ms = Divided(ReadingOf(Get(*where.cpuacctUsage), ParseNumber), 1000000);
        if (ms.kind == Reading::absent && where.unifiedStat) ms = v2Usage(*where.unifiedStat);
        if (ms.kind == Reading::absent) {
            const std::uint64_t ticks = source.ticksPerSecond;
            ms = ReadingOf(Get(procStat), [&](std::string_view t) { return ParseProcStatBusyMs(t, ticks); });
        }
        if (ms.kind != Reading::number) return {};
        return Reported(ms.value);
    }

    struct MemoryFigures {
        Reading limit, used, reservation, swapped, active, mapped, shared;
    };

    MemoryFigures Memory(const Meminfo& mi) {
        const Reading& total = mi.r[Meminfo::total];
        Reading cgroupLimit = Reading::Absent(), used = Reading::Absent(), reservation = Reading::Number(0);
        Reading swapped = Reading::Absent(), active = Reading::Absent(), mapped = Reading::Absent();
        Reading shared = Reading::Absent();
        if (where.memory) {
            MemoryFiles& m = *where.memory;
            // The cgroup's own share of what meminfo tells of the whole machine.
            if (m.v2) {
                used = ReadingOf(Get(m.usage), ParseNumber);
                // Only the root has no memory.current; it is the whole machine, as meminfo tells it.
                if (used.kind != Reading::absent) {
                    static constexpr std::string_view keys[] = {"active_anon", "active_file", "file_mapped", "shmem"};
                    Reading r[4];
                    const Got stat = Get(m.stat);
                    if (stat.state == Got::ok) ParseKeyedAll(stat.text, keys, r);
                    if (stat.state == Got::unreadable) std::fill(std::begin(r), std::end(r), Reading::Unusable());
                    active = Sum(r[0], r[1]);
                    mapped = r[2];
                    shared = r[3];
                }
                Tightest limit, protection;
                for (File& f : m.limits) limit.Add(ReadingOf(Get(f), ParseLimit));
                for (File& f : m.protections) protection.Add(ReadingOf(Get(f), ParseLimit));
                cgroupLimit = limit.r;
                reservation = protection.r;
                swapped = ReadingOf(Get(m.swap), ParseNumber);
            } else {
                // v1 keeps the tightest limit of the cgroup and of every
                // ancestor, even those a container cannot see, in memory.stat;
                // total_* counts the cgroup with its descendants, as its usage does.
                static constexpr std::string_view keys[] = {
                    "hierarchical_memory_limit", "total_swap",        "swap",        "total_active_anon", "active_anon",
                    "total_active_file",         "active_file",       "total_mapped_file", "mapped_file", "total_shmem",
                    "shmem"};
                Reading r[11];
                const Got stat = Get(m.stat);
                if (stat.state == Got::ok) ParseKeyedAll(stat.text, keys, r);
                if (stat.state == Got::unreadable) std::fill(std::begin(r), std::end(r), Reading::Unusable());
                const Reading hierarchical =
                    r[0].kind == Reading::number && r[0].value >= (std::uint64_t{1} << 62) ? Reading::Unlimited() : r[0];
                swapped = OrElse(r[1], r[2]);
                active = Sum(OrElse(r[3], r[4]), OrElse(r[5], r[6]));
                mapped = OrElse(r[7], r[8]);
                shared = OrElse(r[9], r[10]);

                if (hierarchical.kind != Reading::absent) {
                    cgroupLimit = hierarchical;
                } else {
                    Tightest limit;
                    for (File& f : m.limits) limit.Add(ReadingOf(Get(f), ParseV1MemoryLimit));
                    cgroupLimit = limit.r;
                }
                used = ReadingOf(Get(m.usage), ParseNumber);
            }
        }

        MemoryFigures out;
        // A cgroup limit above the machine's memory is no limit.
        if (cgroupLimit.kind == Reading::unusable) {
            out.limit = cgroupLimit;
        } else if (cgroupLimit.kind == Reading::number) {
            out.limit = AtMost(cgroupLimit, total);
        } else {
            out.limit = total.kind == Reading::number ? total : Reading::Unusable();
        }
        // Usage may overshoot a limit by a few pages while the kernel reclaims.
        out.used = AtMost(OrElse(used, Difference(total, mi.r[Meminfo::available])), out.limit);
        if (reservation.kind == Reading::absent) reservation = Reading::Number(0);
        if (reservation.kind == Reading::unlimited) reservation = out.limit;  // all of it protected
        out.reservation = AtMost(reservation, out.limit);
        out.swapped = OrElse(swapped, Difference(mi.r[Meminfo::swapTotal], mi.r[Meminfo::swapFree]));
        out.active = OrElse(active, mi.r[Meminfo::active]);
        out.mapped = OrElse(mapped, mi.r[Meminfo::mapped]);
        out.shared = OrElse(shared, mi.r[Meminfo::shmem]);
        return out;
    }

    Snapshot Figures() {
        Snapshot s;
        const Meminfo mi = ReadMeminfo();
        s.hostProcessorSpeed = HostSpeed();
        s.cpuLimitMHz = CpuLimit(s.hostProcessorSpeed);
        s.cpuReservationMHz = Reported<std::uint32_t>(0);  // Linux reserves no CPU time for a cgroup
        if (where.cpu) s.cpuShares = Figure32(ReadingOf(Get(where.cpu->shares), ParseNumber));
        s.cpuUsedMs = CpuUsed();
        const Reading up = ReadingOf(Get(uptime), ParseUptimeMs);
        if (up.kind == Reading::number) s.elapsedMs = Reported(up.value);

        const MemoryFigures m = Memory(mi);
        s.memLimitMB = Megabytes(m.limit);
        s.memUsedMB = Megabytes(m.used);
        s.memReservationMB = Megabytes(m.reservation);
        s.memSwappedMB = Megabytes(m.swapped);
        s.memActiveMB = Megabytes(m.active);
        s.memMappedMB = Megabytes(m.mapped);
        s.memSharedMB = Megabytes(m.shared);
        const Reading ksmPages = ReadingOf(Get(ksm), ParseNumber);
        s.memSharedSavedMB = Megabytes(ksmPages.kind == Reading::number
                                           ? Reading::Number(SaturatingMul(ksmPages.value, source.pageSize))
                                           : ksmPages);
        const Reading& balloon = mi.r[Meminfo::balloon];  // kept by kernels with a balloon driver
        s.memBalloonedMB = Megabytes(balloon.kind == Reading::absent ? Reading::Number(0) : balloon);
        s.memOverheadMB = Reported<std::uint32_t>(0);  // no hypervisor overhead is visible from inside
        if (s.memLimitMB.status == STELLIX_ERROR_SUCCESS) {
            s.memShares64 = Reported(std::uint64_t{s.memLimitMB.value} * kMemSharesPerMB);
            s.memShares = Reported(SaturateTo32(s.memShares64.value));
        }
        if (where.poolPath) {
            s.poolPathStatus = STELLIX_ERROR_SUCCESS;
            s.poolPath = *where.poolPath;
        }
        return s;
    }

    Snapshot Read() {
        ++counters.snapshots;
        lastFiles.clear();
        stale = false;
        LocateIfMoved();
        Snapshot s = Figures();
        if (stale) {  // once more, from a fresh look at where the files are
            stale = false;
            located = false;
            LocateIfMoved();
            s = Figures();
        }
        if (buffer.size() > 4 * kBufferBytes) {
            buffer.resize(kBufferBytes);
            buffer.shrink_to_fit();
        }
        return s;
    }
};

MachineReader::MachineReader(MachineSource source) : impl_(std::make_unique<Impl>(std::move(source))) {}
MachineReader::~MachineReader() = default;
Snapshot MachineReader::Read() { return impl_->Read(); }
void MachineReader::CloseFiles() { impl_->CloseFiles(); }
const ReaderCounters& MachineReader::Counters() const { return impl_->counters; }
std::size_t MachineReader::KeptFiles() const { return impl_->KeptFiles(); }
void MachineReader::RecordFiles(bool on) { impl_->recording = on; }
const std::vector<std::string>& MachineReader::LastFilesRead() const { return impl_->lastFiles; }

MachineSource ThisMachine() {
    MachineSource s;
    const long page = ::sysconf(_SC_PAGESIZE);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    s.pageSize = page > 0 ? static_cast<std::uint64_t>(page) : 0;
    s.ticksPerSecond = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
    return s;
}

Snapshot ReadSnapshot(const MachineSource& source) {
    MachineReader reader(source);
    return reader.Read();
}

namespace {
// A whole file, once: for what is read once per process.
std::optional<std::string> ReadWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            if (n == 0) return text;
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}
}  // namespace

std::uint64_t ReadSessionId(const fs::path& root) {
    if (const auto bootId = ReadWhole(root / "proc/sys/kernel/random/boot_id")) {
        if (const auto id = ParseBootId(*bootId)) return *id;
    }
    const auto stat = ReadWhole(root / "proc/stat");
    const Reading bootTime = stat ? ParseBootTime(*stat) : Reading::Unusable();
    return bootTime.kind == Reading::number ? bootTime.value : 0;
}

// ---- the stand-in's default face reads the running system ----------------------

namespace {
struct Machine {
    std::mutex mutex;  // readings one at a time: they share the reader's files and buffer
    std::optional<MachineReader> reader;
    std::uint64_t taken = 0;
};

Machine& TheMachine() {
    static Machine m;
    return m;
}
}  // namespace

Snapshot TakeSnapshot(std::uint64_t* sequence) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    *sequence = ++m.taken;
    try {
        if (!m.reader) m.reader.emplace(ThisMachine());
        return m.reader->Read();
    } catch (...) {  // out of memory: every figure not available rather than an exception across the C edge
        m.reader.reset();
        return Snapshot{};
    }
}

void ReleaseMachine() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.reader.reset();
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
