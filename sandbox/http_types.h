// Plain request/reply records shared by the TLS front, the scripted replies and the built-in backend.
#ifndef SANDBOX_HTTP_TYPES_H
#define SANDBOX_HTTP_TYPES_H

#include <string>
#include <vector>

namespace sandbox {

struct Header {
  std::string name, value;
};

// One request as the peer received it on the wire.
struct JournalEntry {
  std::string method;
  std::string target;  // raw request-target
  std::string path;    // target before '?'
  std::string query;   // target after '?', raw
  std::vector<Header> headers;  // arrival order, names as sent
  std::string body;             // de-chunked body bytes
  bool tlsSessionReused = false;  // the connection resumed an earlier TLS session

  // First match, case-insensitive; "" if none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // empty: no Content-Type header
  std::vector<Header> headers;                    // extra response headers
  int delayMs = 0;                                // wait before answering (interruptible by stop())
  // CloseMidBody: announce the full Content-Length, send about half the body, then drop the connection.
  // NoAnswer: read the request, never answer (until stop()).
  enum class Mode { Normal, CloseMidBody, NoAnswer } mode = Mode::Normal;
};

bool equalsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace sandbox

#endif
