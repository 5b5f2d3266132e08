// The Linux provider of the stand-in's figures, with the root it reads from
// exposed so that tests can point it at a fixture tree instead of "/".
#ifndef STELLIX_STANDIN_SNAPSHOT_LINUX_H
#define STELLIX_STANDIN_SNAPSHOT_LINUX_H

#include <cstdint>
#include <filesystem>

#include "snapshot.h"

namespace stellix_standin {

struct MachineSource {
    std::filesystem::path root = "/";    // /proc, /sys and the cgroup mounts are read below it
    std::uint64_t pageSize = 4096;       // the unit of KSM's page counts
    std::uint64_t ticksPerSecond = 100;  // the unit of /proc/stat
};

// The running system: root "/", its page size and clock tick.
MachineSource ThisMachine();

// The figures as the files below source.root show them. Throws only std::bad_alloc.
Snapshot ReadSnapshot(const MachineSource& source);

// 64 bits of root's boot id; the boot time where there is no boot id; 0 where neither is readable.
std::uint64_t ReadSessionId(const std::filesystem::path& root);

}  // namespace stellix_standin

#endif
