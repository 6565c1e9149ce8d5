#ifndef PRIVATE_LOOPBACK_H
#define PRIVATE_LOOPBACK_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// The sign-in redirect listener takes fixed ports, so two processes that sign
// in would take each other's redirects. A test process that signs in can have
// a loopback interface of its own instead: a network namespace with only "lo",
// brought up, which the programs it starts (wsctl, the sandbox, a browser)
// share. Its listeners and peers then cannot meet another process's, and such
// tests run side by side instead of one at a time.
//
// As root this is one unshare(CLONE_NEWNET). Otherwise the network namespace
// comes with a user namespace that maps the user to itself; the capabilities
// that come with it are dropped once "lo" is up, so that the process keeps a
// plain user's rights over the files it shares with everyone else. Must be
// called while the process has one thread (the user namespace needs it).
namespace ws_test {

namespace loopback_detail {

inline bool writeText(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

inline std::string failure(const char *step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace loopback_detail

// True when the process now has a loopback of its own; otherwise 'why' says
// which step failed.
inline bool enterPrivateLoopback(std::string &why)
{
    using namespace loopback_detail;
    bool ownUserNamespace = false;
    if (::unshare(CLONE_NEWNET) != 0) {
        if (errno != EPERM) {
            why = failure("unshare(CLONE_NEWNET)");
            return false;
        }
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = failure("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
            return false;
        }
        ownUserNamespace = true;
        if (!writeText("/proc/self/setgroups", "deny")
            || !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")
            || !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            why = failure("mapping the user into the new namespace");
            return false;
        }
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = failure("socket");
        return false;
    }
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up)
        why = failure("bringing lo up");
    ::close(fd);
    if (!up)
        return false;

    if (ownUserNamespace) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capset, &header, none) != 0) {
            why = failure("dropping the namespace's capabilities");
            return false;
        }
    }
    return true;
}

// Set by CTest for the tests that open the redirect listener when the build
// found private loopbacks available (tests/CMakeLists.txt). Read and removed
// first thing in a test main, so that the processes a test starts (which
// share its loopback) do not try again.
constexpr const char *kPrivateLoopbackVariable = "WS_TEST_PRIVATE_LOOPBACK";

// False (with a message on stderr) when the test asked for its own loopback
// and cannot have one: running it on the machine's loopback would race other
// tests for the fixed ports.
inline bool enterPrivateLoopbackIfAsked()
{
    if (!::getenv(kPrivateLoopbackVariable))
        return true;
    ::unsetenv(kPrivateLoopbackVariable);
    std::string why;
    if (enterPrivateLoopback(why))
        return true;
    std::fprintf(stderr,
                 "cannot give this test a loopback of its own (%s); configure with "
                 "-DWEBSERVICES_TESTS_PRIVATE_LOOPBACK=OFF to run sign-in tests one at a time instead\n",
                 why.c_str());
    return false;
}

} // namespace ws_test

#endif // PRIVATE_LOOPBACK_H
