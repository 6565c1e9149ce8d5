/*
 * Tests how the host library picks its directories: the temporary directory from GEN_TMP_DIR,
 * XDG_RUNTIME_DIR or TMPDIR, the share directory, and numbered directories from GEN_DIR_<n>. Each
 * test sets or clears variables with EnvGuard and works inside TempDir folders. The parameterised
 * DefaultTmpDirTest plants a file, link or folder where the per-user folder belongs, then checks
 * that gen__vireo_get_tmp either returns that folder or returns "" and leaves it, and anything
 * behind a link, unchanged. GetDirTest fills its result buffer with '#' to tell whether a
 * terminator was written.
 */
#include "gen_host.h"
#include "hostlib_fixtures.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace hostlib_test;
namespace fs = std::filesystem;

namespace {

TEST(Dirs, TmpSettingIsTakenAsGiven)
{
  struct Case {
    const char *gen;
    const char *expected;
  };
  const Case cases[] = {
      {"/var/gen", "/var/gen"},
      {"/var/gen/", "/var/gen"},
      {"relative/gen", "relative/gen"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gen);
    EnvGuard gen("GEN_TMP_DIR", c.gen);
    EnvGuard tmp("TMPDIR", "/var/tmpdir");
    // GEN_TMP_DIR takes precedence over TMPDIR. A trailing slash is dropped, and a relative value
    // is returned as it stands.
    EXPECT_STREQ(gen__vireo_get_tmp(), c.expected);
  }
}

// The default temporary directory is a folder of the user's own, below a
// folder every user may write to. What another user or a link put there
// first is refused, never used.
struct DefaultRootCase {
  const char *name;
  // Prepares base/<the user's folder> (and whatever else) before the call.
  void (*plant)(const TempDir &base, const std::string &folder);
  // Whether gen__vireo_get_tmp must return the planted folder rather than "".
  bool accepted;
  bool needsRoot;  // chown to another user
};

using named_rows::operator<<;

class DefaultTmpDirTest : public ::testing::TestWithParam<DefaultRootCase> {
protected:
  // The per-user folder the default path uses, named after the real user id.
  std::string folder() const { return base_.path() + "/vireo-" + std::to_string(::getuid()); }
  // A directory that planted links point at. It must stay empty, which shows that nothing was made
  // through a link.
  std::string target() const { return base_.path() + "/target"; }

  TempDir base_;
  EnvGuard gen_{"GEN_TMP_DIR", nullptr};
  EnvGuard runtime_{"XDG_RUNTIME_DIR", nullptr};
  // base_ is declared before tmp_, and members are initialised in declaration order, so
  // base_.path() already exists here. Clearing the other two variables forces the TMPDIR branch.
  EnvGuard tmp_{"TMPDIR", base_.path()};
};

::mode_t modeOf(const std::string &path)
{
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits. lstat describes a link itself, not its
  // target.
  return st.st_mode & 07777;
}

TEST_P(DefaultTmpDirTest, IsTheUsersOwnFolderOrRefused)
{
  const DefaultRootCase &c = GetParam();
  if (c.needsRoot && ::getuid() != 0)
    GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directory(target());
  c.plant(base_, folder());
  // Recorded before the call, so a refused case can show that the folder's type and permissions
  // were left as found.
  const fs::file_status before = fs::symlink_status(folder());

  const std::string got = gen__vireo_get_tmp();

  if (c.accepted) {
    EXPECT_EQ(got, folder());
  } else {
    EXPECT_EQ(got, "");
    EXPECT_EQ(fs::symlink_status(folder()).type(), before.type());
    EXPECT_EQ(fs::symlink_status(folder()).permissions(), before.permissions());
  }
  // A link is never followed and nothing is made through it.
  EXPECT_TRUE(fs::is_empty(target()));
}

// A folder with mode, given to owner.
void plantFolder(const std::string &folder, ::mode_t mode, ::uid_t owner = ::getuid())
{
  // Made with 0700 and then set with chmod, so the umask cannot alter the mode under test.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  if (owner != ::getuid()) {
    // Giving the folder to another user needs root, which is why such cases are marked needsRoot.
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
  }
}

// Only an absent folder and the user's own folder with mode 0755 are accepted. Links, even
// dangling ones, another user's folder, group- or world-writable folders and a plain file are all
// refused.
const DefaultRootCase kDefaultRootCases[] = {
    {"CreatedPrivate", [](const TempDir &, const std::string &) {}, true, false},
    {"ExistingOwnReadableKept", [](const TempDir &, const std::string &folder) { plantFolder(folder, 0755); }, true,
     false},
    {"LinkToAFolder",
     [](const TempDir &base, const std::string &folder) { fs::create_directory_symlink(base.file("target"), folder); },
     false, false},
    {"DanglingLink",
     [](const TempDir &base, const std::string &folder) { fs::create_directory_symlink(base.file("gone"), folder); },
     false, false},
    {"OwnedByAnotherUser", [](const TempDir &, const std::string &folder) { plantFolder(folder, 0700, 65534); },
     false, true},
    {"WritableByEveryone", [](const TempDir &, const std::string &folder) { plantFolder(folder, 0777); }, false,
     false},
    {"WritableByTheGroup", [](const TempDir &, const std::string &folder) { plantFolder(folder, 0770); }, false,
     false},
    {"AFile", [](const TempDir &, const std::string &folder) { ws_test::writeFile(folder, "x"); }, false, false},
};

INSTANTIATE_TEST_SUITE_P(Dirs, DefaultTmpDirTest, ::testing::ValuesIn(kDefaultRootCases),
                         caseName<DefaultRootCase>);

TEST_F(DefaultTmpDirTest, CreatedWithMode0700WhateverTheUmask)
{
  // With umask 0, any wide creation mode would show in the result, yet the folder must still be
  // 0700. The old umask is restored at once.
  const ::mode_t old = ::umask(0);
  const std::string got = gen__vireo_get_tmp();
  ::umask(old);
  ASSERT_EQ(got, folder());
  EXPECT_EQ(modeOf(folder()), 0700u);
  struct stat st;
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(DefaultTmpDirTest, RuntimeDirectoryWhenItIsPrivate)
{
  TempDir runtime;
  // The trailing slash is dropped, so the result is the runtime path plus "/vireo".
  EnvGuard set("XDG_RUNTIME_DIR", runtime.path() + "/");
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  EXPECT_EQ(std::string(gen__vireo_get_tmp()), runtime.path() + "/vireo");
  EXPECT_EQ(modeOf(runtime.path() + "/vireo"), 0700u);

  // A runtime folder open to others, a link or a relative one is passed over.
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
  // Once the runtime folder is open to others, the TMPDIR folder is used instead.
  EXPECT_EQ(std::string(gen__vireo_get_tmp()), folder());
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  fs::create_directory_symlink(runtime.path(), base_.file("runtime-link"));
  {
    EnvGuard link("XDG_RUNTIME_DIR", base_.file("runtime-link"));
    EXPECT_EQ(std::string(gen__vireo_get_tmp()), folder());
  }
  {
    EnvGuard relative("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(std::string(gen__vireo_get_tmp()), folder());
  }
  // Its own folder is judged like any other.
  fs::remove(runtime.path() + "/vireo");
  fs::create_directory_symlink(target(), runtime.path() + "/vireo");
  // A link at runtime/vireo makes the call return "" rather than fall back to TMPDIR.
  EXPECT_STREQ(gen__vireo_get_tmp(), "");
}

TEST_F(DefaultTmpDirTest, SharedFolderWithoutTmpdirIsTmp)
{
  EnvGuard tmp("TMPDIR", nullptr);
  const std::string expected = "/tmp/vireo-" + std::to_string(::getuid());
  // Noted so that the test removes the folder only if it created it. remove with an error code
  // does not throw and leaves a non-empty folder in place.
  const bool existed = fs::exists(fs::symlink_status(expected));
  EXPECT_EQ(std::string(gen__vireo_get_tmp()), expected);
  std::error_code ec;
  if (!existed)
    fs::remove(expected, ec);  // only when empty: the log may have gone there meanwhile
}

TEST_F(DefaultTmpDirTest, LogGoesToStandardErrorWhenTheFolderIsRefused)
{
  fs::create_directory(target());
  fs::create_directory_symlink(target(), folder());
  // The folder is refused and no log file is set, so the log line must go to standard error.
  // Nothing may be written through the link or as /vireo.log from an empty folder path.
  EnvGuard log("GEN_LOG_FILE", nullptr);
  ::testing::internal::CaptureStderr();
  gen__log_write("ERROR", "refused folder line %d", 7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refused folder line 7"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(target()));
  EXPECT_FALSE(fs::exists("/vireo.log"));
}

TEST(Dirs, ReturnedPathsOutliveSettingChanges)
{
  const char *first;
  {
    EnvGuard gen("GEN_TMP_DIR", "/first");
    first = gen__vireo_get_tmp();
  }
  EnvGuard gen("GEN_TMP_DIR", "/second");
  EXPECT_STREQ(gen__vireo_get_tmp(), "/second");
  // The first result still reads "/first" after the setting changed and the call was repeated, so
  // returned strings stay valid.
  EXPECT_STREQ(first, "/first");
}

TEST(Dirs, ShareDirSettingOrHome)
{
  TempDir home;
  EnvGuard homeEnv("HOME", home.path());
  {
    EnvGuard share("GEN_SHARE_DIR", "/opt/share");
    EXPECT_STREQ(gen__vireo_get_share_dir(), "/opt/share");
  }
  EnvGuard share("GEN_SHARE_DIR", nullptr);
  // Without GEN_SHARE_DIR, the share directory is .vireo/share under HOME.
  EXPECT_EQ(gen__vireo_get_share_dir(), home.path() + "/.vireo/share");
}

class GetDirTest : public ::testing::Test {
protected:
  // Returns the status; fills path on success.
  int get(int selector, std::string &path)
  {
    // 512 path bytes plus the terminator. The '#' fill lets memchr show that a terminator was
    // written even on failure.
    char buf[513];
    std::memset(buf, '#', sizeof buf);
    int len = -1;
    int rc = gen__vireo_get_dir(selector, 0, buf, &len);
    EXPECT_NE(std::memchr(buf, '\0', sizeof buf), nullptr);
    path = buf;
    if (rc == 0) {
      // On success the reported length equals the string length.
      EXPECT_EQ(len, int(path.size()));
    }
    return rc;
  }

  TempDir home_;
  EnvGuard homeEnv_{"HOME", home_.path()};
};

TEST_F(GetDirTest, SettingIsCreatedWithParents)
{
  const std::string wanted = home_.file("a/b/c");
  // The nested path does not exist yet; it must be created with all its parents and returned as
  // given.
  EnvGuard dir("GEN_DIR_3", wanted);
  std::string path;
  ASSERT_EQ(get(3, path), 0);
  EXPECT_EQ(path, wanted);
  EXPECT_TRUE(fs::is_directory(wanted));
  ASSERT_EQ(get(3, path), 0);  // existing directory is fine
}

TEST_F(GetDirTest, DefaultIsUnderHome)
{
  EnvGuard dir("GEN_DIR_5", nullptr);
  std::string path;
  ASSERT_EQ(get(5, path), 0);
  // Without GEN_DIR_5, the default is .vireo/dir5 under HOME, created on demand.
  EXPECT_EQ(path, home_.path() + "/.vireo/dir5");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(GetDirTest, LengthLimitIs512Bytes)
{
  // Path components under NAME_MAX, total exactly 512 or 513 bytes.
  auto path_of_length = [&](size_t total) {
    std::string p = home_.path();
    // Adds 200-byte components while room remains, then a last component that brings the total to
    // exactly the requested length.
    while (p.size() + 1 + 200 < total)
      p += "/" + std::string(200, 'd');
    p += "/" + std::string(total - p.size() - 1, 'e');
    return p;
  };
  const struct {
    size_t length;
    bool ok;
  } cases[] = {{512, true}, {513, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string wanted = path_of_length(c.length);
    ASSERT_EQ(wanted.size(), c.length);
    EnvGuard dir("GEN_DIR_7", wanted);
    std::string path;
    // 512 bytes is accepted and created; 513 bytes is refused, and the directory is not created.
    EXPECT_EQ(get(7, path) == 0, c.ok);
    EXPECT_EQ(fs::exists(wanted), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, wanted);
    }
  }
}

TEST_F(GetDirTest, FailsWhenDirectoryCannotBeCreated)
{
  const std::string blocker = home_.write("plain-file", "x");
  EnvGuard dir("GEN_DIR_4", blocker + "/sub");
  std::string path;
  // A plain file as parent makes creation fail, and the returned path is "".
  EXPECT_NE(get(4, path), 0);
  EXPECT_EQ(path, "");
  EnvGuard same("GEN_DIR_4", blocker);  // exists, but is not a directory
  EXPECT_NE(get(4, path), 0);
  // Null buffer and length pointers are refused.
  EXPECT_NE(gen__vireo_get_dir(4, 0, nullptr, nullptr), 0);
}

} // namespace
