#include "gen_host.h"
#include "host_internal.h"

#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <string>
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

} // namespace

namespace hostlib {

std::string tmp_dir()
{
  std::string dir = env("GEN_TMP_DIR");
  if (dir.empty())
    dir = env("TMPDIR");
  if (dir.empty())
    dir = "/tmp";
  return without_trailing_slashes(dir);
}

} // namespace hostlib

extern "C" {

const char *gen__vireo_get_tmp(void)
{
  try {
    return hostlib::intern(hostlib::tmp_dir());
  } catch (...) {
    return "/tmp";
  }
}

const char *gen__vireo_get_share_dir(void)
{
  try {
    std::string dir = hostlib::env("GEN_SHARE_DIR");
    if (dir.empty()) {
      std::string home = home_dir();
      dir = (home.empty() ? hostlib::tmp_dir() : home) + "/.vireo/share";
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
