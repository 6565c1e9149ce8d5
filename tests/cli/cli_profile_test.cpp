// wsctl's profile and supplier commands end to end: one wsctl process (one embedded sandbox, whose
// state lives in memory) uploads a folder as the manufacturer, then signs in as a customer it shares
// with and downloads it again; the files must come back as they went. Archives no upload can make are
// published by a sandbox of the test's own, which wsctl then uses as its service.
#include "archive_fixtures.h"
#include "folder_files.h"
#include "named_rows.h"
#include "wsctl_run.h"

#include <sandbox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kManufacturer[] = "Sandbox Fabrication Ltd";  // the default account's company
const char kCustomer[] = "tenant-0101";                  // a customer the manufacturer permits

class CliProfile : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    QString path(const QString &relative) const { return mDir.filePath(relative); }

    void write(const QString &relative, const QByteArray &content) { ws_test::writeFile(path(relative), content); }

    // A profile folder with text in nested folders and a few bytes that are no text.
    QString profileFolder(const QString &name)
    {
        write(name + "/constraints/constraint-set.xml", "<ConstraintSet name=\"probe\">\n  <Rule name=\"MinDrill\" value=\"150\"/>\n</ConstraintSet>\n");
        write(name + "/stackup/6-layer.stk", QByteArray("layer name type\n1 TOP signal\n").repeated(200));
        write(name + "/notes.txt", "made by the wsctl tests\n");
        write(name + "/tools/deep/er/table.bin", QByteArray("\x00\x01\xff\xfe\r\n", 6).repeated(50));
        return path(name);
    }

    Ran wsctl(const QStringList &args, const std::string &input = std::string())
    {
        return runWsctl(path("wsctl.log"), args, input, mDir.path());
    }

    QTemporaryDir mDir;
};

QJsonObject rowOf(const QJsonArray &rows, const QString &maker, const QString &set)
{
    for (const QJsonValue &r : rows)
        if (r.toObject()["manufacturer"].toString() == maker && r.toObject()["set"].toString() == set)
            return r.toObject();
    return QJsonObject();
}

TEST_F(CliProfile, UploadAsManufacturerDownloadAsCustomerGivesTheSameFiles)
{
    const QString folder = profileFolder("probe-profile");
    const std::string out = path("out").toStdString();
    const std::string script =
        "profile upload '" + folder.toStdString() + "' --permission limited --expose\n"
        "profile status\n"
        "suppliers list --view supplier\n"
        "profile download 'Quillfeather Circuits' --set 'Quillfeather Basic' --to '" + out + "/seeded'\n"
        "signin --mode fabnet --account " + kCustomer + "\n"
        "suppliers list\n"
        "profile download '" + kManufacturer + "' --to '" + out + "'\n"
        "profile download '" + kManufacturer + "' --set probe-profile --to '" + out + "'\n"
        "profile download 'Nobody Ltd'\n";
    // With the benchmarks' memory figure asked for.
    const Ran r = runWsctl(path("wsctl.log"), {"--json", "shell"}, script, mDir.path(), {"WSCTL_PEAK_MEMORY=1"});
    EXPECT_EQ(r.exit, 4) << r.err;  // the last line: an unknown supplier
    const std::vector<std::string> lines = outputLines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out << r.err;

    const QJsonObject upload = parsedLine(lines[0]).object();
    EXPECT_EQ(upload["profile"].toString(), QStringLiteral("probe-profile"));
    EXPECT_EQ(upload["action"].toString(), QStringLiteral("created"));
    EXPECT_EQ(upload["files"].toInt(), 4);
    EXPECT_EQ(upload["state"].toString(), QStringLiteral("complete"));
    EXPECT_EQ(upload["permission"].toString(), QStringLiteral("limited+exposed"));
    EXPECT_EQ(upload["bits"].toInt(), 10);
    EXPECT_GT(upload["archiveBytes"].toInt(), 0);
    EXPECT_GT(upload["peakGrowthBytes"].toDouble(), 0) << lines[0];
    // The transfer observer saw the bytes go, and the processing phase was shown after them.
    EXPECT_NE(r.err.find("uploading"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("processing"), std::string::npos) << r.err;

    const QJsonObject status = parsedLine(lines[1]).object();
    EXPECT_EQ(status["company"].toString(), QString::fromUtf8(kManufacturer));
    EXPECT_EQ(status["lastUpload"].toObject()["state"].toString(), QStringLiteral("complete"));
    bool listed = false;
    for (const QJsonValue &p : status["profiles"].toArray())
        listed = listed || (p.toObject()["profile"] == QJsonValue("probe-profile")
                            && p.toObject()["permission"] == QJsonValue("limited+exposed"));
    EXPECT_TRUE(listed) << lines[1];

    EXPECT_EQ(rowOf(parsedLine(lines[2]).array(), kManufacturer, "probe-profile")["permission"].toString(),
              QStringLiteral("limited+exposed"));

    // A seeded profile, packed by the service's seed: its top folder is named after its file.
    const QJsonArray seeded = parsedLine(lines[3]).array();
    ASSERT_EQ(seeded.size(), 1) << lines[3];
    EXPECT_EQ(seeded[0].toObject()["permission"].toString(), QStringLiteral("public"));
    EXPECT_FALSE(filesBelow(seeded[0].toObject()["folder"].toString()).empty()) << lines[3];

    const QJsonObject customer = parsedLine(lines[4]).object();
    EXPECT_EQ(customer["company"].toString(), QStringLiteral("Larkmoor Instruments"));
    EXPECT_EQ(customer["account"].toString(), QString::fromUtf8(kCustomer));

    EXPECT_EQ(rowOf(parsedLine(lines[5]).array(), kManufacturer, "probe-profile")["permission"].toString(),
              QStringLiteral("limited+exposed"))
        << lines[5];

    // Every set of the supplier that the customer may have, the new one among them.
    QString first;
    for (const QJsonValue &d : parsedLine(lines[6]).array())
        if (d.toObject()["set"] == QJsonValue("probe-profile"))
            first = d.toObject()["folder"].toString();
    EXPECT_EQ(QDir(first).absolutePath(), QDir(path("out/probe-profile")).absolutePath()) << lines[6];
    // The call's time splits at the library's return; the memory it took is reported.
    for (const QJsonValue &d : parsedLine(lines[6]).array()) {
        const QJsonObject o = d.toObject();
        EXPECT_GT(o["transferSeconds"].toDouble(), 0) << lines[6];
        EXPECT_GT(o["unpackSeconds"].toDouble(), 0) << lines[6];
        EXPECT_LE(o["transferSeconds"].toDouble() + o["unpackSeconds"].toDouble(), o["seconds"].toDouble());
        EXPECT_GT(o["peakGrowthBytes"].toDouble(), 0) << lines[6];
    }
    const auto sent = filesBelow(folder);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_TRUE(filesBelow(first) == sent) << "the downloaded files differ from the uploaded ones";

    // A second download never replaces the first: it takes the next free name.
    const QJsonArray again = parsedLine(lines[7]).array();
    ASSERT_EQ(again.size(), 1) << lines[7];
    EXPECT_EQ(QDir(again[0].toObject()["folder"].toString()).absolutePath(),
              QDir(path("out/probe-profile+1")).absolutePath());
    EXPECT_TRUE(filesBelow(again[0].toObject()["folder"].toString()) == sent);
    EXPECT_TRUE(filesBelow(first) == sent);

    const QJsonObject error = parsedLine(lines[8]).object()["error"].toObject();
    EXPECT_EQ(error["exit"].toInt(), 4);
    EXPECT_NE(error["message"].toString().indexOf("Nobody Ltd"), -1) << lines[8];
}

// An update keeps the sharing state the profile had and replaces its files: a second folder of the
// same name, with other content, is what comes back.
TEST_F(CliProfile, UpdateReplacesTheFilesAndKeepsThePermission)
{
    const QString first = profileFolder("v1/kept-profile");
    write("v2/kept-profile/only-in-v2/rules.txt", "min drill 150 um\n");
    const std::string script = "profile upload '" + first.toStdString() + "' --permission public\n"
                               "profile upload '" + path("v2/kept-profile").toStdString() + "' --update\n"
                               "profile download '" + kManufacturer + "' --view supplier --set kept-profile --to out\n";
    const Ran r = wsctl({"--json", "shell"}, script);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<std::string> lines = outputLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(parsedLine(lines[0]).object()["action"].toString(), QStringLiteral("created"));
    const QJsonObject update = parsedLine(lines[1]).object();
    EXPECT_EQ(update["action"].toString(), QStringLiteral("updated"));
    EXPECT_EQ(update["permission"].toString(), QStringLiteral("public"));
    const QJsonArray down = parsedLine(lines[2]).array();
    ASSERT_EQ(down.size(), 1);
    // --to is relative to wsctl's working folder, and so is the folder it reports.
    const QString folder = down[0].toObject()["folder"].toString();
    EXPECT_EQ(folder, QStringLiteral("out/kept-profile"));
    EXPECT_FALSE(down[0].toObject().contains("peakGrowthBytes")) << "only when asked for";
    const auto got = filesBelow(path(folder));
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(got == filesBelow(path("v2/kept-profile")));
}

// The upload packs into a private folder: a file the user keeps beside the folder under the archive's
// name stays as it is, and nothing is left behind.
TEST_F(CliProfile, AnArchiveBesideTheFolderIsNeverReplaced)
{
    const QString folder = profileFolder("beside-profile");
    write("beside-profile.zip", "the user's own file");
    Ran r = wsctl({"profile", "upload", folder});
    EXPECT_EQ(r.exit, 0) << r.err;
    QFile kept(path("beside-profile.zip"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the user's own file"));
    EXPECT_FALSE(QFileInfo::exists(path("beside-profile.tar")));
}

// A folder whose links leave it is not published: unpacked beside a customer's folder of that name
// (as "name+1"), its links would reach the customer's own folders, and every download would be
// refused. Each upload fails (293124) before its archive is sent, and a download of that name
// gets no profile. (Archives with such links that reach a download anyway are refused whole: see
// CliHostileDownload below.)
TEST_F(CliProfile, FolderWithLinksLeavingItIsNotPublished)
{
    struct Row
    {
        const char *profile;
        const char *link;
        const char *target;
    };
    const Row rows[] = {
        {"up-profile", "up", ".."},
        {"sibling-profile", "sib", "../Other"},
        {"own-name-profile", "old", "../own-name-profile/secret.cfg"},
        {"deep-profile", "deep/root", "../.."},
    };
    std::string script;
    for (const Row &row : rows) {
        const QString folder = profileFolder(QStringLiteral("upload/") + row.profile);
        QDir().mkpath(folder + QStringLiteral("/deep"));
        ASSERT_TRUE(QFile::link(QString::fromUtf8(row.target), folder + QLatin1Char('/') + row.link));
        script += "profile upload '" + folder.toStdString() + "'\n";
    }
    for (const Row &row : rows)
        script += "profile download '" + std::string(kManufacturer) + "' --view supplier --set " + row.profile
                + " --to out\n";
    write("out/Other/notes.txt", "the user's other folder\n");
    const auto before = filesBelow(path("out"));

    const Ran r = wsctl({"--json", "shell"}, script);
    EXPECT_EQ(r.exit, 4) << r.err;
    const std::vector<std::string> lines = outputLines(r.out);
    ASSERT_EQ(lines.size(), 2 * std::size(rows)) << r.out << r.err;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].profile);
        const QJsonObject upload = parsedLine(lines[i]).object()["error"].toObject();
        EXPECT_EQ(upload["exit"].toInt(), 4) << lines[i];
        EXPECT_NE(upload["message"].toString().indexOf(QStringLiteral("293124")), -1) << lines[i];
        const QJsonObject download = parsedLine(lines[std::size(rows) + i]).object()["error"].toObject();
        EXPECT_FALSE(download.isEmpty()) << lines[std::size(rows) + i];
    }
    EXPECT_TRUE(filesBelow(path("out")) == before) << "the user's folders changed";
}

// wsctl against a sandbox of the test's own, signed in as the customer: the test scripts its replies
// and reads its journal.
class CliOwnService : public CliProfile
{
protected:
    void SetUp() override
    {
        CliProfile::SetUp();
        ASSERT_TRUE(mService.start());
        ASSERT_TRUE(mService.backend().setSignInAccount(kCustomer));
    }

    // wsctl talks to mService as to a real service; the sandbox's browser completes the sign-in.
    QStringList serviceEnvironment() const
    {
        const QString host = QString::fromStdString(mService.hostPort());
        return {"USER_MANAGEMENT_SERVICE=" + host,
                "TND_SERVICE_HOST=" + host,
                "FABNET_M2M_HOST=" + host,
                "PCB_QUARIX_SERVICE_HOST=" + host,
                "TND_SERVICE_CA_FILE=" + QString::fromStdString(mService.caFile()),
                QStringLiteral("BROWSER=" VIREO_SANDBOX_EXE " --browse")};
    }

    sandbox::Server mService;
};

// Profile archives whose links leave their top folder "p", as a store might serve them whatever the
// service checked at upload: this test's own sandbox publishes them as given, shared with the customer
// it signs in, and wsctl (pointed at that sandbox like at any service) downloads each with --to into a
// folder of the user's, beside the user's own "p" (the profile would land as "p+1") or not. Each
// download is refused whole (293123): nothing placed, no work file or folder left, the user's folders
// as they were.
class CliHostileDownload : public CliOwnService
{
protected:

    // The archive bytes of a top folder "p" with a file and the row's links.
    std::string hostileArchive(archive_test::ArchiveBuilder::Format format, const archive_test::LinkRow &row)
    {
        const archive_test::fs::path file = path(QStringLiteral("archive.bin")).toStdString();
        {
            archive_test::ArchiveBuilder a(file, format);
            a.dir("p/").file("p/secret.cfg", "from the archive");
            row.links(a);
            a.close();
        }
        const std::string bytes = archive_test::readFile(file);
        archive_test::fs::remove(file);
        return bytes;
    }
};

TEST_F(CliHostileDownload, ArchiveWithLinksLeavingItsTopFolderPlacesNothing)
{
    using archive_test::ArchiveBuilder;
    struct Case
    {
        std::string name, profile, dir;
        bool ownFolder;
        archive_test::Tree before;
    };
    std::vector<Case> cases;
    std::string script;
    const std::vector<archive_test::LinkRow> &rows = archive_test::linksLeavingTheTopFolder();
    for (const auto &[format, formatName] : {std::pair(ArchiveBuilder::Tar, "tar"), std::pair(ArchiveBuilder::Zip, "zip")}) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string profile = std::string("hostile-") + formatName + "-" + std::to_string(i);
            const std::string file = std::string("p.") + formatName;
            ASSERT_TRUE(mService.backend().profiles().publish("tenant-0001", profile, file,
                                                              hostileArchive(format, rows[i]),
                                                              sandbox::Sharing::Limited))
                << profile;
            for (const bool ownFolder : {true, false}) {
                Case c{std::string(formatName) + ", " + rows[i].name + (ownFolder ? ", beside the user's p" : ""),
                       profile, "out/" + std::to_string(cases.size()), ownFolder, {}};
                if (ownFolder)
                    write(QString::fromStdString(c.dir + "/p/secret.cfg"), "the user's own settings\n");
                write(QString::fromStdString(c.dir + "/Other/notes.txt"), "the user's other folder\n");
                c.before = archive_test::snapshot(path(QString::fromStdString(c.dir)).toStdString());
                script += "profile download '" + std::string(kManufacturer) + "' --set " + profile + " --to '"
                        + c.dir + "'\n";
                cases.push_back(std::move(c));
            }
        }
    }

    const Ran r = runWsctl(path("wsctl.log"), {"--json", "shell"}, script, mDir.path(), serviceEnvironment());
    EXPECT_EQ(r.exit, 4) << r.err;
    const std::vector<std::string> lines = outputLines(r.out);
    ASSERT_EQ(lines.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject error = parsedLine(lines[i]).object()["error"].toObject();
        EXPECT_TRUE(error["exit"].toInt() == 4 && error["message"].toString().contains(QStringLiteral("failed: 293123")))
            << lines[i];
        const archive_test::fs::path dir = path(QString::fromStdString(cases[i].dir)).toStdString();
        EXPECT_EQ(archive_test::snapshot(dir), cases[i].before) << "placed, left or changed something";
        const std::vector<std::string> names = cases[i].ownFolder ? std::vector<std::string>{"Other", "p"}
                                                                  : std::vector<std::string>{"Other"};
        EXPECT_EQ(archive_test::listNames(dir), names) << "a work file or folder was left";
    }
}

// wsctl tries a read again after a transient fault unless told otherwise: "suppliers list" reads the
// permitted companies with one GET, whose first answers are scripted 503s. --retries wins over the
// user's TND_SERVICE_RETRIES, which wins over wsctl's default of 2; a bad count is a usage error before
// anything reaches the service. (Each retry pauses up to 0.5 s, the second up to 1 s.)
struct RetryRow
{
    const char *name;
    QStringList options;  // global options before the command
    const char *environment;  // TND_SERVICE_RETRIES of the user's, or null
    int unavailable;          // 503s scripted before the service's own answer
    int exit;
    int reads;  // GETs of the list that reached the service
};

using named_rows::operator<<;

class CliRetries : public CliOwnService, public testing::WithParamInterface<RetryRow>
{
};

TEST_P(CliRetries, ReadsTheListAsOftenAsAllowed)
{
    const RetryRow &row = GetParam();
    const std::string list = ".*/company/[^/]+/permittedCompanies";
    sandbox::Reply busy;
    busy.status = 503;
    busy.body = R"({"message":"busy"})";
    for (int i = 0; i < row.unavailable; ++i)
        mService.scriptOnce("GET", list, busy);
    QStringList env = serviceEnvironment();
    if (row.environment)
        env << QStringLiteral("TND_SERVICE_RETRIES=") + QString::fromLatin1(row.environment);
    const Ran r = runWsctl(path("wsctl.log"), row.options + QStringList{"--mode", "fabnet", "--json", "suppliers", "list"},
                           std::string(), mDir.path(), env);
    EXPECT_EQ(r.exit, row.exit) << r.err;
    int reads = 0;
    for (const sandbox::JournalEntry &e : mService.journal())
        reads += e.method == "GET" && std::regex_match(e.path, std::regex(list));
    EXPECT_EQ(reads, row.reads) << r.err;
    if (row.exit == 0) {
        EXPECT_EQ(rowOf(parsedLine(r.out).array(), kManufacturer, "Standard 4L")["permission"].toString(),
                  QStringLiteral("public+exposed"))
            << r.out;
    }
    if (row.exit == 2) {
        EXPECT_TRUE(mService.journal().empty()) << "something was sent";
        EXPECT_NE(r.err.find("--retries must be a whole number from 0 to 10"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRetries,
    testing::Values(
        RetryRow{"TriesAgainByDefault", {}, nullptr, 1, 0, 2},
        RetryRow{"RetriesZeroTriesOnce", {"--retries", "0"}, nullptr, 1, 4, 1},
        RetryRow{"OneRetryMeetsTwoFaults", {"--retries", "1"}, nullptr, 2, 4, 2},
        RetryRow{"UserSettingStandsWithoutTheOption", {}, "0", 1, 4, 1},
        RetryRow{"OptionWinsOverTheUserSetting", {"--retries", "1"}, "0", 1, 0, 2},
        RetryRow{"NoNumber", {"--retries", "x"}, nullptr, 0, 2, 0},
        RetryRow{"AboveTen", {"--retries", "11"}, nullptr, 0, 2, 0},
        RetryRow{"Negative", {"--retries", "-1"}, nullptr, 0, 2, 0}),
    caseName<RetryRow>);

// A real service signs in whoever uses the browser: choosing an account is refused before anything
// is sent (the address below would fail any request).
TEST_F(CliProfile, AccountNeedsTheEmbeddedSandbox)
{
    const Ran r = runWsctl(path("wsctl.log"), {"--account", "tenant-0101", "suppliers", "list"}, std::string(),
                           mDir.path(), {"USER_MANAGEMENT_SERVICE=127.0.0.1:9"});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find("embedded sandbox only"), std::string::npos) << r.err;
}

// A customer's account is signed in, but the parts library is the manufacturer's: the query is
// refused as not adequate (293118), once, and not taken for a token to renew with a new sign-in.
TEST_F(CliProfile, CustomerAskingThePartsLibraryIsToldItIsNotTheirs)
{
    const Ran r = runWsctl(path("wsctl.log"), {"--account", "tenant-0101", "parts", "search", "--mpn", "OMR06"},
                           std::string(), mDir.path());
    EXPECT_EQ(r.exit, 4) << r.err;
    EXPECT_NE(r.err.find("293118"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("293108"), std::string::npos) << r.err;
    // One sign-in page, the one before the query.
    EXPECT_EQ(QString::fromStdString(r.err).count(QStringLiteral("/sandbox/login")), 1) << r.err;
}

struct BadInput
{
    const char *name;
    QStringList args;
    int exit;
    const char *stderrHas;
};

class CliProfileBadInput : public CliProfile, public testing::WithParamInterface<BadInput>
{
};

// "{empty}" is an empty folder, "{profile}" a folder with files that the service does not know.
TEST_P(CliProfileBadInput, FailsWithItsOwnCodeAndSaysWhy)
{
    ASSERT_TRUE(QDir().mkpath(path("empty")));
    const QString profile = profileFolder("fresh-profile");
    QStringList args = GetParam().args;
    args.replaceInStrings(QStringLiteral("{empty}"), path("empty"));
    args.replaceInStrings(QStringLiteral("{profile}"), profile);
    const Ran r = wsctl(args);
    EXPECT_EQ(r.exit, GetParam().exit) << r.err;
    EXPECT_NE(r.err.find(GetParam().stderrHas), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliProfileBadInput,
    testing::Values(
        BadInput{"MissingFolder", {"profile", "upload", "/nonexistent/profile"}, 5, "no folder /nonexistent/profile"},
        BadInput{"EmptyFolder", {"profile", "upload", "{empty}"}, 5, "holds no files"},
        BadInput{"UpdateOfAProfileThatDoesNotExist", {"profile", "upload", "{profile}", "--update"}, 4,
                 "no profile named \"fresh-profile\" to update"},
        BadInput{"ExposeWithoutPermission", {"profile", "upload", "{profile}", "--expose"}, 2, "--expose needs"},
        BadInput{"UnknownPermission", {"profile", "upload", "{profile}", "--permission", "secret"}, 2,
                 "--permission is private"},
        BadInput{"UnknownSupplier", {"profile", "download", "Nobody Ltd"}, 4, "no supplier \"Nobody Ltd\""},
        BadInput{"UnknownSet", {"profile", "download", "Quillfeather Circuits", "--set", "No Such Set"}, 4,
                 "no classification set \"No Such Set\""},
        BadInput{"UnknownView", {"suppliers", "list", "--view", "auditor"}, 2, "--view is"},
        BadInput{"UnknownAccount", {"--account", "tenant-9999", "profile", "status"}, 2, "no seeded company"}),
    caseName<BadInput>);

} // namespace
