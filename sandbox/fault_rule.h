// Fault switches: a small rule that makes the sandbox answer matching requests badly (a status, a delay,
// a stall, a cut or a reset), for a given number of times or until removed. One reader for the three ways
// a rule arrives (a --fault flag, the admin API's JSON, the admin page's form, which posts JSON): every
// field is set through the same checks, so the three forms accept and refuse the same values.
//
// Flag form: METHOD PATH-REGEX [NAME=VALUE]...   e.g.  "GET /vez/api/v1/dfmprofile/.* status=503 times=2"
// JSON form: {"method": "GET", "path": "/vez/.*", "status": 503, "times": 2}
// Names: method, path, status, delayMs, mode, at, times, retryAfter (see docs/sandbox.md).
#ifndef SANDBOX_FAULT_RULE_H
#define SANDBOX_FAULT_RULE_H

#include <cstddef>
#include <string>

#include "http_types.h"

namespace sandbox {

struct FaultRule {
  std::string method = "*";  // "*": any method
  std::string path;          // ECMAScript regex matched against the whole raw path (no query)
  int status = 0;            // 0: the built-in services' own answer (the mode and delay still apply)
  int delayMs = 0;           // wait before answering
  Reply::Mode mode = Reply::Mode::Normal;
  size_t at = 0;             // stall: body bytes sent before the stall; cut-head: head bytes sent
  int times = 0;             // requests it meets before it is used up; 0: until removed
  int retryAfter = -1;       // seconds for a Retry-After header; -1: none

  // The scripted reply that carries the fault out.
  Reply reply() const;
  // The flag form, read back by parseFaultFlag() into an equal rule.
  std::string flag() const;
  // Members named as in the JSON form.
  std::string json() const;
  bool operator==(const FaultRule& o) const;
};

// Limits a rule must keep; outside them it is refused.
constexpr int kMaxFaultDelayMs = 300000;
constexpr size_t kMaxFaultPattern = 1024;

// Read a rule; false with a one-line reason (never throws). A rule that changes nothing is refused.
bool parseFaultFlag(const std::string& text, FaultRule& out, std::string& error);
bool parseFaultJson(const std::string& document, FaultRule& out, std::string& error);

const char* faultModeName(Reply::Mode mode);

}  // namespace sandbox

#endif
