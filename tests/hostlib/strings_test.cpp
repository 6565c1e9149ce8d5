/*
 * Tests the host library's string, memory and Base64 helpers. Fixed-size buffers are filled with
 * '#' before each call and expect_untouched_after checks that nothing past the allowed bytes
 * changed, so limit errors show up as overwritten sentinel bytes. Allocations are made and
 * released through gen__mem_calloc, gen__str_dup_fn and gen__mem_free.
 */
#include "gen_host.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace hostlib_test;

namespace {

// Large enough for every case: the largest limit used is 10, which may write 11 bytes.
constexpr size_t kBuf = 16;

// Bytes at and after `size` must be untouched.
void expect_untouched_after(const char *buf, size_t size)
{
  // size is the number of bytes the call may write, usually limit + 1.
  for (size_t i = size; i < kBuf; ++i)
    EXPECT_EQ(buf[i], '#') << "byte " << i << " written";
}

// The limit counts characters: a field of N bytes is copied with limit N - 1,
// as the flat functions call it (64 for a 65-byte field).
TEST(Strings, NcpyCopiesAtMostLimitCharactersAndTerminates)
{
  struct Case {
    const char *src;
    size_t limit;
    const char *expected;
  };
  // A limit equal to the length copies it all; a limit of 0 writes only the terminator; a null
  // source gives an empty string.
  const Case cases[] = {
      {"hello", 10, "hello"}, {"hello", 5, "hello"}, {"hello", 4, "hell"},
      {"hello", 0, ""},       {"", 4, ""},           {nullptr, 4, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "null") + " limit " + std::to_string(c.limit));
    char buf[kBuf];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(gen__str_ncpy(buf, c.src, c.limit), buf);
    EXPECT_STREQ(buf, c.expected);
    expect_untouched_after(buf, c.limit + 1);
  }
}

TEST(Strings, NcpyFillsAFieldOfLimitPlusOneBytes)
{
  char field[65];
  const std::string text(64, 'x');
  // The 66-character source is cut to 64 characters and byte 64 holds the terminator, filling the
  // field exactly.
  gen__str_ncpy(field, (text + "yz").c_str(), sizeof field - 1);
  EXPECT_EQ(std::string(field), text);
}

TEST(Strings, NcatKeepsTheTextWithinLimitCharacters)
{
  struct Case {
    const char *dst;
    const char *src;
    size_t limit;
    const char *expected;
  };
  // The limit counts the whole result, not the appended part: "ab" + "cdef" with limit 4 gives
  // "abcd", and a destination already at the limit stays as it is.
  const Case cases[] = {
      {"ab", "cd", 10, "abcd"}, {"ab", "cdef", 4, "abcd"}, {"ab", "cd", 2, "ab"},
      {"abcd", "x", 4, "abcd"}, {"", "xyz", 2, "xy"},      {"ab", nullptr, 4, "ab"},
      {"ab", "", 4, "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " + " + (c.src ? c.src : "null") + " limit " + std::to_string(c.limit));
    char buf[kBuf];
    std::memset(buf, '#', sizeof buf);
    std::memcpy(buf, c.dst, std::strlen(c.dst) + 1);
    EXPECT_EQ(gen__str_ncat(buf, c.src, c.limit), buf);
    EXPECT_STREQ(buf, c.expected);
    expect_untouched_after(buf, c.limit + 1);
  }
}

TEST(Strings, NcatOnUnterminatedDestinationCutsInsteadOfOverrunning)
{
  char buf[kBuf];
  std::memset(buf, '#', sizeof buf);
  // With no terminator in the first 4 bytes the destination is cut at limit 3 to "abc"; the second
  // call then finds no room left.
  std::memcpy(buf, "abcd", 4);  // no terminator within limit 3 + 1 bytes
  gen__str_ncat(buf, "xyz", 3);
  EXPECT_STREQ(buf, "abc");
  expect_untouched_after(buf, 4);
  gen__str_ncat(buf, "xyz", 3);
  EXPECT_STREQ(buf, "abc");
}

TEST(Strings, StrcmpTreatsNullAsDistinct)
{
  struct Case {
    const char *a;
    const char *b;
    int sign;
  };
  // A null string sorts before every string, the empty one included, and equals only another null.
  const Case cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1},
      {"a", "a", 0},         {"a", "b", -1},    {"b", "a", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
    int r = gen__str_strcmp(c.a, c.b);
    // Only the sign of the result is compared.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(Memory, CallocZeroesAndRejectsOverflow)
{
  auto *p = static_cast<unsigned char *>(gen__mem_calloc(100, 3, 0, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(p[i], 0);
  gen__mem_free(p, 0, __FILE__, __LINE__);
  // SIZE_MAX / 2 times 3 exceeds SIZE_MAX, so the size cannot be represented and the call must
  // return nullptr.
  EXPECT_EQ(gen__mem_calloc(SIZE_MAX / 2, 3, 0, __FILE__, __LINE__), nullptr);
  // A zero-count request still returns a pointer that can be passed to gen__mem_free.
  void *empty = gen__mem_calloc(0, 8, 0, __FILE__, __LINE__);
  EXPECT_NE(empty, nullptr);
  gen__mem_free(empty, 0, __FILE__, __LINE__);
}

TEST(Memory, DupAndListFree)
{
  EXPECT_EQ(gen__str_dup_fn(nullptr, __FILE__, __LINE__), nullptr);
  const char *text = "copy me";
  char *copy = gen__str_dup_fn(text, __FILE__, __LINE__);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);

  char **list = static_cast<char **>(gen__mem_calloc(3, sizeof(char *), 0, __FILE__, __LINE__));
  list[0] = copy;
  list[1] = gen__str_dup_fn("two", __FILE__, __LINE__);
  list[2] = nullptr;
  // Frees each entry and the list and nulls the caller's pointer; the null entry at index 2,
  // within the count, is accepted.
  gen__str_list_text_free(&list, 3);
  EXPECT_EQ(list, nullptr);
  gen__str_list_text_free(&list, 3);  // already released: no-op
}

// ---- Base64 ------------------------------------------------------------------

TEST(Base64, Rfc4648Vectors)
{
  const std::pair<const char *, const char *> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &v : vectors) {
    SCOPED_TRACE(v.first);
    char *encoded = nullptr;
    ASSERT_EQ(gen__str_encode64(reinterpret_cast<const unsigned char *>(v.first), &encoded,
                                std::strlen(v.first)),
              0);
    EXPECT_STREQ(encoded, v.second);
    gen__mem_free(encoded, 0, __FILE__, __LINE__);

    unsigned char *decoded = nullptr;
    // len starts at 99 so the empty vector checks that decode sets it to 0.
    size_t len = 99;
    ASSERT_EQ(gen__str_decode64(v.second, &decoded, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(decoded), len), v.first);
    gen__mem_free(decoded, 0, __FILE__, __LINE__);
  }
}

TEST(Base64, BinaryRoundTripAtEveryTailLength)
{
  // n from 0 to 67 covers every remainder mod 3 many times; the encoded length is (n + 2) / 3 * 4,
  // so 4 bytes give 8 characters.
  for (size_t n = 0; n <= 67; ++n) {
    SCOPED_TRACE(n);
    const auto data = pattern(n, unsigned(n));
    char *encoded = nullptr;
    ASSERT_EQ(gen__str_encode64(data.data(), &encoded, n), 0);
    EXPECT_EQ(std::strlen(encoded), (n + 2) / 3 * 4);
    unsigned char *decoded = nullptr;
    size_t len = 0;
    ASSERT_EQ(gen__str_decode64(encoded, &decoded, &len), 0);
    EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + len), data);
    gen__mem_free(encoded, 0, __FILE__, __LINE__);
    gen__mem_free(decoded, 0, __FILE__, __LINE__);
  }
}

TEST(Base64, DecodeAcceptsWrappedAndUnpaddedRejectsGarbage)
{
  struct Case {
    const char *text;
    const char *expected;  // null: must fail
  };
  // Line breaks are skipped and missing padding is accepted, but one leftover character, a wrong
  // padding count, data after or before padding and characters outside the standard alphabet, "-"
  // and "_" included, are rejected.
  const Case cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"}, {"Zg", "f"},       {"Zm8", "fo"},        {"Z", nullptr},
      {"Zg=", nullptr},             {"Zm9v!", nullptr}, {"Zg==Zg==", nullptr}, {"=Zg=", nullptr},
      {"Zm9vY===", nullptr},        {"Zg=x", nullptr},  {"Zm9v-_", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char *decoded = nullptr;
    size_t len = 0;
    int rc = gen__str_decode64(c.text, &decoded, &len);
    if (c.expected) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(decoded), len), c.expected);
      gen__mem_free(decoded, 0, __FILE__, __LINE__);
    } else {
      EXPECT_NE(rc, 0);
      // A failed decode must leave the output pointer null.
      EXPECT_EQ(decoded, nullptr);
    }
  }
  unsigned char *decoded = nullptr;
  size_t len = 0;
  // Null input is refused in both directions.
  EXPECT_NE(gen__str_decode64(nullptr, &decoded, &len), 0);
  char *encoded = nullptr;
  EXPECT_NE(gen__str_encode64(nullptr, &encoded, 3), 0);
}

} // namespace
