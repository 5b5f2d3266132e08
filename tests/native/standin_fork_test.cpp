// The stand-in's default face with threads and forks, and short of
// descriptors: a child forked while other threads are inside the library
// opens, updates and closes a handle of its own; an update that cannot open
// its files says so with a code of its own and leaves the handle's snapshot.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "stellix_standin.h"

namespace {

using stellix_test::InChild;

StellixHandle Open() {
    StellixHandle h = 0;
    EXPECT_EQ(Stellix_OpenHandle(&h), STELLIX_ERROR_SUCCESS);
    return h;
}

TEST(StandInFork, AChildForkedWhileThreadsUpdateUsesTheLibrary) {
    StellixScript_Reset();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> updates{0}, failed{0};
    std::atomic<StellixHandle> handles[3] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const StellixHandle h = Open();
            handles[t] = h;
            std::uint32_t v = 0;
            while (!stop.load()) {  // without a pause, so that a fork lands inside the library
                if (Stellix_UpdateInfo(h) != STELLIX_ERROR_SUCCESS || Stellix_GetMemLimitMB(h, &v) != 0) ++failed;
                ++updates;
            }
            Stellix_CloseHandle(h);
        });
    }
    const auto allOpen = [&] {
        for (const auto& h : handles) {
            if (h.load() == 0) return false;
        }
        return true;
    };
    while (updates.load() < 30 || !allOpen()) std::this_thread::yield();

    int ended = 0;
    for (int i = 0; i < 40; ++i) {
        // The child updates the handles the parent's threads were updating
        // as it forked, then one of its own.
        const int rc = InChild(
            [&] {
                std::uint32_t limit = 0;
                std::uint64_t used = 0;
                for (const auto& parents : handles) {
                    if (Stellix_UpdateInfo(parents) != STELLIX_ERROR_SUCCESS) return 6;
                    if (Stellix_GetMemLimitMB(parents, &limit) != 0) return 7;
                }
                StellixHandle h = 0;
                if (Stellix_OpenHandle(&h) != STELLIX_ERROR_SUCCESS) return 2;
                if (Stellix_UpdateInfo(h) != STELLIX_ERROR_SUCCESS) return 3;
                if (Stellix_GetMemLimitMB(h, &limit) != 0 || Stellix_GetCpuUsedMs(h, &used) != 0) return 4;
                if (Stellix_CloseHandle(h) != STELLIX_ERROR_SUCCESS) return 5;
                return 0;
            },
            10);
        EXPECT_EQ(rc, 0) << "fork " << i;
        ended += rc == 0;
        if (rc != 0) break;  // one child that hangs is the fault: no need to wait out forty
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ended, 40);
    EXPECT_EQ(failed.load(), 0U);
}

// The scripted face's gate in a child forked while a call waits at it: the
// waiter is not there, the gate opens and closes for the child's calls, and
// the child ends with exit(), which destroys what the library made (a
// condition variable with the parent's waiter on its books would wait for it).
TEST(StandInFork, AChildForkedWhileACallWaitsAtTheGateUsesTheGate) {
    StellixScript_Reset();
    StellixScript_SetEnabled(1);
    StellixScript_SetGateClosed(STELLIX_OP_UPDATE_INFO, 1);
    std::thread waiter([] { Stellix_UpdateInfo(1); });
    while (StellixScript_Waiting(STELLIX_OP_UPDATE_INFO) == 0) std::this_thread::yield();

    const int rc = InChild(
        [] {
            if (StellixScript_Waiting(STELLIX_OP_UPDATE_INFO) != 0) return 2;
            StellixScript_SetGateClosed(STELLIX_OP_UPDATE_INFO, 0);
            if (Stellix_UpdateInfo(1) != STELLIX_ERROR_SUCCESS) return 3;
            StellixScript_Reset();
            std::exit(0);
        },
        10);
    StellixScript_SetGateClosed(STELLIX_OP_UPDATE_INFO, 0);
    waiter.join();
    StellixScript_Reset();
    EXPECT_EQ(rc, 0);
}

// No descriptor may be opened while it lives: the soft limit is 0, whatever is free.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit none = old_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_{};
};

TEST(StandInShortage, NoDescriptorLeftFailsTheUpdateAndKeepsTheSnapshot) {
    StellixScript_Reset();
    const StellixHandle kept = Open();
    ASSERT_EQ(Stellix_UpdateInfo(kept), STELLIX_ERROR_SUCCESS);
    std::uint32_t before = 0;
    ASSERT_EQ(Stellix_GetMemLimitMB(kept, &before), STELLIX_ERROR_SUCCESS);

    // In a child, whose reader opens its files anew (the parent's /proc/self
    // is not its own), with no descriptor to open them with.
    const int rc = InChild(
        [&] {
            StellixHandle fresh = 0;
            if (Stellix_OpenHandle(&fresh) != STELLIX_ERROR_SUCCESS) return 10;
            StellixError updated = 0, freshUpdated = 0, freshFigure = 0, keptFigure = 0;
            std::uint32_t after = 0, v = 0;
            {
                NoDescriptorLeft full;
                updated = Stellix_UpdateInfo(kept);
                keptFigure = Stellix_GetMemLimitMB(kept, &after);
                freshUpdated = Stellix_UpdateInfo(fresh);
                freshFigure = Stellix_GetMemLimitMB(fresh, &v);
            }
            if (updated != STELLIX_ERROR_SHORTAGE) return 11;
            if (keptFigure != STELLIX_ERROR_SUCCESS || after != before) return 12;  // the snapshot it had
            if (freshUpdated != STELLIX_ERROR_SHORTAGE || freshFigure != STELLIX_ERROR_NO_INFO) return 13;
            const char* text = Stellix_GetErrorText(STELLIX_ERROR_SHORTAGE);
            if (text == nullptr || std::strstr(text, "no file descriptor or memory left") == nullptr) return 14;
            // Descriptors back: the next update reads the machine again.
            if (Stellix_UpdateInfo(fresh) != STELLIX_ERROR_SUCCESS || Stellix_GetMemLimitMB(fresh, &v) != 0) return 15;
            return 0;
        },
        30);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Stellix_CloseHandle(kept), STELLIX_ERROR_SUCCESS);
}

}  // namespace
