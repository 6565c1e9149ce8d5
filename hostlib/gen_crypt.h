/*
 * Host library gzip and crypt services. C linkage.
 *
 * Crypt methods: 8 (plain payload) and 4104 (0x1008, compressed payload) are
 * one family; 0 passed to gen__crypt_encrypt_max_len or gen__crypt_decrypt_buffer
 * means "any method of the family". Authenticated encryption under the host's
 * crypt key: the built-in default, or the key file named by GEN_CRYPT_KEY_FILE
 * (32 bytes).
 */
#ifndef GEN_CRYPT_H
#define GEN_CRYPT_H

#include "gen_host.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { GEN_CRYPT_METHOD_PLAIN = 8, GEN_CRYPT_METHOD_COMPRESSED = 4104 };

/* Statuses of this family (non-zero = failure). */
enum {
  GEN_COMPRESS_ERR_ARG = -101,      /* null pointer or bad size */
  GEN_COMPRESS_ERR_SPACE = -102,    /* output does not fit the capacity */
  GEN_COMPRESS_ERR_DATA = -103,     /* not gzip data, or corrupt */
  GEN_CRYPT_ERR_ARG = -201,
  GEN_CRYPT_ERR_SPACE = -202,
  GEN_CRYPT_ERR_METHOD = -203,      /* unknown method or data of another method */
  GEN_CRYPT_ERR_AUTH = -204,        /* ciphertext altered or wrong key */
  GEN_CRYPT_ERR_KEY = -205,         /* key file unreadable or of the wrong size */
  GEN_CRYPT_ERR_CRYPTO = -206       /* random source or cipher failure */
};

/* gzip of in into out (capacity bytes). level -1 = default; flag reserved (1). */
GEN_HOST_API int gen__compress_gzip_buffer(int level, int flag, const unsigned char *in, size_t inLen,
                                           size_t capacity, unsigned char *out, size_t *outLen);
/* *isGzip = 1 when buf holds a gzip stream; *uncompressedSize its stored size. */
GEN_HOST_API int gen__compress_test_buffer(const unsigned char *buf, size_t len, int *isGzip,
                                           size_t *uncompressedSize);
GEN_HOST_API int gen__compress_gunzip_buffer(const unsigned char *in, size_t inLen, size_t capacity,
                                             unsigned char *out, size_t *outLen);
/* The size a gzip buffer claims for its content (its trailer, modulo 2^32);
 * GEN_COMPRESS_ERR_DATA when buf holds no gzip stream. The claim is not
 * checked: it only suggests a capacity. */
GEN_HOST_API int gen__compress_gzbuffer_orig_size(const unsigned char *buf, size_t len, size_t *origSize);
/* Inflates a gzip buffer into out, never past capacity bytes
 * (GEN_COMPRESS_ERR_SPACE when the content is larger). */
GEN_HOST_API int gen__compress_read_gzbuffer(const unsigned char *in, size_t inLen, size_t capacity,
                                             unsigned char *out, size_t *outLen);

/* Largest output of gen__crypt_encrypt_buffer for len input bytes. */
GEN_HOST_API int gen__crypt_encrypt_max_len(int method, size_t len, size_t *maxLen);
GEN_HOST_API int gen__crypt_encrypt_buffer(int method, const unsigned char *in, size_t inLen,
                                           size_t capacity, unsigned char *out, size_t *outLen);
/* 0 when data was written by a method of the family of method. */
GEN_HOST_API int gen__crypt_check_method(int method, const unsigned char *data, size_t len);
GEN_HOST_API int gen__crypt_decrypt_buffer(int method, const unsigned char *in, size_t inLen,
                                           size_t capacity, unsigned char *out, size_t *outLen);

/* Filler that pads a stored text of textLen characters, so that stored
 * files do not give the length of the text away. */
GEN_HOST_API int gen__crypt_filler_length(int textLen, int *fillerLen);
/* len random printable bytes into out (no terminator written). */
GEN_HOST_API int gen__crypt_create_filler(int len, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif /* GEN_CRYPT_H */
