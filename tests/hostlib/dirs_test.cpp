#include "gen_host.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace hostlib_test;
namespace fs = std::filesystem;

namespace {

TEST(Dirs, TmpFollowsSettingsInOrder)
{
  struct Case {
    const char *gen;
    const char *tmpdir;
    const char *expected;
  };
  const Case cases[] = {
      {"/var/gen", "/var/tmpdir", "/var/gen"},
      {nullptr, "/var/tmpdir", "/var/tmpdir"},
      {"", "/var/tmpdir", "/var/tmpdir"},
      {nullptr, nullptr, "/tmp"},
      {"/var/gen/", nullptr, "/var/gen"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.gen ? c.gen : "unset") + " / " + (c.tmpdir ? c.tmpdir : "unset"));
    ScopedEnv gen("GEN_TMP_DIR", c.gen);
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_STREQ(gen__vireo_get_tmp(), c.expected);
  }
}

TEST(Dirs, ReturnedPathsOutliveSettingChanges)
{
  const char *first;
  {
    ScopedEnv gen("GEN_TMP_DIR", "/first");
    first = gen__vireo_get_tmp();
  }
  ScopedEnv gen("GEN_TMP_DIR", "/second");
  EXPECT_STREQ(gen__vireo_get_tmp(), "/second");
  EXPECT_STREQ(first, "/first");
}

TEST(Dirs, ShareDirSettingOrHome)
{
  TempDir home;
  ScopedEnv homeEnv("HOME", home.path());
  {
    ScopedEnv share("GEN_SHARE_DIR", "/opt/share");
    EXPECT_STREQ(gen__vireo_get_share_dir(), "/opt/share");
  }
  ScopedEnv share("GEN_SHARE_DIR", nullptr);
  EXPECT_EQ(gen__vireo_get_share_dir(), home.path() + "/.vireo/share");
}

class GetDirTest : public ::testing::Test {
protected:
  // Returns the status; fills path on success.
  int get(int selector, std::string &path)
  {
    char buf[513];
    std::memset(buf, '#', sizeof buf);
    int len = -1;
    int rc = gen__vireo_get_dir(selector, 0, buf, &len);
    EXPECT_NE(std::memchr(buf, '\0', sizeof buf), nullptr);
    path = buf;
    if (rc == 0) {
      EXPECT_EQ(len, int(path.size()));
    }
    return rc;
  }

  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
};

TEST_F(GetDirTest, SettingIsCreatedWithParents)
{
  const std::string wanted = home_.file("a/b/c");
  ScopedEnv dir("GEN_DIR_3", wanted);
  std::string path;
  ASSERT_EQ(get(3, path), 0);
  EXPECT_EQ(path, wanted);
  EXPECT_TRUE(fs::is_directory(wanted));
  ASSERT_EQ(get(3, path), 0);  // existing directory is fine
}

TEST_F(GetDirTest, DefaultIsUnderHome)
{
  ScopedEnv dir("GEN_DIR_5", nullptr);
  std::string path;
  ASSERT_EQ(get(5, path), 0);
  EXPECT_EQ(path, home_.path() + "/.vireo/dir5");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(GetDirTest, LengthLimitIs512Bytes)
{
  // Path components under NAME_MAX, total exactly 512 or 513 bytes.
  auto path_of_length = [&](size_t total) {
    std::string p = home_.path();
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
    ScopedEnv dir("GEN_DIR_7", wanted);
    std::string path;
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
  ScopedEnv dir("GEN_DIR_4", blocker + "/sub");
  std::string path;
  EXPECT_NE(get(4, path), 0);
  EXPECT_EQ(path, "");
  ScopedEnv same("GEN_DIR_4", blocker);  // exists, but is not a directory
  EXPECT_NE(get(4, path), 0);
  EXPECT_NE(gen__vireo_get_dir(4, 0, nullptr, nullptr), 0);
}

} // namespace
