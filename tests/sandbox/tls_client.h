// Blocking TLS client for the sandbox tests: raw bytes out, one HTTP/1.1 response in. Raw so that
// tests control the exact header order and framing the peer sees.
#ifndef SANDBOX_TESTS_TLS_CLIENT_H
#define SANDBOX_TESTS_TLS_CLIENT_H

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace sandbox_test {

// A client of the sandbox that verifies its certificate against the sandbox's own CA. The read time-out
// only ends an answer that never comes: ample for one that is slow on a loaded machine.
std::unique_ptr<httplib::SSLClient> httpsClient(const sandbox::Server& server, int readTimeoutSeconds = 15);

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // the whole announced body arrived

  std::string header(const std::string& name) const;
};

class TlsClient {
 public:
  // How reading ended when no more data came: the peer's TLS close, a TCP close without it, a reset,
  // the read time-out, or another TLS failure.
  enum class End { Open, CloseNotify, Eof, Reset, TimedOut, Failed };

  TlsClient() = default;
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Verifies the peer against caFile and the IP 127.0.0.1. tlsVersion 0 allows TLS 1.2 and 1.3;
  // TLS1_2_VERSION or TLS1_3_VERSION pins one.
  bool connect(int port, const std::string& caFile, int tlsVersion = 0);
  std::string error() const { return error_; }
  std::string negotiatedVersion() const;

  bool send(const std::string& bytes);
  // One response framed by Content-Length (or by close when absent). Reads time out after 3 s.
  bool readResponse(RawResponse& out);
  // True when the peer closes (or resets) the connection within timeoutMs without sending more data.
  bool closedByPeer(int timeoutMs);

  End end() const { return end_; }
  // Bytes received that no response took (the start of a head that never finished).
  const std::string& unread() const { return buffer_; }
  // Of a failed handshake: the alert the peer sent (an SSL_AD_* description, -1 when none) and the
  // result of our check of its certificate.
  int peerAlert() const { return peerAlert_; }
  long verifyResult() const { return verifyResult_; }

 private:
  bool fill();  // reads more into buffer_; false on close, error or time-out (end_ says which)
  End endOf(int readResult, int readErrno);
  static void onInfo(const SSL* ssl, int where, int value);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string buffer_;
  std::string error_;
  End end_ = End::Open;
  int peerAlert_ = -1;
  long verifyResult_ = X509_V_OK;
};

const char* endName(TlsClient::End end);
inline void PrintTo(TlsClient::End end, std::ostream* os) { *os << endName(end); }

}  // namespace sandbox_test

#endif
