// Loopback HTTPS peer: a scriptable test server that journals requests exactly as they arrived, and an
// offline stand-in for the remote services (see backend.h). Plain C++17; no Qt.
#ifndef SANDBOX_SANDBOX_H
#define SANDBOX_SANDBOX_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "fault_rule.h"
#include "http_types.h"

namespace sandbox {

struct Options {
  bool backend = true;                // answer unscripted requests with the built-in services
  bool untrustedCertificate = false;  // serve a self-signed certificate the CA did not sign
  int port = 0;                       // 0: ephemeral
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool start();  // false on failure; listening when it returns true
  void stop();   // prompt even with delayed or unanswered requests pending
  int port() const;
  std::string hostPort() const;  // "127.0.0.1:<port>"
  std::string caFile() const;    // PEM file, removed by the destructor
  std::string caPem() const;

  // Scripted replies win over the backend. pathPattern is an ECMAScript regex matched against the whole
  // raw path (no query); an invalid one throws std::regex_error. method "" or "*" matches any method.
  // script(): answers every match until cleared; the latest matching script() wins.
  // scriptOnce(): queued, each used once in order, before any script() entry.
  void script(const std::string& method, const std::string& pathPattern, Reply reply);
  void scriptOnce(const std::string& method, const std::string& pathPattern, Reply reply);
  void clearScripts();
  // Fault switches (fault_rule.h): they win over scripts, the newest matching one applies, and one given
  // `times` is gone once it has met that many requests. Requests of the admin page and API
  // (/sandbox/, /sandbox/api/...) never meet a fault or a script.
  struct Fault {
    int id = 0;
    FaultRule rule;
    int hits = 0;  // requests it has met
  };
  int addFault(const FaultRule& rule);  // its id; 0 (nothing added) when the path is no valid regex
  std::vector<Fault> faults() const;    // oldest first
  bool removeFault(int id);             // false for an unknown id
  size_t clearFaults();                 // how many were removed
  // Every handshake from now on meets the fault; TlsFault::None ends it.
  void setTlsFault(TlsFault fault);

  // In arrival order, with the status and time of each reply (http_types.h). Reads of the admin page and
  // API are not journaled; its changes are, flagged `admin`.
  std::vector<JournalEntry> journal() const;
  void clearJournal();
  bool waitForJournal(size_t count, int timeoutMs) const;  // true when journal().size() >= count

  Backend& backend();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// For a process that serves until it is told to stop: blockStopSignals() before any thread
// exists (threads inherit the mask, so no thread but the waiting one takes SIGINT or SIGTERM),
// then waitForStopSignal() returns when one of them arrives.
void blockStopSignals();
void waitForStopSignal();

}  // namespace sandbox

#endif
