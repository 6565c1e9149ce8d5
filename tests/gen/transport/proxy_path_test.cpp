// Every exchange of the library goes through the HTTP proxy the environment
// names: service requests, presigned uploads and presigned downloads (the
// request executor's and the file downloader's), each through a CONNECT
// tunnel of a real proxy (tinyproxy) to the sandbox.
//
// Loopback: Qt 5 bypasses a proxy for loopback hosts only where it asks the
// application's proxy factory (QNetworkProxy::setApplicationProxy or the
// system's settings). A QNetworkAccessManager given a proxy of its own
// (setProxy) sends every request through it, 127.0.0.1 included, so the
// sandbox stays at its usual address and the proxy's log shows the CONNECT
// to it.
#include "file_downloader.h"
#include "http_proxy.h"
#include "log_capture.h"
#include "named_rows.h"
#include "profile_archive.h"
#include "profile_catalogue.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "request_data.h"
#include "sandbox_fixture.h"
#include "transfer_probes.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ostream>
#include <string>

namespace {

const char *const kUser = "proxy-user";
const char *const kPassword = "proxy-pass-4711";
const char *const kOwn = "tenant-0001";

class ProxyPathTest : public SandboxTest
{
public:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_TRUE(proxy.start()) << proxy.error();
        useProxy(proxy, kUser, kPassword);
        peer().backend().profiles().setProcessingPolls(0);
        token = QString::fromStdString(peer().backend().issueUserToken());
    }

    void useProxy(const HttpProxy &p, const std::string &user, const std::string &password)
    {
        env.set("TND_SERVICE_PROXY_HOST", p.host());
        env.set("TND_SERVICE_PROXY_PORT", std::to_string(p.port()));
        if (user.empty())
            env.unset("TND_SERVICE_PROXY_USER");
        else
            env.set("TND_SERVICE_PROXY_USER", user);
        if (password.empty())
            env.unset("TND_SERVICE_PROXY_PASSWORD");
        else
            env.set("TND_SERVICE_PROXY_PASSWORD", password);
    }

    RequestData context() const
    {
        RequestData d;
        d.accessToken = token;
        d.tenantId = QString::fromLatin1(kOwn);
        d.ownerTenantId = QString::fromLatin1(kOwn);
        return d;
    }

    // The presigned address of the service's default profile, asked for
    // through the proxy.
    QString defaultProfileAddress()
    {
        GetDownloadProfileUrlRqst request(context());
        EXPECT_EQ(request.execute(), 0);
        return request.result();
    }

    // The CONNECTs to the sandbox the proxy has read so far.
    size_t tunnels() { return proxy.connectsTo(peer().hostPort()); }

    // Fails unless every CONNECT the proxy read went to the sandbox.
    void expectOnlySandboxTunnels()
    {
        for (const std::string &target : proxy.connects())
            EXPECT_EQ(target, peer().hostPort()) << proxy.log();
    }

    HttpProxy proxy{kUser, kPassword};
    QString token;
    QObject owner;
};

// A service request: through the proxy, answered by the service.
TEST_F(ProxyPathTest, ServiceRequestsTunnelThroughTheProxy)
{
    GetCompanyInfoRqst request(context());
    ASSERT_EQ(request.execute(), 0);
    EXPECT_EQ(request.result().name.toStdString(), peer().backend().companyName());
    EXPECT_GE(tunnels(), 1u) << proxy.log();
    expectOnlySandboxTunnels();
    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.path, std::string("/vez/api/v1/company/") + kOwn);
}

// A presigned upload: the ticket and the archive to the store address,
// each through the proxy; the service publishes what arrived.
TEST_F(ProxyPathTest, PresignedUploadTunnelsThroughTheProxy)
{
    RequestData d = context();
    d.dfmProfileName = QStringLiteral("Proxied");
    d.contentType = QStringLiteral("application/zip");
    d.uploadFileName = QStringLiteral("Proxied.zip");
    UploadNewProfileRqst ticket(d);
    ASSERT_EQ(ticket.execute(), 0);
    const UploadProfileResp t = ticket.result();
    ASSERT_FALSE(t.presignedUrl.isEmpty());

    const size_t before = tunnels();
    d.requestFlag = 1;
    d.presignedUrl = t.presignedUrl;
    d.urlHeaders = t.urlHeaders;
    PackProbe pack;
    pack.bytes = sandbox::archive::zip({{"Proxied/", ""}, {"Proxied/constraint_set.xml", "<ConstraintSet/>\n"}});
    UploadNewProfileRqst upload(d, pack.step());
    ASSERT_EQ(upload.execute(), 0);
    EXPECT_GT(tunnels(), before) << "the archive went around the proxy\n" << proxy.log();
    expectOnlySandboxTunnels();

    const std::vector<sandbox::JournalEntry> journal = peer().journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().method, "PUT");
    EXPECT_EQ(journal.back().body, pack.bytes);
    bool published = false;
    const sandbox::ProfileCatalogue catalogue = peer().backend().profiles().catalogue();
    for (const sandbox::DfmProfile &p : catalogue.profiles())
        published = published || (p.name == "Proxied" && !p.fileKey.empty());
    EXPECT_TRUE(published);
}

// A presigned download, by the request executor and by the file
// downloader: the bytes of the store, through the proxy.
struct DownloadCase
{
    const char *name;
    // Status and bytes of a download of d's address.
    std::function<int(const RequestData &d, QObject *owner, QByteArray &bytes)> run;
};

using named_rows::operator<<;

class ProxiedDownloadTest : public ProxyPathTest, public ::testing::WithParamInterface<DownloadCase>
{
};

TEST_P(ProxiedDownloadTest, PresignedDownloadTunnelsThroughTheProxy)
{
    RequestData d = context();
    d.presignedUrl = defaultProfileAddress();
    ASSERT_FALSE(d.presignedUrl.isEmpty());
    d.downloadTimeout = 10000;
    const size_t before = tunnels();
    QByteArray bytes;
    ASSERT_EQ(GetParam().run(d, &owner, bytes), 0);
    EXPECT_EQ(bytes.toStdString(), sandbox::ProfileCatalogue::defaultArchive());
    EXPECT_GT(tunnels(), before) << "the download went around the proxy\n" << proxy.log();
    expectOnlySandboxTunnels();
    EXPECT_EQ(peer().journal().back().path, "/sandbox/store/defaults/defaultDfmProfile.tar");
}

int byRequest(const RequestData &d, QObject *, QByteArray &bytes)
{
    GetDfmProfileRqst request(d);
    const int status = request.execute();
    bytes = request.result();
    return status;
}

int byFileDownloader(const RequestData &d, QObject *owner, QByteArray &bytes)
{
    StoreProbe store;
    FileDownloader downloader(d, owner, store.step());
    bytes = downloader.data();
    return downloader.status();
}

const DownloadCase kDownloads[] = {
    {"Request", byRequest},
    {"FileDownloader", byFileDownloader},
};

INSTANTIATE_TEST_SUITE_P(All, ProxiedDownloadTest, ::testing::ValuesIn(kDownloads),
                         caseName<DownloadCase>);

// A proxy that challenges every CONNECT, as one does that refuses the
// credentials it was given ("407 Proxy Authentication Required" again after
// Qt answered the first challenge with them): a loopback listener of the
// test's own that reads request heads and answers each with the challenge.
class ChallengingProxy
{
public:
    ChallengingProxy()
    {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(mListener, 8) != 0 || ::getsockname(mListener, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            return;
        mPort = ntohs(addr.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~ChallengingProxy()
    {
        mStop = true;
        ::shutdown(mListener, SHUT_RDWR);
        ::close(mListener);
        if (mThread.joinable())
            mThread.join();
    }
    int port() const { return mPort; }
    int challenges() const { return mChallenges; }

private:
    void serve()
    {
        while (!mStop) {
            pollfd listening{mListener, POLLIN, 0};
            if (::poll(&listening, 1, 100) <= 0)
                continue;
            const int client = ::accept(mListener, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string head;
            char buffer[4096];
            for (;;) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
                if (head.find("\r\n\r\n") == std::string::npos)
                    continue;
                ++mChallenges;
                const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                                           "Content-Length: 0\r\n\r\n";
                if (::write(client, answer.data(), answer.size()) != ssize_t(answer.size()))
                    break;
                head.clear();
            }
            ::close(client);
        }
    }

    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mChallenges{0};
    std::thread mThread;
};

struct Exchange
{
    const char *name;
    std::function<int(ProxyPathTest &, const std::string &address)> run;
};

const Exchange kExchanges[] = {
    {"service request", [](ProxyPathTest &t, const std::string &) { return GetCompanyInfoRqst(t.context()).execute(); }},
    {"presigned download",
     [](ProxyPathTest &t, const std::string &address) {
         RequestData d = t.context();
         d.presignedUrl = QString::fromStdString(address);
         return GetDfmProfileRqst(d).execute();
     }},
    {"file downloader",
     [](ProxyPathTest &t, const std::string &address) {
         RequestData d = t.context();
         d.presignedUrl = QString::fromStdString(address);
         d.downloadTimeout = 10000;
         QByteArray ignored;
         return byFileDownloader(d, &t.owner, ignored);
     }},
};

// Credentials the proxy refuses: 293117 for every kind of exchange, nothing
// reaches the sandbox, and no password is logged.
TEST_F(ProxyPathTest, RefusedProxyCredentialsAreReportedAsSuch)
{
    ChallengingProxy refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string wrong = "not-the-password-93";
    env.set("TND_SERVICE_PROXY_PORT", std::to_string(refusing.port()));
    env.set("TND_SERVICE_PROXY_PASSWORD", wrong);
    const std::string address = "https://" + peer().hostPort() + "/sandbox/store/defaults/defaultDfmProfile.tar";
    for (const Exchange &row : kExchanges) {
        SCOPED_TRACE(row.name);
        peer().clearJournal();
        const int before = refusing.challenges();
        LogCapture log;
        EXPECT_EQ(row.run(*this, address), 293117) << log.all();
        EXPECT_GT(refusing.challenges(), before) << "the proxy was not asked";
        EXPECT_TRUE(peer().journal().empty()) << "the sandbox was reached";
        EXPECT_FALSE(log.contains(wrong)) << log.all();
    }
}

// The real proxy answers wrong credentials with "401 Unauthorized" instead
// of a challenge, which Qt reports as a failed tunnel without saying why:
// the exchange is not connected (293115), and again nothing reaches the
// sandbox and no password is logged.
TEST_F(ProxyPathTest, ProxyAnsweringWrongCredentialsWithoutAChallengeIsNotPassed)
{
    const std::string wrong = "not-the-password-93";
    env.set("TND_SERVICE_PROXY_PASSWORD", wrong);
    const std::string address = "https://" + peer().hostPort() + "/sandbox/store/defaults/defaultDfmProfile.tar";
    for (const Exchange &row : kExchanges) {
        SCOPED_TRACE(row.name);
        peer().clearJournal();
        const size_t before = tunnels();
        LogCapture log;
        // The file downloader reports every failed transfer as cut (293106), the requests as not connected.
        const int expected = std::string(row.name) == "file downloader" ? 293106 : 293115;
        EXPECT_EQ(row.run(*this, address), expected) << log.all();
        EXPECT_GT(tunnels(), before) << "the proxy was not asked\n" << proxy.log();
        EXPECT_TRUE(peer().journal().empty()) << "the sandbox was reached";
        EXPECT_FALSE(log.contains(wrong)) << log.all();
        EXPECT_FALSE(log.contains(kPassword)) << log.all();
    }
}

// A proxy that asks for no credentials carries the exchanges all the same
// (the library is given a complete proxy definition; it is never asked for
// the credentials).
TEST_F(ProxyPathTest, ProxyAskingNoCredentialsCarriesTheExchanges)
{
    HttpProxy open;
    ASSERT_TRUE(open.start()) << open.error();
    useProxy(open, kUser, kPassword);
    const std::string address = "https://" + peer().hostPort() + "/sandbox/store/defaults/defaultDfmProfile.tar";
    for (const Exchange &row : kExchanges) {
        SCOPED_TRACE(row.name);
        const size_t before = open.connectsTo(peer().hostPort());
        EXPECT_NE(row.run(*this, address), 293117);
        EXPECT_GT(open.connectsTo(peer().hostPort()), before) << "the exchange went around the proxy\n" << open.log();
    }
}

} // namespace
