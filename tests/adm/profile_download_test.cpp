/*
 * Tests the profile download paths of AdmWebService against a sandboxed peer. The paths covered
 * are a supplier's profile fetched as bytes or stored as a file, a profile fetched by name among
 * the own profiles, and the default profile unpacked into a folder. Each test starts signed in as
 * tenant-0001 through ProfileSessionTest, scripts failing peer replies where it needs them, and
 * checks the status, the message, the bytes against seededArchive and the peer's journal of
 * requests. Several tests also check that the static mAccessData keeps the session's own owner
 * after a download made on behalf of another tenant.
 */
#include "archive_fixtures.h"
#include "log_capture.h"
#include "named_rows.h"
#include "profile_session_fixture.h"
#include "transfer_probes.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using named_rows::operator<<;

using ProfileDownloadTest = ProfileSessionTest;

// The bytes the store keeps for a profile's published file.
QByteArray seededArchive(sandbox::ProfileService &service, const std::string &owner, const std::string &name)
{
    // The catalogue is held in a local, so the pointers looked up below are used while it still
    // exists.
    const sandbox::ProfileCatalogue catalogue = service.catalogue();
    const sandbox::DfmProfile *p = catalogue.profileNamed(owner, name);
    // An unknown owner or name gives an empty array. Callers assert it is non-empty, so a missing
    // seed fails the test instead of comparing two empty arrays.
    if (!p)
        return QByteArray();
    // A tenant without a company record still yields an archive, seeded with an empty company
    // name.
    const sandbox::Company *company = catalogue.company(owner);
    return QByteArray::fromStdString(sandbox::ProfileCatalogue::seedArchive(*p, company ? company->name : ""));
}

// One case of the parameterised byte download. supplier is empty for the session's own profiles.
// owner is the tenant whose seeded archive must arrive, and permission is the value the call must
// report.
struct BinaryRow
{
    // Becomes the test's name through caseName.
    const char *name;
    FabnetRole role;
    const char *supplier;
    const char *owner;
    const char *profile;
    int permission;
};

// Joins the signed-in session fixture with gtest's row parameters.
class BinaryDownload : public ProfileDownloadTest, public ::testing::WithParamInterface<BinaryRow>
{
};

TEST_P(BinaryDownload, BytesAndPermissionAsTheRoleSeesThem)
{
    const BinaryRow row = GetParam();
    QString updateDate, tenantId, message;
    QByteArray data;
    // Starts at -1, below every expected row value, so a call that never writes it fails the
    // comparison.
    int permission = -1;
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QString::fromUtf8(row.supplier), QString::fromUtf8(row.profile),
                                                row.role, updateDate, data, tenantId, permission, message),
              0)
        << message.toStdString();
    EXPECT_EQ(permission, row.permission);
    // Every row, including the customer rows for profiles owned by tenant-0201 and tenant-0202,
    // reports the signed-in tenant here.
    EXPECT_EQ(tenantId, QStringLiteral("tenant-0001"));
    // The permitted-companies reply carries the file's date only.
    EXPECT_EQ(updateDate.isEmpty(), row.role == CustomerRole);
    // The owner column, not the supplier name, selects whose seeded bytes must match.
    const QByteArray expected = seededArchive(profiles(), row.owner, row.profile);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(data, expected);
    // The supplier's tenant travelled in the download's request only.
    EXPECT_EQ(AdmWebService::mAccessData.ownerTenantId, QStringLiteral("tenant-0001"));
    // Customer rows must make exactly one permittedCSfile request under the session's tenant.
    // Supplier rows must make one csfile request below a per-profile path.
    if (row.role == CustomerRole)
        EXPECT_EQ(requestsTo("/vez/api/v1/dfmprofile/tenant-0001/permittedCSfile"), 1);
    else
        EXPECT_EQ(requestsTo("/vez/api/v1/dfmprofile/tenant-0001/.*/csfile"), 1);
}

// Three own profiles read as supplier and three other tenants' profiles read as customer, each
// with its own expected permission.
INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryDownload,
    ::testing::Values(BinaryRow{"OwnPeerToPeerExposed", SupplierRole, "", "tenant-0001", "Flex 2L", 9},
                      BinaryRow{"OwnPublicExposed", SupplierRole, "", "tenant-0001", "Standard 4L", 12},
                      BinaryRow{"OwnPrivate", SupplierRole, "", "tenant-0001", "Internal Prototype", 1},
                      BinaryRow{"SupplierLimitedExposed", CustomerRole, "Brindle Board Works", "tenant-0201",
                                "Brindle Standard", 10},
                      BinaryRow{"SupplierPeerToPeer", CustomerRole, "Quillfeather Circuits", "tenant-0202",
                                "Quillfeather Mutual HDI", 2},
                      BinaryRow{"SupplierPublic", CustomerRole, "Quillfeather Circuits", "tenant-0202",
                                "Quillfeather Basic", 4}),
    caseName<BinaryRow>);

// A customer company downloads the manufacturer's peer-to-peer profile with
// an exposed constraint set: limited for it, so 2 + 8.
TEST_F(ProfileDownloadTest, CustomerSeesPeerToPeerExposedAsTen)
{
    // After this switch the session belongs to a customer tenant, and the service names
    // tenant-0001's company as its manufacturer.
    signInAs("tenant-0101");
    ASSERT_EQ(AdmWebService::mAccessData.manufacturerName, QStringLiteral("Larkmoor Instruments"));
    QString updateDate, tenantId, message;
    QByteArray data;
    int permission = 0;
    // The supplier is kOwnName, the company of tenant-0001 seen from the customer's side.
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QString::fromLatin1(kOwnName), QStringLiteral("Flex 2L"),
                                                CustomerRole, updateDate, data, tenantId, permission, message),
              0)
        << message.toStdString();
    EXPECT_EQ(permission, 10);
    EXPECT_EQ(data, seededArchive(profiles(), "tenant-0001", "Flex 2L"));
    // Both the returned tenantId and the session owner now name the signed-in customer, not the
    // profile's owner.
    EXPECT_EQ(tenantId, QStringLiteral("tenant-0101"));
    EXPECT_EQ(AdmWebService::mAccessData.ownerTenantId, QStringLiteral("tenant-0101"));
    const std::vector<sandbox::JournalEntry> journal = peer().journal();
    bool asked = false;
    // Each permittedCSfile request under the customer's path must have a query that starts with
    // the owner and profile id. rfind(prefix, 0) == 0 is the prefix test.
    for (const sandbox::JournalEntry &e : journal)
        if (e.path == "/vez/api/v1/dfmprofile/tenant-0101/permittedCSfile") {
            asked = true;
            EXPECT_EQ(e.query.rfind("ownerTenantId=tenant-0001&dfmProfileId=", 0), 0u) << e.query;
        }
    // Without this flag the loop above would pass even if no such request had been made.
    EXPECT_TRUE(asked);
}

// A sign-in again in the middle of a customer download: the retried request
// still names the supplier, and the session keeps its own owner.
TEST_F(ProfileDownloadTest, ReloginDuringACustomerDownloadKeepsTheSupplierInThatRequestOnly)
{
    // Only the first permittedCSfile reply is a 401, which forces a sign-in. The retried request
    // then meets the sandbox's normal reply. The path carries the session's tenant even though the
    // supplier is tenant-0202.
    peer().scriptOnce("GET", "/vez/api/v1/dfmprofile/tenant-0001/permittedCSfile", replyWith(401, "{}"));
    QString updateDate, tenantId, message;
    QByteArray data;
    int permission = 0;
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("Quillfeather Circuits"), QStringLiteral("Quillfeather Basic"),
                                                CustomerRole, updateDate, data, tenantId, permission, message),
              0)
        << message.toStdString();
    // The repeated sign-in runs through the browser, so the test waits for it before reading data
    // or the journal.
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_EQ(data, seededArchive(profiles(), "tenant-0202", "Quillfeather Basic"));
    int asked = 0;
    for (const sandbox::JournalEntry &e : peer().journal())
        if (e.path == "/vez/api/v1/dfmprofile/tenant-0001/permittedCSfile") {
            ++asked;
            // Both the refused request and its retry carry tenant-0202 as the owner in their
            // query.
            EXPECT_EQ(e.query.rfind("ownerTenantId=tenant-0202&", 0), 0u) << e.query;
        }
    // Two requests: the one refused with 401 and the retry.
    EXPECT_EQ(asked, 2);
    // One token request shows that exactly one sign-in happened during the download.
    EXPECT_EQ(requestsTo("/vez/api/v1/users-manager/token"), 1);
    // The sign-in read the own company again, not the supplier's.
    EXPECT_EQ(requestsTo("/vez/api/v1/company/tenant-0001"), 1);
    EXPECT_EQ(requestsTo("/vez/api/v1/company/tenant-0202"), 0);
    EXPECT_EQ(AdmWebService::mAccessData.ownerTenantId, QStringLiteral("tenant-0001"));
    EXPECT_EQ(AdmWebService::mAccessData.manufacturerName, QString::fromLatin1(kOwnName));
}

// Three ways a profile can be absent: an unknown own profile, a profile missing from a supplier's
// list, and an unknown supplier.
TEST_F(ProfileDownloadTest, ProfileNotInTheListsIsNotFound)
{
    struct Row
    {
        FabnetRole role;
        const char *supplier;
        const char *profile;
    };
    for (const Row &row : {Row{SupplierRole, "", "No Such Profile"},
                           Row{CustomerRole, "Brindle Board Works", "Brindle Secret"},
                           Row{CustomerRole, "Nobody Ltd", "Brindle Standard"}}) {
        // Labels any failure with the row's profile name.
        SCOPED_TRACE(row.profile);
        QString updateDate, tenantId, message;
        QByteArray data;
        int permission = -1;
        // Each row must give the not-found status with the same message.
        EXPECT_EQ(svc->downloadSupplierBinaryBuffer(QString::fromUtf8(row.supplier), QString::fromUtf8(row.profile),
                                                    row.role, updateDate, data, tenantId, permission, message),
                  293103);
        EXPECT_EQ(message,
                  QStringLiteral("Classification Set was not found in the list of existing Classification Sets"));
    }
    // The lookup fails before any file address is requested or any store transfer starts.
    EXPECT_EQ(requestsTo(".*csfile.*"), 0);
    EXPECT_EQ(requestsTo("/sandbox/store/.*"), 0);
}

// The text download stores the file below the download root and gives its path.
TEST_F(ProfileDownloadTest, TextDownloadStoresTheProfile)
{
    QString updateDate, data, message;
    ASSERT_EQ(svc->downloadSupplier(QString(), QStringLiteral("Standard 4L"), SupplierRole, updateDate, data, message),
              0)
        << message.toStdString();
    // For the text download, data is a file path, not content. The file must lie under the
    // fixture's downloadedCS folder.
    EXPECT_TRUE(data.startsWith(downloadDir(QStringLiteral("downloadedCS")))) << data.toStdString();
    // The stored file holds exactly the seeded archive's bytes.
    EXPECT_EQ(readFile(data), seededArchive(profiles(), "tenant-0001", "Standard 4L"));
    // A supplier-role download fills updateDate, unlike a customer one.
    EXPECT_FALSE(updateDate.isEmpty());
}

// http is the store's answer, and status is the service status expected for it. The 200 row is
// paired with a body cut off mid-transfer.
struct DownloadRefusalRow
{
    const char *name;
    int http;
    int status;
};

class RefusedDownload : public ProfileDownloadTest, public ::testing::WithParamInterface<DownloadRefusalRow>
{
};

// The presigned address itself is refused, or the transfer is cut: its own
// status, nothing stored (no partial or temporary file or folder anywhere
// below the download root), and what was downloaded before stays as it was.
TEST_P(RefusedDownload, StoresNothingAndKeepsEarlierDownloads)
{
    const DownloadRefusalRow row = GetParam();
    // The fixture points GEN_TMP_DIR at this folder, and the download root lies below it, so a
    // snapshot of it catches stray files anywhere.
    const QString root = tmp.filePath(QStringLiteral("suite-tmp"));
    const QString dir = downloadDir(QStringLiteral("downloadedCS"));
    // Seeds an earlier download, a folder and a zip of the same profile, which the refused
    // attempts must leave untouched.
    QDir().mkpath(dir + QStringLiteral("/standard-4l"));
    writeFile(dir + QStringLiteral("/standard-4l/constraint_set.xml"), "earlier download\n");
    writeFile(dir + QStringLiteral("/standard-4l.zip"), "earlier archive");
    const archive_test::Tree before = archive_test::snapshot(root.toStdString());

    // A 200 reply gets a 4096-byte body that is closed mid-way. The other replies carry an XML
    // error body.
    sandbox::Reply reply = replyWith(row.http, row.http == 200 ? std::string(4096, 'z')
                                                               : "<Error><Code>AccessDenied</Code></Error>");
    if (row.http == 200)
        reply.mode = sandbox::Reply::Mode::CloseMidBody;
    // script rather than scriptOnce, so both passes of the loop meet the same reply.
    peer().script("GET", "/sandbox/store/.*", reply);
    // Each pass tries the text download and then the byte download of the same profile.
    for (bool text : {true, false}) {
        SCOPED_TRACE(text ? "text" : "bytes");
        QString updateDate, stored, tenantId, message;
        QByteArray data;
        int permission = 0;
        const int status = text ? svc->downloadSupplier(QString(), QStringLiteral("Standard 4L"), SupplierRole,
                                                        updateDate, stored, message)
                                : svc->downloadSupplierBinaryBuffer(QString(), QStringLiteral("Standard 4L"),
                                                                    SupplierRole, updateDate, data, tenantId,
                                                                    permission, message);
        EXPECT_EQ(status, row.status);
        // The message is exactly the status table's text for the returned status.
        EXPECT_EQ(message, AdmWebService::errorStr(status));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_TRUE(stored.isEmpty());
        // The whole tree must equal the earlier snapshot: no partial, temporary or replaced
        // entries.
        EXPECT_EQ(archive_test::snapshot(root.toStdString()), before);
    }
    // Also checks that the earlier file's content survived, beyond the entry list matching.
    EXPECT_EQ(readFile(dir + QStringLiteral("/standard-4l/constraint_set.xml")), QByteArray("earlier download\n"));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedDownload,
                         ::testing::Values(DownloadRefusalRow{"Forbidden", 403, 293118}, DownloadRefusalRow{"NotFound", 404, 293107},
                                           DownloadRefusalRow{"CutTransfer", 200, 293106}),
                         caseName<DownloadRefusalRow>);

TEST_F(ProfileDownloadTest, DownloadAddressNotFound)
{
    // The csfile address request itself answers 404, so no presigned address is ever obtained.
    peer().script("GET", "/vez/api/v1/dfmprofile/tenant-0001/.*/csfile", replyWith(404, "{}"));
    LogCapture log;
    QString updateDate, tenantId, message;
    QByteArray data;
    int permission = 0;
    EXPECT_EQ(svc->downloadSupplierBinaryBuffer(QString(), QStringLiteral("HDI 8L"), SupplierRole, updateDate, data,
                                                tenantId, permission, message),
              293107);
    // The not-found case is also written to the log, which LogCapture collects while it exists.
    EXPECT_TRUE(log.contains("DFM profile or CS file ....... NOT FOUND"));
    EXPECT_EQ(requestsTo("/sandbox/store/.*"), 0);
}

// By name among the own profiles of the profile manager.
TEST_F(ProfileDownloadTest, DownloadByName)
{
    QByteArray data;
    QString tenantId, message;
    // Starts at -1; the own-profile overload must write 0.
    int permission = -1;
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("HDI 8L"), data, tenantId, permission, message), 0)
        << message.toStdString();
    EXPECT_EQ(data, seededArchive(profiles(), "tenant-0001", "HDI 8L"));
    EXPECT_EQ(tenantId, QStringLiteral("tenant-0001"));
    EXPECT_EQ(permission, 0);
    const std::vector<std::string> lines = requestLines();
    // Three requests: the profile list, the presigned address and the transfer itself. The third
    // is not inspected.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /vez/api/v1/adm-mgr/profiles/tenant-0001");
    // The presigned request goes below the list path; the profile id in between is not fixed by
    // the test.
    EXPECT_EQ(lines[1].rfind("GET /vez/api/v1/adm-mgr/profiles/tenant-0001/", 0), 0u);
    EXPECT_NE(lines[1].find("/tenant-0001/downloadPresignedUrl"), std::string::npos);

    QString stored;
    // The stored overload takes the same name and writes the file under downloadedCS.
    ASSERT_EQ(svc->downloadSupplier(QStringLiteral("HDI 8L"), stored, message), 0) << message.toStdString();
    EXPECT_TRUE(stored.startsWith(downloadDir(QStringLiteral("downloadedCS")))) << stored.toStdString();
    EXPECT_EQ(readFile(stored), seededArchive(profiles(), "tenant-0001", "HDI 8L"));
}

TEST_F(ProfileDownloadTest, DownloadByUnknownNameOrFromAnEmptyList)
{
    QByteArray data;
    QString tenantId, message;
    int permission = 0;
    // Name matching is case-sensitive: the lower-case spelling of an existing profile is not
    // found.
    EXPECT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("hdi 8l"), data, tenantId, permission, message), 293103);
    EXPECT_EQ(message, QStringLiteral("Classification Set was not found in the list of existing Classification Sets"));

    // An empty list gives the same status as an unknown name but a different message.
    peer().script("GET", "/vez/api/v1/adm-mgr/profiles/tenant-0001", replyWith(200, "[]"));
    EXPECT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("HDI 8L"), data, tenantId, permission, message), 293103);
    EXPECT_EQ(message, QStringLiteral("Downloadable Classification Set list is empty"));

    // Drops the empty-list script so the list holds the profile again, and only the presigned
    // request fails.
    peer().clearScripts();
    peer().script("GET", "/vez/api/v1/adm-mgr/profiles/tenant-0001/.*/downloadPresignedUrl", replyWith(404, "{}"));
    EXPECT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("HDI 8L"), data, tenantId, permission, message), 293107);
    EXPECT_EQ(message, QStringLiteral("Dfm profile not found"));
    // None of the three failures reached the store.
    EXPECT_EQ(requestsTo("/sandbox/store/.*"), 0);
}

TEST_F(ProfileDownloadTest, DefaultProfileIsUnpackedIntoAFolder)
{
    QString data, message;
    // On success the message is the status table's text for 0.
    ASSERT_EQ(svc->downloadDefaultSupplier(data, message), 0) << message.toStdString();
    EXPECT_EQ(message, AdmWebService::errorStr(0));
    // The default download returns a folder, holding the unpacked constraint set, rather than an
    // archive path.
    EXPECT_TRUE(QFileInfo(data).isDir()) << data.toStdString();
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/constraint_set.xml")).isFile());
    EXPECT_EQ(requestsTo("/vez/api/v1/adm-mgr/profiles/default/downloadPresignedUrl"), 1);

    // A 404 on the default profile's presigned address gives the not-found status with a message
    // of its own.
    peer().script("GET", "/vez/api/v1/adm-mgr/profiles/default/downloadPresignedUrl", replyWith(404, "{}"));
    EXPECT_EQ(svc->downloadDefaultSupplier(data, message), 293107);
    EXPECT_EQ(message, QStringLiteral("Default dfm profile not found"));
}

// Every way of reading a profile from the store tells the observer: a
// supplier's profile as bytes, by name among the own profiles, stored or as
// bytes, and the default profile. run answers the status and the size of
// what arrived (-1: as the last report says, which must be more than none).
struct ProgressRow
{
    const char *name;
    // The StoredByName and Default rows have no buffer and leave size untouched.
    std::function<int(AdmWebService &svc, QString &message, qint64 &size)> run;
};

class DownloadProgress : public ProfileDownloadTest, public ::testing::WithParamInterface<ProgressRow>
{
};

TEST_P(DownloadProgress, ReportsGrowToTheWholeTransfer)
{
    ProgressReports progress;
    // Every transfer the row's call makes reports to this observer until it is cleared.
    svc->setTransferProgress(progress.observer());
    QString message;
    qint64 size = -1;
    ASSERT_EQ(GetParam().run(*svc, message, size), 0) << message.toStdString();
    // Cleared right after the call, so only that call's transfers are in the reports.
    svc->setTransferProgress({});
    ASSERT_FALSE(progress.reports.empty());
    if (size < 0) {
        // With no buffer size, the total in the last report stands in for the size and must be
        // positive.
        size = progress.reports.back().second;
        EXPECT_GT(size, 0);
    }
    // expectProgressOf checks the reports against that size.
    expectProgressOf(progress.reports, size);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DownloadProgress,
    ::testing::Values(
        ProgressRow{"SupplierBytes",
                    [](AdmWebService &svc, QString &message, qint64 &size) {
                        QString updateDate, tenantId;
                        QByteArray data;
                        int permission = 0;
                        const int status =
                            svc.downloadSupplierBinaryBuffer(QString(), QStringLiteral("Standard 4L"), SupplierRole,
                                                             updateDate, data, tenantId, permission, message);
                        // The delivered byte count is what the progress reports must reach.
                        size = data.size();
                        return status;
                    }},
        ProgressRow{"BytesByName",
                    [](AdmWebService &svc, QString &message, qint64 &size) {
                        QByteArray data;
                        QString tenantId;
                        int permission = 0;
                        const int status = svc.downloadSupplierBinaryBuffer(QStringLiteral("HDI 8L"), data, tenantId,
                                                                            permission, message);
                        size = data.size();
                        return status;
                    }},
        ProgressRow{"StoredByName",
                    [](AdmWebService &svc, QString &message, qint64 &) {
                        QString stored;
                        return svc.downloadSupplier(QStringLiteral("HDI 8L"), stored, message);
                    }},
        ProgressRow{"Default",
                    [](AdmWebService &svc, QString &message, qint64 &) {
                        QString folder;
                        return svc.downloadDefaultSupplier(folder, message);
                    }}),
    caseName<ProgressRow>);

// The observer hears of transfers only: the queries around them, made while
// it is set, report nothing to it.
TEST_F(ProfileDownloadTest, OrdinaryQueriesDoNotReportProgress)
{
    std::vector<std::pair<qint64, qint64>> reports;
    // Each call appends one (done, total) pair. The observer is left set, and the fixture's
    // TearDown clears it.
    svc->setTransferProgress([&reports](qint64 done, qint64 total) { reports.emplace_back(done, total); });
    QString id, message;
    bool uploaded = false;
    ASSERT_EQ(svc->isDfmProfileUploaded(QString(), QStringLiteral("HDI 8L"), SupplierRole, uploaded, id, message), 0)
        << message.toStdString();
    EXPECT_TRUE(uploaded);
    QStringList names;
    ASSERT_EQ(svc->downloadableSupplierList(names, message), 0) << message.toStdString();
    EXPECT_FALSE(names.isEmpty());
    EXPECT_EQ(requestsTo("/sandbox/store/.*"), 0);
    // Neither query touched the store, and neither reported anything.
    EXPECT_EQ(reports.size(), 0u);

    // Still set: the download that follows reports.
    QByteArray data;
    QString tenantId;
    int permission = 0;
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QStringLiteral("HDI 8L"), data, tenantId, permission, message), 0)
        << message.toStdString();
    // The observer was still live: the transfer that follows does report.
    EXPECT_FALSE(reports.empty());
}

TEST_F(ProfileDownloadTest, LookupAndUpdateState)
{
    bool uploaded = false;
    QString id, message;
    ASSERT_EQ(svc->isDfmProfileUploaded(QString(), QStringLiteral("HDI 8L"), SupplierRole, uploaded, id, message), 0);
    const sandbox::ProfileCatalogue catalogue = profiles().catalogue();
    EXPECT_TRUE(uploaded);
    // The id returned is the catalogue's id for that profile.
    EXPECT_EQ(id.toStdString(), catalogue.profileNamed("tenant-0001", "HDI 8L")->id);

    ASSERT_EQ(svc->isDfmProfileUploaded(QStringLiteral("Tamsin Foundry"), QStringLiteral("Tamsin Open 2L"),
                                        CustomerRole, uploaded, id, message),
              0);
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(id.toStdString(), catalogue.profileNamed("tenant-0203", "Tamsin Open 2L")->id);
    // A customer-role lookup of tenant-0203's profile leaves the session owner as it was.
    EXPECT_EQ(AdmWebService::mAccessData.ownerTenantId, QStringLiteral("tenant-0001"));

    // A name that differs only in case is reported as not uploaded, but with status 0.
    ASSERT_EQ(svc->isDfmProfileUploaded(QString(), QStringLiteral("hdi 8L"), SupplierRole, uploaded, id, message), 0);
    EXPECT_FALSE(uploaded);
    // The role cast from 3 also gives status 0, with uploaded false and a message of its own.
    ASSERT_EQ(svc->isDfmProfileUploaded(QString(), QStringLiteral("HDI 8L"), FabnetRole(3), uploaded, id, message), 0);
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(message, QStringLiteral("No role indicated!"));

    // A customer knows a supplier's profile by its file's date alone.
    bool updated = false;
    ASSERT_EQ(svc->isSupplierUpdated(QStringLiteral("Brindle Board Works"), QStringLiteral("Brindle Standard"),
                                     CustomerRole, QStringLiteral("2020-01-01T00:00:00Z"), updated, message),
              0);
    // A local date long before the supplier's file counts as updated; a far later one does not.
    EXPECT_TRUE(updated);
    ASSERT_EQ(svc->isSupplierUpdated(QStringLiteral("Brindle Board Works"), QStringLiteral("Brindle Standard"),
                                     CustomerRole, QStringLiteral("2099-01-01T00:00:00Z"), updated, message),
              0);
    EXPECT_FALSE(updated);

    ASSERT_EQ(svc->isSupplierUploaded(QStringLiteral("Draft 6L"), uploaded, message), 0);
    EXPECT_TRUE(uploaded);
    // A profile of another tenant is not among the own uploaded ones.
    ASSERT_EQ(svc->isSupplierUploaded(QStringLiteral("Tamsin Open 2L"), uploaded, message), 0);
    EXPECT_FALSE(uploaded);
}

// Dates compared as instants: zone and fraction do not matter, a date the
// service does not know never makes its copy newer.
TEST_F(ProfileDownloadTest, IsSupplierUpdatedComparesInstants)
{
    // The comparison uses UpdateFileDate. For Dated, 10:00:00.250 at +02:00 is 08:00:00.250 UTC. A
    // local 08:00:00Z is therefore 0.25 s older and counts as updated, while the same instant
    // written with a space, or any later day, does not. Undated has a file date that cannot be
    // parsed and is never newer.
    peer().script("GET", "/vez/api/v1/dfmprofile/tenant-0001",
                  replyWith(200, "[{\"DFMProfileId\":\"a\",\"DFMProfileName\":\"Dated\",\"ProfileStatus\":\"_Public\","
                                 "\"UpdateDate\":\"2026-03-01T10:00:00Z\",\"UpdateFileDate\":\"2026-03-02T10:00:00.250+02:00\"},"
                                 "{\"DFMProfileId\":\"b\",\"DFMProfileName\":\"Undated\",\"ProfileStatus\":\"_Public\","
                                 "\"UpdateDate\":null,\"UpdateFileDate\":\"not a date\"}]"));
    struct Row
    {
        const char *profile;
        const char *localDate;
        bool updated;
    };
    const Row rows[] = {
        {"Dated", "2026-03-02T08:00:00Z", true},        // 0.25 s before the latest
        {"Dated", "2026-03-02T08:00:00.250Z", false},   // the latest itself
        {"Dated", "2026-03-02 10:00:00.250+02:00", false},
        {"Dated", "2026-03-03", false},
        {"Dated", "2026-03-01T23:59:59Z", true},
        {"Dated", "", true},                             // nothing local yet
        {"Undated", "2000-01-01T00:00:00Z", false},
        {"Undated", "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.profile) + " / " + row.localDate);
        // Starts as the opposite of the expected answer, so a call that never writes it fails.
        bool updated = !row.updated;
        QString message;
        ASSERT_EQ(svc->isSupplierUpdated(QString(), QString::fromUtf8(row.profile), SupplierRole,
                                         QString::fromUtf8(row.localDate), updated, message),
                  0);
        EXPECT_EQ(updated, row.updated);
    }
    bool updated = true;
    QString message;
    // An unknown profile gives the not-found status, and updated is set to false.
    EXPECT_EQ(svc->isSupplierUpdated(QString(), QStringLiteral("Missing"), SupplierRole, QString(), updated, message),
              293103);
    EXPECT_FALSE(updated);
}

// The manufacturer publishes a folder; a permitted customer downloads it
// and gets exactly the archive that was sent.
TEST_F(ProfileDownloadTest, PublishedProfileReachesAPermittedCustomer)
{
    profiles().setProcessingPolls(0);
    // Returns the parent work folder; the profile itself is work/cs.
    const QString folder = makeProfileFolder(QStringLiteral("cs"), "<ConstraintSet name=\"Round Trip\"/>\n");
    QString message;
    // The 4 passed here comes back as the customer's permission below.
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("cs"), folder, QStringLiteral("Round Trip"), 4, message), 0)
        << message.toStdString();
    // What went to the service: the body of the constraint-set upload.
    QByteArray sent;
    // Keeps the body of the last csfile request as the bytes the service received.
    for (const auto &entry : peer().journal())
        if (entry.path.find("/csfile") != std::string::npos)
            sent = QByteArray::fromStdString(entry.body);
    ASSERT_FALSE(sent.isEmpty());

    // Switches to a customer tenant that is permitted to read the manufacturer's profiles.
    signInAs("tenant-0101");
    ASSERT_EQ(AdmWebService::mAccessData.manufacturerName, QStringLiteral("Larkmoor Instruments"));
    QString updateDate, tenantId;
    QByteArray data;
    int permission = 0;
    ASSERT_EQ(svc->downloadSupplierBinaryBuffer(QString::fromLatin1(kOwnName), QStringLiteral("Round Trip"),
                                                CustomerRole, updateDate, data, tenantId, permission, message),
              0)
        << message.toStdString();
    // The customer receives exactly the bytes that were uploaded.
    EXPECT_EQ(data, sent);
    EXPECT_EQ(permission, 4);

    QString stored;
    ASSERT_EQ(svc->downloadSupplier(QString::fromLatin1(kOwnName), QStringLiteral("Round Trip"), CustomerRole,
                                    updateDate, stored, message),
              0)
        << message.toStdString();
    // The stored copy also holds those same bytes.
    EXPECT_EQ(readFile(stored), sent);
}

} // namespace
