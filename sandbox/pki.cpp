#include "pki.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>

namespace sandbox {
namespace {

// Deleter with one overload per OpenSSL type, so each Ptr<T> calls the matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Returns null if any step fails; the curve can be set only once the context is initialised for
// key generation, hence keygen_init comes first.
Ptr<EVP_PKEY> makeKey() {
  Ptr<EVP_PKEY_CTX> kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY* key = nullptr;
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(kctx.get(), NID_X9_62_prime256v1) <= 0 ||
      EVP_PKEY_keygen(kctx.get(), &key) <= 0)
    return nullptr;
  return Ptr<EVP_PKEY>(key);
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  // The value uses OpenSSL's configuration syntax, read with the issuer and subject set above so
  // that values such as keyid and hash can be resolved; -1 appends it to the end of the extension
  // list.
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Issuer null: self-signed. Validity: from a day ago (clock skew) to thirty days ahead.
Ptr<X509> makeCert(EVP_PKEY* key, const char* commonName, bool ca, X509* issuer, EVP_PKEY* issuerKey) {
  Ptr<X509> cert(X509_new());
  Ptr<BIGNUM> serial(BN_new());
  // Version value 2 means X.509 v3, which extensions need; at most 63 random bits keep the serial
  // positive and within eight bytes.
  if (!cert || !serial || X509_set_version(cert.get(), 2) != 1 || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) || X509_set_pubkey(cert.get(), key) != 1)
    return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vireo Sandbox"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                 -1, 0) != 1)
    return nullptr;
  // With no issuer, the certificate names itself as issuer and serves as its own issuer when
  // extensions are built.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;

  // Every certificate gets a subject key identifier, so a CA-signed leaf's authority key
  // identifier can take the keyid from its issuer.
  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (issuer) ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signed with SHA-256 by the issuer's key, or by the certificate's own key when it is
  // self-signed.
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

std::string toPem(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  char* data = nullptr;
  // The pointer refers into the BIO's buffer, so it is copied into the string before the BIO is
  // freed on return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// Only ctx is freed here; SSL_CTX_free ignores null, so destroying a Pki whose generate never
// succeeded is harmless.
Pki::~Pki() { SSL_CTX_free(ctx); }

bool Pki::generate(bool untrustedServerCertificate) {
  Ptr<EVP_PKEY> caKey = makeKey();
  Ptr<EVP_PKEY> serverKey = makeKey();
  if (!caKey || !serverKey) return false;
  Ptr<X509> caCert = makeCert(caKey.get(), "Vireo Sandbox Test CA", true, nullptr, nullptr);
  if (!caCert) return false;
  // In the untrusted case the leaf signs itself, while caPem still holds the CA, so a client that
  // trusts only caPem rejects the server.
  Ptr<X509> serverCert =
      untrustedServerCertificate
          ? makeCert(serverKey.get(), "127.0.0.1", false, nullptr, nullptr)
          : makeCert(serverKey.get(), "127.0.0.1", false, caCert.get(), caKey.get());
  std::string pem = toPem(caCert.get());
  if (!serverCert || pem.empty()) return false;

  Ptr<SSL_CTX> c(SSL_CTX_new(TLS_server_method()));
  // TLS 1.2 is the lowest version accepted; check_private_key confirms that the key matches the
  // certificate.
  if (!c || SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(c.get(), serverCert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(c.get(), serverKey.get()) != 1 || SSL_CTX_check_private_key(c.get()) != 1)
    return false;
  // Session tickets stay on: sending them right after the handshake also acknowledges the client's
  // Finished at once; without them a client using Nagle waits out a delayed ACK before its request.
  SSL_CTX_set_mode(c.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Clients may resume a session by ticket or by id, as with a real service.
  static const unsigned char kSessionContext[] = "vireo-sandbox";
  SSL_CTX_set_session_cache_mode(c.get(), SSL_SESS_CACHE_SERVER);
  // sizeof minus one leaves out the array's terminating NUL.
  if (SSL_CTX_set_session_id_context(c.get(), kSessionContext, sizeof kSessionContext - 1) != 1) return false;
  // The old context is replaced only here, after every step succeeded; on any earlier failure, ctx
  // and caPem keep their previous values.
  SSL_CTX_free(ctx);
  ctx = c.release();
  caPem = pem;
  return true;
}

}  // namespace sandbox
