#ifndef FRESH_PROCESS_H
#define FRESH_PROCESS_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
namespace fresh_process {

constexpr const char kMarker[] = "TEST_FRESH_PROCESS";

struct Options
{
    int timeoutMs = 60000;
    // Run in the child before it starts the program again, so that every
    // thread of the run sees what it sets up (a mount namespace): only calls
    // that are safe between fork and exec. A result other than 0 ends the
    // child with that exit code.
    int (*prepare)() = nullptr;
    // The child's exit code for "cannot be had here": the test is skipped,
    // with this reason, instead of failed.
    int skipCode = -1;
    const char *skipReason = "";
};

inline std::string currentTest()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

} // namespace fresh_process

// True in the fresh process that inFreshProcess() started for the running
// test: a fixture's SetUp may then take settings that the process shared by
// the other tests must not get.
inline bool isFreshProcess()
{
    const char *marker = std::getenv(fresh_process::kMarker);
    return marker && !fresh_process::currentTest().empty() && fresh_process::currentTest() == marker;
}

inline bool inFreshProcess(const fresh_process::Options &options)
{
    using fresh_process::kMarker;
    const int timeoutMs = options.timeoutMs;
    const std::string name = fresh_process::currentTest();
    if (name.empty()) {
        ADD_FAILURE() << "inFreshProcess() outside a test";
        return false;
    }
    if (isFreshProcess())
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
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec. The child ends with
        // this process, however that ends (a time-out of CTest included).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (options.prepare)
            if (const int code = options.prepare())
                ::_exit(code);
        ::execve(exe, argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    int waitError = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        done = ::waitpid(pid, &status, WNOHANG);
        waitError = errno;
        if (done < 0 && waitError == EINTR)
            done = 0;
        if (done != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << name << " in a fresh process did not end within " << timeoutMs << " ms (killed)";
        return false;
    }
    const std::string end = done != pid         ? std::string("lost: ") + std::strerror(waitError)
                            : WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "status " + std::to_string(status);
    if (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == options.skipCode) {
        // Records the skip for the running test (GTEST_SKIP returns void).
        [&] { GTEST_SKIP() << options.skipReason; }();
        return false;
    }
    EXPECT_EQ(end, "exit code 0") << name << " failed in a fresh process; its output is above";
    return false;
}

inline bool inFreshProcess(int timeoutMs = 60000)
{
    fresh_process::Options options;
    options.timeoutMs = timeoutMs;
    return inFreshProcess(options);
}

#endif // FRESH_PROCESS_H
