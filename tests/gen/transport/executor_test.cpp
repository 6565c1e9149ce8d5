#include "http_rest_service.h"
#include "log_capture.h"
#include "sandbox_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <climits>

#include <string>

namespace {

class ExecutorTest : public SandboxTest
{
protected:
    // One exchange with the peer: pre-connect, send, check. Returns the first non-zero status.
    int exchange(HttpRestService &service, int method, const std::string &path)
    {
        service.host() = QString::fromStdString(peer().hostPort());
        int status = service.openConnection();
        if (status != 0)
            return status;
        service.request().setUrl(QUrl(QString::fromStdString("https://" + peer().hostPort() + path)));
        status = service.sendRequest(method);
        if (status != 0)
            return status;
        return service.checkReply();
    }
};

TEST_F(ExecutorTest, HttpStatusMapsToStatus)
{
    const struct { int http; int status; } rows[] = {
        {200, 0}, {201, 293105}, {202, 293105}, {400, 293110}, {401, 293108}, {403, 293118},
        {404, 293107}, {405, 293112}, {406, 293114}, {408, 293119}, {409, 293135}, {418, 293105},
        {500, 293113}, {502, 293105},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.http);
        const std::string body = "reply of " + std::to_string(row.http);
        sandbox::Reply reply;
        reply.status = row.http;
        reply.body = body;
        peer().script("GET", "/probe", reply);
        LogCapture log;
        HttpRestService service;
        EXPECT_EQ(exchange(service, HttpRestService::Get, "/probe"), row.status);
        if (row.status == 0) {
            EXPECT_EQ(service.replyBody().toStdString(), body);
            EXPECT_TRUE(log.ofKind("ERROR").empty()) << log.all();
        } else {
            // An error reply's body is logged, never kept.
            EXPECT_TRUE(service.replyBody().isEmpty());
            // One failure, said once: the status with the service's message, and (for an error
            // status) the network error once.
            int httpErrorLines = 0, networkLines = 0;
            for (const auto &line : log.ofKind("ERROR")) {
                httpErrorLines += line.text.rfind("HTTP error: ", 0) == 0 ? 1 : 0;
                networkLines += line.text.rfind("Network connection error: ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(httpErrorLines, 1) << log.all();
            EXPECT_EQ(networkLines, row.http >= 400 ? 1 : 0) << log.all();
            EXPECT_TRUE(log.contains("HTTP error: " + std::to_string(row.http) + ". Service error message: \"" + body + "\""))
                << log.all();
        }
    }
}

TEST_F(ExecutorTest, EveryMethodSendsItsVerbAndBody)
{
    const struct { int method; const char *verb; bool carriesBody; } rows[] = {
        {HttpRestService::Post, "POST", true}, {HttpRestService::Put, "PUT", true},
        {HttpRestService::Patch, "PATCH", true}, {HttpRestService::Get, "GET", false},
        {HttpRestService::Delete, "DELETE", false}, {77, "GET", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.verb);
        peer().clearJournal();
        peer().script(row.verb, "/verbs", sandbox::Reply{});
        HttpRestService service;
        service.appendBody("{\"k\":\"v\"}");
        EXPECT_EQ(exchange(service, row.method, "/verbs"), 0);
        const sandbox::JournalEntry entry = onlyRequest();
        EXPECT_EQ(entry.method, row.verb);
        EXPECT_EQ(entry.path, "/verbs");
        EXPECT_EQ(entry.body, row.carriesBody ? "{\"k\":\"v\"}" : "");
    }
}

// A body device goes as the body of PUT and POST, with its size as
// Content-Length; the service lets go of it once, when told or at its end.
TEST_F(ExecutorTest, BodyDeviceIsSentFromTheFileAndReleasedOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("body.bin"));
    std::string bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += char((i * 31) & 0xff);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    }
    const struct { int method; const char *verb; bool releasedByCall; } rows[] = {
        {HttpRestService::Put, "PUT", true}, {HttpRestService::Post, "POST", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.verb);
        peer().clearJournal();
        peer().script(row.verb, "/stream", sandbox::Reply{});
        int released = 0;
        {
            HttpRestService service;
            service.appendBody("not sent");
            service.setHeader("Content-Type", "application/octet-stream");
            auto *file = new QFile(path);
            ASSERT_TRUE(file->open(QIODevice::ReadOnly));
            service.setBodyDevice(file);
            service.setBodyReleased([&released] { ++released; });
            EXPECT_EQ(exchange(service, row.method, "/stream"), 0);
            EXPECT_EQ(released, 0);
            if (row.releasedByCall) {
                service.releaseBody();
                EXPECT_EQ(released, 1);
            }
        }
        EXPECT_EQ(released, 1);
        const sandbox::JournalEntry entry = onlyRequest();
        EXPECT_EQ(entry.method, row.verb);
        EXPECT_EQ(entry.header("Content-Length"), std::to_string(bytes.size()));
        EXPECT_EQ(entry.body, bytes);
    }
}

TEST_F(ExecutorTest, PeerThatNeverAnswersTimesOutWithinTheLimit)
{
    env.set("TND_SERVICE_TIMEOUT", "1");
    sandbox::Reply reply;
    reply.mode = sandbox::Reply::Mode::NoAnswer;
    peer().script("GET", "/silent", reply);
    HttpRestService service;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange(service, HttpRestService::Get, "/silent"), 293109);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(peer().journal().size(), 1u);
}

// 0 and a negative setting are no time-out at all: a reply that a 1 s limit
// ends with 293109 still arrives under them.
TEST_F(ExecutorTest, NoTimeOutSettingsWaitForASlowReply)
{
    const struct { const char *setting; int status; } rows[] = {{"1", 293109}, {"0", 0}, {"-1", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting);
        env.set("TND_SERVICE_TIMEOUT", row.setting);
        sandbox::Reply reply;
        reply.delayMs = 1500;
        reply.body = "late";
        peer().script("GET", "/slow", reply);
        HttpRestService service;
        EXPECT_EQ(exchange(service, HttpRestService::Get, "/slow"), row.status);
        EXPECT_EQ(service.replyBody().toStdString(), row.status == 0 ? "late" : "");
    }
}

TEST_F(ExecutorTest, ConnectionClosedMidBodyIsAFailure)
{
    sandbox::Reply reply;
    reply.body = std::string(64 * 1024, 'x');
    reply.mode = sandbox::Reply::Mode::CloseMidBody;
    peer().script("GET", "/cut", reply);
    HttpRestService service;
    EXPECT_EQ(exchange(service, HttpRestService::Get, "/cut"), 293106);
    EXPECT_TRUE(service.replyBody().isEmpty());
}

// A body past the configured cap is refused as it arrives, announced or not,
// and never handed on; one below it passes.
TEST_F(ExecutorTest, ReplyLargerThanTheCapIsRefused)
{
    env.set("TND_SERVICE_MAX_REPLY_BYTES", "1048576");
    const struct { const char *name; unsigned long long bytes; bool chunked; int status; } rows[] = {
        {"announced", 64ull << 20, false, 293106},
        {"chunked", 64ull << 20, true, 293106},
        {"below the cap", 512ull << 10, true, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sandbox::Reply reply;
        reply.mode = sandbox::Reply::Mode::Huge;
        reply.hugeBytes = row.bytes;
        reply.chunked = row.chunked;
        peer().script("GET", "/huge", reply);
        LogCapture log;
        HttpRestService service;
        EXPECT_EQ(exchange(service, HttpRestService::Get, "/huge"), row.status);
        EXPECT_EQ(service.replyBody().size(), row.status == 0 ? int(row.bytes) : 0);
        EXPECT_EQ(log.contains("HTTP reply refused: its body is larger than 1048576 bytes"), row.status != 0)
            << log.all();
    }
}

TEST_F(ExecutorTest, CertificateIsVerifiedAgainstTheConfiguredCa)
{
    // Without the test CA the peer's certificate is not trusted.
    env.unset("TND_SERVICE_CA_FILE");
    LogCapture log;
    HttpRestService service;
    EXPECT_EQ(exchange(service, HttpRestService::Get, "/vez/api/v1/anything"), 293115);
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_TRUE(log.contains("Network connection error: 6, SSL handshake failed")) << log.all();
}

// Every request has its own executor and connection; the TLS session of the
// first is resumed by the next ones, but only while the trusted CAs stay.
TEST_F(ExecutorTest, LaterExecutorsResumeTheTlsSession)
{
    peer().script("GET", "/session", sandbox::Reply{});
    for (int i = 0; i < 3; ++i) {
        HttpRestService service;
        ASSERT_EQ(exchange(service, HttpRestService::Get, "/session"), 0);
    }
    const auto journal = peer().journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_TRUE(journal[1].tlsSessionReused);
    EXPECT_TRUE(journal[2].tlsSessionReused);

    // A session made under the former trust list does not outlive it.
    env.unset("TND_SERVICE_CA_FILE");
    LogCapture log;
    HttpRestService untrusted;
    EXPECT_EQ(exchange(untrusted, HttpRestService::Get, "/session"), 293115);
    EXPECT_TRUE(log.contains("Network connection error: 6, SSL handshake failed")) << log.all();
    EXPECT_EQ(peer().journal().size(), 3u);
}

// The extra CA file adds to the system's roots; it never replaces them (a
// list set on a configuration turns off loading the system roots on demand).
TEST_F(ExecutorTest, ExtraCaFileKeepsTheSystemRoots)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(QString::fromStdString(peer().caFile()));
    ASSERT_EQ(extra.size(), 1);
    HttpRestService service;
    const QList<QSslCertificate> trusted = service.request().sslConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(extra.first()));
    for (const QSslCertificate &root : system)
        ASSERT_TRUE(trusted.contains(root)) << root.subjectDisplayName().toStdString();
    EXPECT_EQ(trusted.size(), system.size() + 1);
}

TEST_F(ExecutorTest, NothingListeningIsNotConnected)
{
    HttpRestService service;
    service.host() = QStringLiteral("127.0.0.1:1");
    EXPECT_EQ(service.openConnection(), 293115);
}

class UntrustedPeerTest : public SandboxTest
{
protected:
    sandbox::Options options() const override
    {
        sandbox::Options o;
        o.untrustedCertificate = true;
        return o;
    }
};

TEST_F(UntrustedPeerTest, CertificateNotSignedByTheCaFails)
{
    HttpRestService service;
    service.host() = QString::fromStdString(peer().hostPort());
    EXPECT_EQ(service.openConnection(), 293115);
    service.request().setUrl(QUrl(QString::fromStdString("https://" + peer().hostPort() + "/x")));
    // The request itself meets the same refusal, and there is no HTTP answer to check.
    EXPECT_EQ(service.sendRequest(HttpRestService::Get), 293115);
    EXPECT_EQ(service.checkReply(), 293106);
    EXPECT_TRUE(peer().journal().empty());
}

// A send without a network manager is an internal check with the condition
// text the suite's log readers know.
TEST(ExecutorChecksTest, SendWithoutManagerLogsItsCondition)
{
    LogCapture log;
    HttpRestService service;
    EXPECT_EQ(service.sendRequest(HttpRestService::Get), 293102);
    EXPECT_TRUE(log.contains("(((ullong)(mManager) > 1000)) at ")) << log.all();
    EXPECT_FALSE(log.contains("WS_PTR")) << log.all();
}

// Settings read from the environment when the executor is built.
TEST(ExecutorSettingsTest, TimeoutSetting)
{
    const struct { const char *value; int ms; } rows[] = {
        {nullptr, 60000}, {"", 60000}, {"5", 5000}, {"30", 30000}, {"abc", 0}, {"0", 0},
        // A negative number is no time-out, as 0 is; the limit itself is never negative.
        {"-5", 0}, {"-99999999999", 0},
        // Beyond an int of milliseconds: clamped, never overflowed into a negative limit.
        {"2147484", INT_MAX}, {"99999999999", INT_MAX},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        EnvGuard env;
        if (row.value)
            env.set("TND_SERVICE_TIMEOUT", row.value);
        else
            env.unset("TND_SERVICE_TIMEOUT");
        HttpRestService service;
        EXPECT_EQ(service.timeout(), row.ms);
    }
}

TEST(ExecutorSettingsTest, ProxyNeedsACompleteDefinition)
{
    struct Row { const char *name; const char *host, *port, *user, *password; bool enabled; int expectedPort; };
    const Row rows[] = {
        {"complete", "proxy.test", "3128", "u", "p", true, 3128},
        {"default port", "proxy.test", nullptr, "u", "p", true, 80},
        {"empty port is the default", "proxy.test", "", "u", "p", true, 80},
        {"no host", nullptr, "3128", "u", "p", false, 80},
        {"port zero", "proxy.test", "0", "u", "p", false, 80},
        {"port not a number", "proxy.test", "x", "u", "p", false, 80},
        {"no user", "proxy.test", "3128", nullptr, "p", false, 3128},
        {"no password", "proxy.test", "3128", "u", "", false, 3128},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard env;
        const std::pair<const char *, const char *> vars[] = {
            {"TND_SERVICE_PROXY_HOST", row.host}, {"TND_SERVICE_PROXY_PORT", row.port},
            {"TND_SERVICE_PROXY_USER", row.user}, {"TND_SERVICE_PROXY_PASSWORD", row.password}};
        for (const auto &v : vars) {
            if (v.second)
                env.set(v.first, v.second);
            else
                env.unset(v.first);
        }
        HttpRestService service;
        EXPECT_EQ(service.proxyEnabled(), row.enabled);
        EXPECT_EQ(service.proxySettings().port, row.expectedPort);
    }
}

// init() reads the environment anew: a proxy defined before and gone since is no longer used.
TEST(ExecutorSettingsTest, ASecondInitForgetsAProxyNoLongerDefined)
{
    EnvGuard env;
    env.set("TND_SERVICE_PROXY_HOST", "proxy.test");
    env.set("TND_SERVICE_PROXY_PORT", "3128");
    env.set("TND_SERVICE_PROXY_USER", "u");
    env.set("TND_SERVICE_PROXY_PASSWORD", "p");
    HttpRestService service;
    ASSERT_TRUE(service.proxyEnabled());
    env.unset("TND_SERVICE_PROXY_HOST");
    service.init();
    EXPECT_FALSE(service.proxyEnabled());
    EXPECT_TRUE(service.proxySettings().host.isEmpty());
    EXPECT_TRUE(service.proxySettings().password.isEmpty());
}

TEST(ExecutorSettingsTest, HostsFromTheEnvironment)
{
    EnvGuard env;
    env.set("USER_MANAGEMENT_SERVICE", "um.test");
    env.set("TND_SERVICE_HOST", "tnd.test:8443");
    env.unset("FABNET_M2M_HOST");
    env.set("PCB_QUARIX_SERVICE_HOST", "");
    HttpRestService service;
    EXPECT_EQ(service.userMgmtHost(), QStringLiteral("um.test"));
    EXPECT_EQ(service.tndHost(), QStringLiteral("tnd.test:8443"));
    EXPECT_TRUE(service.fabnetM2MHost().isEmpty());
    EXPECT_TRUE(service.quarixHost().isEmpty());
    EXPECT_EQ(service.port(), 443);
    EXPECT_EQ(service.state(), GenWebService::Initial);
}

} // namespace
