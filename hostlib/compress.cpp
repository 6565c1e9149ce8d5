/*
 * Gzip compression and decompression of whole memory buffers through zlib, for lengths of any
 * size_t. refill hands zlib's uInt counters slices of at most UINT_MAX bytes, and only once zlib
 * has used up the previous slice; both the compress and the gunzip loop go through it for input
 * and output. gen__compress_test_buffer reads the header and the size trailer without inflating.
 * The last two functions wrap the others. Failures return GEN_COMPRESS_ERR codes with *outLen left
 * at 0.
 */
#include "gen_crypt.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // zlib: +16 selects the gzip wrapper
constexpr size_t kGzipMinLen = 18;        // header 10 + trailer 8
constexpr size_t kChunk = UINT_MAX;       // zlib counts in uInt

// Hands the next slice of a size_t-sized buffer to zlib's uInt counters.
template <typename Ptr>
void refill(Ptr &next, uInt &avail, Ptr &rest, size_t &restLen)
{
  // A new slice is taken only when the current one is used up, e.g. restLen of UINT_MAX + 5 gives
  // a full slice and then a 5-byte one.
  if (avail == 0 && restLen) {
    size_t n = std::min(restLen, kChunk);
    next = rest;
    avail = static_cast<uInt>(n);
    rest += n;
    restLen -= n;
  }
}

} // namespace

extern "C" {

// level is -1 for zlib's default or 0 to 9.
int gen__compress_gzip_buffer(int level, int /*flag*/, const unsigned char *in, size_t inLen,
                              size_t capacity, unsigned char *out, size_t *outLen)
{
  if (!outLen)
    return GEN_COMPRESS_ERR_ARG;
  *outLen = 0;
  if ((!in && inLen) || (!out && capacity) || level < -1 || level > 9)
    return GEN_COMPRESS_ERR_ARG;

  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return GEN_COMPRESS_ERR_ARG;
  Bytef *inRest = const_cast<Bytef *>(in);
  size_t inLeft = inLen;
  Bytef *outRest = out;
  size_t outLeft = capacity;
  // zlib is pointed at a dummy byte with nothing available, so its pointers are never null when
  // inLen or capacity is 0.
  unsigned char none = 0;
  zs.next_in = &none;
  zs.next_out = &none;

  int status = 0;
  for (;;) {
    refill(zs.next_in, zs.avail_in, inRest, inLeft);
    refill(zs.next_out, zs.avail_out, outRest, outLeft);
    // Z_FINISH is given only after the last input slice has been handed over, so zlib knows where
    // the input ends.
    int ret = deflate(&zs, inLeft ? Z_NO_FLUSH : Z_FINISH);
    if (ret == Z_STREAM_END)
      break;
    // Z_BUF_ERROR only means no progress this round; the loop refills and tries again.
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      status = GEN_COMPRESS_ERR_ARG;
      break;
    }
    // The output slice is full and no capacity remains, so the stream cannot end inside the
    // buffer.
    if (zs.avail_out == 0 && outLeft == 0) {
      status = GEN_COMPRESS_ERR_SPACE;
      break;
    }
  }
  if (status == 0)
    *outLen = static_cast<size_t>(zs.total_out);
  deflateEnd(&zs);
  return status;
}

int gen__compress_test_buffer(const unsigned char *buf, size_t len, int *isGzip,
                              size_t *uncompressedSize)
{
  if (!isGzip || !uncompressedSize || (!buf && len))
    return GEN_COMPRESS_ERR_ARG;
  *isGzip = 0;
  *uncompressedSize = 0;
  // Needs at least 18 bytes, the gzip ID bytes and the deflate method; anything else is reported
  // as not gzip with status 0.
  if (len < kGzipMinLen || buf[0] != 0x1f || buf[1] != 0x8b || buf[2] != 0x08)
    return 0;
  *isGzip = 1;
  // ISIZE: little-endian size modulo 2^32 of the (last) member.
  const unsigned char *t = buf + len - 4;
  *uncompressedSize = size_t(t[0]) | (size_t(t[1]) << 8) | (size_t(t[2]) << 16) | (size_t(t[3]) << 24);
  return 0;
}

int gen__compress_gunzip_buffer(const unsigned char *in, size_t inLen, size_t capacity,
                                unsigned char *out, size_t *outLen)
{
  if (!outLen)
    return GEN_COMPRESS_ERR_ARG;
  *outLen = 0;
  if ((!in && inLen) || (!out && capacity))
    return GEN_COMPRESS_ERR_ARG;
  // An empty input is no gzip stream at all.
  if (inLen == 0)
    return GEN_COMPRESS_ERR_DATA;

  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
    return GEN_COMPRESS_ERR_ARG;
  Bytef *inRest = const_cast<Bytef *>(in);
  size_t inLeft = inLen;
  Bytef *outRest = out;
  size_t outLeft = capacity;
  size_t written = 0;
  unsigned char probe = 0;

  int status = 0;
  for (;;) {
    refill(zs.next_in, zs.avail_in, inRest, inLeft);
    refill(zs.next_out, zs.avail_out, outRest, outLeft);
    // Output exhausted: let zlib write into a one-byte probe; if it does, the data does not fit.
    const bool probing = zs.avail_out == 0;
    Bytef *before = zs.next_out;
    if (probing) {
      zs.next_out = &probe;
      zs.avail_out = 1;
    }
    int ret = inflate(&zs, Z_NO_FLUSH);
    if (probing) {
      if (zs.avail_out == 0) {
        status = GEN_COMPRESS_ERR_SPACE;
        break;
      }
      zs.next_out = before;
      zs.avail_out = 0;
    }
    // While probing, avail_out is reset to 0, so written = capacity - outLeft, e.g. capacity 100
    // with 40 bytes not yet handed over gives 60.
    written = capacity - outLeft - zs.avail_out;
    if (ret == Z_STREAM_END) {
      // Ends only once all input is consumed; any bytes left start another member.
      if (zs.avail_in == 0 && inLeft == 0)
        break;
      // Concatenated members, as gzip itself writes them.
      if (inflateReset(&zs) != Z_OK) {
        status = GEN_COMPRESS_ERR_DATA;
        break;
      }
      continue;
    }
    if (ret != Z_OK) {
      // Z_BUF_ERROR here means input ran out before the trailer: truncated.
      status = GEN_COMPRESS_ERR_DATA;
      break;
    }
  }
  if (status == 0)
    *outLen = written;
  inflateEnd(&zs);
  return status;
}

// Gives the trailer's size only for gzip data and GEN_COMPRESS_ERR_DATA otherwise.
int gen__compress_gzbuffer_orig_size(const unsigned char *buf, size_t len, size_t *origSize)
{
  int isGzip = 0;
  const int status = gen__compress_test_buffer(buf, len, &isGzip, origSize);
  if (status != 0)
    return status;
  return isGzip ? 0 : GEN_COMPRESS_ERR_DATA;
}

int gen__compress_read_gzbuffer(const unsigned char *in, size_t inLen, size_t capacity,
                                unsigned char *out, size_t *outLen)
{
  return gen__compress_gunzip_buffer(in, inLen, capacity, out, outLen);
}

} // extern "C"
