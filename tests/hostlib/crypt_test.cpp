/*
 * Tests the sealed-record routines: authenticated encryption of a buffer under methods of one
 * family, method checks on foreign data, key choice through GEN_CRYPT_KEY_FILE, and the filler
 * length and filler text helpers. A record is a 6-byte header ("VRC1" then a big-endian method), a
 * 12-byte nonce, the ciphertext and a 16-byte tag, as LayoutIsStandardAesGcm decodes with OpenSSL.
 * The CryptTest fixture keeps the key variable unset, so the built-in default key applies unless a
 * test sets one. Its encrypt helper checks the length rule and its decrypt helper checks the guard
 * bytes.
 */
#include "gen_crypt.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <openssl/evp.h>
#include <string>
#include <vector>

using namespace hostlib_test;
using Bytes = std::vector<unsigned char>;

namespace {

// 6 header bytes + 12 nonce bytes + 16 tag bytes = 34, the offsets that LayoutIsStandardAesGcm
// reads. The ciphertext is as long as the plaintext for both methods.
constexpr size_t kOverhead = 34;

class CryptTest : public ::testing::Test {
protected:
  // Sizes the output with encrypt_max_len and expects the sealed length to equal that maximum, so
  // a record's length follows from the input length alone.
  Bytes encrypt(int method, const Bytes &in)
  {
    size_t max = 0;
    EXPECT_EQ(gen__crypt_encrypt_max_len(method, in.size(), &max), 0);
    Bytes out(max);
    size_t len = 0;
    EXPECT_EQ(gen__crypt_encrypt_buffer(method, in.data(), in.size(), out.size(), out.data(), &len), 0);
    EXPECT_EQ(len, max);
    out.resize(len);
    return out;
  }

  // Decrypts into a buffer of `capacity` followed by guard bytes that must stay untouched.
  int decrypt(int method, const Bytes &in, size_t capacity, Bytes &out)
  {
    out.assign(capacity + 8, 0xAA);
    // A sentinel that shows whether the call set the length at all.
    size_t len = 999;
    int rc = gen__crypt_decrypt_buffer(method, in.data(), in.size(), capacity, out.data(), &len);
    for (size_t i = capacity; i < out.size(); ++i)
      EXPECT_EQ(out[i], 0xAA) << "wrote past capacity at " << i;
    // On failure the whole capacity is kept, so that tests can search it for leftover plaintext.
    out.resize(rc == 0 ? len : capacity);
    return rc;
  }

  TempDir dir_;
  // Keeps the key variable unset for the fixture, so the default key is used unless a test
  // installs one.
  EnvGuard defaultKey_{"GEN_CRYPT_KEY_FILE", nullptr};
  const Bytes secret_ = bytes("the password is hunter2 and then some more text");
};

TEST_F(CryptTest, RoundTripForBothMethods)
{
  const std::vector<Bytes> inputs = {{}, bytes("x"), secret_, pattern(5000)};
  const struct {
    int method;
    int other;
  } methods[] = {{GEN_CRYPT_METHOD_PLAIN, GEN_CRYPT_METHOD_COMPRESSED},
                 {GEN_CRYPT_METHOD_COMPRESSED, GEN_CRYPT_METHOD_PLAIN}};
  for (const auto &m : methods) {
    for (const auto &in : inputs) {
      SCOPED_TRACE("method " + std::to_string(m.method) + " size " + std::to_string(in.size()));
      const Bytes sealed = encrypt(m.method, in);
      ASSERT_EQ(sealed.size(), in.size() + kOverhead);
      EXPECT_EQ(std::memcmp(sealed.data(), "VRC1", 4), 0);
      // Bytes 4 and 5 hold the method, high byte first.
      EXPECT_EQ(sealed[4] << 8 | sealed[5], m.method);
      // check_method with 0 accepts any method of the family. With the other method of the family
      // it also passes, so it proves only membership in the family; decrypting under the other
      // method still fails below.
      EXPECT_EQ(gen__crypt_check_method(0, sealed.data(), sealed.size()), 0);
      EXPECT_EQ(gen__crypt_check_method(m.method, sealed.data(), sealed.size()), 0);
      EXPECT_EQ(gen__crypt_check_method(m.other, sealed.data(), sealed.size()), 0);  // same family

      Bytes out;
      // Asking for 0 or for the record's own method must both open it.
      for (int asked : {0, m.method}) {
        ASSERT_EQ(decrypt(asked, sealed, in.size(), out), 0);
        EXPECT_EQ(out, in);
      }
      EXPECT_EQ(decrypt(m.other, sealed, in.size(), out), GEN_CRYPT_ERR_METHOD);
    }
  }
  // Sealing the same input twice with method 8 must give different records, which shows that each
  // call draws a new nonce.
  EXPECT_NE(encrypt(8, secret_), encrypt(8, secret_)) << "nonce must be fresh for each call";
}

TEST_F(CryptTest, MaxLenAddsFixedOverheadForFamilyOnly)
{
  const struct {
    int method;
    int status;
  } cases[] = {{0, 0}, {8, 0}, {4104, 0}, {7, GEN_CRYPT_ERR_METHOD}, {4096, GEN_CRYPT_ERR_METHOD}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    for (size_t len : {size_t(0), size_t(1), size_t(1000)}) {
      size_t max = 1;
      EXPECT_EQ(gen__crypt_encrypt_max_len(c.method, len, &max), c.status);
      EXPECT_EQ(max, c.status ? 0 : len + kOverhead);
    }
  }
  size_t len = 0;
  Bytes out(100);
  // Method 0 passes max_len but cannot seal, because encryption needs a concrete method.
  EXPECT_EQ(gen__crypt_encrypt_buffer(0, secret_.data(), 1, out.size(), out.data(), &len), GEN_CRYPT_ERR_METHOD);
}

TEST_F(CryptTest, CheckMethodRejectsForeignData)
{
  const Bytes sealed = encrypt(8, secret_);
  auto with = [&](size_t pos, unsigned char value) {
    Bytes b = sealed;
    b[pos] = value;
    return b;
  };
  const struct {
    const char *name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"short", Bytes(sealed.begin(), sealed.begin() + 33)},
      {"plain text", bytes(std::string(100, 'x'))},
      {"gzip", {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"magic", with(3, '2')},
      {"method 9", with(5, 9)},
      {"method 0", with(5, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gen__crypt_check_method(0, c.data.data(), c.data.size()), GEN_CRYPT_ERR_METHOD);
    Bytes out;
    EXPECT_EQ(decrypt(0, c.data, 200, out), GEN_CRYPT_ERR_METHOD);
  }
  // Method 5 is outside the family, so even a valid record is refused for it.
  EXPECT_EQ(gen__crypt_check_method(5, sealed.data(), sealed.size()), GEN_CRYPT_ERR_METHOD);
}

TEST_F(CryptTest, AnyAlteredByteIsAnAuthError)
{
  const Bytes sealed = encrypt(8, secret_);
  // Starts after the 6-byte header because changes there trip the method check first. Every nonce,
  // body or tag bit must give an authentication error.
  for (size_t pos = 6; pos < sealed.size(); ++pos) {
    SCOPED_TRACE(pos);
    Bytes bad = sealed;
    bad[pos] ^= 0x01;
    Bytes out;
    ASSERT_EQ(decrypt(0, bad, secret_.size(), out), GEN_CRYPT_ERR_AUTH);
    // None of the secret's first 8 bytes may remain in the output after a failed check.
    EXPECT_EQ(std::search(out.begin(), out.end(), secret_.begin(), secret_.begin() + 8), out.end())
        << "unauthenticated plaintext left in the output";
  }
  // The method is authenticated too: 8 -> 4104 is one bit.
  Bytes relabelled = sealed;
  // 0x10 in the high byte adds 4096, so 8 becomes 4104. The header is authenticated, so the
  // relabelled record fails on the tag rather than decrypting under the other method.
  relabelled[4] ^= 0x10;
  ASSERT_EQ(relabelled[4] << 8 | relabelled[5], GEN_CRYPT_METHOD_COMPRESSED);
  Bytes out;
  EXPECT_EQ(decrypt(0, relabelled, secret_.size(), out), GEN_CRYPT_ERR_AUTH);
}

TEST_F(CryptTest, TooSmallCapacityIsRefusedWithoutWriting)
{
  const Bytes sealed = encrypt(4104, secret_);
  Bytes out;
  // A capacity one byte short of the plaintext is refused before any byte is written, which the
  // decrypt helper's guard check confirms.
  EXPECT_EQ(decrypt(0, sealed, secret_.size() - 1, out), GEN_CRYPT_ERR_SPACE);

  Bytes buf(secret_.size() + kOverhead + 8, 0xAA);
  size_t len = 7;
  // A capacity one byte below input + 34 is refused. The length is reset from 7 to 0, and the
  // buffer keeps every 0xAA byte.
  EXPECT_EQ(gen__crypt_encrypt_buffer(8, secret_.data(), secret_.size(), secret_.size() + kOverhead - 1,
                                      buf.data(), &len),
            GEN_CRYPT_ERR_SPACE);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf, Bytes(buf.size(), 0xAA));
}

TEST_F(CryptTest, KeyFileSelectsTheKey)
{
  // Both key files are exactly 32 bytes, the size the key file must have.
  const std::string keyA = dir_.write("a.key", std::string(32, 'A'));
  const std::string keyB = dir_.write("b.key", std::string(32, 'B'));
  Bytes sealed;
  {
    EnvGuard key("GEN_CRYPT_KEY_FILE", keyA);
    sealed = encrypt(8, secret_);
    Bytes out;
    ASSERT_EQ(decrypt(8, sealed, secret_.size(), out), 0);
    EXPECT_EQ(out, secret_);
  }
  Bytes out;
  {
    EnvGuard key("GEN_CRYPT_KEY_FILE", keyB);
    EXPECT_EQ(decrypt(8, sealed, secret_.size(), out), GEN_CRYPT_ERR_AUTH);
  }
  // With the variable unset again, the default key differs from key A, so the tag check fails.
  EXPECT_EQ(decrypt(8, sealed, secret_.size(), out), GEN_CRYPT_ERR_AUTH);  // built-in default

  // A 31-byte file, a 33-byte file and a missing path each give the key error, for sealing as well
  // as opening.
  for (const std::string &bad : {dir_.write("short.key", std::string(31, 'A')),
                                 dir_.write("long.key", std::string(33, 'A')), dir_.file("missing.key")}) {
    SCOPED_TRACE(bad);
    EnvGuard key("GEN_CRYPT_KEY_FILE", bad);
    EXPECT_EQ(decrypt(8, sealed, secret_.size(), out), GEN_CRYPT_ERR_KEY);
    Bytes buf(100);
    size_t len = 0;
    EXPECT_EQ(gen__crypt_encrypt_buffer(8, secret_.data(), 10, buf.size(), buf.data(), &len), GEN_CRYPT_ERR_KEY);
  }
}

// Another implementation must be able to open our records: header as AAD, then nonce, body, tag.
TEST_F(CryptTest, LayoutIsStandardAesGcm)
{
  const std::string key(32, 'K');
  EnvGuard keyEnv("GEN_CRYPT_KEY_FILE", dir_.write("k.key", key));
  const Bytes sealed = encrypt(4104, secret_);
  const size_t bodyLen = sealed.size() - kOverhead;

  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes plain(bodyLen + 16);
  int n = 0, fin = 0;
  Bytes tag(sealed.end() - 16, sealed.end());
  // AES-256-GCM with the key from the file. The nonce starts at offset 6 and uses OpenSSL's
  // default GCM IV length of 12.
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                               sealed.data() + 6),
            1);
  // The 6 header bytes go in as additional authenticated data, so there is no output buffer.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &n, sealed.data(), 6), 1);
  // The ciphertext starts at offset 18, after the header and nonce.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data() + 18, int(bodyLen)), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  // Final succeeds only if the 16-byte tag taken from the record's end matches.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + n, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(size_t(n + fin));
  EXPECT_EQ(plain, secret_);
}

TEST(Filler, LengthPadsToWholeBlocksWithMinimum)
{
  const struct {
    int textLen;
    int filler;
  } cases[] = {{0, 56}, {40, 16}, {41, 79}, {48, 72}, {56, 64}, {100, 20}, {1000, 16}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.textLen);
    int filler = -1;
    ASSERT_EQ(gen__crypt_filler_length(c.textLen, &filler), 0);
    EXPECT_EQ(filler, c.filler);
  }
  // Checks every length up to 299 against the rule, so the filler always falls between 16 and 79.
  for (int textLen = 0; textLen < 300; ++textLen) {
    int filler = -1;
    ASSERT_EQ(gen__crypt_filler_length(textLen, &filler), 0);
    ASSERT_EQ((textLen + 8 + filler) % 64, 0) << textLen;
    ASSERT_GE(filler, 16) << textLen;
    ASSERT_LT(filler, 80) << textLen;
  }
  int filler = 0;
  EXPECT_EQ(gen__crypt_filler_length(-1, &filler), GEN_CRYPT_ERR_ARG);
  // INT_MAX is refused, because textLen + 8 + filler would not fit in an int.
  EXPECT_EQ(gen__crypt_filler_length(INT_MAX, &filler), GEN_CRYPT_ERR_ARG);
}

TEST(Filler, IsRandomLettersAndDigitsWithinLength)
{
  // a has four zero bytes past the requested length to show that the writer stops exactly at it.
  Bytes a(1000 + 4, 0), b(1000, 0);
  ASSERT_EQ(gen__crypt_create_filler(1000, a.data()), 0);
  ASSERT_EQ(gen__crypt_create_filler(1000, b.data()), 0);
  for (size_t i = 0; i < 1000; ++i)
    ASSERT_TRUE(std::isalnum(a[i])) << "byte " << i << " = " << int(a[i]);
  EXPECT_EQ(Bytes(a.begin() + 1000, a.end()), Bytes(4, 0));
  // Two fillers of the same length must differ, so the filler is not a fixed string.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 1000), b);
  // A zero length is accepted even with a null buffer.
  EXPECT_EQ(gen__crypt_create_filler(0, nullptr), 0);
  EXPECT_EQ(gen__crypt_create_filler(-1, a.data()), GEN_CRYPT_ERR_ARG);
}

} // namespace
