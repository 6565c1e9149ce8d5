// Throw-away PKI made at start-up: a CA and a 127.0.0.1/localhost server certificate it signed, or a
// self-signed server certificate the CA never saw.
#ifndef SANDBOX_PKI_H
#define SANDBOX_PKI_H

#include <openssl/ssl.h>

#include <string>

namespace sandbox {

struct Pki {
  std::string caPem;
  SSL_CTX* ctx = nullptr;  // server context holding the certificate and its key

  Pki() = default;
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
  ~Pki();

  // False (and ctx stays null) on any OpenSSL failure.
  bool generate(bool untrustedServerCertificate);
};

}  // namespace sandbox

#endif
