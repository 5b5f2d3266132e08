// The stand-in's default face on this machine, through its operations: a
// process moved to another cgroup (a real one, made here) gets that cgroup's
// figures at its next update, as it does when its cgroup is made again under
// the same name, and the files kept open between updates are closed once no
// handle is open.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "own_cgroups.h"
#include "stellix_standin.h"

namespace {

namespace fs = std::filesystem;

using stellix_test::MoveInto;
using stellix_test::OwnV1Cgroup;
using stellix_test::WriteFile;

struct Cpu {
    std::uint32_t limit = 0, shares = 0, speed = 0;
};

Cpu Update(StellixHandle h) {
    Cpu c;
    EXPECT_EQ(Stellix_UpdateInfo(h), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(Stellix_GetCpuLimitMHz(h, &c.limit), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(Stellix_GetCpuShares(h, &c.shares), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(Stellix_GetHostProcessorSpeed(h, &c.speed), STELLIX_ERROR_SUCCESS);
    return c;
}

// A child of this process's cpu cgroup with half a CPU of quota and 256
// shares, removed at the end with this process moved back first.
class ChildCpuCgroup : public testing::Test {
protected:
    void SetUp() override {
        const std::optional<fs::path> own = OwnV1Cgroup("cpu");
        if (!own) GTEST_SKIP() << "no v1 cpu hierarchy holding this process's cgroup";
        own_ = *own;
        child_ = own_ / ("stellix-move-" + std::to_string(getpid()));
        std::error_code ec;
        if (!fs::create_directory(child_, ec)) GTEST_SKIP() << "cannot make a cgroup here: " << ec.message();
        made_ = true;
        ASSERT_TRUE(WriteFile(child_ / "cpu.cfs_period_us", "100000"));
        ASSERT_TRUE(WriteFile(child_ / "cpu.cfs_quota_us", "50000"));
        ASSERT_TRUE(WriteFile(child_ / "cpu.shares", "256"));
    }
    void TearDown() override {
        if (!made_) return;
        WriteFile(own_ / "cgroup.procs", std::to_string(getpid()));
        std::error_code ec;
        fs::remove(child_, ec);  // rmdir: a cgroup's files go with it
        EXPECT_FALSE(ec) << ec.message();
    }
    void MoveTo(const fs::path& cgroup) { ASSERT_TRUE(WriteFile(cgroup / "cgroup.procs", std::to_string(getpid()))); }

    fs::path own_, child_;
    bool made_ = false;
};

TEST_F(ChildCpuCgroup, AMovedProcessGetsTheNewCgroupsFiguresAtItsNextUpdate) {
    StellixHandle h = 0;
    ASSERT_EQ(Stellix_OpenHandle(&h), STELLIX_ERROR_SUCCESS);
    const Cpu before = Update(h);
    if (before.limit <= before.speed / 2) {
        Stellix_CloseHandle(h);
        GTEST_SKIP() << "already limited to half a CPU or less";
    }

    MoveTo(child_);
    const Cpu moved = Update(h);
    EXPECT_EQ(moved.limit, moved.speed / 2);
    EXPECT_EQ(moved.shares, 256U);

    MoveTo(own_);
    const Cpu back = Update(h);
    EXPECT_EQ(back.limit, before.limit);
    EXPECT_EQ(back.shares, before.shares);
    EXPECT_EQ(Stellix_CloseHandle(h), STELLIX_ERROR_SUCCESS);
}

TEST_F(ChildCpuCgroup, ACgroupMadeAgainUnderItsNameGivesTheNewOnesFigures) {
    // As when systemd restarts a service: /proc/self/cgroup reads as before,
    // but the files kept open belong to a cgroup that is gone.
    StellixHandle h = 0;
    ASSERT_EQ(Stellix_OpenHandle(&h), STELLIX_ERROR_SUCCESS);
    MoveTo(child_);
    const Cpu first = Update(h);
    EXPECT_EQ(first.limit, first.speed / 2);

    MoveTo(own_);
    std::error_code ec;
    ASSERT_TRUE(fs::remove(child_, ec)) << ec.message();
    ASSERT_TRUE(fs::create_directory(child_, ec)) << ec.message();
    ASSERT_TRUE(WriteFile(child_ / "cpu.cfs_period_us", "100000"));
    ASSERT_TRUE(WriteFile(child_ / "cpu.cfs_quota_us", "25000"));
    ASSERT_TRUE(WriteFile(child_ / "cpu.shares", "128"));
    MoveTo(child_);
    const Cpu again = Update(h);
    EXPECT_EQ(again.limit, again.speed / 4);
    EXPECT_EQ(again.shares, 128U);
    MoveTo(own_);
    EXPECT_EQ(Stellix_CloseHandle(h), STELLIX_ERROR_SUCCESS);
}

std::set<std::string> KernelFds() {
    std::set<std::string> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind("/proc/", 0) == 0 || target.rfind("/sys/", 0) == 0) fds.insert(e.path().filename());
    }
    return fds;
}

TEST(StandInFiles, KeptBetweenUpdatesAreClosedWithTheLastHandle) {
    const std::set<std::string> before = KernelFds();
    StellixHandle a = 0, b = 0;
    ASSERT_EQ(Stellix_OpenHandle(&a), STELLIX_ERROR_SUCCESS);
    ASSERT_EQ(Stellix_OpenHandle(&b), STELLIX_ERROR_SUCCESS);
    ASSERT_EQ(Stellix_UpdateInfo(a), STELLIX_ERROR_SUCCESS);
    ASSERT_EQ(Stellix_UpdateInfo(b), STELLIX_ERROR_SUCCESS);
    const std::size_t open = KernelFds().size();
    EXPECT_GT(open, before.size());

    EXPECT_EQ(Stellix_CloseHandle(a), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(KernelFds().size(), open) << "a handle still open keeps them";
    EXPECT_EQ(Stellix_UpdateInfo(b), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(Stellix_CloseHandle(b), STELLIX_ERROR_SUCCESS);
    EXPECT_EQ(KernelFds(), before);

    EXPECT_EQ(Stellix_UpdateInfo(b), STELLIX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(KernelFds(), before) << "an update of a closed handle reads nothing";
}

}  // namespace
