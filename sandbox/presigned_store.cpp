/*
 * Implements presigned addresses and the in-memory store behind them. address signs
 * "method\npath\nexpires" with HMAC-SHA256 under a per-process random key, and refusal recomputes
 * that signature from an incoming request before checking expiry. put and remove keep total_ equal
 * to the bytes held and give each object a quoted SHA-256 ETag, which read uses for If-Match,
 * If-Range and single byte ranges. error formats every refusal as an XML document.
 */
#include "presigned_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <algorithm>
#include <ctime>

#include "route_util.h"

namespace sandbox {
namespace {

// Lowercase hex, high nibble first: byte 0xAB becomes "ab", so each input byte yields two
// characters.
std::string hex(const unsigned char* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Decimal digits only, at least one; a value past what fits saturates (it lies past any object).
bool number(const std::string& s, unsigned long long& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = 0;
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(c - '0');
    out = out > (~0ULL - d) / 10 ? ~0ULL : out * 10 + d;
  }
  return true;
}

// Whole means the Range header is ignored and the full object is sent.
enum class Range { Whole, Part, Unsatisfiable };

// One byte range of an object of `size` bytes; [first, last] inclusive when Part.
Range byteRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  // The unit is matched case-insensitively after trimming; a header without '=' or with another
  // unit yields Whole.
  const size_t eq = header.find('=');
  if (eq == std::string::npos || !equalsIgnoreCase(trimmed(header.substr(0, eq)), "bytes")) return Range::Whole;
  const std::string spec = trimmed(header.substr(eq + 1));
  const size_t dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return Range::Whole;
  unsigned long long from = 0, to = 0;
  const bool hasFrom = number(spec.substr(0, dash), from), hasTo = number(spec.substr(dash + 1), to);
  // Rejects text on either side of the dash that is not a number, such as "a-5" or "3-x", and a
  // bare "-".
  if ((dash > 0 && !hasFrom) || (dash + 1 < spec.size() && !hasTo) || (!hasFrom && !hasTo)) return Range::Whole;
  // Example with size 10: "bytes=-3" gives first 7 and last 9, and "bytes=-50" is capped to the
  // whole object, 0 to 9.
  if (!hasFrom) {  // the last `to` bytes
    if (to == 0) return Range::Unsatisfiable;
    if (size == 0) return Range::Whole;
    first = size - static_cast<size_t>(std::min<unsigned long long>(to, size));
    last = size - 1;
    return Range::Part;
  }
  if (hasTo && to < from) return Range::Whole;  // not a valid range: ignored
  // With size 10, "bytes=12-" is unsatisfiable, while "bytes=4-100" is capped to 4 through 9.
  if (from >= size) return Range::Unsatisfiable;
  first = static_cast<size_t>(from);
  last = hasTo ? static_cast<size_t>(std::min<unsigned long long>(to, size - 1)) : size - 1;
  return Range::Part;
}

// If-Match: "*" or a list of entity tags, compared strongly (a weak tag never matches).
bool matchesAny(const std::string& header, const std::string& etag) {
  // Each comma-separated tag is trimmed and compared with the quoted ETag as exact text, so
  // W/"..." or an unquoted digest never matches.
  if (trimmed(header) == "*") return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = header.find(',', start);
    if (trimmed(header.substr(start, comma == std::string::npos ? std::string::npos : comma - start)) == etag)
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

PresignedStore::PresignedStore() {
  // The key is drawn once per store, so addresses signed by an earlier process fail verification.
  route::randomBytes(key_, sizeof key_);
}

std::string PresignedStore::sign(const std::string& method, const std::string& path, const std::string& expires) const {
  const std::string text = method + "\n" + path + "\n" + expires;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 gives 32 bytes, so every signature is 64 hex characters.
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
  return hex(mac, size);
}

std::string PresignedStore::address(const std::string& origin, const std::string& method, const std::string& key,
                                    int64_t lifetimeSeconds) const {
  const std::string path = kPrefix + key;
  // Expiry is in absolute epoch seconds: at time 1000 with a lifetime of 300, the address carries
  // expires=1300.
  const std::string expires = std::to_string(static_cast<int64_t>(std::time(nullptr)) + lifetimeSeconds);
  return origin + path + "?expires=" + expires + "&signature=" + sign(method, path, expires);
}

std::string PresignedStore::refusal(const JournalEntry& request, std::string& key) const {
  const std::string prefix = kPrefix;
  if (request.path.compare(0, prefix.size(), prefix) != 0 || request.path.size() == prefix.size())
    return "no such address";
  // key is set before any signature check, so a caller gets it even when the request is refused.
  key = request.path.substr(prefix.size());
  std::string expires, signature;
  if (!route::queryParam(request.query, "expires", expires) || !route::queryParam(request.query, "signature", signature))
    return "the address is not signed";
  // At most 18 digits keeps the value below the long long limit, so the later stoll cannot
  // overflow.
  if (expires.empty() || expires.size() > 18 || expires.find_first_not_of("0123456789") != std::string::npos)
    return "the expiry is not a time";
  // Signed over the raw request path, which must match byte for byte the path that address signed.
  const std::string wanted = sign(request.method, request.path, expires);
  // Constant time: the signature is the only secret a caller can probe.
  if (signature.size() != wanted.size() || CRYPTO_memcmp(signature.data(), wanted.data(), wanted.size()) != 0)
    return "the signature does not match";
  // Expiry is checked only after the signature matches, so this message goes only to addresses the
  // store issued.
  if (std::stoll(expires) <= static_cast<long long>(std::time(nullptr))) return "the address has expired";
  return std::string();
}

const std::vector<Header>* PresignedStore::expectedHeaders(const std::string& key) const {
  auto it = expected_.find(key);
  // The pointer stays valid until the key's entry is replaced, removed or cleared.
  return it == expected_.end() ? nullptr : &it->second;
}

bool PresignedStore::put(const std::string& key, std::string bytes, std::string contentType) {
  const Object* old = get(key);
  // A replaced object's old size is dropped first: with total 100 and a 40-byte object replaced by
  // 60 bytes, kept is 60 and the new total is 120.
  const size_t kept = total_ - (old ? old->bytes.size() : 0);
  if (bytes.size() > maxObject_ || kept + bytes.size() > kMaxTotal) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return false;
  // total_ changes only after the digest succeeds, so a failed put leaves the store unchanged.
  total_ = kept + bytes.size();
  objects_[key] = Object{std::move(bytes), std::move(contentType), "\"" + hex(digest, size) + "\""};
  return true;
}

const PresignedStore::Object* PresignedStore::get(const std::string& key) const {
  auto it = objects_.find(key);
  return it == objects_.end() ? nullptr : &it->second;
}

void PresignedStore::remove(const std::string& key) {
  auto it = objects_.find(key);
  if (it != objects_.end()) {
    total_ -= it->second.bytes.size();
    objects_.erase(it);
  }
  // Expected headers are dropped even when no object was stored under the key.
  expected_.erase(key);
}

std::vector<std::string> PresignedStore::keys() const {
  std::vector<std::string> out;
  for (const auto& o : objects_) out.push_back(o.first);
  return out;
}

void PresignedStore::clear() {
  objects_.clear();
  expected_.clear();
  total_ = 0;
}

Reply PresignedStore::read(const Object& object, const JournalEntry& request) {
  const std::string total = std::to_string(object.bytes.size());
  // If-Match is checked before any range, and the 412 still carries the current ETag.
  if (request.hasHeader("If-Match") && !matchesAny(request.header("If-Match"), object.etag)) {
    Reply r = error(412, "PreconditionFailed", "the object is not the version If-Match names");
    r.headers.push_back({"ETag", object.etag});
    return r;
  }
  size_t first = 0, last = 0;
  Range range = Range::Whole;
  // If-Range: the range holds only for the version it names; a date never matches (no Last-Modified).
  if (request.hasHeader("Range") &&
      (!request.hasHeader("If-Range") || trimmed(request.header("If-Range")) == object.etag))
    range = byteRange(request.header("Range"), object.bytes.size(), first, last);
  if (range == Range::Unsatisfiable) {
    Reply r = error(416, "InvalidRange", "the requested range is not satisfiable");
    r.headers = {{"Content-Range", "bytes */" + total}, {"Accept-Ranges", "bytes"}, {"ETag", object.etag}};
    return r;
  }
  Reply r;
  r.contentType = object.contentType;
  r.headers = {{"ETag", object.etag}, {"Accept-Ranges", "bytes"}};
  if (range == Range::Whole) {
    r.body = object.bytes;
    return r;
  }
  r.status = 206;
  // Inclusive bounds: first 7 and last 9 of a 10-byte object send 3 bytes with "bytes 7-9/10".
  r.body = object.bytes.substr(first, last - first + 1);
  r.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total});
  return r;
}

Reply PresignedStore::error(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.contentType = "application/xml";
  // Both code and message are XML-escaped, so callers may pass any text.
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + route::xmlEscape(code) + "</Code><Message>" +
           route::xmlEscape(message) + "</Message></Error>\n";
  return r;
}

}  // namespace sandbox
