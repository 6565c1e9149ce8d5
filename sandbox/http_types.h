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

  // Kept by the server beside what arrived (left at their defaults in requests handed to the services).
  unsigned long long id = 0;   // 1, 2, ... in arrival order of the server's journal
  long long receivedAtMs = 0;  // epoch milliseconds, when the request was complete
  long long answeredAtMs = 0;  // epoch milliseconds, when the reply's status was decided; 0: not (yet)
  int status = 0;              // the status the reply announced; 0 while unanswered or when none was sent
  std::string fault{};         // the fault switch that met the request, "" when none
  bool admin = false;          // a request of the sandbox's own page or admin API (/sandbox/api/)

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
  // StallAfterHead: send the head (full Content-Length), then nothing until stop().
  // StallMidBody: send the head and the first `faultAt` body bytes, then nothing until stop().
  // CloseMidHead: send the first `faultAt` bytes of the head, then close the connection.
  // Reset: read the request, then reset the connection (RST, nothing sent).
  // ShortBody: announce `faultAt` bytes more than the body holds, send the body, then close.
  // Drip: send the body in pieces of `dripBytes`, each after a pause of `dripMs`.
  // Huge: announce and send `hugeBytes` of filler made on the fly (never held in memory); body unused.
  //   With `chunked`, nothing is announced: the size shows only as the bytes arrive.
  enum class Mode {
    Normal, CloseMidBody, NoAnswer, StallAfterHead, StallMidBody, CloseMidHead, Reset, ShortBody, Drip, Huge
  } mode = Mode::Normal;
  size_t faultAt = 0;
  size_t dripBytes = 16;
  int dripMs = 0;
  unsigned long long hugeBytes = 0;
  bool chunked = false;  // Huge: chunked transfer, no Content-Length
  // Status, headers and body come from the built-in services, as if unscripted; the mode still applies.
  bool backendAnswer = false;
};

// What the TLS front does with a connection instead of forwarding a request.
struct FrontAction {
  enum class Kind { Forward, Reset, CloseMidHead } kind = Kind::Forward;
  size_t headBytes = 0;  // CloseMidHead: bytes of a plausible head sent before the close
};

// Faults of the TLS handshake, for every connection accepted while set.
enum class TlsFault { None, Alert, OtherHostCertificate, ExpiredCertificate };

bool equalsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace sandbox

#endif
