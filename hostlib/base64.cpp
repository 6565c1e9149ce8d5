/*
 * Base64 with the "+" and "/" alphabet and "=" padding. gen__str_encode64 turns bytes into a
 * NUL-terminated text allocated with gen__mem_calloc, and gen__str_decode64 turns such text back
 * into bytes. Both return 0 on success, -1 for bad arguments and -2 when allocation fails; the
 * decoder also returns -3 for malformed text. On success *out belongs to the caller; on failure it
 * is left null.
 */
#include "gen_host.h"

#include <cstdint>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps an alphabet character to its 6-bit value and anything else, '=' included, to -1.
int sextet(unsigned char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool is_space(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

extern "C" {

int gen__str_encode64(const unsigned char *data, char **out, size_t len)
{
  if (!out || (!data && len))
    return -1;
  *out = nullptr;
  // Bounds len so that (len + 2) / 3 * 4 + 1 cannot overflow size_t.
  if (len > (SIZE_MAX - 1) / 4 * 3 - 3)
    return -1;
  // Every 3 bytes become 4 characters and a partial group is padded to 4, e.g. len 5 gives 8
  // characters.
  size_t textLen = (len + 2) / 3 * 4;
  char *text = static_cast<char *>(gen__mem_calloc(textLen + 1, 1, 0, __FILE__, __LINE__));
  if (!text)
    return -2;
  char *p = text;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  // One leftover byte yields 2 characters plus "==", two leftover bytes yield 3 characters plus
  // "=".
  if (len - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (len - i == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
  *p = '\0';
  *out = text;
  return 0;
}

/* Line breaks and blanks are skipped (wrapped text from documents); missing
 * padding is tolerated, anything else that is not Base64 is rejected. */
int gen__str_decode64(const char *text, unsigned char **out, size_t *outLen)
{
  if (!text || !out || !outLen)
    return -1;
  *out = nullptr;
  *outLen = 0;
  size_t textLen = std::strlen(text);
  // 4 characters give at most 3 bytes; the extra 3 cover an unpadded final group of 2 or 3
  // characters.
  unsigned char *buf = static_cast<unsigned char *>(
      gen__mem_calloc(textLen / 4 * 3 + 3, 1, 0, __FILE__, __LINE__));
  if (!buf)
    return -2;

  size_t n = 0;
  uint32_t acc = 0;
  int quads = 0;  // sextets in the current group
  int padding = 0;
  bool bad = false;
  for (size_t i = 0; i < textLen && !bad; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_space(c))
      continue;
    if (c == '=') {
      // Padding only completes a group of 2 or 3 sextets.
      if (quads < 2 || quads + padding >= 4)
        bad = true;
      else
        ++padding;
      continue;
    }
    int v = sextet(c);
    // A data character after any '=' is rejected, so padding can only end the text, blanks aside.
    if (v < 0 || padding) {
      bad = true;
      break;
    }
    acc = (acc << 6) | uint32_t(v);
    if (++quads == 4) {
      buf[n++] = static_cast<unsigned char>(acc >> 16);
      buf[n++] = static_cast<unsigned char>(acc >> 8);
      buf[n++] = static_cast<unsigned char>(acc);
      acc = 0;
      quads = 0;
    }
  }
  // Padding, when present, must fill the last group to exactly 4.
  if (!bad && padding && quads + padding != 4)
    bad = true;
  if (!bad) {
    // One leftover sextet holds under a byte and is invalid; 2 sextets (12 bits) give 1 byte
    // through >> 4, and 3 sextets (18 bits) give 2 bytes through >> 10 and >> 2.
    if (quads == 1) {
      bad = true;
    } else if (quads == 2) {
      buf[n++] = static_cast<unsigned char>(acc >> 4);
    } else if (quads == 3) {
      buf[n++] = static_cast<unsigned char>(acc >> 10);
      buf[n++] = static_cast<unsigned char>(acc >> 2);
    }
  }
  if (bad) {
    gen__mem_free(buf, 0, __FILE__, __LINE__);
    return -3;
  }
  *out = buf;
  *outLen = n;
  return 0;
}

} // extern "C"
