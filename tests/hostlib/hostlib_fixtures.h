#ifndef HOSTLIB_FIXTURES_H
#define HOSTLIB_FIXTURES_H

#include "env_guard.h"
#include "file_io.h"
#include "scratch_dir.h"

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

// A folder of the test's own, removed afterwards (EnvGuard, from the shared
// support, guards the settings).
struct TempDir : ScratchDir {
  TempDir() : ScratchDir("hostlib-test") {}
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
