/*
 * Runs tinyproxy as a child process for one test. start() checks the credentials, makes a private
 * temporary folder once, and tries up to three free loopback ports through launch(). launch()
 * writes the configuration and an empty log, forks and execs tinyproxy, then polls until it
 * accepts connections. mPid holds the running child, or -1 when there is none; stop() kills and
 * reaps it, and the destructor stops it and removes the folder. log(), connects() and connectsTo()
 * read the log file tinyproxy writes, so they work while it runs and after it stops.
 */
#include "http_proxy.h"

#include "file_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Time launch() gives tinyproxy to accept a connection before that attempt counts as failed.
constexpr int kStartMs = 5000;

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A port that is free now; 0 on failure.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
    // closed at once so tinyproxy can bind that port.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A plain TCP connect, closed at once without sending anything: true when anything listens on the
// port.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in addr = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The executable file name found in PATH; "" when none.
std::string inPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // With PATH unset or empty the search uses /usr/bin:/bin; an empty PATH entry means the
    // current folder.
    std::istringstream dirs(path && *path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// Configuration values go unquoted: keep them to plain tokens.
bool plainToken(const std::string &s)
{
    // Any space or control byte, quote, hash or DEL makes the string not plain; an empty string
    // counts as plain.
    for (unsigned char c : s)
        if (c <= ' ' || c == '"' || c == '#' || c == 0x7f)
            return false;
    return true;
}

} // namespace

HttpProxy::HttpProxy(std::string user, std::string password)
    : mUser(std::move(user)), mPassword(std::move(password))
{
}

HttpProxy::~HttpProxy()
{
    stop();
    if (!mDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
}

bool HttpProxy::start()
{
    // A running child means an earlier start() succeeded, so nothing new is started.
    if (mPid > 0)
        return true;
    // For example, user "a" with an empty password is refused; both empty means no BasicAuth line
    // is written.
    if (!plainToken(mUser) || !plainToken(mPassword) || mUser.empty() != mPassword.empty()) {
        mError = "user and password must both be plain tokens, or both empty";
        return false;
    }
    // The folder is made once and kept over retries and restarts; only the destructor removes it.
    if (mDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/http-proxy-test-XXXXXX";
        if (!mkdtemp(&dir[0])) {
            mError = std::string("no temporary folder: ") + std::strerror(errno);
            return false;
        }
        mDir = dir;
    }
    // The port is free when picked, but something else may take it before
    // tinyproxy binds it; then tinyproxy ends and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freePort();
        if (port == 0) {
            mError = "no free port";
            return false;
        }
        // launch() sets mError on each failure, so after three failed attempts error() tells the
        // last reason.
        if (launch(port))
            return true;
    }
    return false;
}

bool HttpProxy::launch(int port)
{
    const std::string conf = mDir + "/tinyproxy.conf";
    const std::string logFile = mDir + "/tinyproxy.log";
    const std::string outFile = mDir + "/tinyproxy.out";
    {
        std::ofstream out(conf, std::ios::trunc);
        // LogFile is quoted because the path comes from TMPDIR and may hold spaces; the
        // credentials go unquoted, hence the plainToken check.
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 64\n"
            << "LogFile \"" << logFile << "\"\n"
            << "LogLevel Connect\n";
        if (!mUser.empty())
            out << "BasicAuth " << mUser << " " << mPassword << "\n";
        if (!out) {
            mError = "cannot write " + conf;
            return false;
        }
    }
    // The log is emptied so that log() and connects() show only this run's requests.
    std::ofstream(logFile, std::ios::trunc).close();

    // Everything the child needs is made here: between fork and exec it only
    // makes async-signal-safe calls.
    const std::string exe = inPath("tinyproxy");
    if (exe.empty()) {
        mError = "tinyproxy is not installed (Debian package tinyproxy)";
        return false;
    }
    std::string a0 = exe, a1 = "-d", a2 = "-c", a3 = conf;
    char *argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], nullptr};
    // Both descriptors are close-on-exec, but dup2 onto 0, 1 and 2 clears that flag on the copies,
    // so tinyproxy keeps them while the originals close at exec.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    // When either open fails there is no fork: pid -1 takes the failure path with the errno the
    // open left.
    const pid_t pid = in < 0 || out < 0 ? -1 : fork();
    if (pid == 0) {
        // Ends with the test process however that ends, a killed one included.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, the child has already been reparented, so
        // it ends instead of staying behind.
        if (getppid() != parent)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv);
        // Reached only when execv fails; the parent then sees the child end and reports
        // tinyproxy.out.
        _exit(127);
    }
    // errno is saved before the close calls below can change it.
    const int forkError = errno;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (pid < 0) {
        mError = std::string("tinyproxy cannot be started: ") + std::strerror(forkError);
        return false;
    }
    mPid = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The ended child is reaped here, and its captured output, for example for a port taken
        // since freePort, becomes the error.
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            mError = "tinyproxy ended at start: " + ws_test::readFile(outFile);
            return false;
        }
        // Alive after answering: it is tinyproxy that listens there.
        if (accepts(port) && waitpid(mPid, &status, WNOHANG) == 0) {
            mPort = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child that never answered is killed and reaped; mPort keeps its earlier value.
    stop();
    mError = "tinyproxy did not accept connections within " + std::to_string(kStartMs) + " ms";
    return false;
}

// No state of the proxy is worth a graceful end (its log is written as it
// goes), and tinyproxy notices SIGTERM only when its main loop next wakes.
void HttpProxy::stop()
{
    if (mPid <= 0)
        return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    // Retries only on EINTR, so the child is reaped; clearing mPid then makes a second stop(), the
    // destructor's included, do nothing.
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
}

std::string HttpProxy::log() const
{
    // Before start() has made the folder there is no log, and the result is empty.
    return mDir.empty() ? std::string() : ws_test::readFile(mDir + "/tinyproxy.log");
}

std::vector<std::string> HttpProxy::connects() const
{
    static const std::string kMark = "): CONNECT ";
    std::vector<std::string> out;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(kMark);
        if (line.find("Request (file descriptor ") == std::string::npos || at == std::string::npos)
            continue;
        const size_t start = at + kMark.size();
        // With no space after the target, find gives npos and substr takes the rest of the line.
        out.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return out;
}

size_t HttpProxy::connectsTo(const std::string &target) const
{
    size_t n = 0;
    for (const std::string &t : connects())
        n += t == target ? 1 : 0;
    return n;
}
