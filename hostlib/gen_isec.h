/*
 * Secure-infrastructure calls: encryption of short texts under named keys
 * derived from a key-data block. C linkage.
 *
 * The key-data block is 548 bytes. The library has a built-in default; the
 * setting GEN_ISEC_KEY_FILE names a file of 548 bytes that replaces it (for
 * the callers that pass it on, see gen__isec_default_keydata).
 */
#ifndef GEN_ISEC_H
#define GEN_ISEC_H

#include "gen_host.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { GEN_ISEC_KEYDATA_SIZE = 548 };

enum {
  GEN_ISEC_ERR_ARG = -301,
  GEN_ISEC_ERR_NOKEY = -302,   /* no key data set */
  GEN_ISEC_ERR_AUTH = -303,    /* ciphertext altered or wrong key */
  GEN_ISEC_ERR_CRYPTO = -304
};

/* Key data for the following calls of this thread's process; 0 when accepted
 * (len must be GEN_ISEC_KEYDATA_SIZE). */
GEN_HOST_API int gen__isec_set_keydata(const unsigned char *keyData, int len);
/* Encrypts len bytes under keyName; *out is allocated with malloc (release
 * with free), *outLen its length. 0 on success. */
GEN_HOST_API int gen__isec_encrypt_buffer(const unsigned char *in, int len, const char *keyName,
                                          unsigned char **out, int *outLen);
/* Inverse of gen__isec_encrypt_buffer, for the receiving side. */
GEN_HOST_API int gen__isec_decrypt_buffer(const unsigned char *in, int len, const char *keyName,
                                          unsigned char **out, int *outLen);
/* The key-data block in force: GEN_ISEC_KEY_FILE when set and readable, else
 * the built-in default. Points to GEN_ISEC_KEYDATA_SIZE bytes; null when the
 * key file is set but unusable. */
GEN_HOST_API const unsigned char *gen__isec_default_keydata(void);

#ifdef __cplusplus
}
#endif

#endif /* GEN_ISEC_H */
