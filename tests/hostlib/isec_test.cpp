/*
 * Tests the host library's sealing of secrets: a buffer is encrypted under a key name with
 * process-wide key data and must decrypt only with the same name and key data. The encrypt and
 * decrypt helpers wrap the C calls, take ownership of the returned buffer and copy it into a
 * vector, so the tests compare plain byte vectors. Each IsecTest case installs its key data in
 * SetUp before any call, and the layout test rebuilds the key with OpenSSL to pin the format.
 */
#include "fresh_process.h"
#include "gen_isec.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <string>
#include <vector>

using namespace hostlib_test;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr int kSealOverhead = 28;  // nonce 12 + tag 16

// Deleter for unique_ptr, so buffers handed out by the library are released with std::free even
// when an assertion returns early.
struct Freed {
  void operator()(unsigned char *p) const { std::free(p); }
};

int encrypt(const Bytes &in, const char *name, Bytes &out)
{
  unsigned char *buf = nullptr;
  // -1 makes a missing write visible; decrypt below expects it to become 0 on failure.
  int len = -1;
  int rc = gen__isec_encrypt_buffer(in.data(), int(in.size()), name, &buf, &len);
  std::unique_ptr<unsigned char, Freed> hold(buf);
  // Only on success are len bytes copied; on failure out becomes empty and no buffer may have been
  // returned.
  out.assign(buf, buf + (rc == 0 ? len : 0));
  if (rc != 0) {
    EXPECT_EQ(buf, nullptr);
  }
  return rc;
}

int decrypt(const Bytes &in, const char *name, Bytes &out)
{
  unsigned char *buf = nullptr;
  int len = -1;
  int rc = gen__isec_decrypt_buffer(in.data(), int(in.size()), name, &buf, &len);
  std::unique_ptr<unsigned char, Freed> hold(buf);
  out.assign(buf, buf + (rc == 0 ? len : 0));
  if (rc != 0) {
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0);
  }
  return rc;
}

class IsecTest : public ::testing::Test {
protected:
  // Key data is global state of the library, so every test of this fixture sets it again;
  // WrongNameKeyDataOrAlterationFails replaces it mid-test.
  void SetUp() override { ASSERT_EQ(gen__isec_set_keydata(keyData_.data(), int(keyData_.size())), 0); }

  const Bytes keyData_ = pattern(GEN_ISEC_KEYDATA_SIZE, 7);
  const Bytes secret_ = bytes("a client secret of some length");
};

TEST_F(IsecTest, RoundTripUnderEachKeyName)
{
  // Sizes 0, 1, 30 and 5000 bytes; each seal must be exactly 28 bytes longer, so the 30-byte
  // secret seals to 58 bytes.
  const std::vector<Bytes> inputs = {{}, bytes("p"), secret_, pattern(5000)};
  for (const char *name : {"", "service", "realm/service/password"}) {
    for (const auto &in : inputs) {
      SCOPED_TRACE(std::string("'") + name + "' size " + std::to_string(in.size()));
      Bytes sealed, opened;
      ASSERT_EQ(encrypt(in, name, sealed), 0);
      EXPECT_EQ(sealed.size(), in.size() + kSealOverhead);
      ASSERT_EQ(decrypt(sealed, name, opened), 0);
      EXPECT_EQ(opened, in);
    }
  }
  // Two seals of the same input under the same name can only differ when each call draws a new
  // nonce.
  Bytes a, b;
  ASSERT_EQ(encrypt(secret_, "service", a), 0);
  ASSERT_EQ(encrypt(secret_, "service", b), 0);
  EXPECT_NE(a, b) << "nonce must be fresh for each call";
}

TEST_F(IsecTest, WrongNameKeyDataOrAlterationFails)
{
  Bytes sealed, out;
  ASSERT_EQ(encrypt(secret_, "service", sealed), 0);

  for (const char *other : {"Service", "service2", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(decrypt(sealed, other, out), GEN_ISEC_ERR_AUTH);
  }
  // Flipping the top bit of each byte in turn hits nonce, ciphertext and tag; every change must
  // fail authentication rather than yield other plaintext.
  for (size_t pos = 0; pos < sealed.size(); ++pos) {
    SCOPED_TRACE(pos);
    Bytes bad = sealed;
    bad[pos] ^= 0x80;
    ASSERT_EQ(decrypt(bad, "service", out), GEN_ISEC_ERR_AUTH);
  }
  // 27 bytes is one short of nonce plus tag, too short even for an empty message; size - 1 drops
  // the last tag byte.
  for (size_t keep : {size_t(0), size_t(27), sealed.size() - 1}) {
    SCOPED_TRACE("truncated to " + std::to_string(keep));
    EXPECT_EQ(decrypt(Bytes(sealed.begin(), sealed.begin() + long(keep)), "service", out), GEN_ISEC_ERR_AUTH);
  }

  Bytes otherKey = keyData_;
  // One changed bit in the key data changes the derived key, so the old seal no longer opens.
  otherKey[300] ^= 1;
  ASSERT_EQ(gen__isec_set_keydata(otherKey.data(), int(otherKey.size())), 0);
  EXPECT_EQ(decrypt(sealed, "service", out), GEN_ISEC_ERR_AUTH);
}

TEST_F(IsecTest, RejectsBadArguments)
{
  EXPECT_EQ(gen__isec_set_keydata(keyData_.data(), GEN_ISEC_KEYDATA_SIZE - 1), GEN_ISEC_ERR_ARG);
  EXPECT_EQ(gen__isec_set_keydata(nullptr, GEN_ISEC_KEYDATA_SIZE), GEN_ISEC_ERR_ARG);
  unsigned char *out = nullptr;
  int len = 0;
  EXPECT_EQ(gen__isec_encrypt_buffer(secret_.data(), 3, nullptr, &out, &len), GEN_ISEC_ERR_ARG);
  EXPECT_EQ(gen__isec_encrypt_buffer(secret_.data(), -1, "n", &out, &len), GEN_ISEC_ERR_ARG);
  EXPECT_EQ(gen__isec_encrypt_buffer(nullptr, 3, "n", &out, &len), GEN_ISEC_ERR_ARG);
  EXPECT_EQ(out, nullptr);
}

// The receiving side may be another implementation: HKDF-SHA256(keydata, info = name), AES-256-GCM.
TEST_F(IsecTest, LayoutIsHkdfAndAesGcm)
{
  Bytes sealed;
  ASSERT_EQ(encrypt(secret_, "realm/service", sealed), 0);

  unsigned char key[32];
  size_t keyLen = sizeof key;
  EVP_PKEY_CTX *kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  const std::string info = "realm/service";
  ASSERT_EQ(EVP_PKEY_derive_init(kdf), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(kdf, keyData_.data(), int(keyData_.size())), 1);
  ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char *>(info.data()), int(info.size())), 1);
  ASSERT_EQ(EVP_PKEY_derive(kdf, key, &keyLen), 1);
  EVP_PKEY_CTX_free(kdf);

  // The body lies between the 12-byte nonce and the 16-byte tag; for the 30-byte secret, bodyLen
  // is 58 - 28 = 30.
  const int bodyLen = int(sealed.size()) - kSealOverhead;
  Bytes plain(size_t(bodyLen) + 16);
  int n = 0, fin = 0;
  Bytes tag(sealed.end() - 16, sealed.end());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed.data()), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data() + 12, bodyLen), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  // Final succeeds only when the tag set before it matches, so this checks key, nonce position and
  // tag together.
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + n, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(size_t(n + fin));
  EXPECT_EQ(plain, secret_);
}

TEST(IsecKeyData, DefaultOrKeyFile)
{
  TempDir dir;
  {
    // With GEN_ISEC_KEY_FILE unset the built-in key data is used; repeated calls return the same
    // pointer and it is accepted as key data.
    EnvGuard unset("GEN_ISEC_KEY_FILE", nullptr);
    const unsigned char *builtIn = gen__isec_default_keydata();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(gen__isec_default_keydata(), builtIn);
    EXPECT_EQ(gen__isec_set_keydata(builtIn, GEN_ISEC_KEYDATA_SIZE), 0);
    Bytes sealed, opened;
    ASSERT_EQ(encrypt(bytes("x"), "n", sealed), 0);
    ASSERT_EQ(decrypt(sealed, "n", opened), 0);
  }
  const Bytes fromFile = pattern(GEN_ISEC_KEYDATA_SIZE, 99);
  {
    EnvGuard file("GEN_ISEC_KEY_FILE", dir.write("isec.key", std::string(fromFile.begin(), fromFile.end())));
    const unsigned char *data = gen__isec_default_keydata();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + GEN_ISEC_KEYDATA_SIZE), fromFile);
  }
  // Files of 547 and 549 bytes and a path never written are all refused: the call returns nullptr.
  for (const std::string &bad : {dir.write("short.key", std::string(547, 'k')),
                                 dir.write("long.key", std::string(549, 'k')), dir.file("missing.key")}) {
    SCOPED_TRACE(bad);
    EnvGuard file("GEN_ISEC_KEY_FILE", bad);
    EXPECT_EQ(gen__isec_default_keydata(), nullptr);
  }
}

// Needs a process in which no key data was ever set.
TEST(IsecNoKey, EncryptWithoutKeyDataFails)
{
  // Outside a fresh process key data may already be set, so the test returns without checks there.
  if (!inFreshProcess())
    return;
  Bytes out;
  EXPECT_EQ(encrypt(bytes("x"), "n", out), GEN_ISEC_ERR_NOKEY);
  // 40 bytes exceed the 28-byte overhead, so the input is not too short and the call must fail for
  // lack of key data.
  EXPECT_EQ(decrypt(Bytes(40, 0), "n", out), GEN_ISEC_ERR_NOKEY);
}

} // namespace
