// Every family of requests against every way the peer can fail: the call
// ends with the status of that failure, within the time-out, and leaves
// nothing half-written on disk.
#include "file_downloader.h"
#include "memory_probe.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <gen_host.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

namespace {

constexpr int kTimeoutSeconds = 2;
constexpr int kTimeoutMs = kTimeoutSeconds * 1000;

// What a transport outcome gives today: the executor pre-connects, so a
// handshake failure is "not connected"; the file downloader does not, so it
// sees the failure as a reply without status.
enum class Outcome { Success, TimedOut, Cut, TlsRefused };

int statusOf(Outcome outcome, bool preConnects)
{
    switch (outcome) {
    case Outcome::Success: return 0;
    case Outcome::TimedOut: return 293109;
    case Outcome::Cut: return 293106;
    case Outcome::TlsRefused: return preConnects ? 293115 : 293106;
    }
    return -1;
}

struct FaultMode
{
    const char *name;
    Outcome outcome;
    // Applies the fault to the peer: to the one route, or to every handshake.
    std::function<void(sandbox::Server &, const std::string &method, const std::string &path,
                       const sandbox::Reply &good)>
        apply;
};

std::function<void(sandbox::Server &, const std::string &, const std::string &, const sandbox::Reply &)>
routeFault(std::function<void(sandbox::Reply &)> change)
{
    return [change](sandbox::Server &peer, const std::string &method, const std::string &path,
                    const sandbox::Reply &good) {
        sandbox::Reply reply = good;
        change(reply);
        peer.script(method, path, reply);
    };
}

std::function<void(sandbox::Server &, const std::string &, const std::string &, const sandbox::Reply &)>
tlsFault(sandbox::TlsFault fault)
{
    return [fault](sandbox::Server &peer, const std::string &, const std::string &, const sandbox::Reply &) {
        peer.setTlsFault(fault);
    };
}

using Mode = sandbox::Reply::Mode;

const FaultMode kModes[] = {
    {"Answer", Outcome::Success, routeFault([](sandbox::Reply &) {})},
    {"NoAnswer", Outcome::TimedOut, routeFault([](sandbox::Reply &r) { r.mode = Mode::NoAnswer; })},
    {"StallAfterHead", Outcome::TimedOut, routeFault([](sandbox::Reply &r) { r.mode = Mode::StallAfterHead; })},
    {"StallMidBody", Outcome::TimedOut, routeFault([](sandbox::Reply &r) {
         r.mode = Mode::StallMidBody;
         r.faultAt = 4;
     })},
    {"CloseMidHead", Outcome::Cut, routeFault([](sandbox::Reply &r) {
         r.mode = Mode::CloseMidHead;
         r.faultAt = 20;
     })},
    {"CloseMidBody", Outcome::Cut, routeFault([](sandbox::Reply &r) { r.mode = Mode::CloseMidBody; })},
    {"Reset", Outcome::Cut, routeFault([](sandbox::Reply &r) { r.mode = Mode::Reset; })},
    {"TlsAlert", Outcome::TlsRefused, tlsFault(sandbox::TlsFault::Alert)},
    {"OtherHostCertificate", Outcome::TlsRefused, tlsFault(sandbox::TlsFault::OtherHostCertificate)},
    {"ExpiredCertificate", Outcome::TlsRefused, tlsFault(sandbox::TlsFault::ExpiredCertificate)},
    {"ShortBody", Outcome::Cut, routeFault([](sandbox::Reply &r) {
         r.mode = Mode::ShortBody;
         r.faultAt = 10;
     })},
    // About a second in all: slow, but inside the time-out.
    {"SlowDrip", Outcome::Success, routeFault([](sandbox::Reply &r) {
         r.mode = Mode::Drip;
         r.dripMs = 100;
         r.dripBytes = r.backendAnswer ? 48 : r.body.size() / 8 + 1;
     })},
    // Refused from its announced length, never read into memory.
    {"HugeBody", Outcome::Cut, routeFault([](sandbox::Reply &r) {
         r.mode = Mode::Huge;
         r.hugeBytes = 1000ull * 1000 * 1000;
     })},
};

const char *const kBomPath = "/tnd/api/v1/parts/tenants/tenant-0001/matches";
const char *const kStorePath = "/sandbox/store/Acme.zip";

class FaultMatrixTest;

struct Family;
void PrintTo(const Family &family, std::ostream *os);
void PrintTo(const FaultMode &mode, std::ostream *os) { *os << mode.name; }

struct Family
{
    const char *name;
    const char *method;
    std::string path;
    sandbox::Reply good;  // a reply the call takes as success
    bool preConnects;
    bool storesProfile;   // writes below the download root
    std::function<int(FaultMatrixTest &)> call;
};

void PrintTo(const Family &family, std::ostream *os) { *os << family.name; }

class FaultMatrixTest : public SignInTest,
                        public ::testing::WithParamInterface<std::tuple<Family, FaultMode>>
{
public:
    const char *waitSeconds() const override { return "2"; }
    AdmWebService *session() { return svc; }
    sandbox::Server &server() { return peer(); }

    void SetUp() override
    {
        SignInTest::SetUp();
        env.set("GEN_TMP_DIR", tmp.path().toStdString());
        AdmWebService::mAccessData.tenantId = QStringLiteral("tenant-0001");
        AdmWebService::mAccessData.ownerTenantId = QStringLiteral("tenant-0001");
        ASSERT_EQ(svc->waitTimeout(), kTimeoutMs);
        seedProfiles();
    }

    void TearDown() override
    {
        peer().setTlsFault(sandbox::TlsFault::None);
        SignInTest::TearDown();
    }

    std::string storeUrl() { return "https://" + peer().hostPort() + kStorePath + "?X-Signature=0f1e"; }
    QString profilesRoot() const { return tmp.path() + QStringLiteral("/admPofiles"); }

    // Profiles downloaded earlier, which no failed download may touch.
    void seedProfiles()
    {
        ASSERT_TRUE(QDir().mkpath(profilesRoot() + QStringLiteral("/downloadedCS/Acme")));
        writeFile(profilesRoot() + QStringLiteral("/downloadedCS/Acme/constraints.cs"), "width 0.1\n");
        writeFile(profilesRoot() + QStringLiteral("/downloadedCS/Beta.zip"), std::string("PK\3\4", 4) + "beta");
    }

    static void writeFile(const QString &path, const std::string &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }

    // Relative path → content of every file below the download root.
    QMap<QString, QByteArray> profileTree() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(profilesRoot(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            files.insert(QDir(profilesRoot()).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : "?");
        }
        return files;
    }

    QTemporaryDir tmp;
    QTemporaryDir uploads;
};

sandbox::Reply good(std::string body)
{
    sandbox::Reply r;
    r.body = std::move(body);
    return r;
}

webservices__part_data bomLine()
{
    webservices__part_data line;
    std::memset(&line, 0, sizeof line);
    std::strncpy(line.cpn, "C-1", sizeof line.cpn - 1);
    std::strncpy(line.mpn, "M-1", sizeof line.mpn - 1);
    std::strncpy(line.manufacturer, "Acme", sizeof line.manufacturer - 1);
    return line;
}

const webservices__connect_data kConnect = {"HOST-0", "QUERY-1", "VER-2", "REQ-3", "TV-4", "TS-5", "CUST-6"};

std::vector<Family> families()
{
    sandbox::Reply fromBackend;
    fromBackend.backendAnswer = true;
    return {
        {"SignIn", "POST", "/tndservices/rest/users/token/users", fromBackend, true, false,
         [](FaultMatrixTest &t) {
             t.session()->connectionType() = TenantConnection;
             bool loggedIn = false;
             QString key, message;
             const int status = t.session()->doLogin(loggedIn, key, message);
             EXPECT_EQ(loggedIn, status == 0);
             return status;
         }},
        {"PartsQuery", "GET", "/tnd/api/v1/manufacturers/tenants/tenant-0001",
         good(R"([{"id":"ACME","description":"Acme Corp"},{"id":"BETA"}])"), true, false,
         [](FaultMatrixTest &) {
             webservices__manufacturers_resp r;
             std::memset(&r, 0, sizeof r);
             const int status = webservices__proxy_get_all_manufacturers(&r);
             EXPECT_EQ(r.num, status == 0 ? 2 : 0);
             for (int i = 0; i < r.num; ++i) {
                 gen__mem_free(r.manufacturers[i].systemAttributes.attributes, 1, __FILE__, __LINE__);
                 gen__mem_free(r.manufacturers[i].userAttributes.attributes, 1, __FILE__, __LINE__);
             }
             gen__mem_free(r.manufacturers, 1, __FILE__, __LINE__);
             return status;
         }},
        {"BomValidation", "POST", kBomPath, good(R"([{"id":1,"cpn":"C-1"}])"), true, false,
         [](FaultMatrixTest &) {
             const webservices__part_data lines[] = {bomLine()};
             const webservices__bom_parts parts = {lines, 0, 1};
             webservices__bom_validation_resp r;
             std::memset(&r, 0, sizeof r);
             const int status = webservices__proxy_bom_validation(&parts, &kConnect, &r);
             gen__mem_free(r.parts, 1, __FILE__, __LINE__);
             return status;
         }},
        {"PresignedUpload", "PUT", "/sandbox/store/upload-7", good("{}"), true, false,
         [](FaultMatrixTest &t) {
             EXPECT_TRUE(QDir().mkpath(t.uploads.path() + QStringLiteral("/Acme")));
             FaultMatrixTest::writeFile(t.uploads.path() + QStringLiteral("/Acme/constraints.cs"), "width 0.1\n");
             RequestData &d = t.session()->rqstData();
             d.presignedUrl = QString::fromStdString("https://" + t.server().hostPort() + "/sandbox/store/upload-7?X-Signature=9a8b");
             d.urlHeaders = {{QStringLiteral("Content-Type"), QStringLiteral("application/zip")},
                             {QStringLiteral("x-meta-owner"), QStringLiteral("tenant-0001")},
                             {QStringLiteral("x-meta-profile"), QStringLiteral("profile-1")}};
             d.filePath = t.uploads.path();
             d.dfmProfileName = QStringLiteral("Acme");
             d.requestFlag = 1;
             UploadProfileResp ignored;
             return t.session()->callService<UploadNewProfileRqst>(ignored);
         }},
        {"PresignedDownload", "GET", kStorePath, good(std::string("PK\3\4", 4) + std::string(300, 'z')), false, true,
         [](FaultMatrixTest &t) {
             RequestData d;
             d.presignedUrl = QString::fromStdString(t.storeUrl());
             d.requestFlag = 1;
             d.filePath = QStringLiteral("downloadedCS");
             d.csFileName = QStringLiteral("Acme.zip");
             d.downloadTimeout = t.session()->waitTimeout();
             FileDownloader downloader(d, nullptr);
             EXPECT_EQ(downloader.data().isEmpty(), downloader.status() != 0);
             return downloader.status();
         }},
        {"ProfileDownload", "GET", kStorePath, good(std::string("PK\3\4", 4) + std::string(300, 'z')), true, true,
         [](FaultMatrixTest &t) {
             RequestData &d = t.session()->rqstData();
             d.presignedUrl = QString::fromStdString(t.storeUrl());
             d.requestFlag = 1;
             d.filePath = QStringLiteral("downloadedCS");
             d.csFileName = QStringLiteral("Acme.zip");
             QByteArray stored;
             const int status = t.session()->callService<GetDfmProfileRqst>(stored);
             EXPECT_EQ(stored.isEmpty(), status != 0);
             return status;
         }},
        {"ProfilePoll", "GET", "/vez/api/v1/adm-mgr/profiles/tenant-0001/profile-1/status",
         good(R"({"dfmProfileStatus":"COMPLETE","errorMessage":""})"), true, false,
         [](FaultMatrixTest &t) {
             t.session()->rqstData().dfmProfileId = QStringLiteral("profile-1");
             QPair<QString, QString> state;
             const int status = t.session()->callService<GetProfileStatusRqst>(state);
             EXPECT_EQ(state.first, status == 0 ? QStringLiteral("COMPLETE") : QString());
             return status;
         }},
    };
}

TEST_P(FaultMatrixTest, EndsWithTheFaultsStatusWithinTheTimeout)
{
    const Family &family = std::get<0>(GetParam());
    const FaultMode &mode = std::get<1>(GetParam());
    const QMap<QString, QByteArray> before = profileTree();
    const long peakBefore = ws_test::peakResidentKb();

    mode.apply(peer(), family.method, family.path, family.good);
    QElapsedTimer clock;
    clock.start();
    const int status = family.call(*this);
    const qint64 elapsed = clock.elapsed();
    peer().setTlsFault(sandbox::TlsFault::None);

    EXPECT_EQ(status, statusOf(mode.outcome, family.preConnects));
    // A completed sign-in is a browser round trip of several requests, each
    // with its own limit; every other cell is one exchange.
    if (std::string(family.name) != "SignIn" || mode.outcome != Outcome::Success) {
        EXPECT_LE(elapsed, kTimeoutMs + 1000);
    }
    const long peakGrowthKb = ws_test::peakResidentKb() - peakBefore;
    std::printf("[ cell     ] %s x %s: status %d in %lld ms, peak memory +%ld KiB\n", family.name, mode.name,
                status, static_cast<long long>(elapsed), peakGrowthKb);

    // The fault met the request under test: a route fault after it arrived,
    // a handshake fault before anything could.
    const int arrived = requestsTo(family.path);
    if (mode.outcome == Outcome::TlsRefused)
        EXPECT_EQ(arrived, 0);
    else
        EXPECT_GE(arrived, 1);

    if (family.storesProfile) {
        const QMap<QString, QByteArray> after = profileTree();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        if (status == 0)
            EXPECT_EQ(after.size(), before.size() + 1);
        else
            EXPECT_EQ(after.keys(), before.keys()) << "a failed download left files behind";
    }
    // The 1 GB body never comes near memory.
    EXPECT_LT(peakGrowthKb, 256L * 1024);
}

std::string cellName(const ::testing::TestParamInfo<std::tuple<Family, FaultMode>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(families()), ::testing::ValuesIn(kModes)), cellName);

} // namespace
