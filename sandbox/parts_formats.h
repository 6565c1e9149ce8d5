// Reply bodies of the parts routes that carry whole records: JSON, and the XML documents that go out
// gzip-compressed when a client asks for format "xml". Internal to the parts routes.
#ifndef SANDBOX_PARTS_FORMATS_H
#define SANDBOX_PARTS_FORMATS_H

#include <string>
#include <vector>

#include "parts_catalogue.h"

namespace sandbox {
namespace parts {

struct Pad {
  int number, x, y, w, h;  // centre and size in micrometres, origin at the body centre
  const char* shape;
};

std::vector<Pad> pads(const Package& package);

// A single gzip member (RFC 1952), so that any gunzip reads it whole.
std::string gzip(const std::string& data);

// A request that names a part it cannot find comes back as one of these, so the client can tell which.
struct Unmatched {
  std::string guid, mpn, mcode;
};

std::string partJson(const PartsCatalogue& catalogue, const Part& part, bool withGeometry);
std::string packageJson(const Package& package, bool withPads);

std::string partsXml(const PartsCatalogue& catalogue, const std::vector<int>& parts, bool withGeometry,
                     const std::vector<Unmatched>& unmatched);
std::string packagesXml(const PartsCatalogue& catalogue, const std::vector<int>& packages);

}  // namespace parts
}  // namespace sandbox

#endif
