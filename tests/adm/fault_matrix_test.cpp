// Every family of requests against every way the peer can fail: the call
// ends with the status of that failure, within the time-out, and leaves
// nothing half-written on disk. Then the local file system failing under the
// transfers: a full disk, a read-only or vanishing download directory.
#include "archive_fixtures.h"
#include "connect_data.h"
#include "file_downloader.h"
#include "folder_files.h"
#include "fresh_process.h"
#include "memory_probe.h"
#include "named_rows.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "sanitizers.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <gen_host.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The matrix's time-out: the cells that must succeed (the slow drip among
// them) finish well inside it on a loaded machine, under AddressSanitizer
// too, where every step is several times slower.
constexpr int kTimeoutSeconds = kSanitized ? 8 : 4;
constexpr int kTimeoutMs = kTimeoutSeconds * 1000;
const std::string kTimeoutSetting = std::to_string(kTimeoutSeconds);
// What a call may take past its time-out: the abort and the clean-up, a share
// of the time-out that grows with it. Below a whole second time-out, so a
// deadline that starts again for each step of the exchange still shows.
constexpr int kEndMs = kTimeoutMs / 2;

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
    // About a second in all: slow, but well inside the time-out.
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

class MatrixFixture;

struct Family;
using named_rows::operator<<;

struct Family
{
    const char *name;
    const char *method;
    std::string path;
    sandbox::Reply good;  // a reply the call takes as success
    bool preConnects;
    bool storesProfile;   // writes below the download root
    std::function<int(MatrixFixture &)> call;
};

// A session against a fresh peer, with downloads kept in a folder of the
// cell's own.
class MatrixFixture : public SignInTest
{
public:
    const char *waitSeconds() const override { return kTimeoutSetting.c_str(); }
    AdmWebService *session() { return svc; }
    sandbox::Server &server() { return peer(); }

    void SetUp() override
    {
        SignInTest::SetUp();
        if (rootDir.isEmpty())
            rootDir = tmp.path();
        env.set("GEN_TMP_DIR", rootDir.toStdString());
        // Stored downloads go to disk, not memory: their own bound refuses
        // the huge body from its announced length.
        env.set("TND_SERVICE_MAX_DOWNLOAD_BYTES", std::to_string(64 << 20));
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

    std::string storeUrl() { return "https://" + peer().hostPort() + storePath + "?X-Signature=0f1e"; }
    QString profilesRoot() const { return rootDir + QStringLiteral("/admPofiles"); }

    // Profiles downloaded earlier, which no failed download may touch.
    void seedProfiles()
    {
        ASSERT_TRUE(QDir().mkpath(profilesRoot() + QStringLiteral("/downloadedCS/Acme")));
        ws_test::writeFile(profilesRoot() + QStringLiteral("/downloadedCS/Acme/constraints.cs"), "width 0.1\n");
        ws_test::writeFile(profilesRoot() + QStringLiteral("/downloadedCS/Beta.zip"), QByteArray("PK\3\4beta", 8));
    }

    // Relative path → content of every file below the download root.
    QMap<QString, QByteArray> profileTree() const { return QMap<QString, QByteArray>(filesBelow(profilesRoot())); }

    QTemporaryDir tmp;
    QTemporaryDir uploads;
    QString rootDir;                    // the suite's temporary directory
    std::string storePath = kStorePath;  // where the download calls fetch from
};

class FaultMatrixTest : public MatrixFixture,
                        public ::testing::WithParamInterface<std::tuple<Family, FaultMode>>
{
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

std::vector<Family> families()
{
    sandbox::Reply fromBackend;
    fromBackend.backendAnswer = true;
    return {
        {"SignIn", "POST", "/tndservices/rest/users/token/users", fromBackend, true, false,
         [](MatrixFixture &t) {
             t.session()->connectionType() = TenantConnection;
             bool loggedIn = false;
             QString key, message;
             const int status = t.session()->doLogin(loggedIn, key, message);
             EXPECT_EQ(loggedIn, status == 0);
             return status;
         }},
        {"PartsQuery", "GET", "/tnd/api/v1/manufacturers/tenants/tenant-0001",
         good(R"([{"id":"ACME","description":"Acme Corp"},{"id":"BETA"}])"), true, false,
         [](MatrixFixture &) {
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
         [](MatrixFixture &) {
             const webservices__part_data lines[] = {bomLine()};
             const webservices__bom_parts parts = {lines, 0, 1};
             webservices__bom_validation_resp r;
             std::memset(&r, 0, sizeof r);
             const int status = webservices__proxy_bom_validation(&parts, &kConnect, &r);
             gen__mem_free(r.parts, 1, __FILE__, __LINE__);
             return status;
         }},
        {"PresignedUpload", "PUT", "/sandbox/store/upload-7", good("{}"), true, false,
         [](MatrixFixture &t) {
             EXPECT_TRUE(QDir().mkpath(t.uploads.path() + QStringLiteral("/Acme")));
             ws_test::writeFile(t.uploads.path() + QStringLiteral("/Acme/constraints.cs"), "width 0.1\n");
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
         [](MatrixFixture &t) {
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
         [](MatrixFixture &t) {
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
         [](MatrixFixture &t) {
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
        EXPECT_LE(elapsed, kTimeoutMs + kEndMs);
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

// ---- The local file system failing under a call -------------------------
//
// A disk that fills up under the store, the unpack or the upload's packing, a
// read-only download directory, a download directory that goes away or is
// swapped for a link while the transfer runs, and a default temporary
// directory planted as a link. A full or read-only disk is a size-limited
// tmpfs mounted in a mount namespace of the cell's own: the cell runs again in
// a child process that enters the namespace before anything starts, so every
// thread of the call sees the mount, and the mount goes with the child.

constexpr int kNoNamespace = 77;  // the child's exit code: no namespace or mount to be had

enum class Disk { Ordinary, Full, ReadOnly };

class FsFaultTest;

struct FsFault
{
    const char *name;
    const char *family;     // the request family that makes the call
    const char *storePath;  // the download's address path: its suffix decides the unpack
    Disk disk;
    long freeKb;            // Disk::Full: room left once the user's folders are in place
    // Prepares the cell before the call (the user's folder to upload, a planted link).
    void (*prepare)(FsFaultTest &);
    // Runs once, from the transfer's progress callback: the folder changes under the call.
    void (*midTransfer)(FsFaultTest &);
    int status;
    // Below the cell's folder: what the call adds, as archive_test::snapshot names it; a value
    // ending in "*" stands for any value that begins with what precedes it ("file*": any file).
    std::map<std::string, std::string> added;
};

std::string randomBytes(size_t n)
{
    std::mt19937 engine(7);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = char(engine() & 0xff);
    return bytes;
}

// An archive whose top folder holds megabytes of one letter: a few KiB to store,
// megabytes to unpack.
std::string zerosArchive(const std::string &folder, archive_test::ArchiveBuilder::Format format)
{
    QTemporaryDir scratch;
    const archive_test::fs::path file = scratch.filePath(QStringLiteral("built")).toStdString();
    {
        archive_test::ArchiveBuilder builder(file, format);
        // Not zeros: those an unpack may write as holes, which take no room.
        builder.dir(folder + "/").file(folder + "/rules.txt", std::string(4 << 20, 'r'));
        builder.close();
    }
    return archive_test::readFile(file);
}

// Run in the cell's fresh process before it starts: a mount namespace of its
// own, mounts private, so that the tmpfs goes with the child.
int enterOwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoNamespace;
    return 0;
}

class FsFaultTest : public MatrixFixture, public ::testing::WithParamInterface<FsFault>
{
public:
    // The cell runs in a child of its own, not here.
    bool runsInChild() const { return GetParam().disk != Disk::Ordinary && !isFreshProcess(); }

    void SetUp() override
    {
        if (runsInChild())
            return;
        rootDir = tmp.filePath(QStringLiteral("disk"));
        ASSERT_TRUE(QDir().mkpath(rootDir));
        if (GetParam().disk != Disk::Ordinary)
            mountDisk();
        MatrixFixture::SetUp();
    }

    void TearDown() override
    {
        if (runsInChild())
            return;
        svc->setTransferProgress({});
        MatrixFixture::TearDown();
        if (GetParam().disk != Disk::Ordinary)
            ::umount2(rootDir.toLocal8Bit().constData(), MNT_DETACH);
    }

    void mountDisk()
    {
        const QByteArray dir = rootDir.toLocal8Bit();
        if (::mount("none", dir.constData(), "tmpfs", 0, "size=8m,mode=0700") != 0) {
            std::printf("cannot mount a tmpfs on %s: %s\n", dir.constData(), std::strerror(errno));
            std::fflush(nullptr);
            ::_exit(kNoNamespace);
        }
    }

    // Leaves freeKb of room on the disk, or makes it read-only.
    void limitDisk()
    {
        const QByteArray dir = rootDir.toLocal8Bit();
        if (GetParam().disk == Disk::ReadOnly) {
            ASSERT_EQ(::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
            return;
        }
        struct statvfs fs;
        ASSERT_EQ(::statvfs(dir.constData(), &fs), 0);
        const long long room = (long long)fs.f_bavail * fs.f_frsize - GetParam().freeKb * 1024;
        ASSERT_GT(room, 0);
        QFile filler(rootDir + QStringLiteral("/.filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        for (long long left = room; left > 0; left -= block.size())
            ASSERT_EQ(filler.write(block.constData(), qMin<long long>(left, block.size())),
                      qMin<long long>(left, block.size()));
        ASSERT_TRUE(filler.flush());
    }

    EnvGuard &environment() { return env; }
    QString cellPath(const char *relative) const { return tmp.path() + QLatin1Char('/') + QLatin1String(relative); }

    // Moves the download folder away, as a clean-up of another program would.
    void moveDownloadFolderAway()
    {
        EXPECT_TRUE(QDir().rename(profilesRoot() + QStringLiteral("/downloadedCS"), cellPath("moved-away")));
    }
};

const FsFault kFsFaults[] = {
    {"StoreOnAFullDisk", "ProfileDownload", "/sandbox/store/Acme.zip", Disk::Full, 16, nullptr, nullptr,
     293121, {}},
    {"UnpackOnAFullDisk", "ProfileDownload", "/sandbox/store/Acme.tar.gz", Disk::Full, 512, nullptr, nullptr,
     293123, {}},
    // A name already taken: the download is unpacked to be packed again under its numbered name.
    {"RepackOnAFullDisk", "ProfileDownload", "/sandbox/store/Beta.zip", Disk::Full, 512, nullptr, nullptr,
     293123, {}},
    {"UploadPackOnAFullDisk", "PresignedUpload", kStorePath, Disk::Full, 256,
     [](FsFaultTest &t) {
         ASSERT_TRUE(QDir().mkpath(t.uploads.path() + QStringLiteral("/Acme")));
         ws_test::writeFile(t.uploads.path() + QStringLiteral("/Acme/constraints.cs"), "width 0.1\n");
         ws_test::writeFile(t.uploads.path() + QStringLiteral("/Acme/drill.bin"),
                            QByteArray::fromStdString(randomBytes(1 << 20)));
     },
     nullptr, 293124, {}},
    {"ReadOnlyDownloadDirectory", "ProfileDownload", "/sandbox/store/Acme.zip", Disk::ReadOnly, 0, nullptr,
     nullptr, 293121, {}},
    // What a missing download folder gets: made again, and the download stored in it.
    {"DownloadFolderGoneMidTransfer", "ProfileDownload", "/sandbox/store/Acme.zip", Disk::Ordinary, 0, nullptr,
     [](FsFaultTest &t) { t.moveDownloadFolderAway(); }, 0,
     {{"disk/admPofiles/downloadedCS", "dir"}, {"disk/admPofiles/downloadedCS/Acme.zip", "file*"}}},
    {"DownloadFolderSwappedForALinkMidTransfer", "ProfileDownload", "/sandbox/store/Acme.zip", Disk::Ordinary, 0,
     [](FsFaultTest &t) { ASSERT_TRUE(QDir().mkpath(t.cellPath("elsewhere"))); },
     [](FsFaultTest &t) {
         t.moveDownloadFolderAway();
         EXPECT_TRUE(QFile::link(t.cellPath("elsewhere"), t.profilesRoot() + QStringLiteral("/downloadedCS")));
     },
     293122, {{"disk/admPofiles/downloadedCS", "link:*"}}},
    // Another user's link where the default temporary directory goes.
    {"DefaultTemporaryDirectoryIsALink", "ProfileDownload", "/sandbox/store/Acme.zip", Disk::Ordinary, 0,
     [](FsFaultTest &t) {
         ASSERT_TRUE(QDir().mkpath(t.cellPath("elsewhere")));
         t.environment().unset("GEN_TMP_DIR");
         t.environment().unset("XDG_RUNTIME_DIR");
         t.environment().set("TMPDIR", t.rootDir.toStdString());
         ASSERT_TRUE(QFile::link(t.cellPath("elsewhere"),
                                 t.rootDir + QStringLiteral("/vireo-") + QString::number(::getuid())));
     },
     nullptr, 293122, {}},
};

// The move a cell made mid-transfer, applied to a listing of the cell's folder.
std::map<std::string, std::string> moved(const std::map<std::string, std::string> &entries,
                                         const std::string &from, const std::string &to)
{
    std::map<std::string, std::string> result;
    for (const auto &entry : entries) {
        std::string name = entry.first;
        if (name == from || name.rfind(from + "/", 0) == 0)
            name = to + name.substr(from.size());
        result[name] = entry.second;
    }
    return result;
}

TEST_P(FsFaultTest, EndsWithTheStatusAndLeavesTheUsersFoldersAsTheyWere)
{
    const FsFault &fault = GetParam();
    if (runsInChild()) {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to mount a size-limited or read-only file system";
        fresh_process::Options options;
        options.prepare = enterOwnMountNamespace;
        options.skipCode = kNoNamespace;
        options.skipReason = "no mount namespace or tmpfs mount to be had here";
        inFreshProcess(options);
        return;
    }
    Family family;
    for (const Family &f : families())
        if (std::string(f.name) == fault.family)
            family = f;
    ASSERT_TRUE(family.call);
    storePath = fault.storePath;
    sandbox::Reply reply = family.good;
    if (std::string(fault.storePath).find(".tar.gz") != std::string::npos)
        reply.body = zerosArchive("Acme", archive_test::ArchiveBuilder::TarGz);
    else if (std::string(fault.storePath).find("Beta.zip") != std::string::npos)
        reply.body = zerosArchive("Beta", archive_test::ArchiveBuilder::Zip);
    else if (family.storesProfile)
        reply.body = std::string("PK\3\4", 4) + randomBytes(256 << 10);
    const std::string path = family.storesProfile ? storePath : family.path;
    peer().script(family.method, path, reply);
    if (fault.prepare)
        fault.prepare(*this);
    if (fault.midTransfer) {
        svc->rqstData().transferProgress = [this, done = false](qint64, qint64) mutable {
            if (!std::exchange(done, true))
                GetParam().midTransfer(*this);
        };
    }
    if (fault.disk != Disk::Ordinary)
        limitDisk();
    const std::map<std::string, std::string> before = archive_test::snapshot(tmp.path().toStdString());
    const std::map<QString, QByteArray> uploadsBefore = filesBelow(uploads.path());

    QElapsedTimer clock;
    clock.start();
    const int status = family.call(*this);
    EXPECT_LE(clock.elapsed(), kTimeoutMs + kEndMs);

    EXPECT_EQ(status, fault.status);
    // The upload sends nothing it could not pack; every download arrived.
    EXPECT_EQ(requestsTo(path), fault.status == 293124 ? 0 : 1);
    // The user's folders byte-identical, wherever the cell moved them; no
    // partial file, work folder or upload folder left; only what the row adds.
    std::map<std::string, std::string> expected =
        fault.midTransfer ? moved(before, "disk/admPofiles/downloadedCS", "moved-away") : before;
    std::map<std::string, std::string> after = archive_test::snapshot(tmp.path().toStdString());
    for (const auto &entry : fault.added) {
        ASSERT_EQ(after.count(entry.first), 1u) << entry.first;
        const std::string &pattern = entry.second;
        if (!pattern.empty() && pattern.back() == '*'
            && after[entry.first].compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0)
            after[entry.first] = pattern;
        expected[entry.first] = entry.second;
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(filesBelow(uploads.path()), uploadsBefore);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, FsFaultTest, ::testing::ValuesIn(kFsFaults),
                         caseName<FsFault>);

} // namespace

// ---- Trying again ---------------------------------------------------------
//
// With TND_SERVICE_RETRIES the idempotent exchanges (GETs, the presigned PUT)
// survive a transient fault: the peer answers the first requests of a row with
// faults, then as it should. Without the setting every row is one request,
// ending with the first fault's status. A cut download continues where it
// stopped (Range + If-Range) when the object is the same, and starts again
// from the first byte when it is not.
namespace {

constexpr int kRetries = 2;

// A zip archive large enough to be cut half way; versions differ in content.
std::string storedObject(char version)
{
    QTemporaryDir scratch;
    const archive_test::fs::path file = scratch.filePath(QStringLiteral("object")).toStdString();
    {
        archive_test::ArchiveBuilder builder(file, archive_test::ArchiveBuilder::Zip);
        builder.dir("Acme/").file("Acme/version.txt", std::string(1, version)).file("Acme/drill.bin", randomBytes(192 << 10));
        builder.close();
    }
    return archive_test::readFile(file);
}

sandbox::Reply statusReply(int status, std::vector<sandbox::Header> headers = {})
{
    sandbox::Reply r;
    r.status = status;
    r.body = R"({"message":"try later"})";
    r.headers = std::move(headers);
    return r;
}

sandbox::Reply cutReply()
{
    sandbox::Reply r;
    r.body = std::string(4096, 'c');
    r.mode = Mode::CloseMidBody;
    return r;
}

sandbox::Reply resetReply()
{
    sandbox::Reply r;
    r.mode = Mode::Reset;
    return r;
}

// The first half of body, announced as the whole of it, then the connection
// closes: the client holds exactly half.
sandbox::Reply firstHalf(const std::string &body, const std::string &tag)
{
    sandbox::Reply r;
    r.contentType = "application/zip";
    r.body = body.substr(0, body.size() / 2);
    r.mode = Mode::ShortBody;
    r.faultAt = body.size() - r.body.size();
    if (!tag.empty())
        r.headers = {{"ETag", tag}};
    return r;
}

sandbox::Reply whole(const std::string &body, const std::string &tag)
{
    sandbox::Reply r;
    r.contentType = "application/zip";
    r.body = body;
    if (!tag.empty())
        r.headers = {{"ETag", tag}};
    return r;
}

sandbox::Reply rest(const std::string &body, const std::string &tag)
{
    const size_t from = body.size() / 2;
    sandbox::Reply r = whole(body.substr(from), tag);
    r.status = 206;
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1)
                                              + "/" + std::to_string(body.size())});
    return r;
}

// The rest of body with a Content-Range of its own making.
sandbox::Reply restClaiming(const std::string &body, const std::string &tag, const std::string &contentRange)
{
    sandbox::Reply r = rest(body, tag);
    r.headers.back().value = contentRange;
    return r;
}

struct RetryRow
{
    const char *name;
    const char *family;
    // Answers of the row's requests in order; the family's good answer after them.
    std::function<std::vector<sandbox::Reply>()> answers;
    int statusWithRetries;
    int requestsWithRetries;  // below 0: at least that many (Qt's own tries vary)
    int statusAlone;  // retries off: the first answer decides, after one request
    int atLeastMs = 0;  // a Retry-After the call must have waited
    // The stored download's bytes when the call succeeds ("" : the family's good body).
    std::string stored = {};
    // What the second request of a download must ask for.
    std::string secondRange = {};
    std::string secondIfRange = {};
    // Requests without retries when not one: the HTTP stack's own second try
    // of a request whose connection closed before any byte of an answer
    // (below 0: at least that many).
    int requestsAlone = 1;
    // The route the answers go to, when not the family's.
    const char *path = nullptr;
};

const std::string kV1 = storedObject('1');
const std::string kV2 = storedObject('2');

const RetryRow kRetryRows[] = {
    {"ServiceUnavailableThenAnswer", "PartsQuery", [] { return std::vector<sandbox::Reply>{statusReply(503)}; },
     0, 2, 293105},
    {"GatewayTimeoutThenAnswer", "ProfilePoll", [] { return std::vector<sandbox::Reply>{statusReply(504)}; }, 0, 2,
     293105},
    {"CutThenAnswer", "PresignedDownload", [] { return std::vector<sandbox::Reply>{cutReply()}; }, 0, 2, 293106},
    // Qt sends a request once more by itself when its connection closes
    // before the answer began; the policy adds its attempts to that.
    {"ResetThenAnswer", "ProfilePoll", [] { return std::vector<sandbox::Reply>{resetReply()}; }, 0, 2, 0, 0, "",
     "", "", 2},
    {"ResetsRunOut", "PartsQuery", [] { return std::vector<sandbox::Reply>(32, resetReply()); }, 293106,
     -(kRetries + 1), 293106, 0, "", "", "", -1},
    {"TooManyRequestsWithRetryAfter", "ProfilePoll",
     [] { return std::vector<sandbox::Reply>{statusReply(429, {{"Retry-After", "1"}})}; }, 0, 2, 293105, 900},
    {"PresignedPutAgainAfterBadGateway", "PresignedUpload",
     [] { return std::vector<sandbox::Reply>{statusReply(502)}; }, 0, 2, 293105},
    {"NotFoundIsAnAnswer", "ProfileDownload", [] { return std::vector<sandbox::Reply>{statusReply(404)}; }, 293107,
     1, 293107},
    {"ForbiddenIsAnAnswer", "PartsQuery", [] { return std::vector<sandbox::Reply>{statusReply(403)}; }, 293118, 1,
     293118},
    {"PostIsNeverRepeated", "BomValidation", [] { return std::vector<sandbox::Reply>{statusReply(503)}; }, 293105,
     1, 293105},
    {"SignIn_TokenIsNeverRepeated", "SignIn", [] { return std::vector<sandbox::Reply>{statusReply(503)}; }, 293105,
     1, 293105},
    {"SignIn_PageIsNeverRepeated", "SignIn", [] { return std::vector<sandbox::Reply>{statusReply(503)}; }, 293105, 1,
     293105, 0, "", "", "", 1, "/vez/api/v1/users-manager/login"},
    {"RetriesRunOut", "PartsQuery",
     [] { return std::vector<sandbox::Reply>(kRetries + 1, statusReply(503)); }, 293105, kRetries + 1, 293105},
    {"CutDownloadResumes", "ProfileDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), rest(kV1, "\"v1\"")}; }, 0, 2, 293106, 0,
     kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    {"CutPresignedDownloadResumes", "PresignedDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), rest(kV1, "\"v1\"")}; }, 0, 2, 293106, 0,
     kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    // The server's If-Range answer to a changed object: all of the new one.
    {"ChangedObjectStartsAgain", "ProfileDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), whole(kV2, "\"v2\"")}; }, 0, 2, 293106, 0,
     kV2, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    // A 206 that is not the rest of the same object is never spliced in.
    {"RangeOfAnotherVersionIsRefused", "ProfileDownload",
     [] {
         return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), rest(kV2, "\"v2\""), whole(kV2, "\"v2\"")};
     },
     0, 3, 293106, 0, kV2, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    // A 206 whose Content-Range is no range, or not the rest of what is held:
    // never appended; the whole object again.
    {"GarbledContentRangeStartsAgain", "ProfileDownload",
     [] {
         return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), restClaiming(kV1, "\"v1\"", "bytes x-y/z"),
                                            whole(kV1, "\"v1\"")};
     },
     0, 3, 293106, 0, kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    {"ContentRangeOfAnotherTotalStartsAgain", "PresignedDownload",
     [] {
         const std::string from = std::to_string(kV1.size() / 2);
         return std::vector<sandbox::Reply>{
             firstHalf(kV1, "\"v1\""),
             restClaiming(kV1, "\"v1\"", "bytes " + from + "-" + std::to_string(kV1.size()) + "/" + std::to_string(kV1.size() + 1)),
             whole(kV1, "\"v1\"")};
     },
     0, 3, 293106, 0, kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    {"ContentRangeFromElsewhereStartsAgain", "ProfileDownload",
     [] {
         return std::vector<sandbox::Reply>{
             firstHalf(kV1, "\"v1\""),
             restClaiming(kV1, "\"v1\"", "bytes 0-" + std::to_string(kV1.size() - 1) + "/" + std::to_string(kV1.size())),
             whole(kV1, "\"v1\"")};
     },
     0, 3, 293106, 0, kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    {"PreconditionFailedStartsAgain", "PresignedDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), statusReply(412), whole(kV2, "\"v2\"")}; },
     0, 3, 293106, 0, kV2, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    // Same name, same size, same validator, other bytes: what is put
    // together is read whole before it is used, and refused.
    {"SplicedBytesThatDoNotReadAreRefused", "ProfileDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "\"v1\""), rest(kV2, "\"v1\"")}; }, 293123, 2, 293106,
     0, kV1, "bytes=" + std::to_string(kV1.size() / 2) + "-", "\"v1\""},
    // Without a validator nothing pins the version: the whole object again.
    {"NoEntityTagStartsAgain", "ProfileDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, ""), whole(kV1, "")}; }, 0, 2, 293106, 0, kV1, "",
     ""},
    {"WeakEntityTagStartsAgain", "PresignedDownload",
     [] { return std::vector<sandbox::Reply>{firstHalf(kV1, "W/\"v1\""), whole(kV1, "W/\"v1\"")}; }, 0, 2, 293106,
     0, kV1, "", ""},
};

void expectRequests(int requests, int expected)
{
    if (expected < 0)
        EXPECT_GE(requests, -expected);
    else
        EXPECT_EQ(requests, expected);
}

class RetryTest : public MatrixFixture, public ::testing::WithParamInterface<std::tuple<RetryRow, bool>>
{
public:
    void SetUp() override
    {
        MatrixFixture::SetUp();
        if (std::get<1>(GetParam()))
            env.set("TND_SERVICE_RETRIES", std::to_string(kRetries));
        else
            env.unset("TND_SERVICE_RETRIES");
    }
};

TEST_P(RetryTest, TransientFaultsCostAnotherAttemptOnlyWhereItIsSafe)
{
    const RetryRow &row = std::get<0>(GetParam());
    const bool retries = std::get<1>(GetParam());
    Family family;
    for (const Family &f : families())
        if (std::string(f.name) == row.family)
            family = f;
    ASSERT_TRUE(family.call);
    const std::string path = row.path ? row.path : family.storesProfile ? storePath : family.path;
    const std::vector<sandbox::Reply> answers = row.answers();
    for (const sandbox::Reply &answer : answers)
        peer().scriptOnce(row.path ? "" : family.method, path, answer);
    sandbox::Reply good = family.good;
    if (!row.stored.empty())
        good = whole(row.stored, "");
    peer().script(family.method, family.storesProfile ? storePath : family.path, good);
    const QMap<QString, QByteArray> before = profileTree();

    std::vector<qint64> progress;
    svc->rqstData().transferProgress = [&progress](qint64 done, qint64) { progress.push_back(done); };
    QElapsedTimer clock;
    clock.start();
    const int status = family.call(*this);
    const qint64 elapsed = clock.elapsed();
    svc->rqstData().transferProgress = {};

    const int requests = requestsTo(path);
    if (retries) {
        EXPECT_EQ(status, row.statusWithRetries);
        expectRequests(requests, row.requestsWithRetries);
        EXPECT_GE(elapsed, row.atLeastMs);
    } else {
        EXPECT_EQ(status, row.statusAlone);
        expectRequests(requests, row.requestsAlone);
    }
    // Each attempt within its time-out, each pause within the cap.
    EXPECT_LE(elapsed, (retries ? kRetries + 1 : 1) * (kTimeoutMs + kEndMs) + (retries ? kRetries * 8000 : 0));

    std::vector<sandbox::JournalEntry> sent;
    for (const sandbox::JournalEntry &entry : peer().journal())
        if (entry.path == path)
            sent.push_back(entry);
    if (retries && sent.size() >= 2) {
        EXPECT_EQ(sent[1].header("Range"), row.secondRange);
        EXPECT_EQ(sent[1].header("If-Range"), row.secondIfRange);
        // The PUT sends the same bytes again; a restart asks for everything.
        EXPECT_EQ(sent[1].body, sent[0].body);
        for (size_t i = 2; i < sent.size(); ++i)
            EXPECT_FALSE(sent[i].hasHeader("Range")) << "request " << i;
    }
    // Progress never goes back, across attempts and resumes.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]) << "report " << i;

    if (family.storesProfile) {
        const QMap<QString, QByteArray> after = profileTree();
        if (status == 0) {
            ASSERT_EQ(after.size(), before.size() + 1);
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                if (!before.contains(it.key()) && !row.stored.empty()) {
                    EXPECT_TRUE(it.value() == QByteArray::fromStdString(row.stored))
                        << it.key().toStdString() << " holds " << it.value().size() << " bytes, not the "
                        << row.stored.size() << " of the object";
                }
            }
            if (!row.stored.empty() && !progress.empty()) {
                EXPECT_EQ(progress.back(), qint64(row.stored.size()));
            }
        } else {
            EXPECT_EQ(after.keys(), before.keys()) << "a failed download left files behind";
        }
        // No work folder stays behind.
        EXPECT_TRUE(QDir(rootDir).entryList({QStringLiteral(".wsdownload-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
}

std::string retryName(const ::testing::TestParamInfo<std::tuple<RetryRow, bool>> &info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Retries" : "_Once");
}

INSTANTIATE_TEST_SUITE_P(Retries, RetryTest, ::testing::Combine(::testing::ValuesIn(kRetryRows), ::testing::Bool()),
                         retryName);

} // namespace
