// The Fabnet client proves it holds the suite's key data by sealing the current UTC time; this opens it.
#ifndef SANDBOX_SEALED_STAMP_H
#define SANDBOX_SEALED_STAMP_H

#include <cstdint>
#include <string>

namespace sandbox {

// "yyyy/MM/dd HH:mm:ss" (UTC, all fields zero-padded, a real calendar date) to epoch seconds.
bool parseUtcStamp(const std::string& text, int64_t& epochSeconds);

// Base64 of a ciphertext under the default key data and key name "SealingKeyAlpha" whose plain text
// parses with parseUtcStamp. False for anything else; nothing is logged.
bool openSealedStamp(const std::string& base64, int64_t& epochSeconds);

}  // namespace sandbox

#endif
