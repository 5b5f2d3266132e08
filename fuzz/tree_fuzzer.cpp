// A whole machine tree built from the input, and snapshots of it: by a reader
// of its own, and by one that keeps every file open, before and after files
// are rewritten in place. The two must agree, every figure must be one a
// getter can give, the figures must agree with each other, no file outside
// the tree may be read, and no descriptor may outlive its reader.
//
// The input is a list of files, each "@@@ path" on a line of its own followed
// by the file's text; a file named "--" starts the rewrites.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "snapshot_linux.h"

using namespace stellix_standin;
using namespace fuzz;
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::string_view text;
};

std::vector<Entry> Entries(std::string_view input, std::vector<Entry>& rewrites) {
    std::vector<Entry> files;
    bool rewriting = false;
    std::size_t at = input.rfind("@@@ ", 0) == 0 ? 0 : input.find("\n@@@ ");
    if (at != std::string_view::npos && at != 0) ++at;
    while (at != std::string_view::npos && at < input.size()) {
        const std::size_t nameEnd = input.find('\n', at);
        if (nameEnd == std::string_view::npos) break;
        const std::string path(input.substr(at + 4, nameEnd - at - 4));
        std::size_t next = input.find("\n@@@ ", nameEnd);
        const std::size_t textEnd = next == std::string_view::npos ? input.size() : next + 1;
        const Entry e{path, input.substr(nameEnd + 1, textEnd - nameEnd - 1)};
        if (path == "--") {
            rewriting = true;
        } else {
            (rewriting ? rewrites : files).push_back(e);
        }
        at = next == std::string_view::npos ? next : next + 1;
    }
    return files;
}

// A path below the root, plainly: relative, no "." or "..", nothing odd.
bool Plain(const std::string& path) {
    if (path.empty() || path.size() > 255 || path.front() == '/') return false;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
    }
    for (const fs::path& part : fs::path(path)) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// The tree's folder has the same name on every run (the first of
// stellix-fuzz-tree-0, -1, ... that no other process holds), since the
// reader's comparisons of its paths feed the mutations: a name of the pid's
// or a random one would make a fixed-seed run explore differently each
// time. Held with a lock while the process lives; what a run that ended in a
// finding left there is cleared by the next to take it.
const fs::path& Root() {
    static const fs::path root = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        for (int n = 0; n < 1000; ++n) {
            const fs::path dir = base / ("stellix-fuzz-tree-" + std::to_string(n));
            fs::create_directory(dir, ec);
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            static const fs::path held = dir;  // the descriptor stays open, and the lock with it
            std::atexit([] {
                std::error_code e;
                for (const auto& entry : fs::directory_iterator(held, e)) fs::remove_all(entry.path(), e);
            });
            return dir;
        }
        std::abort();
    }();
    return root;
}

void Write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Rewrites the reader's location does not depend on: the text of files that are there.
bool RewritesInPlace(const Entry& e) {
    const fs::path name = fs::path(e.path).filename();
    return e.path != "proc/self/mountinfo" && name != "cgroup.controllers" && name != "cgroup.sane_behavior";
}

// The files of the host speed, which a reader reads when it locates.
bool ReadWhenLocating(const Entry& e) {
    const fs::path p = fs::path(e.path).lexically_normal();
    return p == "proc/cpuinfo" || p == "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
}

// Every file the reader read lies below the root.
void CheckInside(const MachineReader& reader, const fs::path& root) {
    const std::string prefix = root.string() + "/";
    for (const std::string& f : reader.LastFilesRead()) {
        FUZZ_CHECK(fs::path(f).lexically_normal().string().rfind(prefix, 0) == 0);
    }
}

template <class T>
void CheckFigure(const Figure<T>& f) {
    FUZZ_CHECK(f.status == STELLIX_ERROR_SUCCESS || f.status == STELLIX_ERROR_NOT_AVAILABLE);
}

void CheckSnapshot(const Snapshot& s) {
    CheckFigure(s.cpuLimitMHz), CheckFigure(s.cpuShares), CheckFigure(s.hostProcessorSpeed);
    CheckFigure(s.memActiveMB), CheckFigure(s.memBalloonedMB), CheckFigure(s.memLimitMB);
    CheckFigure(s.memMappedMB), CheckFigure(s.memReservationMB), CheckFigure(s.memSharedMB);
    CheckFigure(s.memSharedSavedMB), CheckFigure(s.memShares), CheckFigure(s.memSwappedMB);
    CheckFigure(s.memUsedMB), CheckFigure(s.cpuUsedMs), CheckFigure(s.elapsedMs), CheckFigure(s.memShares64);
    FUZZ_CHECK(s.cpuReservationMHz.status == STELLIX_ERROR_SUCCESS && s.cpuReservationMHz.value == 0);
    FUZZ_CHECK(s.memOverheadMB.status == STELLIX_ERROR_SUCCESS && s.memOverheadMB.value == 0);
    const bool limit = s.memLimitMB.status == STELLIX_ERROR_SUCCESS;
    FUZZ_CHECK((s.memShares64.status == STELLIX_ERROR_SUCCESS) == limit);
    FUZZ_CHECK((s.memShares.status == STELLIX_ERROR_SUCCESS) == limit);
    if (limit) {
        FUZZ_CHECK(s.memShares64.value == std::uint64_t{s.memLimitMB.value} * 10);
        FUZZ_CHECK(s.memShares.value == (s.memShares64.value > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.memShares64.value));
        if (s.memUsedMB.status == STELLIX_ERROR_SUCCESS) FUZZ_CHECK(s.memUsedMB.value <= s.memLimitMB.value);
        if (s.memReservationMB.status == STELLIX_ERROR_SUCCESS) {
            FUZZ_CHECK(s.memReservationMB.value <= s.memLimitMB.value);
        }
    }
    if (s.cpuLimitMHz.status == STELLIX_ERROR_SUCCESS) FUZZ_CHECK(s.hostProcessorSpeed.status == STELLIX_ERROR_SUCCESS);
    FUZZ_CHECK(s.poolPathStatus == STELLIX_ERROR_SUCCESS || s.poolPathStatus == STELLIX_ERROR_NOT_AVAILABLE);
    if (s.poolPathStatus == STELLIX_ERROR_SUCCESS) FUZZ_CHECK(!s.poolPath.empty() && s.poolPath.front() == '/');
}

template <class T>
bool Same(const Figure<T>& a, const Figure<T>& b) {
    return a.status == b.status && (a.status != STELLIX_ERROR_SUCCESS || a.value == b.value);
}

bool Same(const Snapshot& a, const Snapshot& b) {
    return Same(a.cpuLimitMHz, b.cpuLimitMHz) && Same(a.cpuReservationMHz, b.cpuReservationMHz) &&
           Same(a.cpuShares, b.cpuShares) && Same(a.hostProcessorSpeed, b.hostProcessorSpeed) &&
           Same(a.memActiveMB, b.memActiveMB) && Same(a.memBalloonedMB, b.memBalloonedMB) &&
           Same(a.memLimitMB, b.memLimitMB) && Same(a.memMappedMB, b.memMappedMB) &&
           Same(a.memOverheadMB, b.memOverheadMB) && Same(a.memReservationMB, b.memReservationMB) &&
           Same(a.memSharedMB, b.memSharedMB) && Same(a.memSharedSavedMB, b.memSharedSavedMB) &&
           Same(a.memShares, b.memShares) && Same(a.memSwappedMB, b.memSwappedMB) && Same(a.memUsedMB, b.memUsedMB) &&
           Same(a.cpuUsedMs, b.cpuUsedMs) && Same(a.elapsedMs, b.elapsedMs) && Same(a.memShares64, b.memShares64) &&
           a.poolPathStatus == b.poolPathStatus && a.poolPath == b.poolPath;
}

// Descriptors this process holds on files of the tree (libFuzzer's own, such
// as its symbolizer's pipes, are not).
int OpenBelow(const fs::path& root) {
    int n = 0;
    const std::string prefix = root.string() + "/";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        n += fs::read_symlink(e.path(), link).string().rfind(prefix, 0) == 0;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = Root();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);

    std::vector<Entry> rewrites;
    const std::vector<Entry> files = Entries(Text(data, size), rewrites);
    if (files.size() > 200) return 0;
    for (const Entry& e : files) {
        if (!Plain(e.path)) continue;
        const fs::path p = root / e.path;
        fs::create_directories(p.parent_path(), ec);
        if (!ec && !fs::is_directory(p, ec)) Write(p, e.text);
    }

    MachineSource source;
    source.root = root;
    const Snapshot fresh = ReadSnapshot(source);
    CheckSnapshot(fresh);
    (void)ReadSessionId(root);
    {
        MachineSource keptSource = source;
        keptSource.keepEveryFile = true;
        MachineReader kept(keptSource);
        kept.RecordFiles(true);
        FUZZ_CHECK(Same(kept.Read(), fresh));
        CheckInside(kept, root);
        FUZZ_CHECK(Same(kept.Read(), fresh));
        Snapshot settled = fresh;

        // The host speed is read when the reader locates, not at every
        // snapshot: it cannot change while a real machine runs. Its files are
        // rewritten last, so a snapshot between tells what a reader that has
        // not located again must give; one that has located gives the last.
        bool rewritten = false;
        for (const bool speedFiles : {false, true}) {
            for (const Entry& e : rewrites) {
                if (!Plain(e.path) || !RewritesInPlace(e) || ReadWhenLocating(e) != speedFiles ||
                    !fs::is_regular_file(root / e.path, ec)) {
                    continue;
                }
                Write(root / e.path, e.text);
                rewritten = true;
            }
            if (!speedFiles && rewritten) {
                settled = ReadSnapshot(source);
                CheckSnapshot(settled);
            }
        }
        if (rewritten) {
            const Snapshot after = ReadSnapshot(source);
            CheckSnapshot(after);
            const std::uint64_t locates = kept.Counters().locates;
            const Snapshot again = kept.Read();
            FUZZ_CHECK(Same(again, kept.Counters().locates != locates ? after : settled));
            CheckInside(kept, root);
        }
    }
    FUZZ_CHECK(OpenBelow(root) == 0);
    return 0;
}
