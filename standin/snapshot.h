// What one Stellix_UpdateInfo captures for a handle, and where it comes from.
#ifndef STELLIX_STANDIN_SNAPSHOT_H
#define STELLIX_STANDIN_SNAPSHOT_H

#include <cstdint>
#include <string>

#include "stellix_standin.h"

namespace stellix_standin {

// A figure the machine may or may not report: status is the code its getter returns.
template <class T>
struct Figure {
    StellixError status = STELLIX_ERROR_NOT_AVAILABLE;
    T value = 0;
};

struct Snapshot {
    Figure<std::uint32_t> cpuLimitMHz, cpuReservationMHz, cpuShares, hostProcessorSpeed;
    Figure<std::uint32_t> memActiveMB, memBalloonedMB, memLimitMB, memMappedMB, memOverheadMB;
    Figure<std::uint32_t> memReservationMB, memSharedMB, memSharedSavedMB, memShares, memSwappedMB,
        memUsedMB;
    Figure<std::uint64_t> cpuUsedMs, elapsedMs, memShares64;
    StellixError poolPathStatus = STELLIX_ERROR_NOT_AVAILABLE;
    std::string poolPath;
};

// The figures of this machine, read now. Any thread may call it; readings
// are taken one at a time, and *sequence numbers them in the order taken.
Snapshot TakeSnapshot(std::uint64_t* sequence);

// Gives back what readings keep between calls (open files): no handle needs them.
void ReleaseMachine();

// Identifies this run of the machine; the same for every handle.
std::uint64_t SessionId();

}  // namespace stellix_standin

#endif
