/*
 * Authenticated encryption of buffers with AES-256-GCM through OpenSSL. A sealed buffer holds 4
 * magic bytes, a 2-byte big-endian method, a random nonce, ciphertext as long as the plaintext,
 * and the tag. The 6-byte header is passed as associated data, so a changed method fails
 * authentication. Each call loads the key with load_key from GEN_CRYPT_KEY_FILE or the built-in
 * key, and Key wipes it on every exit. The filler functions give random alphanumeric padding: its
 * length for a text, and its bytes.
 */
#include "gen_crypt.h"
#include "host_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const unsigned char kMagic[4] = {'V', 'R', 'C', '1'};
// The magic bytes plus the two method bytes.
constexpr size_t kHeaderLen = sizeof kMagic + 2;
constexpr size_t kOverhead = kHeaderLen + hostlib::kGcmNonceLen + hostlib::kGcmTagLen;  // 34
// Each update call takes at most this many bytes, so the int length cannot overflow.
constexpr size_t kChunk = INT_MAX / 2;  // EVP update lengths are int

// Default crypt key; installations replace it with GEN_CRYPT_KEY_FILE.
const unsigned char kDefaultCryptKey[hostlib::kGcmKeyLen] = {
    0xb4, 0xb0, 0xc1, 0x9d, 0x4f, 0x62, 0x42, 0x14,
    0x2c, 0x1b, 0x88, 0x8a, 0xf2, 0x98, 0x5f, 0xd1,
    0xf2, 0x34, 0x7b, 0x28, 0x4f, 0x23, 0xdc, 0x47,
    0xed, 0x49, 0x70, 0xaf, 0xe2, 0x4a, 0x33, 0xd8,
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The destructor wipes the key on every return path, exceptions included.
struct Key {
  unsigned char bytes[hostlib::kGcmKeyLen];
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// When the variable is empty the built-in key is used; otherwise the file must hold exactly a
// key's length of bytes, or false is returned.
bool load_key(Key &key)
{
  std::string path = hostlib::env("GEN_CRYPT_KEY_FILE");
  if (path.empty()) {
    std::memcpy(key.bytes, kDefaultCryptKey, sizeof key.bytes);
    return true;
  }
  std::string data;
  bool ok = hostlib::read_small_file(path, sizeof key.bytes, data) && data.size() == sizeof key.bytes;
  if (ok)
    std::memcpy(key.bytes, data.data(), sizeof key.bytes);
  // The copy read from the file is wiped whether or not it was used.
  OPENSSL_cleanse(&data[0], data.size());
  return ok;
}

// True when both ranges are non-empty and share at least one byte; an empty range never overlaps.
bool overlap(const unsigned char *a, size_t aLen, const unsigned char *b, size_t bLen)
{
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return aLen && bLen && x < y + bLen && y < x + aLen;
}

// The only methods that may be stored; callers also accept 0 as "either of them".
bool family_method(int m)
{
  return m == GEN_CRYPT_METHOD_PLAIN || m == GEN_CRYPT_METHOD_COMPRESSED;
}

// Reads the big-endian method from header bytes 4 and 5, as written by the encrypt function.
int stored_method(const unsigned char *data)
{
  return (int(data[4]) << 8) | data[5];
}

// With out null the bytes are fed as associated data; GCM is a stream mode, so each update must
// return exactly as many bytes as it was given.
bool update(EVP_CIPHER_CTX *ctx, bool encrypt, unsigned char *out, const unsigned char *in, size_t len)
{
  while (len) {
    int n = static_cast<int>(std::min(len, kChunk));
    int outl = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &outl, in, n) : EVP_DecryptUpdate(ctx, out, &outl, in, n);
    if (ok != 1 || (out && outl != n))
      return false;
    in += n;
    if (out)
      out += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace

namespace hostlib {

// The nonce length is set before key and nonce are given. Final adds no bytes in GCM but completes
// the tag, which is then read into tag.
bool gcm_seal(const unsigned char *key, const unsigned char *nonce, const unsigned char *aad,
              size_t aadLen, const unsigned char *in, size_t len, unsigned char *out, unsigned char *tag)
{
  Ctx ctx(EVP_CIPHER_CTX_new());
  int outl = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceLen), nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
         update(ctx.get(), true, nullptr, aad, aadLen) && update(ctx.get(), true, out, in, len) &&
         EVP_EncryptFinal_ex(ctx.get(), out + len, &outl) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagLen), tag) == 1;
}

bool gcm_open(const unsigned char *key, const unsigned char *nonce, const unsigned char *aad,
              size_t aadLen, const unsigned char *in, size_t len, const unsigned char *tag,
              unsigned char *out)
{
  Ctx ctx(EVP_CIPHER_CTX_new());
  unsigned char tagCopy[kGcmTagLen];
  // The ctrl call takes a non-const pointer, so the caller's tag is copied first.
  std::memcpy(tagCopy, tag, sizeof tagCopy);
  int outl = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kGcmNonceLen), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
            update(ctx.get(), false, nullptr, aad, aadLen) && update(ctx.get(), false, out, in, len) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagLen), tagCopy) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &outl) == 1;
  // DecryptFinal checks the tag set just before; on any failure out is wiped.
  if (!ok && len)
    OPENSSL_cleanse(out, len);  // never leave unauthenticated plaintext behind
  return ok;
}

} // namespace hostlib

extern "C" {

// The bound is exact: len plus 34 bytes of header, nonce and tag.
int gen__crypt_encrypt_max_len(int method, size_t len, size_t *maxLen)
{
  if (!maxLen)
    return GEN_CRYPT_ERR_ARG;
  *maxLen = 0;
  if (method != 0 && !family_method(method))
    return GEN_CRYPT_ERR_METHOD;
  if (len > SIZE_MAX - kOverhead)
    return GEN_CRYPT_ERR_ARG;
  *maxLen = len + kOverhead;
  return 0;
}

int gen__crypt_encrypt_buffer(int method, const unsigned char *in, size_t inLen, size_t capacity,
                              unsigned char *out, size_t *outLen)
{
  if (!outLen)
    return GEN_CRYPT_ERR_ARG;
  *outLen = 0;
  if ((!in && inLen) || !out || inLen > SIZE_MAX - kOverhead)
    return GEN_CRYPT_ERR_ARG;
  // Unlike the other functions, 0 is refused here, since a concrete method must be stored.
  if (!family_method(method))
    return GEN_CRYPT_ERR_METHOD;
  if (capacity < inLen + kOverhead)
    return GEN_CRYPT_ERR_SPACE;
  if (overlap(in, inLen, out, capacity))
    return GEN_CRYPT_ERR_ARG;
  try {
    Key key;
    if (!load_key(key))
      return GEN_CRYPT_ERR_KEY;
    unsigned char *p = out;
    std::memcpy(p, kMagic, sizeof kMagic);
    p[4] = static_cast<unsigned char>(method >> 8);
    p[5] = static_cast<unsigned char>(method);
    unsigned char *nonce = p + kHeaderLen;
    unsigned char *body = nonce + hostlib::kGcmNonceLen;
    // A fresh random nonce for every call; the header is authenticated and the tag is written
    // right after the ciphertext.
    if (RAND_bytes(nonce, int(hostlib::kGcmNonceLen)) != 1 ||
        !hostlib::gcm_seal(key.bytes, nonce, p, kHeaderLen, in, inLen, body, body + inLen)) {
      // Partial output is wiped before the failure is returned.
      OPENSSL_cleanse(out, capacity);
      return GEN_CRYPT_ERR_CRYPTO;
    }
    *outLen = inLen + kOverhead;
    return 0;
  } catch (...) {
    return GEN_CRYPT_ERR_CRYPTO;
  }
}

// method 0 accepts either stored method; this checks only length, magic and that the stored method
// is valid, and the decrypt function then compares methods.
int gen__crypt_check_method(int method, const unsigned char *data, size_t len)
{
  if (!data && len)
    return GEN_CRYPT_ERR_ARG;
  if (method != 0 && !family_method(method))
    return GEN_CRYPT_ERR_METHOD;
  if (len < kOverhead || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
      !family_method(stored_method(data)))
    return GEN_CRYPT_ERR_METHOD;
  return 0;
}

int gen__crypt_decrypt_buffer(int method, const unsigned char *in, size_t inLen, size_t capacity,
                              unsigned char *out, size_t *outLen)
{
  if (!outLen)
    return GEN_CRYPT_ERR_ARG;
  *outLen = 0;
  if ((!in && inLen) || (!out && capacity))
    return GEN_CRYPT_ERR_ARG;
  int status = gen__crypt_check_method(method, in, inLen);
  if (status)
    return status;
  if (method != 0 && stored_method(in) != method)
    return GEN_CRYPT_ERR_METHOD;
  // Cannot underflow: the check above ensures inLen >= kOverhead.
  const size_t bodyLen = inLen - kOverhead;
  if (capacity < bodyLen)
    return GEN_CRYPT_ERR_SPACE;
  if (overlap(in, inLen, out, capacity))
    return GEN_CRYPT_ERR_ARG;
  try {
    Key key;
    if (!load_key(key))
      return GEN_CRYPT_ERR_KEY;
    const unsigned char *nonce = in + kHeaderLen;
    const unsigned char *body = nonce + hostlib::kGcmNonceLen;
    // When capacity is 0 and the body is empty, none gives gcm_open an output pointer.
    unsigned char none = 0;
    if (!hostlib::gcm_open(key.bytes, nonce, in, kHeaderLen, body, bodyLen, body + bodyLen,
                           out ? out : &none))
      return GEN_CRYPT_ERR_AUTH;
    *outLen = bodyLen;
    return 0;
  } catch (...) {
    return GEN_CRYPT_ERR_CRYPTO;
  }
}

// Pads text plus an 8-byte separator to a multiple of 64 with at least 16 filler bytes, e.g.
// textLen 100: used 108, filler 20, total 128; textLen 50: used 58, 6 is under 16, so filler 70,
// total 128.
int gen__crypt_filler_length(int textLen, int *fillerLen)
{
  if (!fillerLen)
    return GEN_CRYPT_ERR_ARG;
  *fillerLen = 0;
  constexpr int kBlock = 64, kSeparator = 8, kMinFiller = 16;
  if (textLen < 0 || textLen > INT_MAX - kSeparator - kBlock - kMinFiller)
    return GEN_CRYPT_ERR_ARG;
  const int used = textLen + kSeparator;
  int filler = (kBlock - used % kBlock) % kBlock;
  if (filler < kMinFiller)
    filler += kBlock;
  *fillerLen = filler;
  return 0;
}

int gen__crypt_create_filler(int len, unsigned char *out)
{
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kChars - 1;           // 62
  // 256 % 62 is 8, so kLimit is 248; bytes from 248 to 255 are dropped, which makes each of the 62
  // characters equally likely.
  constexpr unsigned kLimit = 256 - 256 % kCount;          // unbiased range
  if (len < 0 || (!out && len))
    return GEN_CRYPT_ERR_ARG;
  unsigned char pool[256];
  int have = 0, used = 0;
  for (int i = 0; i < len;) {
    // A pool of 256 random bytes is refilled only when used up; rejected bytes mean len may need
    // more than len bytes.
    if (used == have) {
      if (RAND_bytes(pool, int(sizeof pool)) != 1)
        return GEN_CRYPT_ERR_CRYPTO;
      have = int(sizeof pool);
      used = 0;
    }
    unsigned char r = pool[used++];
    if (r < kLimit)
      out[i++] = static_cast<unsigned char>(kChars[r % kCount]);
  }
  return 0;
}

} // extern "C"
