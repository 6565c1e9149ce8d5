// Throw-away PKI made at start-up: a CA and a 127.0.0.1/localhost server certificate it signed, or a
// self-signed server certificate the CA never saw; beside it, the contexts of the handshake faults.
#ifndef SANDBOX_PKI_H
#define SANDBOX_PKI_H

#include <openssl/ssl.h>

#include <string>

#include "http_types.h"

namespace sandbox {

struct Pki {
  std::string caPem;
  SSL_CTX* ctx = nullptr;  // server context holding the certificate and its key
  SSL_CTX* otherHostCtx = nullptr;  // a CA-signed leaf for another host name
  SSL_CTX* expiredCtx = nullptr;    // a CA-signed leaf whose validity ended
  SSL_CTX* alertCtx = nullptr;      // answers every client hello with a fatal alert

  Pki() = default;
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
  ~Pki();

  // False (and ctx stays null) on any OpenSSL failure.
  bool generate(bool untrustedServerCertificate);
  SSL_CTX* context(TlsFault fault) const;  // ctx for TlsFault::None
};

}  // namespace sandbox

#endif
