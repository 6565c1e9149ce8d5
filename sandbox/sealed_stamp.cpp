/*
 * Opens a sealed time stamp: base64 text is decoded, decrypted with the default key data under a
 * fixed key name, and the plain text must be a zero-padded UTC stamp of the form yyyy/MM/dd
 * HH:mm:ss, which parseUtcStamp turns into seconds since the epoch. openSealedStamp owns both
 * buffers and frees them on every path after a successful decode.
 */
#include "sealed_stamp.h"

#include <climits>
#include <cstdlib>

#include "gen_host.h"
#include "gen_isec.h"

namespace sandbox {
namespace {

// Key name handed to the decrypt call; it must match the name used when sealing.
const char kSealingKeyName[] = "SealingKeyAlpha";
constexpr size_t kMaxSealedText = 4096;  // a sealed 19-byte stamp is well under 100 characters

// Reads exactly `count` characters from `at` with no bounds check, so callers check the length
// first; "07" gives 7.
bool digits(const std::string& s, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts from March so the leap day ends the year; y=1970, m=1, d=1 gives y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// 1900 is no leap year, 2000 is.
bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool parseUtcStamp(const std::string& text, int64_t& epochSeconds) {
  // A '0' in the shape accepts any character here (digits() checks it later); every other
  // character must match exactly.
  static const char kShape[] = "0000/00/00 00:00:00";
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (kShape[i] != '0' && text[i] != kShape[i]) return false;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return false;
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // February gets 29 days only in a leap year.
  if (day > kMonthDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  epochSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool openSealedStamp(const std::string& base64, int64_t& epochSeconds) {
  // decode64 reads a C string: an embedded NUL would silently cut the text short.
  if (base64.empty() || base64.size() > kMaxSealedText || base64.find('\0') != std::string::npos) return false;
  unsigned char* cipher = nullptr;
  size_t cipherLen = 0;
  if (gen__str_decode64(base64.c_str(), &cipher, &cipherLen) != 0 || !cipher) return false;

  bool ok = false;
  const unsigned char* keyData = gen__isec_default_keydata();
  // The decrypt call takes an int length, so a longer ciphertext is refused rather than truncated.
  if (keyData && cipherLen <= INT_MAX && gen__isec_set_keydata(keyData, GEN_ISEC_KEYDATA_SIZE) == 0) {
    unsigned char* plain = nullptr;
    int plainLen = 0;
    if (gen__isec_decrypt_buffer(cipher, static_cast<int>(cipherLen), kSealingKeyName, &plain, &plainLen) == 0 &&
        plain) {
      ok = parseUtcStamp(std::string(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLen)),
                         epochSeconds);
    }
    std::free(plain);
  }
  gen__mem_free(cipher, 0, __FILE__, __LINE__);
  return ok;
}

}  // namespace sandbox
