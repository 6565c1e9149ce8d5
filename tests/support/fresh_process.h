#ifndef FRESH_PROCESS_H
#define FRESH_PROCESS_H

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Some tests must be the first user of a process-wide object: the service
// object reads its settings once, when it is created, and keeps what earlier
// calls left behind; a key store keeps the key once set. Such a test begins
//     if (!inFreshProcess()) return;
// The call runs this same test again, alone, in a new process of the test
// binary and fails the test when that run fails or outlasts timeoutMs (it is
// then killed); there the call returns true and the test goes on. So the
// test passes whatever ran before it in this process (--gtest_shuffle, a
// whole-binary run). The child's output goes to this process's output.
inline bool inFreshProcess(int timeoutMs = 60000)
{
    static const char kMarker[] = "TEST_FRESH_PROCESS";
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) {
        ADD_FAILURE() << "inFreshProcess() outside a test";
        return false;
    }
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char *marker = std::getenv(kMarker);
    if (marker && name == marker)
        return true;

    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find the test binary";
        return false;
    }
    std::string filter = "--gtest_filter=" + name;
    std::vector<char *> argv = {exe, &filter[0], nullptr};
    // Run once, and leave the report files to this process.
    std::vector<std::string> env;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string setting(*entry);
        const std::string key = setting.substr(0, setting.find('='));
        if (key != kMarker && key != "GTEST_REPEAT" && key != "GTEST_OUTPUT" && key != "GTEST_FILTER")
            env.push_back(setting);
    }
    env.push_back(std::string(kMarker) + "=" + name);
    std::vector<char *> envp;
    for (std::string &setting : env)
        envp.push_back(&setting[0]);
    envp.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(spawned);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << name << " in a fresh process did not end within " << timeoutMs << " ms (killed)";
        return false;
    }
    EXPECT_TRUE(done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed in a fresh process (status " << status << "); its output is above";
    return false;
}

#endif // FRESH_PROCESS_H
