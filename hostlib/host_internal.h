/* Helpers shared by the host library sources; not installed, not exported. */
#ifndef GEN_HOST_INTERNAL_H
#define GEN_HOST_INTERNAL_H

#include <cstddef>
#include <string>

namespace hostlib {

/* Pointer to a copy of s that lives until the process ends. */
const char *intern(const std::string &s);

/* Value of an environment setting; empty when unset. */
std::string env(const char *name);

/* Reads a whole file of at most maxBytes bytes; false when unreadable or larger. */
bool read_small_file(const std::string &path, std::size_t maxBytes, std::string &out);

std::string tmp_dir();

/* AES-256-GCM with a 12-byte nonce and 16-byte tag; out may equal in. */
constexpr std::size_t kGcmKeyLen = 32, kGcmNonceLen = 12, kGcmTagLen = 16;
bool gcm_seal(const unsigned char *key, const unsigned char *nonce, const unsigned char *aad,
              std::size_t aadLen, const unsigned char *in, std::size_t len, unsigned char *out,
              unsigned char *tag);
/* false when the tag does not verify (out is then wiped) or on a library failure. */
bool gcm_open(const unsigned char *key, const unsigned char *nonce, const unsigned char *aad,
              std::size_t aadLen, const unsigned char *in, std::size_t len, const unsigned char *tag,
              unsigned char *out);

} // namespace hostlib

#endif
