/*
 * Tests the host library's gzip buffer routines: packing at several levels, unpacking into a
 * buffer of a given capacity, reading a buffer's gzip flag and stated size without unpacking, and
 * reading streams made by other gzip writers. The gzip and gunzip helpers wrap the C calls so
 * every test works with byte vectors. gunzip puts guard bytes after the capacity to catch any
 * write past it. inputs() supplies the data sets shared by the round-trip and error tests, and
 * index 2 is the repetitive text.
 */
#include "gen_crypt.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace hostlib_test;
using Bytes = std::vector<unsigned char>;

namespace {

// Written by the gzip tool (gzip -n -9), i.e. not by us.
const Bytes kForeignGzip = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x4b, 0xaf, 0xca, 0x2c, 0x50,
    0x48, 0x2b, 0xca, 0xcf, 0x55, 0x48, 0xcc, 0xcb, 0x2f, 0xc9, 0x48, 0x2d, 0x52, 0x28, 0x2f,
    0xca, 0x2c, 0x49, 0x2d, 0xe2, 0x02, 0x00, 0xe7, 0xbc, 0x61, 0x44, 0x19, 0x00, 0x00, 0x00};
// The exact text that kForeignGzip must unpack to, compared in ReadsStreamsOfOtherWriters.
const std::string kForeignText = "gzip from another writer\n";

// Two members, as "gzip a; gzip b" concatenated.
const Bytes kTwoMembers = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xcb, 0xcf, 0x4b, 0xe5, 0x02, 0x00,
    0x9f, 0xa8, 0x17, 0xf8, 0x04, 0x00, 0x00, 0x00, 0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x2b, 0x29, 0xcf, 0xe7, 0x02, 0x00, 0x74, 0x08, 0x17, 0x96, 0x04, 0x00, 0x00, 0x00};

// Packs in at the given level and returns exactly the bytes written; a nonzero status is reported
// as a test failure, not returned.
Bytes gzip(const Bytes &in, int level = -1)
{
  // Capacity is the input plus one percent plus 64 bytes. For example, the 70000-byte random input
  // gets 70000 + 700 + 64 = 70764 bytes, which is enough for barely compressible data plus header
  // and trailer at every tested level.
  Bytes out(in.size() + in.size() / 100 + 64);
  size_t len = 0;
  EXPECT_EQ(gen__compress_gzip_buffer(level, 1, in.data(), in.size(), out.size(), out.data(), &len), 0);
  // Trimmed to the written length so that byte comparisons see only the stream.
  out.resize(len);
  return out;
}

// Returns the status of unpacking in into a capacity-sized buffer. On failure out is left empty
// and the reported length must be zero.
int gunzip(const Bytes &in, size_t capacity, Bytes &out)
{
  // Eight 0xAA guard bytes follow the capacity; any change to them means the routine wrote past
  // the limit it was given.
  out.assign(capacity + 8, 0xAA);
  // Starts as a nonzero sentinel, so the failure check below proves that the routine itself reset
  // the length to 0.
  size_t len = 12345;
  int rc = gen__compress_gunzip_buffer(in.data(), in.size(), capacity, out.data(), &len);
  for (size_t i = capacity; i < out.size(); ++i)
    EXPECT_EQ(out[i], 0xAA) << "wrote past capacity at " << i;
  out.resize(rc == 0 ? len : 0);
  if (rc != 0) {
    EXPECT_EQ(len, 0u);
  }
  return rc;
}

struct Input {
  const char *name;
  Bytes data;
};

// The text is 4000 lines that cycle through only 50 numbers, so it compresses well. The random
// input is 70000 bytes from pattern() and exercises the barely compressible case.
std::vector<Input> inputs()
{
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += "line " + std::to_string(i % 50) + " of a repetitive document\n";
  return {{"empty", {}}, {"one byte", bytes("a")}, {"text", bytes(text)}, {"random", pattern(70000)}};
}

TEST(Gzip, RoundTripAtEachLevel)
{
  for (const auto &input : inputs()) {
    // Level -1 and levels 0, 1 and 9 must all give a stream that round-trips.
    for (int level : {-1, 0, 1, 9}) {
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      const Bytes packed = gzip(input.data, level);
      int isGzip = 0;
      size_t size = 0;
      // Without unpacking, test_buffer must flag the stream as gzip and report the original length
      // as its size.
      ASSERT_EQ(gen__compress_test_buffer(packed.data(), packed.size(), &isGzip, &size), 0);
      EXPECT_EQ(isGzip, 1);
      EXPECT_EQ(size, input.data.size());
      Bytes out;
      // The capacity equals the original size exactly, with no slack, so an off-by-one in the
      // output limit would fail here.
      ASSERT_EQ(gunzip(packed, input.data.size(), out), 0);
      EXPECT_EQ(out, input.data);
    }
  }
}

TEST(Gzip, ReadsStreamsOfOtherWriters)
{
  Bytes out;
  ASSERT_EQ(gunzip(kForeignGzip, 100, out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), kForeignText);
  // The two concatenated members must both be unpacked and joined, not stopped after the first.
  ASSERT_EQ(gunzip(kTwoMembers, 100, out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "one\ntwo\n");
}

TEST(Gzip, OutputIsReadableByGzipTool)
{
  // Skipped where the external tool is absent, since the test depends on it.
  if (std::system("gzip --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no gzip tool";
  TempDir dir;
  const auto text = inputs()[2].data;
  const Bytes packed = gzip(text);
  dir.write("x.gz", std::string(packed.begin(), packed.end()));
  ASSERT_EQ(std::system(("gzip -dc '" + dir.file("x.gz") + "' > '" + dir.file("x") + "'").c_str()), 0);
  EXPECT_EQ(bytes(ws_test::readFile(dir.file("x"))), text);
}

TEST(Gzip, CapacityIsRespectedExactly)
{
  const Bytes text = inputs()[2].data;
  const Bytes packed = gzip(text);

  Bytes out(packed.size() + 8, 0xAA);
  size_t len = 0;
  // A capacity exactly equal to the earlier packed size succeeds with the same length, so packing
  // the same input at the same level gives the same size.
  EXPECT_EQ(gen__compress_gzip_buffer(-1, 1, text.data(), text.size(), packed.size(), out.data(), &len), 0);
  EXPECT_EQ(len, packed.size());
  out.assign(packed.size() + 8, 0xAA);
  // With one byte less, the call must refuse with the space error. The loop then checks that
  // nothing was written from the last allowed position onward.
  EXPECT_EQ(gen__compress_gzip_buffer(-1, 1, text.data(), text.size(), packed.size() - 1, out.data(), &len),
            GEN_COMPRESS_ERR_SPACE);
  for (size_t i = packed.size() - 1; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0xAA) << "wrote past capacity at " << i;

  Bytes plain;
  EXPECT_EQ(gunzip(packed, text.size(), plain), 0);
  // Unpacking needs the full original length: one byte short, or a zero capacity, gives the space
  // error rather than a partial result.
  EXPECT_EQ(gunzip(packed, text.size() - 1, plain), GEN_COMPRESS_ERR_SPACE);
  EXPECT_EQ(gunzip(packed, 0, plain), GEN_COMPRESS_ERR_SPACE);
}

TEST(Gzip, EveryTruncationFailsCleanly)
{
  // Every proper prefix, from empty to one byte short, must fail with the data error. The capacity
  // of 200 exceeds the 59-byte text, so a space error cannot hide a truncation.
  const Bytes packed = gzip(bytes("some text that is long enough to span a few deflate symbols"));
  for (size_t n = 0; n < packed.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes prefix(packed.begin(), packed.begin() + long(n)), out;
    EXPECT_EQ(gunzip(prefix, 200, out), GEN_COMPRESS_ERR_DATA);
  }
}

TEST(Gzip, CorruptOrForeignDataFails)
{
  const Bytes packed = gzip(inputs()[2].data);
  const size_t n = packed.size();
  struct Case {
    const char *name;
    Bytes data;
  };
  // Returns a copy of the packed stream with the low bit of one byte flipped.
  auto flipped = [&](size_t pos) {
    Bytes b = packed;
    b[pos] ^= 0x01;
    return b;
  };
  Bytes trailing = packed;
  trailing.push_back(0);
  // Bytes 0 and 2 are the magic and method of the gzip header. n-8 and n-1 fall in the standard
  // trailer, which is a CRC32 then a 4-byte size. A single trailing zero after a complete member
  // is rejected, unlike a whole second member.
  const Case cases[] = {
      {"magic", flipped(0)},         {"method", flipped(2)},       {"body", flipped(n / 2)},
      {"crc", flipped(n - 8)},       {"isize", flipped(n - 1)},    {"trailing byte", trailing},
      {"plain text", bytes("this is not gzip at all, just text")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    // The capacity is far above the text size, so only a data error, not a space error, can
    // explain a failure.
    EXPECT_EQ(gunzip(c.data, 200000, out), GEN_COMPRESS_ERR_DATA);
  }
  // Both outputs start nonzero, so the checks below prove that plain text resets them to 0 and 0.
  int isGzip = 1;
  size_t size = 1;
  const Bytes text = bytes("this is not gzip at all, just text");
  EXPECT_EQ(gen__compress_test_buffer(text.data(), text.size(), &isGzip, &size), 0);
  EXPECT_EQ(isGzip, 0);
  EXPECT_EQ(size, 0u);
}

// The size a compressed reply claims, and reading it within a capacity.
TEST(Gzip, ClaimedSizeAndBoundedRead)
{
  const Bytes text = inputs()[2].data;
  const Bytes packed = gzip(text);
  size_t size = 0;
  // orig_size reads the size a stream claims. Plain text gives the data error, and a null size
  // pointer gives the argument error.
  EXPECT_EQ(gen__compress_gzbuffer_orig_size(packed.data(), packed.size(), &size), 0);
  EXPECT_EQ(size, text.size());
  const Bytes plain = bytes("this is not gzip at all, just text");
  EXPECT_EQ(gen__compress_gzbuffer_orig_size(plain.data(), plain.size(), &size), GEN_COMPRESS_ERR_DATA);
  EXPECT_EQ(gen__compress_gzbuffer_orig_size(packed.data(), packed.size(), nullptr), GEN_COMPRESS_ERR_ARG);

  Bytes out(text.size(), 0);
  size_t len = 0;
  // read_gzbuffer succeeds with exactly the original size as capacity and refuses with one byte
  // less.
  EXPECT_EQ(gen__compress_read_gzbuffer(packed.data(), packed.size(), out.size(), out.data(), &len), 0);
  EXPECT_EQ(out, text);
  EXPECT_EQ(gen__compress_read_gzbuffer(packed.data(), packed.size(), out.size() - 1, out.data(), &len),
            GEN_COMPRESS_ERR_SPACE);
}

TEST(Gzip, RejectsBadArguments)
{
  unsigned char buf[64] = {};
  size_t len = 0;
  // Level 10 is out of range. Null input, null length, null output and null size pointers are each
  // refused with the argument error.
  EXPECT_EQ(gen__compress_gzip_buffer(10, 1, buf, 1, sizeof buf, buf, &len), GEN_COMPRESS_ERR_ARG);
  EXPECT_EQ(gen__compress_gzip_buffer(-1, 1, nullptr, 1, sizeof buf, buf, &len), GEN_COMPRESS_ERR_ARG);
  EXPECT_EQ(gen__compress_gzip_buffer(-1, 1, buf, 1, sizeof buf, buf, nullptr), GEN_COMPRESS_ERR_ARG);
  EXPECT_EQ(gen__compress_gunzip_buffer(buf, 1, sizeof buf, nullptr, &len), GEN_COMPRESS_ERR_ARG);
  int isGzip;
  EXPECT_EQ(gen__compress_test_buffer(buf, 1, &isGzip, nullptr), GEN_COMPRESS_ERR_ARG);
}

} // namespace
