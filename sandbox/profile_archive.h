// Internal to the built-in services: the archives a DFM profile travels in. Seeded profiles are written
// here (zip, stored; tar for the default profile), and every upload is inspected the way the service's
// processing step would before publishing it: format by content, structure, checksums, safe entry names.
#ifndef SANDBOX_PROFILE_ARCHIVE_H
#define SANDBOX_PROFILE_ARCHIVE_H

#include <string>
#include <vector>

namespace sandbox {
namespace archive {

struct Entry {
  std::string name;  // "dir/" for a folder
  std::string data;
};

std::string zip(const std::vector<Entry>& entries);
std::string tar(const std::vector<Entry>& entries);

struct Inspection {
  std::string format;  // "zip", "tar" or "tar.gz"; "" when unrecognised
  std::string error;   // "" when the archive is sound
  size_t files = 0;
};

// Never throws; bounded in entries and inflated bytes.
Inspection inspect(const std::string& bytes);

// Content type a stored archive is served with.
std::string contentType(const std::string& format);

}  // namespace archive
}  // namespace sandbox

#endif
