// Internal to the built-in services, not part of the peer's API: the small request and reply helpers
// that every route family shares.
#ifndef SANDBOX_ROUTE_UTIL_H
#define SANDBOX_ROUTE_UTIL_H

#include <string>
#include <vector>

#include "http_types.h"

namespace sandbox {
namespace route {

std::string percentDecode(const std::string& s, bool plusIsSpace);
std::string percentEncode(const std::string& s);

// First value of `name` in a raw query string; false if absent.
bool queryParam(const std::string& query, const std::string& name, std::string& value);

// Path split at every "/", each segment percent-decoded; empty segments kept.
std::vector<std::string> segments(const std::string& path);

// Bearer credential of the Authorization header; "" when there is none.
std::string bearer(const JournalEntry& request);

// Cryptographically random bytes (the OS source should OpenSSL fail).
void randomBytes(unsigned char* out, size_t size);

// Text for XML or HTML content and attribute values.
std::string xmlEscape(const std::string& s);

Reply jsonReply(int status, const std::string& body);
Reply error(int status, const std::string& message);  // {"error": message}

}  // namespace route
}  // namespace sandbox

#endif
