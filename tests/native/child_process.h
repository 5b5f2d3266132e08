// A forked child with a bound of its own: killed, and the test failed, when it
// does not end in time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace stellix_test {

// Runs f in a child, at most `seconds`; its exit status (f's result), or -1
// where it died or was killed at the end of its time.
template <class F>
int InChild(F f, int seconds = 60) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds) + 5);  // should the parent's watch itself fail
        _exit(f());
    }
    if (pid < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not end within " << seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace stellix_test
