// What comes from outside the library on the profile paths: names of the
// host's that would become paths, archives whose links leave the profile's
// folder, and archive failures, which reach the host as codes of the status
// table.
#include "archive_fixtures.h"
#include "folder_files.h"
#include "log_capture.h"
#include "named_rows.h"
#include "profile_session_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using named_rows::operator<<;

using archive_test::ArchiveBuilder;
using ProfileTrustTest = ProfileSessionTest;

QByteArray archiveBytes(ArchiveBuilder::Format format, const std::function<void(ArchiveBuilder &)> &build)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("built")).toStdString();
    {
        ArchiveBuilder builder(path, format);
        build(builder);
        builder.close();
    }
    return QByteArray::fromStdString(archive_test::readFile(path));
}

struct NameRow
{
    const char *name;
    const char *given; // the name the host passes
};

class HostNameRefused : public ProfileTrustTest, public ::testing::WithParamInterface<NameRow>
{
};

// Every call whose name becomes a folder to pack or a file to store refuses
// a name that is no plain name before it sends or writes anything.
TEST_P(HostNameRefused, SendsAndWritesNothing)
{
    const QString name = QString::fromUtf8(GetParam().given);
    const QString folder = makeProfileFolder(QStringLiteral("Acme"));
    // The user's own archive beside the folder, which "../Acme" would have replaced.
    writeFile(tmp.filePath(QStringLiteral("Acme.zip")), "the user's own archive");
    QDir().mkpath(folder + QLatin1Char('/') + name);
    const auto before = filesBelow(tmp.path());
    const archive_test::Tree entriesBefore = archive_test::snapshot(tmp.path().toStdString());

    struct Call
    {
        const char *what;
        std::function<int(QString &message)> run;
    };
    QString text, updateDate;
    const Call calls[] = {
        {"constraint-set upload",
         [&](QString &m) { return svc->uploadSupplier(name, folder, QStringLiteral("Acme profile"), 1, m); }},
        {"folder upload", [&](QString &m) { return svc->uploadSupplier(name, folder, false, m); }},
        {"download by supplier",
         [&](QString &m) { return svc->downloadSupplier(QString(), name, SupplierRole, updateDate, text, m); }},
        {"download by name", [&](QString &m) { return svc->downloadSupplier(name, text, m); }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        QString message;
        LogCapture log;
        EXPECT_EQ(call.run(message), 293101);
        EXPECT_EQ(message, AdmWebService::errorStr(293101));
        EXPECT_TRUE(text.isEmpty());
        EXPECT_TRUE(log.contains("Not a plain file or folder name")) << log.all();
    }
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_TRUE(filesBelow(tmp.path()) == before);
    EXPECT_EQ(archive_test::snapshot(tmp.path().toStdString()), entriesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostNameRefused,
    ::testing::Values(NameRow{"Empty", ""}, NameRow{"Con", "CON"}, NameRow{"NulWithExtension", "nul.txt"},
                      NameRow{"Com1Zip", "Com1.zip"}, NameRow{"TrailingDot", "name."},
                      NameRow{"TrailingSpace", "name "}, NameRow{"Parent", "../Acme"}, NameRow{"Slash", "a/b"},
                      NameRow{"Backslash", "a\\b"}, NameRow{"Colon", "c:x"}, NameRow{"ControlCharacter", "tab\there"},
                      NameRow{"DotDot", ".."}),
    caseName<NameRow>);

struct LinkRow
{
    const char *name;
    const char *link;
    const char *target;
};

class LinkOutOfTheProfile : public ProfileTrustTest, public ::testing::WithParamInterface<LinkRow>
{
protected:
    // An archive of the profile folder top, as the store would hand it out,
    // with the row's link inside.
    QByteArray hostile(ArchiveBuilder::Format format, const std::string &top) const
    {
        const LinkRow row = GetParam();
        return archiveBytes(format, [&](ArchiveBuilder &a) {
            a.dir(top + "/").file(top + "/constraint_set.xml", "<ConstraintSet/>\n").dir(top + "/deep/");
            a.symlink(top + "/" + row.link, row.target);
        });
    }
};

// The default profile is a tar unpacked beside the user's earlier download:
// as defaultDfmProfile+1 its links would reach the user's own folders.
TEST_P(LinkOutOfTheProfile, DefaultTarPlacesNothing)
{
    const QString dir = downloadDir(QStringLiteral("defaultCS"));
    QString data, message;
    ASSERT_EQ(svc->downloadDefaultSupplier(data, message), 0) << message.toStdString();
    writeFile(data + QStringLiteral("/secret.cfg"), "the user's own settings\n");
    QDir().mkpath(dir + QStringLiteral("/Other"));
    writeFile(dir + QStringLiteral("/Other/notes.txt"), "the user's other folder\n");
    const auto before = filesBelow(dir);
    const archive_test::Tree entriesBefore = archive_test::snapshot(dir.toStdString());

    peer().script("GET", "/sandbox/store/defaults/.*",
                  replyWith(200, hostile(ArchiveBuilder::Tar, "defaultDfmProfile").toStdString()));
    QString again;
    LogCapture log;
    EXPECT_EQ(svc->downloadDefaultSupplier(again, message), 293123);
    EXPECT_EQ(message, AdmWebService::errorStr(293123));
    EXPECT_TRUE(again.isEmpty());
    EXPECT_TRUE(filesBelow(dir) == before);
    EXPECT_EQ(archive_test::snapshot(dir.toStdString()), entriesBefore);
    EXPECT_TRUE(log.contains("host library status -306, reported as 293123")) << log.all();
}

// A zip stored under a taken name is unpacked to be renamed: the same rule.
TEST_P(LinkOutOfTheProfile, RepeatedZipPlacesNothing)
{
    const QString dir = downloadDir(QStringLiteral("downloadedCS"));
    QString updateDate, data, message;
    ASSERT_EQ(svc->downloadSupplier(QString(), QStringLiteral("Standard 4L"), SupplierRole, updateDate, data, message),
              0)
        << message.toStdString();
    QDir().mkpath(dir + QStringLiteral("/Standard 4L"));
    writeFile(dir + QStringLiteral("/Standard 4L/secret.cfg"), "the user's own settings\n");
    const auto before = filesBelow(dir);
    const archive_test::Tree entriesBefore = archive_test::snapshot(dir.toStdString());

    peer().script("GET", "/sandbox/store/.*", replyWith(200, hostile(ArchiveBuilder::Zip, "Standard 4L").toStdString()));
    QString again;
    EXPECT_EQ(svc->downloadSupplier(QString(), QStringLiteral("Standard 4L"), SupplierRole, updateDate, again, message),
              293123);
    EXPECT_TRUE(again.isEmpty());
    EXPECT_TRUE(filesBelow(dir) == before);
    EXPECT_EQ(archive_test::snapshot(dir.toStdString()), entriesBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkOutOfTheProfile,
                         ::testing::Values(LinkRow{"Up", "up", ".."}, LinkRow{"Sibling", "sib", "../Other"},
                                           LinkRow{"OwnNameFromOutside", "old", "../defaultDfmProfile/secret.cfg"},
                                           LinkRow{"TwoUpFromASubfolder", "deep/root", "../.."},
                                           LinkRow{"ClimbsPastTheTopOnTheWay", "deep/l", "../deep/../../Other"}),
                         caseName<LinkRow>);

// A damaged archive and one that cannot be packed: the status table's codes.
TEST_F(ProfileTrustTest, ArchiveFailuresReachTheHostAsTableCodes)
{
    QString data, message;
    peer().script("GET", "/sandbox/store/defaults/.*", replyWith(200, "<Error><Code>AccessDenied</Code></Error>"));
    LogCapture log;
    EXPECT_EQ(svc->downloadDefaultSupplier(data, message), 293123);
    EXPECT_EQ(message, AdmWebService::errorStr(293123));
    EXPECT_TRUE(log.contains("host library status -304, reported as 293123")) << log.all();

    peer().script("GET", "/sandbox/store/defaults/.*",
                  replyWith(200, archiveBytes(ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
                                     a.dir("defaultDfmProfile/").file("defaultDfmProfile/nul.txt", "x");
                                 }).toStdString()));
    EXPECT_EQ(svc->downloadDefaultSupplier(data, message), 293125);
    EXPECT_TRUE(log.contains("host library status -309, reported as 293125")) << log.all();
    EXPECT_TRUE(archive_test::snapshot(downloadDir(QStringLiteral("defaultCS")).toStdString()).empty());

    // A folder neither archive format can hold: nothing is put to the store.
    const QString folder = makeProfileFolder(QStringLiteral("Unpackable"));
    ASSERT_TRUE(archive_test::makeSocket((folder + QStringLiteral("/Unpackable/socket")).toStdString()));
    peer().clearJournal();
    EXPECT_EQ(svc->uploadSupplier(QStringLiteral("Unpackable"), folder, false, message), 293124);
    EXPECT_EQ(message, AdmWebService::errorStr(293124));
    EXPECT_TRUE(log.contains("host library status -305, reported as 293124")) << log.all();
    for (const sandbox::JournalEntry &e : peer().journal())
        EXPECT_NE(e.method, "PUT") << e.path;
}

} // namespace
