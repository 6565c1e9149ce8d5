// A program run by a test as a child process: its stdout read with a time-out, and killed on every exit
// path (waitExit kills it when it does not end in time, ChildGuard when a test returns early, the kernel
// when the test process itself dies).
#ifndef SANDBOX_TESTS_CHILD_PROCESS_H
#define SANDBOX_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sandbox_test {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

inline Child spawn(std::vector<std::string> args, const std::string& program = VIREO_SANDBOX_EXE,
                   bool quietStderr = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  args.insert(args.begin(), program);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test process that dies takes the child with it
    dup2(fds[1], 1);
    if (quietStderr) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    }
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads the child's stdout until `lines` newlines arrived or the time-out passed.
inline std::string readLines(int fd, int lines, int timeoutMs) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::count(out.begin(), out.end(), '\n') < lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Exit code, or -1 if the child did not exit normally within the time-out (it is then killed).
inline int waitExit(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills and reaps the child unless the test already waited for it.
class ChildGuard {
 public:
  explicit ChildGuard(Child& child) : child_(child) {}
  ~ChildGuard() {
    if (child_.out >= 0) close(child_.out);
    if (child_.pid > 0 && waitpid(child_.pid, nullptr, WNOHANG) == 0) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  Child& child_;
};

}  // namespace sandbox_test

#endif
