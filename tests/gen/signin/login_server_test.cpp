/*
 * Tests the loopback listener that takes the browser's sign-in or sign-out redirect. A blocking
 * client on its own thread plays the browser, while the test thread constructs Server, checks
 * socketOpened and timedOut, waits with waitForRequest and reads buffer. The browser thread starts
 * first and retries its connect until the listener is up. It writes its result into locals
 * captured by reference, which are read only after the thread is joined. A numbered message
 * catalogue, chosen through an environment variable, lets each page line and log message be
 * checked by number. The last tests check extractAuthCode and the ws::redirect helpers directly on
 * byte strings.
 */
#include "login_server.h"
#include "login_request.h"

#include "env_guard.h"
#include "eventually.h"
#include "log_capture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// These ports are fixed per connection type, so the tests bind the same ports one after another,
// and each test must leave its port free for the next.
constexpr int kTenantPort = 8888;
constexpr int kFabnetPort = 11100;
// How long either side waits for what must come: ample on a loaded machine,
// under the sanitizers too. A passing test never waits it out.
constexpr int kClientWaitMs = 10000;
// Past a short time-out, what the listener may take to notice it and close.
constexpr int kEndMs = 5000;

int portOf(ConnectionType type)
{
    return type == TenantConnection ? kTenantPort : kFabnetPort;
}

// ---- A blocking client, as the browser, on its own thread -------------------

// One connection attempt; -1 when refused.
int tryConnect(const std::string &ip, int port)
{
    // Each attempt uses a new socket, closed again on failure, so the retries in connectLoopback
    // leak no descriptors.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    // 10000 / 1000 gives a 10-second timeout in both directions, so a recv that sees neither bytes
    // nor a close fails with a timeout instead of blocking the thread forever.
    timeval tv{kClientWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to the listener, retrying while it is not up yet.
int connectLoopback(int port)
{
    int fd = -1;
    // fd holds the result of the last attempt, so it stays -1 when no attempt succeeded in time.
    eventually([&] { return (fd = tryConnect("127.0.0.1", port)) >= 0; }, kClientWaitMs);
    return fd;
}

void sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send on a connection the listener already closed return an error
        // rather than raise SIGPIPE, which would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed or zero-byte send drops the rest silently; the test then sees the effect in
        // what the listener answered.
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

struct Received
{
    std::string bytes;
    bool closed = false; // the listener closed the connection (not a client time-out)
};

Received readToEof(int fd)
{
    Received out;
    char chunk[4096];
    while (fd >= 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            out.bytes.append(chunk, size_t(n));
            continue;
        }
        // Zero is an orderly close and ECONNRESET a reset, both by the listener. A receive timeout
        // leaves closed false, and so does a negative fd, which skips the loop.
        out.closed = n == 0 || errno == ECONNRESET;
        break;
    }
    return out;
}

// Runs the browser side; joined before the test's checks and on every exit.
class Browser
{
public:
    // The thread starts at once. The destructor joins it, so a failing ASSERT that leaves the test
    // early does not destroy a joinable std::thread, which would call std::terminate.
    explicit Browser(std::function<void()> body) : mThread(std::move(body)) {}
    ~Browser() { join(); }
    void join()
    {
        if (mThread.joinable())
            mThread.join();
    }

private:
    std::thread mThread;
};

std::string getRequest(const std::string &target, const std::string &host)
{
    // The blank line ends the head. The Referer holds a lowercase "https", which must not be taken
    // for the " HTTP" that ends the code, since that match is case-sensitive.
    return "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nUser-Agent: Mozilla/5.0\r\nReferer: https://idp.example/authorize\r\n\r\n";
}

// One browser round trip on one connection: returns what the listener answered.
Received roundTrip(int port, const std::string &request)
{
    const int fd = connectLoopback(port);
    sendAll(fd, request);
    // Reads until the listener closes, because the page carries no Content-Length and its end is
    // the close.
    Received reply = readToEof(fd);
    if (fd >= 0)
        ::close(fd);
    return reply;
}

// ---- The caller's side -------------------------------------------------------

struct Outcome
{
    bool opened = false;
    bool timedOut = false;
    bool received = false;
    QByteArray buffer;
};

// The calling order of the session service: construct, check, wait, read, delete.
Outcome signIn(ConnectionAct act, ConnectionType type, bool both, int timeoutMs)
{
    // Constructing the Server opens the port and, as the time-out tests show, can already wait for
    // the first connection. waitForRequest is called only when a socket opened and the time-out
    // has not passed, but buffer is read in every case.
    Server server(act, type, both, timeoutMs);
    Outcome out;
    out.opened = server.socketOpened();
    out.timedOut = server.timedOut();
    if (out.opened && !out.timedOut)
        out.received = server.waitForRequest();
    out.buffer = server.buffer();
    return out;
}

// Header block that every page starts with; tests that care only about the kind of answer compare
// the start of their reply with it.
const std::string kPageHead = "HTTP/1.1 200 OK\r\n"
                              "Content-Type: text/html\r\n"
                              "Access-Control-Allow-Origin: *\r\n"
                              "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
                              "\r\n";

// Exact answer to an icon request: an empty 404 that closes its connection.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string h2(const std::string &colour, const std::string &text)
{
    return "<h2 style=\"color:" + colour + ";text-align:center;\">" + text + "</h2>";
}

bool portIsFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
}

class LoginServerTest : public ::testing::Test
{
protected:
    // Without the variable the default messages apply, which TenantLoginSuccessPageIsExact checks
    // word for word.
    void SetUp() override { mEnv.unset("GEN_NLS_CATALOGUE"); }

    // Page lines and listener messages become "M<number>", so a check names the message.
    void useNumberedCatalogue()
    {
        ASSERT_TRUE(mDir.isValid());
        const std::string path = mDir.filePath("messages.txt").toStdString();
        std::ofstream out(path);
        // Each line is component, number and text separated by tabs, so message 248 reads "M248".
        for (int n : {248, 249, 251, 254, 255, 257, 258, 283, 286, 287, 290, 294, 297, 298, 301, 302})
            out << "webservices_gen\t" << n << "\tM" << n << "\n";
        out << "webservices_gen\t158\tM158 %s %d\n"
            << "webservices_gen\t126\tM126 %s %d\n"
            << "webservices_gen\t132\tM132\n"
            << "webservices_gen\t168\tM168\n"
            << "webservices_gen\t175\tM175\n";
        out.close();
        mEnv.set("GEN_NLS_CATALOGUE", path);
    }

    EnvGuard mEnv;
    // Holds the catalogue file for as long as the fixture lives.
    QTemporaryDir mDir;
};

TEST_F(LoginServerTest, TenantLoginSuccessPageIsExact)
{
    LogCapture log;
    const std::string request = getRequest("/callback?code=SECRETCODE12345&state=7", "localhost:8888");
    Received reply;
    // Started before the Server exists; connectLoopback retries until the listener is up.
    Browser browser([&] { reply = roundTrip(kTenantPort, request); });
    const Outcome out = signIn(LoginAct, TenantConnection, false, kClientWaitMs);
    browser.join();

    EXPECT_TRUE(out.opened);
    EXPECT_FALSE(out.timedOut);
    EXPECT_TRUE(out.received);
    EXPECT_EQ(out.buffer.toStdString(), request);
    // Everything between "code=" and " HTTP", so the state parameter stays attached.
    EXPECT_EQ(extractAuthCode(out.buffer), QStringLiteral("SECRETCODE12345&state=7"));
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, kPageHead
                  + "<html><body>"
                    "<h2 style=\"color:blue;text-align:center;\">You have successfully connected to TND Content "
                    "Services.</h2>"
                    "<h2 style=\"color:blue;text-align:center;\">You may now close this window and return to the "
                    "application.</h2>"
                    "</body></html>");
    // The request carries the authorization code: never in the log in the clear.
    EXPECT_EQ(log.all().find("SECRETCODE12345"), std::string::npos) << log.all();
    EXPECT_TRUE(log.ofKind("ERROR").empty()) << log.all();
}

TEST_F(LoginServerTest, PageFollowsActOutcomeAndConnection)
{
    useNumberedCatalogue();
    struct Row
    {
        const char *name;
        ConnectionAct act;
        ConnectionType type;
        bool both;
        const char *target;
        const char *host; // Host header; "localhost:" marks a good sign-out
        const char *colour;
        std::vector<int> messages;
    };
    // Login success follows the code in the target, and sign-out success follows the Host header.
    // The row's colour and message numbers give the page. The both flag changes only the sign-out
    // page, and only its first message: 283 or 294 in place of the per-type one.
    const Row rows[] = {
        {"login tenant ok", LoginAct, TenantConnection, false, "/?code=A1", "127.0.0.1:8888", "blue", {248, 251}},
        {"login fabnet ok", LoginAct, FabnetConnection, false, "/?code=A1", "127.0.0.1:11100", "blue", {249, 251}},
        {"login tenant failed", LoginAct, TenantConnection, false, "/?error=denied", "localhost:8888", "red",
         {254, 257, 258}},
        {"login fabnet failed", LoginAct, FabnetConnection, false, "/", "localhost:11100", "red", {255, 257, 258}},
        {"logout both ok (tenant)", LogoutAct, TenantConnection, true, "/", "localhost:8888", "green", {283, 290}},
        {"logout both ok (fabnet)", LogoutAct, FabnetConnection, true, "/", "localhost:11100", "green", {283, 290}},
        {"logout tenant ok", LogoutAct, TenantConnection, false, "/", "localhost:8888", "green", {286, 290}},
        {"logout fabnet ok", LogoutAct, FabnetConnection, false, "/", "localhost:11100", "green", {287, 290}},
        {"logout both failed", LogoutAct, FabnetConnection, true, "/", "127.0.0.1:11100", "red", {294, 301, 302}},
        {"logout tenant failed", LogoutAct, TenantConnection, false, "/", "127.0.0.1:8888", "red", {297, 301, 302}},
        {"logout fabnet failed", LogoutAct, FabnetConnection, false, "/", "127.0.0.1:11100", "red",
         {298, 301, 302}},
        // A sign-out is judged by the local host name, not by a code.
        {"logout with code only", LogoutAct, TenantConnection, false, "/?code=A1", "127.0.0.1:8888", "red",
         {297, 301, 302}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string request = getRequest(row.target, row.host);
        Received reply;
        Browser browser([&] { reply = roundTrip(portOf(row.type), request); });
        const Outcome out = signIn(row.act, row.type, row.both, kClientWaitMs);
        browser.join();

        EXPECT_TRUE(out.received);
        EXPECT_EQ(out.buffer.toStdString(), request);
        // The expected page is one h2 per message in the row's colour, between fixed html and body
        // tags.
        std::string body = "<html><body>";
        for (int n : row.messages)
            body += h2(row.colour, "M" + std::to_string(n));
        body += "</body></html>";
        EXPECT_EQ(reply.bytes, kPageHead + body);
    }
}

TEST_F(LoginServerTest, NobodyConnectsTimesOutAndFreesThePort)
{
    useNumberedCatalogue();
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    {
        // Elapsed time is measured right after construction, so the constructor itself waits out
        // the 300 ms; 250 allows for timer granularity.
        Server server(LoginAct, FabnetConnection, false, 300);
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, 250);
        EXPECT_LT(elapsed, 300 + kEndMs);
        EXPECT_TRUE(server.timedOut());
        // A time-out before any connection leaves socketOpened false, so the calling order in
        // signIn would skip waitForRequest.
        EXPECT_FALSE(server.socketOpened());
        EXPECT_FALSE(server.waitForRequest());
        EXPECT_TRUE(server.buffer().isEmpty());
    }
    EXPECT_TRUE(log.contains("M132")) << log.all();
    EXPECT_TRUE(log.contains("M168")) << log.all();
    // The port must be usable again at once for the next sign-in.
    EXPECT_TRUE(portIsFree(kFabnetPort));
}

TEST_F(LoginServerTest, IdleConnectionTimesOutThenNextSignInListens)
{
    useNumberedCatalogue();
    LogCapture log;
    Received idle;
    {
        // Connects and sends nothing, then reads until the listener closes or the 10-second
        // receive timeout ends the read.
        Browser browser([&] {
            const int fd = connectLoopback(kTenantPort);
            idle = readToEof(fd);
            if (fd >= 0)
                ::close(fd);
        });
        // Declared after the browser, so it is destroyed first. Its destructor closes the idle
        // connection, which lets the browser's read return before the join in the Browser
        // destructor.
        Server server(LoginAct, TenantConnection, false, 300);
        ASSERT_TRUE(server.socketOpened());
        ASSERT_FALSE(server.timedOut());
        QElapsedTimer clock;
        clock.start();
        // Here the constructor returned on the connection, and the 300 ms time-out runs in
        // waitForRequest instead.
        EXPECT_FALSE(server.waitForRequest());
        EXPECT_LT(clock.elapsed(), 300 + kEndMs);
        EXPECT_TRUE(server.timedOut());
        EXPECT_TRUE(server.socketOpened());
    }
    // Deleting the listener closed the idle connection and freed the port.
    EXPECT_TRUE(idle.closed);
    EXPECT_TRUE(idle.bytes.empty());
    EXPECT_TRUE(log.contains("M175")) << log.all();

    // A new sign-in on the same port right afterwards shows the port was freed.
    const std::string request = getRequest("/?code=NEXT", "localhost:8888");
    Received reply;
    Browser browser([&] { reply = roundTrip(kTenantPort, request); });
    const Outcome out = signIn(LoginAct, TenantConnection, false, kClientWaitMs);
    browser.join();
    EXPECT_TRUE(out.received);
    EXPECT_EQ(out.buffer.toStdString(), request);
    EXPECT_EQ(reply.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(LoginServerTest, SilentPreConnectDoesNotBlockTheRedirect)
{
    const std::string request = getRequest("/?code=PRE", "localhost:11100");
    Received preConnect, reply;
    Browser browser([&] {
        // This connection never sends anything. 100 ms later the real redirect comes on a second
        // connection and must be served regardless.
        const int silent = connectLoopback(kFabnetPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply = roundTrip(kFabnetPort, request);
        // Read only after the page was served; the read ends once the listener closes this silent
        // connection too.
        preConnect = readToEof(silent);
        if (silent >= 0)
            ::close(silent);
    });
    {
        Server server(LoginAct, FabnetConnection, false, kClientWaitMs);
        ASSERT_TRUE(server.socketOpened());
        EXPECT_TRUE(server.waitForRequest());
        EXPECT_EQ(server.buffer().toStdString(), request);
        // Joined while the listener still exists: the page being written closed every connection.
        browser.join();
    }
    EXPECT_EQ(reply.bytes.rfind(kPageHead, 0), 0u);
    EXPECT_TRUE(preConnect.closed);
    EXPECT_TRUE(preConnect.bytes.empty());
    EXPECT_TRUE(portIsFree(kFabnetPort));
}

TEST_F(LoginServerTest, IconRequestsGetNotFoundAndDoNotCount)
{
    const std::string request = getRequest("/callback?code=ICON1", "localhost:8888");
    Received icon, iconWithQuery, reply;
    Browser browser([&] {
        // Three connections in order: each icon request must be answered and closed before the
        // real redirect can be sent.
        icon = roundTrip(kTenantPort, getRequest("/favicon.ico", "localhost:8888"));
        iconWithQuery = roundTrip(kTenantPort, getRequest("/favicon.ico?v=2", "localhost:8888"));
        reply = roundTrip(kTenantPort, request);
    });
    const Outcome out = signIn(LoginAct, TenantConnection, false, kClientWaitMs);
    browser.join();

    EXPECT_EQ(icon.bytes, kNotFound);
    EXPECT_TRUE(icon.closed);
    EXPECT_EQ(iconWithQuery.bytes, kNotFound);
    // The icons did not end the wait: the buffer holds the third request.
    EXPECT_TRUE(out.received);
    EXPECT_EQ(out.buffer.toStdString(), request);
    EXPECT_EQ(reply.bytes.rfind(kPageHead, 0), 0u) << reply.bytes;
    EXPECT_NE(reply.bytes.find("color:blue"), std::string::npos) << reply.bytes;
}

TEST_F(LoginServerTest, RequestSplitAcrossSegmentsIsReadWhole)
{
    const std::string request = getRequest("/callback?code=ABCD&state=9", "localhost:8888");
    // Split points: before "CD" in the code, before the final line feed of the head, and right
    // after the first CRLF.
    const struct
    {
        const char *name;
        size_t split;
    } rows[] = {
        {"inside the code", request.find("CD&state")},
        {"inside the head end", request.size() - 1},
        {"after the request line", request.find("\r\n") + 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Received reply;
        Browser browser([&] {
            const int fd = connectLoopback(kTenantPort);
            sendAll(fd, request.substr(0, row.split));
            // The 150 ms pause makes the listener read the first part alone, so it must keep
            // waiting for the empty line.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            sendAll(fd, request.substr(row.split));
            reply = readToEof(fd);
            if (fd >= 0)
                ::close(fd);
        });
        const Outcome out = signIn(LoginAct, TenantConnection, false, kClientWaitMs);
        browser.join();

        EXPECT_TRUE(out.received);
        EXPECT_EQ(out.buffer.toStdString(), request);
        EXPECT_EQ(extractAuthCode(out.buffer), QStringLiteral("ABCD&state=9"));
        EXPECT_NE(reply.bytes.find("color:blue"), std::string::npos) << reply.bytes;
    }
}

// A head that never ends is no redirect: that connection is dropped and the
// wait goes on for the browser's.
TEST_F(LoginServerTest, EndlessHeadIsDroppedAndTheWaitGoesOn)
{
    // 204800 bytes with no line end, so the head never completes.
    std::string endless = "GET /?code=";
    endless.append(200 * 1024, 'a');
    const std::string redirect = getRequest("/?code=REAL", "localhost:8888");
    Received flood, reply;
    Browser browser([&] {
        const int fd = connectLoopback(kTenantPort);
        sendAll(fd, endless);
        flood = readToEof(fd); // held open until the listener lets go
        if (fd >= 0)
            ::close(fd);
        // Only after the flood is dropped does the real redirect come, on a new connection.
        reply = roundTrip(kTenantPort, redirect);
    });
    const Outcome out = signIn(LoginAct, TenantConnection, false, kClientWaitMs);
    browser.join();

    EXPECT_TRUE(flood.closed);
    EXPECT_TRUE(flood.bytes.empty()) << "answered a head that never ended";
    EXPECT_TRUE(out.received);
    EXPECT_EQ(out.buffer.toStdString(), redirect);
    EXPECT_EQ(extractAuthCode(out.buffer), QStringLiteral("REAL"));
    EXPECT_NE(reply.bytes.find("color:blue"), std::string::npos);
}

bool machineHasIpv6Loopback()
{
    QTcpServer probe;
    // Port 0 lets the system pick any free port, because only whether ::1 can be bound matters.
    return probe.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0);
}

int connectIpv6Loopback(int port)
{
    int fd = -1;
    eventually(
        [&] {
            // A new socket is made for each attempt. A failed one is closed and fd is reset to -1,
            // so each retry starts clean and the caller gets -1 on failure.
            fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(static_cast<uint16_t>(port));
            addr.sin6_addr = in6addr_loopback;
            timeval tv{kClientWaitMs / 1000, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                return true;
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            return false;
        },
        kClientWaitMs);
    return fd;
}

// "localhost" may resolve to ::1 first: the listener answers there too.
TEST_F(LoginServerTest, AnswersOnBothLoopbackAddresses)
{
    if (!machineHasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        const std::string redirect = getRequest("/?code=V6", "localhost:11100");
        Received reply;
        Browser browser([&] {
            const int fd = ipv6 ? connectIpv6Loopback(kFabnetPort) : connectLoopback(kFabnetPort);
            sendAll(fd, redirect);
            reply = readToEof(fd);
            if (fd >= 0)
                ::close(fd);
        });
        const Outcome out = signIn(LoginAct, FabnetConnection, false, kClientWaitMs);
        browser.join();
        EXPECT_TRUE(out.received);
        EXPECT_EQ(out.buffer.toStdString(), redirect);
        EXPECT_NE(reply.bytes.find("color:blue"), std::string::npos);
    }
}

// Another process holding the port on ::1 would receive the code: no sign-in.
TEST_F(LoginServerTest, PortTakenOnIpv6LoopbackRefusesToListen)
{
    if (!machineHasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHostIPv6), kTenantPort));
    // The 200 ms time-out bounds the test; the only check is that no socket opened.
    const Outcome out = signIn(LoginAct, TenantConnection, false, 200);
    EXPECT_FALSE(out.opened);
    squatter.close();
    EXPECT_TRUE(portIsFree(kTenantPort));
}

TEST_F(LoginServerTest, ZeroTimeOutWaitsWithoutLimit)
{
    const std::string request = getRequest("/?code=LATE", "localhost:8888");
    Received reply;
    Browser browser([&] {
        // Waits 300 ms before connecting and 300 ms more before sending: the listener, given 0,
        // must wait through both.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = connectLoopback(kTenantPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sendAll(fd, request);
        reply = readToEof(fd);
        if (fd >= 0)
            ::close(fd);
    });
    const Outcome out = signIn(LoginAct, TenantConnection, false, 0);
    browser.join();

    EXPECT_TRUE(out.opened);
    EXPECT_FALSE(out.timedOut);
    EXPECT_TRUE(out.received);
    EXPECT_EQ(out.buffer.toStdString(), request);
}

TEST_F(LoginServerTest, ListensOnLoopbackOnly)
{
    std::vector<std::string> others;
    // Collects every non-loopback IPv4 address of the machine; with none, the reachability loop
    // checks nothing.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            others.push_back(address.toString().toStdString());

    const std::string request = getRequest("/?code=LO", "localhost:8888");
    std::vector<bool> reached;
    Received reply;
    Browser browser([&] {
        // Connecting on loopback first lets the Server's constructor return. The other addresses
        // are then tried while the listener still waits for the request.
        const int fd = connectLoopback(kTenantPort);
        for (const std::string &ip : others) {
            const int other = tryConnect(ip, kTenantPort);
            reached.push_back(other >= 0);
            if (other >= 0)
                ::close(other);
        }
        sendAll(fd, request);
        reply = readToEof(fd);
        if (fd >= 0)
            ::close(fd);
    });
    {
        Server server(LoginAct, TenantConnection, false, kClientWaitMs);
        ASSERT_TRUE(server.socketOpened());
        EXPECT_TRUE(server.isListening());
        EXPECT_EQ(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(server.serverPort(), kTenantPort);
        EXPECT_TRUE(server.waitForRequest());
        // The page is written: the listener no longer takes connections.
        EXPECT_FALSE(server.isListening());
    }
    browser.join();
    ASSERT_EQ(reached.size(), others.size());
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_FALSE(reached[i]) << "listener reachable on " << others[i];
    EXPECT_NE(reply.bytes.find("color:blue"), std::string::npos);
}

TEST_F(LoginServerTest, PortInUseFailsAtOnce)
{
    useNumberedCatalogue();
    for (ConnectionType type : {TenantConnection, FabnetConnection}) {
        const int port = portOf(type);
        SCOPED_TRACE(port);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), quint16(port)));
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        Server server(LoginAct, type, false, kClientWaitMs);
        // The limit is half the time-out, 5000 ms: failing to bind must not wait for a connection.
        EXPECT_LT(clock.elapsed(), kClientWaitMs / 2) << "waited for the time-out";
        EXPECT_FALSE(server.socketOpened());
        EXPECT_FALSE(server.timedOut());
        EXPECT_FALSE(server.waitForRequest());

        const std::string where = "127.0.0.1 " + std::to_string(port);
        bool error158 = false, warning126 = false;
        for (const auto &line : log.lines()) {
            error158 |= line.kind == "ERROR" && line.text == "M158 " + where;
            warning126 |= line.kind == "WARNING" && line.text == "M126 " + where;
        }
        EXPECT_TRUE(error158) << log.all();
        EXPECT_TRUE(warning126) << log.all();
    }
}

// The rows cover a plain code, headers after it, the case of the separator, repeated markers, and
// the empty cases: no " HTTP", no code, an empty code and an empty buffer.
TEST(ExtractAuthCode, TakesTheTextBetweenCodeAndHttp)
{
    const struct
    {
        const char *buffer;
        const char *code;
    } rows[] = {
        {"GET /callback?code=XY12&state=1 HTTP/1.1", "XY12&state=1"},
        {"GET /?code=ABC HTTP/1.1\r\nHost: localhost:8888\r\n\r\n", "ABC"},
        // The separator is case-sensitive: a Referer's "https" does not count.
        {"GET /?code=ABC HTTP/1.1\r\nReferer: https://idp/x\r\n\r\n", "ABC"},
        // Two " HTTP": the piece between them.
        {"GET /?code=ABC HTTP/1.1\r\nVia: 1.1 proxy HTTP/1.0\r\n\r\n", "/1.1\r\nVia: 1.1 proxy"},
        // A second "code=" ends the first piece, which then holds no " HTTP".
        {"GET /?code=A1&next=code=B2 HTTP/1.1", ""},
        {"GET /?code=ABC", ""},
        {"GET /?error=denied HTTP/1.1", ""},
        {"GET /?code= HTTP/1.1", ""},
        {"", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.buffer);
        EXPECT_EQ(extractAuthCode(QByteArray(row.buffer)).toStdString(), row.code);
    }
}

} // namespace

namespace {

// The head is complete once its empty line has arrived, however the segments
// cut it; a head that reaches the bound without one is refused, and nothing
// beyond the bound is taken.
TEST(RedirectRequestHead, CompleteWhereverTheSegmentsCutTheEnd)
{
    using ws::redirect::HeadState;
    // The request is 49 bytes. Segment 7 gives seven chunks ending exactly at the head end, while
    // segment 5 leaves a final chunk of 4 and offset ends at 50.
    const QByteArray request = "GET /?code=ABC HTTP/1.1\r\nHost: localhost:8888\r\n\r\n";
    for (int segment : {1, 2, 3, 5, 7, request.size()}) {
        SCOPED_TRACE(segment);
        QByteArray head;
        HeadState state = HeadState::Incomplete;
        int offset = 0;
        // Stops as soon as the state leaves Incomplete. offset is advanced after the completing
        // append, hence the check for at least request.size().
        for (; state == HeadState::Incomplete && offset < request.size(); offset += segment)
            state = ws::redirect::appendToHead(head, request.mid(offset, segment));
        EXPECT_EQ(state, HeadState::Complete);
        EXPECT_GE(offset, request.size());
        EXPECT_EQ(head, request);
    }

    QByteArray head;
    // Lines of 1002 bytes with no empty line between them, so the head only grows until it reaches
    // the bound.
    const QByteArray line(1000, 'x');
    HeadState state = HeadState::Incomplete;
    while (state == HeadState::Incomplete)
        state = ws::redirect::appendToHead(head, line + "\r\n");
    EXPECT_EQ(state, HeadState::TooLong);
    // The last append is cut to fit: the head stops exactly at kMaxRequestHead, with no room left.
    EXPECT_EQ(head.size(), ws::redirect::kMaxRequestHead);
    EXPECT_EQ(ws::redirect::headRoom(head), 0);
}

TEST(RedirectRequestHead, AnswerFollowsTheRequest)
{
    // Login success needs a code in the target, and sign-out success needs a localhost Host
    // header. An icon is /favicon.ico with or without a query, but not a longer name.
    const struct
    {
        const char *head;
        bool icon;
        bool loginSuccess;
        bool logoutSuccess;
    } rows[] = {
        {"GET /?code=ABC HTTP/1.1\r\nHost: localhost:8888\r\n\r\n", false, true, true},
        {"GET /?error=denied HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n", false, false, false},
        {"GET /favicon.ico?x=1 HTTP/1.1\r\nHost: localhost:8888\r\n\r\n", true, false, true},
        {"GET /favicon.ico.html HTTP/1.1\r\n\r\n", false, false, false},
        {"\r\n\r\n", false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(ws::redirect::isIconRequest(row.head), row.icon);
        EXPECT_EQ(ws::redirect::redirectSucceeded(row.head, LoginAct), row.loginSuccess);
        EXPECT_EQ(ws::redirect::redirectSucceeded(row.head, LogoutAct), row.logoutSuccess);
    }
    // The log form keeps the request line and the Host header, the code shortened.
    const QByteArray logged = ws::redirect::redactedHead(
        "GET /?code=SECRETCODE12345&state=7 HTTP/1.1\r\nUser-Agent: x\r\nHost: localhost:8888\r\n\r\n");
    EXPECT_FALSE(logged.contains("SECRETCODE12345")) << logged.constData();
    EXPECT_TRUE(logged.startsWith("GET /?code=")) << logged.constData();
    // Headers other than Host are dropped, and the kept lines are joined by a bare line feed.
    EXPECT_TRUE(logged.endsWith("&state=7 HTTP/1.1\nHost: localhost:8888")) << logged.constData();
}

} // namespace
