#include "gen_host.h"
#include "host_internal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxDirLen = 512;

std::string without_trailing_slashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string home_dir()
{
  std::string home = hostlib::env("HOME");
  if (!home.empty())
    return without_trailing_slashes(home);
  // Services started without a login environment still have a passwd entry.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw;
  struct passwd *result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return without_trailing_slashes(result->pw_dir);
  return std::string();
}

// The platform calls of the default temporary directory, kept together.
// private_dir: true when path is a directory private to this user (no link,
// the user's own, writable by nobody else); a missing one is created with
// mode 0700 when create is set. user_tag names the user in a shared folder.
#if defined(_WIN32)
// The user's %TEMP% is private already; links and junctions are refused.
bool private_dir(const std::string &path, bool create)
{
  std::error_code ec;
  if (create)
    fs::create_directory(path, ec);
  const fs::file_status st = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(st);
}

std::string user_tag()
{
  return hostlib::env("USERNAME");
}
#else
bool private_dir(const std::string &path, bool create)
{
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (!create || errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        || ::lstat(path.c_str(), &st) != 0)
      return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string user_tag()
{
  return std::to_string(::getuid());
}
#endif

bool is_absolute(const std::string &path)
{
  return fs::path(path).is_absolute();
}

// A folder of this user's own: below XDG_RUNTIME_DIR when that is private,
// else "vireo-<user>" below TMPDIR or /tmp, which every user shares. Empty
// when that folder is someone else's, a link or open to others: it is
// refused rather than used.
std::string default_tmp_dir()
{
  const std::string runtime = without_trailing_slashes(hostlib::env("XDG_RUNTIME_DIR"));
  if (is_absolute(runtime) && private_dir(runtime, false)) {
    const std::string dir = runtime + "/vireo";
    return private_dir(dir, true) ? dir : std::string();
  }
  std::string base = without_trailing_slashes(hostlib::env("TMPDIR"));
  if (!is_absolute(base))
    base = "/tmp";
  const std::string dir = (base == "/" ? "" : base) + "/vireo-" + user_tag();
  return private_dir(dir, true) ? dir : std::string();
}

} // namespace

namespace hostlib {

std::string tmp_dir()
{
  const std::string dir = env("GEN_TMP_DIR");
  return dir.empty() ? default_tmp_dir() : without_trailing_slashes(dir);
}

} // namespace hostlib

extern "C" {

const char *gen__vireo_get_tmp(void)
{
  try {
    return hostlib::intern(hostlib::tmp_dir());
  } catch (...) {
    return "";
  }
}

const char *gen__vireo_get_share_dir(void)
{
  try {
    std::string dir = hostlib::env("GEN_SHARE_DIR");
    if (dir.empty()) {
      std::string home = home_dir();
      if (home.empty())
        home = hostlib::tmp_dir();
      if (home.empty())
        return "";
      dir = home + "/.vireo/share";
    }
    return hostlib::intern(without_trailing_slashes(dir));
  } catch (...) {
    return "";
  }
}

int gen__vireo_get_dir(int selector, int /*flag*/, char *buf, int *len)
{
  if (buf)
    buf[0] = '\0';
  if (len)
    *len = 0;
  if (!buf || selector < 0)
    return -1;
  try {
    const std::string number = std::to_string(selector);
    std::string dir = hostlib::env(("GEN_DIR_" + number).c_str());
    if (dir.empty()) {
      std::string home = home_dir();
      if (home.empty())
        return -1;
      dir = home + "/.vireo/dir" + number;
    }
    dir = without_trailing_slashes(dir);
    if (dir.size() > kMaxDirLen)
      return -2;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
      return -3;
    std::memcpy(buf, dir.c_str(), dir.size() + 1);
    if (len)
      *len = static_cast<int>(dir.size());
    return 0;
  } catch (...) {
    return -4;
  }
}

} // extern "C"
