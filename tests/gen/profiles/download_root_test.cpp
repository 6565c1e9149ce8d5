// Where downloads land: the suite's temporary directory is the user's own
// folder by default, and the folders the library makes below any root are
// private to the user. What another local user planted there (a link, a
// folder of theirs, a folder everyone may write to) makes the download fail
// with "Could not create directory"; nothing is written through it.
#include "archive_fixtures.h"
#include "env_guard.h"
#include "log_capture.h"
#include "named_rows.h"
#include "profile_packaging.h"
#include "profile_transfer_steps.h"
#include "request_data.h"
#include "ws_status.h"

#include <gen_host.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace archive_test;

namespace {

// The uid of nobody: a user that is not the one running the tests.
constexpr uid_t kOtherUser = 65534;

struct RootRow
{
    const char *name;
    bool defaultRoot;  // else GEN_TMP_DIR names base/chosen
    // Plants whatever another user left, given the base folder and the root.
    void (*plant)(const fs::path &base, const fs::path &root);
    int status;
    bool needsRoot;  // gives a folder to another user
};

using named_rows::operator<<;

void makeDir(const fs::path &path, mode_t mode, uid_t owner = ::getuid())
{
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (owner != ::getuid()) {
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    }
}

mode_t modeOf(const fs::path &path)
{
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

const RootRow kRows[] = {
    {"DefaultRootCreatedPrivate", true, [](const fs::path &, const fs::path &) {}, 0, false},
    {"DefaultRootIsALink", true,
     [](const fs::path &base, const fs::path &root) { fs::create_directory_symlink(base / "elsewhere", root); },
     ws::ErrCreateDir, false},
    {"DefaultRootOwnedByAnotherUser", true,
     [](const fs::path &, const fs::path &root) { makeDir(root, 0777, kOtherUser); }, ws::ErrCreateDir, true},
    {"DefaultRootWritableByEveryone", true,
     [](const fs::path &, const fs::path &root) { makeDir(root, 0777); }, ws::ErrCreateDir, false},
    {"ProfilesFolderIsALink", true,
     [](const fs::path &base, const fs::path &root) {
         makeDir(root, 0700);
         fs::create_directory_symlink(base / "elsewhere", root / "admPofiles");
     },
     ws::ErrCreateDir, false},
    {"ProfilesFolderIsALinkBelowTheChosenRoot", false,
     [](const fs::path &base, const fs::path &root) {
         makeDir(root, 0777);  // the host's choice, taken as it is
         fs::create_directory_symlink(base / "elsewhere", root / "admPofiles");
     },
     ws::ErrCreateDir, false},
    {"DownloadFolderIsALink", false,
     [](const fs::path &base, const fs::path &root) {
         makeDir(root / "admPofiles", 0700);
         fs::create_directory_symlink(base / "elsewhere", root / "admPofiles" / "downloadedCS");
     },
     ws::ErrCreateDir, false},
    {"ProfilesFolderOwnedByAnotherUser", false,
     [](const fs::path &, const fs::path &root) { makeDir(root / "admPofiles", 0755, kOtherUser); },
     ws::ErrCreateDir, true},
    {"ProfilesFolderWritableByEveryone", false,
     [](const fs::path &, const fs::path &root) { makeDir(root / "admPofiles", 0777); }, ws::ErrCreateDir, false},
    {"DownloadFolderWritableByTheGroup", false,
     [](const fs::path &, const fs::path &root) { makeDir(root / "admPofiles" / "downloadedCS", 0770); },
     ws::ErrCreateDir, false},
    // Folders an earlier version made readable by others stay usable.
    {"ExistingReadableFoldersKept", false,
     [](const fs::path &, const fs::path &root) {
         makeDir(root / "admPofiles", 0755);
         makeDir(root / "admPofiles" / "downloadedCS", 0755);
     },
     0, false},
    // The host may point its temporary directory anywhere, through a link too.
    {"ChosenRootThroughALink", false,
     [](const fs::path &base, const fs::path &root) {
         fs::create_directory(base / "real");
         fs::create_directory_symlink(base / "real", root);
     },
     0, false},
};

class DownloadRootTest : public ::testing::TestWithParam<RootRow>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mTmp.isValid());
        env.set("TMPDIR", base().string());
        env.unset("XDG_RUNTIME_DIR");
        if (GetParam().defaultRoot)
            env.unset("GEN_TMP_DIR");
        else
            env.set("GEN_TMP_DIR", root().string());
        // Another user's folder, with a file of theirs, where a link points.
        writeFile(base() / "elsewhere" / "theirs.txt", "not yours");
    }

    fs::path base() const { return fs::path(mTmp.path().toStdString()); }
    fs::path root() const
    {
        return GetParam().defaultRoot ? base() / ("vireo-" + std::to_string(::getuid())) : base() / "chosen";
    }

    QTemporaryDir mTmp;
    EnvGuard env;
};

TEST_P(DownloadRootTest, DownloadIsStoredOnlyInTheUsersOwnFolders)
{
    const RootRow &row = GetParam();
    if (row.needsRoot && ::getuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    row.plant(base(), root());
    const Tree before = snapshot(base());

    QByteArray data("zip bytes");
    LogCapture log;
    const int status = storeDownloadedProfile(data, profileDownloadRoot(), QStringLiteral("downloadedCS"),
                                              QStringLiteral("Acme.zip"), ProfileStoreCaller::FileDownloader);

    EXPECT_EQ(status, row.status) << log.all();
    EXPECT_EQ(readFile(base() / "elsewhere" / "theirs.txt"), "not yours");
    EXPECT_EQ(listNames(base() / "elsewhere"), std::vector<std::string>{"theirs.txt"});
    if (status != 0) {
        EXPECT_EQ(snapshot(base()), before) << "written through what was planted";
        EXPECT_EQ(data, QByteArray("zip bytes"));
        EXPECT_TRUE(log.contains("Could not create directory")) << log.all();
        return;
    }
    const fs::path stored = root() / "admPofiles" / "downloadedCS" / "Acme.zip";
    EXPECT_EQ(data.toStdString(), stored.string());
    EXPECT_EQ(readFile(stored), "zip bytes");
    if (row.defaultRoot) {
        for (const fs::path &folder : {root(), root() / "admPofiles", root() / "admPofiles" / "downloadedCS"})
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadRootTest, ::testing::ValuesIn(kRows),
                         caseName<RootRow>);

// The upload's archive is packed below the same root: a refused root packs
// nothing, anywhere.
TEST(UploadPackRoot, RefusedDefaultRootPacksNothing)
{
    QTemporaryDir tmp;
    const fs::path base(tmp.path().toStdString());
    EnvGuard env;
    env.set("TMPDIR", base.string());
    env.unset("XDG_RUNTIME_DIR");
    env.unset("GEN_TMP_DIR");
    writeFile(base / "work" / "Acme" / "rules.cfg", "min_trace=0.1\n");
    fs::create_directory(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", base / ("vireo-" + std::to_string(::getuid())));
    const Tree before = snapshot(base);

    RequestData data;
    data.filePath = QString::fromStdString((base / "work").string());
    data.dfmProfileName = QStringLiteral("Acme");
    QString archive;
    LogCapture log;
    EXPECT_EQ(ws::packProfileStep()(data, archive), ws::ErrCompress);
    EXPECT_EQ(snapshot(base), before);
    EXPECT_TRUE(archive.isEmpty()) << archive.toStdString();
    EXPECT_TRUE(log.contains("Could not create a folder for the upload archive: no temporary directory")) << log.all();
}

} // namespace
