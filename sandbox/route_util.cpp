/*
 * Stateless helpers shared by the route handlers: percent coding, query and path splitting, bearer
 * extraction, random bytes, XML escaping and JSON replies. queryParam() and segments() both decode
 * through percentDecode(), which treats '+' as a space only for queries.
 */
#include "route_util.h"

#include <openssl/rand.h>

#include <random>

#include "json.h"

namespace sandbox {
namespace route {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays literal: "a%2Bb+c" with plusIsSpace gives "a+b
    // c", and "%4" stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percentEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits and "-._~" pass; every other byte becomes %XX in uppercase hex, so a space
    // becomes "%20".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool queryParam(const std::string& query, const std::string& name, std::string& value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    // The first matching pair wins; a pair without '=' is matched on its whole text and yields an
    // empty value.
    if (percentDecode(pair.substr(0, eq), true) == name) {
      value = eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= keeps trailing empty segments: "/a/" gives "", "a", "".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(percentDecode(path.substr(start, end - start), false));
    start = end + 1;
  }
  return out;
}

std::string bearer(const JournalEntry& request) {
  std::string v = request.header("Authorization");
  if (v.size() < 7 || !equalsIgnoreCase(v.substr(0, 7), "Bearer ")) return std::string();
  // Spaces after the scheme are skipped; "Bearer " followed only by spaces yields "".
  size_t b = v.find_first_not_of(' ', 7);
  return b == std::string::npos ? std::string() : v.substr(b);
}

void randomBytes(unsigned char* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return;
  std::random_device rd;
  // Used only when RAND_bytes fails; each random_device draw contributes its low byte.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(rd());
}

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += '?';
        else out += c;
    }
  }
  return out;
}

// Sets only status and body; every other Reply field keeps its default.
Reply jsonReply(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

Reply error(int status, const std::string& message) {
  return jsonReply(status, json::Object().add("error", message).str());
}

}  // namespace route
}  // namespace sandbox
