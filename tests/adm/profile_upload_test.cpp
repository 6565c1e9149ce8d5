#include "folder_files.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "profile_session_fixture.h"
#include "transfer_probes.h"

#include <gen_host.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace {

const char *const kCreate = "/vez/api/v1/dfmprofile/tenant-0001";
const char *const kTicket = "/vez/api/v1/adm-mgr/profiles/tenant-0001/uploadPresignedUrl";
const char *const kProfilePairs = "/vez/api/v1/adm-mgr/profiles/tenant-0001";

using ProfileUploadTest = ProfileSessionTest;

struct PublishRow
{
    int permission;
    const char *sent;  // the sharing state the service now has
    bool exposed;
};

void PrintTo(const PublishRow &row, std::ostream *os)
{
    *os << "permission " << row.permission;
}

class PublishPermission : public ProfileUploadTest, public ::testing::WithParamInterface<PublishRow>
{
};

// A new profile: created, its constraint set uploaded, then its sharing
// state set; the lowest permission bit wins.
TEST_P(PublishPermission, NewProfileIsCreatedUploadedAndShared)
{
    const PublishRow row = GetParam();
    const QString folder = makeProfileFolder(QStringLiteral("cs"));
    const QString name = QStringLiteral("Published ") + QString::number(row.permission);
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("cs"), folder, name, row.permission, message), 0)
        << message.toStdString();

    const std::vector<std::string> lines = requestLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("GET ") + kCreate);  // the own list, to find the name
    EXPECT_EQ(lines[1], std::string("POST ") + kCreate);
    EXPECT_EQ(lines[2].rfind("POST /vez/api/v1/dfmprofile/tenant-0001/", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("/csfile"), std::string::npos);
    EXPECT_EQ(lines[3].rfind("PATCH /vez/api/v1/dfmprofile/tenant-0001/", 0), 0u) << lines[3];

    const sandbox::ProfileCatalogue catalogue = profiles().catalogue();
    const sandbox::DfmProfile *p = catalogue.profileNamed("tenant-0001", name.toStdString());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(sandbox::sharingText(p->sharing), row.sent);
    EXPECT_EQ(p->expose, row.exposed);
    EXPECT_NE(lines[3].find(p->id), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishPermission,
                         ::testing::Values(PublishRow{9, "_Private", true}, PublishRow{3, "_Private", false},
                                           PublishRow{6, "_Limited", false}, PublishRow{4, "_Public", false},
                                           PublishRow{12, "_Public", true}),
                         [](const ::testing::TestParamInfo<PublishRow> &info) {
                             return "Permission" + std::to_string(info.param.permission);
                         });

// An existing profile of that name gets the new file; its sharing state
// stays as it is.
TEST_F(ProfileUploadTest, ExistingProfileOfThatNameIsUpdated)
{
    const QString folder = makeProfileFolder(QStringLiteral("cs"));
    sandbox::ProfileCatalogue before = profiles().catalogue();
    const sandbox::DfmProfile *hdi = before.profileNamed("tenant-0001", "HDI 8L");
    ASSERT_NE(hdi, nullptr);
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("cs"), folder, QStringLiteral("HDI 8L"), 4, message), 0)
        << message.toStdString();
    const std::vector<std::string> lines = requestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "POST /vez/api/v1/dfmprofile/tenant-0001/" + hdi->id + "/csfile");
    const sandbox::ProfileCatalogue after = profiles().catalogue();
    EXPECT_EQ(after.profileNamed("tenant-0001", "HDI 8L")->sharing, sandbox::Sharing::Limited);
    EXPECT_EQ(after.profileCount("tenant-0001"), before.profileCount("tenant-0001"));
}

// The first refused phase ends the sequence: a customer company may not
// create profiles, so nothing is uploaded and no sharing state is set.
TEST_F(ProfileUploadTest, RefusedCreationEndsTheSequence)
{
    signInAs("tenant-0101");
    const QString folder = makeProfileFolder(QStringLiteral("cs"));
    QString message;
    EXPECT_EQ(svc->uploadSupplier(QStringLiteral("cs"), folder, QStringLiteral("Not Ours"), 4, message), 293118);
    EXPECT_EQ(message, AdmWebService::errorStr(293118));
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /vez/api/v1/dfmprofile/tenant-0101",
                                                        "POST /vez/api/v1/dfmprofile/tenant-0101"}));
}

// The zip upload of a whole folder: ticket, transfer to the presigned
// address, polls until the service has processed it.
namespace {

// What an archive unpacks to.
std::map<QString, QByteArray> unpacked(const QByteArray &archive)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
        return {};
    file.close();
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    if (gen__fs_tar(file.fileName().toLocal8Bit().constData(), out.toLocal8Bit().constData(), 0, GEN_FS_ZIP_EXTRACT) != 0)
        return {};
    return filesBelow(out);
}

} // namespace

TEST_F(ProfileUploadTest, FolderUploadCreatesThenUpdatesAndWaitsForCompletion)
{
    profiles().setProcessingPolls(1);
    const QString folder = makeProfileFolder(QStringLiteral("Zipped Fab"));
    // A file of the user's own, named like the archive would be beside the folder.
    writeFile(folder + QStringLiteral("/Zipped Fab.zip"), "the user's own file\n");
    const auto before = filesBelow(folder);
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Zipped Fab"), folder, false, message), 0) << message.toStdString();
    std::vector<std::string> lines = requestLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("GET ") + kProfilePairs);
    EXPECT_EQ(lines[1], std::string("POST ") + kTicket);
    EXPECT_EQ(lines[2].rfind("PUT /sandbox/store/", 0), 0u) << lines[2];
    EXPECT_EQ(requestsTo(".*/status"), 2);  // one "IN_PROGRESS", then "COMPLETE"

    sandbox::ProfileCatalogue catalogue = profiles().catalogue();
    const sandbox::DfmProfile *p = catalogue.profileNamed("tenant-0001", "Zipped Fab");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->fileKey.empty());
    const std::string firstKey = p->fileKey;
    const sandbox::JournalEntry put = peer().journal()[2];
    EXPECT_EQ(put.header("Content-Type"), "application/zip");
    // The archive holds the folder's files under its name, and is gone after
    // the upload; nothing beside the folder changed.
    std::map<QString, QByteArray> expected;
    for (const auto &file : filesBelow(folder + QStringLiteral("/Zipped Fab")))
        expected[QStringLiteral("Zipped Fab/") + file.first] = file.second;
    EXPECT_EQ(unpacked(QByteArray::fromStdString(put.body)), expected);
    EXPECT_EQ(filesBelow(folder), before);
    EXPECT_TRUE(QDir(tmp.path() + QStringLiteral("/suite-tmp"))
                    .entryList({QStringLiteral(".wsupload-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());

    // Again: the profile of that name is updated, not created twice.
    peer().clearJournal();
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Zipped Fab"), folder, false, message), 0) << message.toStdString();
    lines = requestLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "PUT /vez/api/v1/adm-mgr/profiles/tenant-0001/" + p->id + "/uploadPresignedUrl");
    catalogue = profiles().catalogue();
    EXPECT_NE(catalogue.profileNamed("tenant-0001", "Zipped Fab")->fileKey, firstKey);
    EXPECT_EQ(catalogue.profileCount("tenant-0001"), 6u);
    EXPECT_EQ(filesBelow(folder), before);
}

// The service gave up on the archive: the first poll that says so ends the
// wait, with the service's reason.
TEST_F(ProfileUploadTest, FailedProcessingEndsPollingWithTheServicesMessage)
{
    profiles().setProcessingPolls(0);
    profiles().failNextUpload("the archive holds no constraint set");
    const QString folder = makeProfileFolder(QStringLiteral("Doomed"));
    LogCapture log;
    QString message;
    EXPECT_EQ(svc->uploadSupplier(QStringLiteral("Doomed"), folder, false, message), 293114);
    EXPECT_EQ(message, QStringLiteral("the archive holds no constraint set"));
    EXPECT_EQ(requestsTo(".*/status"), 1);
    EXPECT_TRUE(log.contains("DFM profile upload ....... FAILED. Service message: the archive holds no constraint set"))
        << log.all();    // A failed upload leaves no archive behind either.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Doomed"});
    EXPECT_TRUE(QDir(tmp.path() + QStringLiteral("/suite-tmp"))
                    .entryList({QStringLiteral(".wsupload-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

// The wait limit of the service (3 s here) bounds the polls: one each 2 s
// of the count, with a second's sleep between.
TEST_F(ProfileUploadTest, ProcessingThatNeverEndsTimesOut)
{
    profiles().setProcessingPolls(1000);
    profiles().setProcessingSeconds(1000);
    const QString folder = makeProfileFolder(QStringLiteral("Slow"));
    QElapsedTimer timer;
    timer.start();
    QString message;
    EXPECT_EQ(svc->uploadSupplier(QStringLiteral("Slow"), folder, false, message), 293109);
    EXPECT_EQ(message, AdmWebService::errorStr(293109));
    EXPECT_EQ(requestsTo(".*/status"), 2);
    EXPECT_LT(timer.elapsed(), 10000);
}

// The service keeps the last upload's ticket for the life of the process.
TEST_F(ProfileUploadTest, UploadStatusBeforeAnyUpload)
{
    if (!inFreshProcess())
        return;
    bool complete = true;
    QString message;
    EXPECT_EQ(svc->getUploadStatus(QString(), complete, message), 293103);
    EXPECT_FALSE(complete);
    EXPECT_EQ(message, QStringLiteral("Presigned Url is empty"));
    EXPECT_TRUE(peer().journal().empty());
}

TEST_F(ProfileUploadTest, UploadStatusOfTheLastTicket)
{
    profiles().setProcessingPolls(0);
    const QString folder = makeProfileFolder(QStringLiteral("Polled"));
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Polled"), folder, false, message), 0) << message.toStdString();
    const sandbox::ProfileCatalogue catalogue = profiles().catalogue();
    const sandbox::DfmProfile *p = catalogue.profileNamed("tenant-0001", "Polled");
    ASSERT_NE(p, nullptr);
    peer().clearJournal();
    bool complete = false;
    EXPECT_EQ(svc->getUploadStatus(QString(), complete, message), 0);
    EXPECT_TRUE(complete);
    EXPECT_EQ(requestLines(),
              std::vector<std::string>{"GET /vez/api/v1/adm-mgr/profiles/tenant-0001/" + p->id + "/status"});
}

// Progress of an upload: growing byte counts that end at the archive's size.
TEST_F(ProfileUploadTest, UploadReportsItsProgress)
{
    profiles().setProcessingPolls(0);
    QByteArray rules;
    for (int i = 0; i < 20000; ++i)
        rules += "<Rule name=\"r" + QByteArray::number(i) + "\" value=\"" + QByteArray::number(i * 7919) + "\"/>\n";
    const QString folder = makeProfileFolder(QStringLiteral("Big"), rules);
    ProgressReports progress;
    svc->setTransferProgress(progress.observer());
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Big"), folder, false, message), 0) << message.toStdString();
    qint64 size = -1;  // of the archive put to the store
    for (const auto &entry : peer().journal())
        if (entry.method == "PUT" && entry.path.rfind("/sandbox/store/", 0) == 0)
            size = qint64(entry.body.size());
    expectProgressOf(progress.reports, size);
}

} // namespace
