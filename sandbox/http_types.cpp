/*
 * Case-insensitive header lookups for a request. equalsIgnoreCase folds only ASCII A to Z, so
 * other bytes must match exactly. header and hasHeader stop at the first matching name in arrival
 * order.
 */
#include "http_types.h"

namespace sandbox {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string JournalEntry::header(const std::string& name) const {
  for (const Header& h : headers)
    if (equalsIgnoreCase(h.name, name)) return h.value;
  // An absent header and one sent with an empty value both give "" here; hasHeader tells them
  // apart.
  return std::string();
}

bool JournalEntry::hasHeader(const std::string& name) const {
  for (const Header& h : headers)
    if (equalsIgnoreCase(h.name, name)) return true;
  return false;
}

}  // namespace sandbox
