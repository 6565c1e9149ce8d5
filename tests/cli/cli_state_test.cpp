// The embedded sandbox's state between wsctl runs, with the real wsctl: what one run uploads the next
// one sees, "sandbox reset" forgets it, a damaged state file gives the seeded content and says so, and
// a state folder that is not the user's own, or that another run holds, is refused.
#include "folder_files.h"
#include "wsctl_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char kManufacturer[] = "Sandbox Fabrication Ltd";
const QString kSample = QStringLiteral(WSCTL_SAMPLES "/sandbox-fab-4l");

class CliState : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    QString path(const QString &relative) const { return mDir.filePath(relative); }
    QString stateDir() const { return path(QStringLiteral("state")); }

    // wsctl with its state in stateDir() unless `env` says otherwise.
    Ran wsctl(const QStringList &args, const QStringList &env = QStringList(), const std::string &input = {})
    {
        QStringList settings{QStringLiteral("WSCTL_SANDBOX_STATE=") + stateDir()};
        return runWsctl(path(QStringLiteral("wsctl.log")), args, input, mDir.path(), settings + env);
    }

    // The sets the customer tenant-0101 sees from the manufacturer: set -> permission.
    std::map<QString, QString> customerView(const QStringList &env = QStringList())
    {
        const Ran r = wsctl({"--json", "--account", "tenant-0101", "suppliers", "list"}, env);
        EXPECT_EQ(r.exit, 0) << r.err;
        std::map<QString, QString> sets;
        const std::vector<std::string> lines = outputLines(r.out);
        if (lines.size() != 1)
            return sets;
        for (const QJsonValue &row : parsedLine(lines[0]).array())
            if (row.toObject()["manufacturer"].toString() == QString::fromUtf8(kManufacturer))
                sets[row.toObject()["set"].toString()] = row.toObject()["permission"].toString();
        return sets;
    }

    QJsonObject status(const QStringList &env = QStringList())
    {
        const Ran r = wsctl({"--json", "sandbox", "status"}, env);
        EXPECT_EQ(r.exit, 0) << r.err;
        const std::vector<std::string> lines = outputLines(r.out);
        return lines.size() == 1 ? parsedLine(lines[0]).object() : QJsonObject();
    }

    QTemporaryDir mDir;
};

// README's pair of commands, as two runs: the customer's list shows the upload; reset forgets it.
TEST_F(CliState, UploadIsSeenByTheNextRunUntilReset)
{
    const Ran up = wsctl({"profile", "upload", kSample, "--permission", "limited"});
    ASSERT_EQ(up.exit, 0) << up.err;
    EXPECT_NE(up.err.find("state kept in " + stateDir().toStdString()), std::string::npos) << up.err;
    EXPECT_EQ(customerView()["sandbox-fab-4l"], QStringLiteral("limited"));
    EXPECT_EQ(customerView({QStringLiteral("WSCTL_SANDBOX_STATE=none")}).count("sandbox-fab-4l"), 0u)
        << "a run that keeps no state starts from the seed";

    // A third run downloads the files the first one sent.
    const Ran down = wsctl({"--account", "tenant-0101", "profile", "download", kManufacturer, "--set",
                            "sandbox-fab-4l", "--to", path("out")});
    ASSERT_EQ(down.exit, 0) << down.err;
    EXPECT_TRUE(filesBelow(path("out/sandbox-fab-4l")) == filesBelow(kSample));

    QJsonObject kept = status();
    EXPECT_EQ(kept["state"].toString(), stateDir());
    EXPECT_TRUE(kept["saved"].toBool());
    EXPECT_EQ(kept["addedBeyondSeed"].toInt(), 1);
    EXPECT_EQ(kept["archivesKept"].toInt(), 1);

    const Ran reset = wsctl({"sandbox", "reset"});
    EXPECT_EQ(reset.exit, 0) << reset.err;
    EXPECT_FALSE(status()["saved"].toBool());
    const std::map<QString, QString> after = customerView();
    EXPECT_EQ(after.count("sandbox-fab-4l"), 0u);
    EXPECT_EQ(after.count("HDI 8L"), 1u) << "the seeded sets are back";
}

// In a shell, reset also starts this session's sandbox over, and nothing is saved at its end.
TEST_F(CliState, ResetInAShellForgetsTheLiveContentToo)
{
    ASSERT_EQ(wsctl({"profile", "upload", kSample, "--permission", "limited"}).exit, 0);
    const std::string script = "sandbox reset\n"
                               "signin --mode fabnet --account tenant-0101\n"
                               "suppliers list\n";
    const Ran r = wsctl({"--json", "shell"}, {}, script);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.find("sandbox-fab-4l"), std::string::npos) << r.out;
    EXPECT_FALSE(status()["saved"].toBool());
}

// A state file wsctl cannot use: one line on stderr, the seeded content, and the command succeeds.
TEST_F(CliState, DamagedStateFileStartsFromTheSeed)
{
    const struct {
        const char *name;
        QByteArray content;
        const char *why;
    } cases[] = {
        {"not JSON", "{\"format\":\"vireo-sandbox-state\",\"vers", "no JSON document"},
        {"another version", "{\"format\":\"vireo-sandbox-state\",\"version\":7,\"profiles\":{},\"archives\":[]}",
         "another version (7"},
        {"another program's", "[1,2,3]", "no JSON document"},
    };
    ASSERT_EQ(wsctl({"profile", "upload", kSample}).exit, 0);  // makes the folder as wsctl wants it
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(stateDir() + "/state.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        const Ran r = wsctl({"--json", "--account", "tenant-0101", "suppliers", "list"});
        EXPECT_EQ(r.exit, 0) << r.err;
        int lines = 0;
        for (const std::string &line : outputLines(r.err))
            if (line.rfind("wsctl:", 0) == 0) {
                ++lines;
                EXPECT_NE(line.find(c.why), std::string::npos) << line;
                EXPECT_NE(line.find("starting from the seeded state"), std::string::npos) << line;
            }
        EXPECT_EQ(lines, 1) << r.err;
        EXPECT_NE(r.out.find("HDI 8L"), std::string::npos) << r.out;
        EXPECT_EQ(status()["unreadable"].toString().indexOf(QString::fromUtf8(c.why)) >= 0, true);
    }
}

// The state folder's rule: a link, or a folder others may write to, is refused; nothing is written.
TEST_F(CliState, FolderThatIsNotTheUsersOwnIsRefused)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> make;
        const char *why;
    } cases[] = {
        {"a link to a private folder",
         [this](const QString &dir) {
             QDir().mkpath(path("target"));
             chmod(QFile::encodeName(path("target")).constData(), 0700);
             QFile::link(path("target"), dir);
         },
         "is a link"},
        {"mode 0777",
         [](const QString &dir) {
             QDir().mkpath(dir);
             chmod(QFile::encodeName(dir).constData(), 0777);
         },
         "may be written by other users"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = path(QString::fromUtf8(c.name).replace(' ', '-'));
        c.make(dir);
        for (const QStringList &args : {QStringList{"profile", "upload", kSample}, QStringList{"sandbox", "reset"},
                                        QStringList{"sandbox", "status"}}) {
            const Ran r = wsctl(args, {QStringLiteral("WSCTL_SANDBOX_STATE=") + dir});
            EXPECT_EQ(r.exit, 3) << args.join(' ').toStdString() << "\n" << r.err;
            EXPECT_NE(r.err.find("state folder is refused"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        }
        EXPECT_TRUE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
            << "nothing written in the refused folder";
    }
}

// One run at a time: while another holds the state a run waits, then gives up with the reason.
TEST_F(CliState, SecondRunWaitsForTheLockThenGivesUp)
{
    ASSERT_EQ(wsctl({"profile", "upload", kSample}).exit, 0);
    const int fd = ::open(QFile::encodeName(stateDir() + "/lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a running wsctl holds it
    for (const QStringList &args : {QStringList{"--timeout", "1", "profile", "upload", kSample},
                                    QStringList{"--timeout", "1", "sandbox", "reset"}}) {
        const Ran r = wsctl(args);
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_NE(r.err.find("waiting for another wsctl run"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("another run has been using the sandbox state"), std::string::npos) << r.err;
    }
    EXPECT_NE(status()["inUse"].toString(), QString()) << "status says so instead of waiting";
    ::close(fd);
    EXPECT_EQ(wsctl({"profile", "upload", kSample, "--update"}).exit, 0);
    EXPECT_EQ(status()["addedBeyondSeed"].toInt(), 1);
}

// Where the state lives by default; status looks without making the folder.
TEST_F(CliState, StatusNamesThePlaceWithoutMakingIt)
{
    const struct {
        const char *name;
        QStringList env;
        QString state;  // "" when nothing is kept
    } cases[] = {
        {"XDG_STATE_HOME", {"WSCTL_SANDBOX_STATE", "XDG_STATE_HOME=" + path("xdg")}, path("xdg/vireo/wsctl-sandbox")},
        {"HOME", {"WSCTL_SANDBOX_STATE", "XDG_STATE_HOME", "HOME=" + path("home")},
         path("home/.local/state/vireo/wsctl-sandbox")},
        {"none", {"WSCTL_SANDBOX_STATE=none"}, QString()},
        {"empty", {"WSCTL_SANDBOX_STATE="}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject s = status(c.env);
        EXPECT_EQ(s["kept"].toBool(), !c.state.isEmpty());
        if (!c.state.isEmpty()) {
            EXPECT_EQ(s["state"].toString(), c.state);
            EXPECT_FALSE(s["saved"].toBool());
            EXPECT_FALSE(QFileInfo::exists(c.state));
        }
    }
}

// Help lists the commands and the state's place; with a real service configured they have nothing to
// act on: a usage error.
TEST_F(CliState, SandboxCommandsAreListedAndNeedTheEmbeddedSandbox)
{
    const Ran help = wsctl({"--help"});
    EXPECT_EQ(help.exit, 0);
    for (const char *text : {"  sandbox status\n", "  sandbox reset\n", "WSCTL_SANDBOX_STATE", "vireo/wsctl-sandbox"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;

    for (const char *verb : {"status", "reset"}) {
        const Ran r = wsctl({"sandbox", verb}, {QStringLiteral("USER_MANAGEMENT_SERVICE=127.0.0.1:9")});
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find("embedded sandbox"), std::string::npos) << r.err;
    }
}

} // namespace
