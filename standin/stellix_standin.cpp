// The stand-in guest statistics library: the 24 operations, each answered by
// the default face (handles, snapshots, error texts) or, while a test has
// enabled it, by the scripted face.
#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

#include "snapshot.h"
#include "stellix_standin.h"

namespace stellix_standin {
namespace {

// ---- scripted face -------------------------------------------------------

// Relaxed atomics: the script is set before the calls it governs, and the
// records are only counters, so concurrent callers need no ordering.
struct OpScript {
    std::atomic<StellixError> result{STELLIX_ERROR_SUCCESS};
    std::atomic<std::uint64_t> output{0};
    std::atomic<bool> stores{true};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<StellixHandle> lastHandle{0};
    std::atomic<std::uint64_t> lastIn{0};
    std::atomic<std::uint32_t> delayMillis{0};
};

struct Script {
    std::atomic<bool> enabled{false};
    OpScript ops[STELLIX_OP_COUNT];
    std::mutex textsMutex;  // guards errorTexts and poolPath
    std::map<StellixError, std::string> errorTexts;
    std::string poolPath;
    std::mutex gateMutex;  // guards waiting, and every change of gateClosed
    std::condition_variable gateOpened;
    // Read without the lock first, so that a call through an open gate (every
    // call the benchmark makes) takes no lock; written only under it, so a
    // waiter cannot miss the opening it waits for.
    std::atomic<bool> gateClosed[STELLIX_OP_COUNT] = {};
    std::uint32_t waiting[STELLIX_OP_COUNT] = {};
};

Script& TheScript() {
    static Script script;
    return script;
}

bool Scripted() { return TheScript().enabled.load(std::memory_order_relaxed); }

void PassGate(StellixOp op) {
    Script& script = TheScript();
    if (!script.gateClosed[op].load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(script.gateMutex);
    if (!script.gateClosed[op].load(std::memory_order_relaxed)) return;
    ++script.waiting[op];
    script.gateOpened.wait(lock, [&] { return !script.gateClosed[op].load(std::memory_order_relaxed); });
    --script.waiting[op];
}

OpScript& Record(StellixOp op, StellixHandle handle, std::uint64_t in) {
    PassGate(op);
    OpScript& s = TheScript().ops[op];
    s.calls.fetch_add(1, std::memory_order_relaxed);
    s.lastHandle.store(handle, std::memory_order_relaxed);
    s.lastIn.store(in, std::memory_order_relaxed);
    if (const std::uint32_t delay = s.delayMillis.load(std::memory_order_relaxed); delay != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // a library that is slow to answer
    }
    return s;
}

template <class T>
StellixError ScriptedStore(StellixOp op, StellixHandle handle, T* out) {
    OpScript& s = Record(op, handle, out != nullptr ? static_cast<std::uint64_t>(*out) : 0);
    if (out != nullptr && s.stores.load(std::memory_order_relaxed)) {
        *out = static_cast<T>(s.output.load(std::memory_order_relaxed));
    }
    return s.result.load(std::memory_order_relaxed);
}

StellixError ScriptedPoolPath(StellixHandle handle, std::int32_t* size, char* buffer) {
    const std::uint32_t capacity = size != nullptr ? static_cast<std::uint32_t>(*size) : 0;
    OpScript& s = Record(STELLIX_OP_GET_RESOURCE_POOL_PATH, handle, capacity);
    if (buffer != nullptr) {
        Script& script = TheScript();
        std::lock_guard<std::mutex> lock(script.textsMutex);
        const std::size_t n = std::min<std::size_t>(script.poolPath.size(), capacity);
        std::memcpy(buffer, script.poolPath.data(), n);
    }
    if (size != nullptr && s.stores.load(std::memory_order_relaxed)) {
        *size = static_cast<std::int32_t>(s.output.load(std::memory_order_relaxed));
    }
    return s.result.load(std::memory_order_relaxed);
}

const char* ScriptedErrorText(StellixError code) {
    Record(STELLIX_OP_GET_ERROR_TEXT, static_cast<StellixHandle>(code), 0);
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.textsMutex);
    const auto it = script.errorTexts.find(code);
    // The string stays put until the script changes it, which tests do not do mid-call.
    return it == script.errorTexts.end() ? nullptr : it->second.c_str();
}

// ---- default face ----------------------------------------------------------

#ifndef _WIN32
// Every update holds the gate shared for its whole length; a fork holds it
// alone, so that no update is halfway through in the child. Writers first: a
// fork waits for the updates under way, not for every later one as well.
class ForkGate {
public:
    ForkGate() { Init(); }
    void Enter() { ::pthread_rwlock_rdlock(&lock_); }
    void Leave() { ::pthread_rwlock_unlock(&lock_); }
    void Close() { ::pthread_rwlock_wrlock(&lock_); }
    void Open() { ::pthread_rwlock_unlock(&lock_); }
    // The child's one thread is not the one that closed it: made anew, open.
    void Init() {
        pthread_rwlockattr_t attr;
        ::pthread_rwlockattr_init(&attr);
        ::pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        ::pthread_rwlock_init(&lock_, &attr);
        ::pthread_rwlockattr_destroy(&attr);
    }

private:
    pthread_rwlock_t lock_;
};
#else
// No fork here: nothing to hold back.
struct ForkGate {
    void Enter() {}
    void Leave() {}
};
#endif

ForkGate& TheGate() {
    static ForkGate gate;
    return gate;
}

// Holds the gate shared while it lives.
class InsideGate {
public:
    InsideGate() { TheGate().Enter(); }
    ~InsideGate() { TheGate().Leave(); }
    InsideGate(const InsideGate&) = delete;
    InsideGate& operator=(const InsideGate&) = delete;
};

// Why the last update found figures of the process's cgroup not to be had:
// the process has one set of cgroups, whichever handle was updated.
std::atomic<CgroupTrouble> gTrouble{CgroupTrouble::none};
// The source of the CPU counter the last update read, likewise.
std::atomic<std::uint64_t> gCounterSource{0};

const char* NotAvailableText() {
    switch (gTrouble.load(std::memory_order_relaxed)) {
        case CgroupTrouble::none: break;
        case CgroupTrouble::noSwapAccounting:
            return "figure not available on this machine: the process's cgroup keeps no swap accounting";
        case CgroupTrouble::unreadable:
            return "figure not available on this machine: the process's cgroup files cannot be read";
        case CgroupTrouble::unmounted:
            return "figure not available on this machine: no mount shows the process's cgroup";
        case CgroupTrouble::outsideView:
            return "figure not available on this machine: the process's cgroup is outside this cgroup namespace's view";
        case CgroupTrouble::tooLong:
            return "figure not available on this machine: the process's cgroup path is longer than PATH_MAX";
    }
    return "figure not available on this machine";
}

struct HandleState {
    std::uint64_t taken = 0;  // which reading the snapshot is (they are numbered from 1); 0 before the first
    Snapshot snapshot;
    // Updates of one handle follow one another, so that its later reading
    // always stands; updates of different handles run side by side.
    std::shared_ptr<std::mutex> updating = std::make_shared<std::mutex>();
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<StellixHandle, HandleState> open;
    StellixHandle next = 1;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

#ifndef _WIN32
// Around fork every lock of the library is taken, in the order its calls
// take them, so that none is held halfway in the child: there the forking
// thread, the only one, gives them back, and the child opens, updates and
// closes handles of its own. The scripted face's gate lock is never held
// with another, so it comes last; the threads waiting at its gate are not in
// the child, which counts none and makes their condition variable anew.
void BeforeFork() {
    TheGate().Close();
    TheRegistry().mutex.lock();
    LockMachineForFork();
    TheScript().textsMutex.lock();
    TheScript().gateMutex.lock();
}
void AfterForkInParent() {
    TheScript().gateMutex.unlock();
    TheScript().textsMutex.unlock();
    UnlockMachineAfterFork();
    TheRegistry().mutex.unlock();
    TheGate().Open();
}
void AfterForkInChild() {
    Script& script = TheScript();
    std::fill(std::begin(script.waiting), std::end(script.waiting), 0u);
    // Made anew over the old without destroying it: destroying one with
    // waiters on its books waits for them, and these never come back.
    new (&script.gateOpened) std::condition_variable();
    script.gateMutex.unlock();
    script.textsMutex.unlock();
    UnlockMachineAfterFork();
    TheRegistry().mutex.unlock();
    TheGate().Init();
}
// Registered as the library loads, after what the handlers lock is made.
[[maybe_unused]] const int gForkHandlers = [] {
    TheScript();
    TheRegistry();
    TheGate();
    return ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
}();
#endif

// The readers close their files inside the gate, as updates open them, so
// that a fork never copies into its child a descriptor being closed. Never
// called with the gate held: a fork waiting between would deadlock it.
void ReleaseInsideGate() {
    const InsideGate inside;
    ReleaseMachine();
}

// With no handle open, nothing of a reading is kept: its files are closed. Run
// after the registry's lock is given back; a handle opened meanwhile only
// makes its next update open them again.
void ReleaseIfNoneOpen(bool noneOpen) {
    if (noneOpen) ReleaseInsideGate();
}

StellixError DefaultOpen(StellixHandle* handle) {
    if (handle == nullptr) return STELLIX_ERROR_INVALID_ARGUMENT;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Handle 0 is never given out, so a zeroed holder never names an open handle.
    for (std::uint64_t tries = 0; tries < 0xFFFFFFFFull; ++tries) {
        const StellixHandle candidate = r.next++;
        if (candidate != 0 && r.open.count(candidate) == 0) {
            try {
                r.open.try_emplace(candidate);
            } catch (const std::bad_alloc&) {  // no C++ exception may leave the C interface
                return STELLIX_ERROR_NO_RESOURCES;
            }
            *handle = candidate;
            return STELLIX_ERROR_SUCCESS;
        }
    }
    return STELLIX_ERROR_NO_RESOURCES;
}

StellixError DefaultClose(StellixHandle handle) {
    Registry& r = TheRegistry();
    bool noneOpen = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.open.erase(handle) != 1) return STELLIX_ERROR_INVALID_HANDLE;
        noneOpen = r.open.empty();
    }
    ReleaseIfNoneOpen(noneOpen);
    return STELLIX_ERROR_SUCCESS;
}

StellixError DefaultUpdate(StellixHandle handle) {
    Registry& r = TheRegistry();
    bool noneOpen = false;
    StellixError result = STELLIX_ERROR_SUCCESS;
    {
        const InsideGate inside;
        std::shared_ptr<std::mutex> updating;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            const auto it = r.open.find(handle);
            if (it == r.open.end()) return STELLIX_ERROR_INVALID_HANDLE;
            updating = it->second.updating;
        }
        std::lock_guard<std::mutex> one(*updating);
        std::uint64_t taken = 0;
        Snapshot fresh = TakeSnapshot(&taken);  // outside the registry's lock: reading the machine takes a while
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.open.find(handle);
        if (it == r.open.end() || it->second.updating != updating) {
            result = STELLIX_ERROR_INVALID_HANDLE;  // closed while the reading was taken
        } else if (fresh.update != STELLIX_ERROR_SUCCESS) {
            result = fresh.update;  // the handle keeps the snapshot it had
        } else if (taken > it->second.taken) {
            gTrouble.store(fresh.trouble, std::memory_order_relaxed);
            gCounterSource.store(fresh.counterSource, std::memory_order_relaxed);
            it->second.snapshot = std::move(fresh);
            it->second.taken = taken;
        }
        noneOpen = r.open.empty();
    }
    ReleaseIfNoneOpen(noneOpen);
    return result;
}

StellixError DefaultSessionId(StellixHandle handle, std::uint64_t* id) {
    if (id == nullptr) return STELLIX_ERROR_INVALID_ARGUMENT;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.open.find(handle);
    if (it == r.open.end()) return STELLIX_ERROR_INVALID_HANDLE;
    // A session is the machine's run and the source of its CPU counter: where
    // the counter is a cgroup's, moving to another cgroup starts another
    // session, so that no client takes the difference of two counters for a rate.
    // A handle not yet updated is in the session of the process's last update.
    *id = SessionId() ^ (it->second.taken != 0 ? it->second.snapshot.counterSource
                                               : gCounterSource.load(std::memory_order_relaxed));
    return STELLIX_ERROR_SUCCESS;
}

// Runs read(snapshot) on the handle's snapshot, or says why there is none.
template <class Read>
StellixError WithSnapshot(StellixHandle handle, Read read) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.open.find(handle);
    if (it == r.open.end()) return STELLIX_ERROR_INVALID_HANDLE;
    if (it->second.taken == 0) return STELLIX_ERROR_NO_INFO;
    return read(it->second.snapshot);
}

template <class T>
StellixError DefaultFigure(StellixHandle handle, T* out, Figure<T> Snapshot::*figure) {
    if (out == nullptr) return STELLIX_ERROR_INVALID_ARGUMENT;
    return WithSnapshot(handle, [&](const Snapshot& s) {
        const Figure<T>& f = s.*figure;
        if (f.status == STELLIX_ERROR_SUCCESS) *out = f.value;
        return f.status;
    });
}

StellixError DefaultPoolPath(StellixHandle handle, std::int32_t* size, char* buffer) {
    if (size == nullptr || *size < 0) return STELLIX_ERROR_INVALID_ARGUMENT;
    return WithSnapshot(handle, [&](const Snapshot& s) {
        if (s.poolPathStatus != STELLIX_ERROR_SUCCESS) return s.poolPathStatus;
        const std::size_t needed = s.poolPath.size() + 1;  // with the terminating 0 byte
        if (needed > static_cast<std::size_t>(INT32_MAX)) return STELLIX_ERROR_NOT_AVAILABLE;
        if (static_cast<std::size_t>(*size) < needed) {
            *size = static_cast<std::int32_t>(needed);
            return STELLIX_ERROR_BUFFER_TOO_SMALL;
        }
        if (buffer == nullptr) return STELLIX_ERROR_INVALID_ARGUMENT;
        std::memcpy(buffer, s.poolPath.c_str(), needed);
        *size = static_cast<std::int32_t>(needed);
        return STELLIX_ERROR_SUCCESS;
    });
}

const char* DefaultErrorText(StellixError code) {
    switch (code) {
        case STELLIX_ERROR_SUCCESS: return "success";
        case STELLIX_ERROR_INVALID_HANDLE: return "invalid handle";
        case STELLIX_ERROR_NO_INFO: return "no information yet: call Stellix_UpdateInfo first";
        case STELLIX_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
        case STELLIX_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case STELLIX_ERROR_NOT_AVAILABLE: return NotAvailableText();
        case STELLIX_ERROR_NO_RESOURCES: return "no handle available";
        case STELLIX_ERROR_SHORTAGE: return "update failed: no file descriptor or memory left for now";
        default: return nullptr;
    }
}

template <class T>
StellixError Figure32Or64(StellixOp op, StellixHandle handle, T* out, Figure<T> Snapshot::*figure) {
    return Scripted() ? ScriptedStore(op, handle, out) : DefaultFigure(handle, out, figure);
}

}  // namespace
}  // namespace stellix_standin

using namespace stellix_standin;

extern "C" {

StellixError STELLIX_CALL Stellix_OpenHandle(StellixHandle* handle) {
    return Scripted() ? ScriptedStore(STELLIX_OP_OPEN_HANDLE, 0, handle) : DefaultOpen(handle);
}

StellixError STELLIX_CALL Stellix_CloseHandle(StellixHandle handle) {
    return Scripted() ? ScriptedStore<std::uint64_t>(STELLIX_OP_CLOSE_HANDLE, handle, nullptr)
                      : DefaultClose(handle);
}

StellixError STELLIX_CALL Stellix_UpdateInfo(StellixHandle handle) {
    return Scripted() ? ScriptedStore<std::uint64_t>(STELLIX_OP_UPDATE_INFO, handle, nullptr)
                      : DefaultUpdate(handle);
}

StellixError STELLIX_CALL Stellix_GetSessionId(StellixHandle handle, std::uint64_t* id) {
    return Scripted() ? ScriptedStore(STELLIX_OP_GET_SESSION_ID, handle, id)
                      : DefaultSessionId(handle, id);
}

const char* STELLIX_CALL Stellix_GetErrorText(StellixError code) {
    return Scripted() ? ScriptedErrorText(code) : DefaultErrorText(code);
}

StellixError STELLIX_CALL Stellix_GetCpuLimitMHz(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_CPU_LIMIT_MHZ, h, v, &Snapshot::cpuLimitMHz);
}
StellixError STELLIX_CALL Stellix_GetCpuReservationMHz(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_CPU_RESERVATION_MHZ, h, v, &Snapshot::cpuReservationMHz);
}
StellixError STELLIX_CALL Stellix_GetCpuShares(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_CPU_SHARES, h, v, &Snapshot::cpuShares);
}
StellixError STELLIX_CALL Stellix_GetHostProcessorSpeed(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_HOST_PROCESSOR_SPEED, h, v, &Snapshot::hostProcessorSpeed);
}
StellixError STELLIX_CALL Stellix_GetMemActiveMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_ACTIVE_MB, h, v, &Snapshot::memActiveMB);
}
StellixError STELLIX_CALL Stellix_GetMemBalloonedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_BALLOONED_MB, h, v, &Snapshot::memBalloonedMB);
}
StellixError STELLIX_CALL Stellix_GetMemLimitMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_LIMIT_MB, h, v, &Snapshot::memLimitMB);
}
StellixError STELLIX_CALL Stellix_GetMemMappedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_MAPPED_MB, h, v, &Snapshot::memMappedMB);
}
StellixError STELLIX_CALL Stellix_GetMemOverheadMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_OVERHEAD_MB, h, v, &Snapshot::memOverheadMB);
}
StellixError STELLIX_CALL Stellix_GetMemReservationMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_RESERVATION_MB, h, v, &Snapshot::memReservationMB);
}
StellixError STELLIX_CALL Stellix_GetMemSharedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_SHARED_MB, h, v, &Snapshot::memSharedMB);
}
StellixError STELLIX_CALL Stellix_GetMemSharedSavedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_SHARED_SAVED_MB, h, v, &Snapshot::memSharedSavedMB);
}
StellixError STELLIX_CALL Stellix_GetMemShares(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_SHARES, h, v, &Snapshot::memShares);
}
StellixError STELLIX_CALL Stellix_GetMemSwappedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_SWAPPED_MB, h, v, &Snapshot::memSwappedMB);
}
StellixError STELLIX_CALL Stellix_GetMemUsedMB(StellixHandle h, std::uint32_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_USED_MB, h, v, &Snapshot::memUsedMB);
}

StellixError STELLIX_CALL Stellix_GetCpuUsedMs(StellixHandle h, std::uint64_t* v) {
    return Figure32Or64(STELLIX_OP_GET_CPU_USED_MS, h, v, &Snapshot::cpuUsedMs);
}
StellixError STELLIX_CALL Stellix_GetElapsedMs(StellixHandle h, std::uint64_t* v) {
    return Figure32Or64(STELLIX_OP_GET_ELAPSED_MS, h, v, &Snapshot::elapsedMs);
}
StellixError STELLIX_CALL Stellix_GetMemShares64(StellixHandle h, std::uint64_t* v) {
    return Figure32Or64(STELLIX_OP_GET_MEM_SHARES64, h, v, &Snapshot::memShares64);
}

StellixError STELLIX_CALL Stellix_GetResourcePoolPath(StellixHandle h, std::int32_t* size, char* buffer) {
    return Scripted() ? ScriptedPoolPath(h, size, buffer) : DefaultPoolPath(h, size, buffer);
}

// ---- the scripted face's controls ------------------------------------------

void STELLIX_CALL StellixScript_Reset(void) {
    Script& script = TheScript();
    script.enabled.store(false);
    {
        std::lock_guard<std::mutex> lock(script.gateMutex);
        for (std::atomic<bool>& closed : script.gateClosed) closed.store(false, std::memory_order_release);
    }
    script.gateOpened.notify_all();
    for (OpScript& s : script.ops) {
        s.result.store(STELLIX_ERROR_SUCCESS);
        s.output.store(0);
        s.stores.store(true);
        s.calls.store(0);
        s.lastHandle.store(0);
        s.lastIn.store(0);
        s.delayMillis.store(0);
    }
    {
        std::lock_guard<std::mutex> lock(script.textsMutex);
        script.errorTexts.clear();
        script.poolPath.clear();
    }
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.open.clear();
        r.next = 1;
    }
    gTrouble.store(CgroupTrouble::none, std::memory_order_relaxed);
    gCounterSource.store(0, std::memory_order_relaxed);
    ReleaseInsideGate();
}

void STELLIX_CALL StellixScript_SetEnabled(int enabled) { TheScript().enabled.store(enabled != 0); }

void STELLIX_CALL StellixScript_SetResult(StellixOp op, StellixError code) {
    if (op >= 0 && op < STELLIX_OP_COUNT) TheScript().ops[op].result.store(code);
}

void STELLIX_CALL StellixScript_SetOutput(StellixOp op, std::uint64_t value) {
    if (op < 0 || op >= STELLIX_OP_COUNT) return;
    TheScript().ops[op].output.store(value);
    TheScript().ops[op].stores.store(true);
}

void STELLIX_CALL StellixScript_SetDelay(StellixOp op, std::uint32_t millis) {
    if (op >= 0 && op < STELLIX_OP_COUNT) TheScript().ops[op].delayMillis.store(millis);
}

void STELLIX_CALL StellixScript_SetStoresNothing(StellixOp op) {
    if (op >= 0 && op < STELLIX_OP_COUNT) TheScript().ops[op].stores.store(false);
}

void STELLIX_CALL StellixScript_SetErrorText(StellixError code, const char* text) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.textsMutex);
    if (text == nullptr) {
        script.errorTexts.erase(code);
    } else {
        script.errorTexts[code] = text;
    }
}

void STELLIX_CALL StellixScript_SetPoolPath(const char* bytes, std::uint32_t length) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.textsMutex);
    script.poolPath.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
}

void STELLIX_CALL StellixScript_SetGateClosed(StellixOp op, int closed) {
    if (op < 0 || op >= STELLIX_OP_COUNT) return;
    Script& script = TheScript();
    {
        std::lock_guard<std::mutex> lock(script.gateMutex);
        script.gateClosed[op].store(closed != 0, std::memory_order_release);
    }
    script.gateOpened.notify_all();
}

std::uint32_t STELLIX_CALL StellixScript_Waiting(StellixOp op) {
    if (op < 0 || op >= STELLIX_OP_COUNT) return 0;
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.gateMutex);
    return script.waiting[op];
}

std::uint64_t STELLIX_CALL StellixScript_Calls(StellixOp op) {
    return op >= 0 && op < STELLIX_OP_COUNT ? TheScript().ops[op].calls.load() : 0;
}

StellixHandle STELLIX_CALL StellixScript_LastHandle(StellixOp op) {
    return op >= 0 && op < STELLIX_OP_COUNT ? TheScript().ops[op].lastHandle.load() : 0;
}

std::uint64_t STELLIX_CALL StellixScript_LastIn(StellixOp op) {
    return op >= 0 && op < STELLIX_OP_COUNT ? TheScript().ops[op].lastIn.load() : 0;
}

}  // extern "C"
