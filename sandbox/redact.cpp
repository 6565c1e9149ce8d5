#include "redact.h"

#include <cstddef>

#include "route_util.h"

namespace sandbox {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

std::string sizeOnly(const std::string& value) { return "<redacted " + std::to_string(value.size()) + " bytes>"; }

// Long random credentials keep their last four characters, so that a reader can tell two tokens apart;
// anything short enough to be guessed from a tail shows its size only.
std::string credential(const std::string& value) {
  if (value.size() < 20) return sizeOnly(value);
  return "\xE2\x80\xA6" + value.substr(value.size() - 4);
}

enum class Secret { None, Credential, SizeOnly };

// Judged by the name alone; a value that looks like a credential is caught by redactValue() as well.
Secret secretName(const std::string& name) {
  const std::string n = lower(route::percentDecode(name, true));
  for (const char* word : {"pass", "secret", "cookie", "pwd"})
    if (contains(n, word)) return Secret::SizeOnly;
  for (const char* word : {"auth", "token", "key", "code", "session", "signature", "state", "credential",
                           "ticket", "jwt", "nonce"})
    if (contains(n, word)) return Secret::Credential;
  return Secret::None;
}

// The one rule every shown value goes through.
std::string redactValue(Secret secret, const std::string& value) {
  const std::string v = lower(value.substr(0, 7));
  // A scheme keeps its name: "Bearer …abcd"; Basic carries a password, so it shows its size only.
  if (v == "bearer ") return value.substr(0, 7) + credential(value.substr(7));
  if (v.compare(0, 6, "basic ") == 0) return value.substr(0, 6) + sizeOnly(value.substr(6));
  if (secret == Secret::SizeOnly) return sizeOnly(value);
  if (secret == Secret::Credential) {
    // Another scheme ("Token abc...") keeps its name too.
    const size_t space = value.find(' ');
    if (space != std::string::npos && space > 0 && space < 16 &&
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == space)
      return value.substr(0, space + 1) + credential(value.substr(space + 1));
    return credential(value);
  }
  return value;
}

}  // namespace

std::string redactHeader(const std::string& name, const std::string& value) {
  const std::string n = lower(name);
  if (n == "cookie" || n == "set-cookie") {  // names stay readable: "a=<redacted 5 bytes>; b=..."
    std::string out;
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(';', start);
      if (end == std::string::npos) end = value.size();
      const std::string part = value.substr(start, end - start);
      const size_t eq = part.find('=');
      if (!out.empty()) out += ";";
      out += eq == std::string::npos ? sizeOnly(part) : part.substr(0, eq + 1) + sizeOnly(part.substr(eq + 1));
      start = end + 1;
    }
    return out;
  }
  return redactValue(secretName(name), value);
}

std::string redactQuery(const std::string& query) {
  std::string out;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (!out.empty() || start > 0) out += "&";
    if (eq == std::string::npos) {
      out += pair;
    } else {
      const std::string raw = pair.substr(eq + 1);
      const std::string decoded = route::percentDecode(raw, true);
      const std::string shown = redactValue(secretName(pair.substr(0, eq)), decoded);
      out += pair.substr(0, eq + 1) + (shown == decoded ? raw : shown);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace sandbox
