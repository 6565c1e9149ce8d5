#ifndef HOSTLIB_FIXTURES_H
#define HOSTLIB_FIXTURES_H

#include "file_io.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostlib_test {

// Sets or unsets an environment setting for the scope, then restores it.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name)
  {
    if (const char *old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv()
  {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
public:
  TempDir()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hostlib-test-XXXXXX").string();
    if (!::mkdtemp(&tmpl[0]))
      throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::string write(const std::string &name, const std::string &content) const
  {
    std::string p = file(name);
    ws_test::writeFile(p, content);
    return p;
  }

private:
  std::string path_;
};

inline std::vector<std::string> read_lines(const std::string &path)
{
  std::vector<std::string> lines;
  std::istringstream in(ws_test::readFile(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

inline std::vector<unsigned char> bytes(const std::string &s)
{
  return std::vector<unsigned char>(s.begin(), s.end());
}

// Deterministic filler bytes covering every byte value.
inline std::vector<unsigned char> pattern(size_t n, unsigned seed = 1)
{
  std::vector<unsigned char> v(n);
  unsigned x = seed * 2654435761u + 12345u;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  return v;
}

} // namespace hostlib_test

#endif
