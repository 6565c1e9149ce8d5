#include "presigned_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <ctime>

#include "route_util.h"

namespace sandbox {
namespace {

std::string hex(const unsigned char* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

}  // namespace

PresignedStore::PresignedStore() {
  route::randomBytes(key_, sizeof key_);
}

std::string PresignedStore::sign(const std::string& method, const std::string& path, const std::string& expires) const {
  const std::string text = method + "\n" + path + "\n" + expires;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
  return hex(mac, size);
}

std::string PresignedStore::address(const std::string& origin, const std::string& method, const std::string& key,
                                    int64_t lifetimeSeconds) const {
  const std::string path = kPrefix + key;
  const std::string expires = std::to_string(static_cast<int64_t>(std::time(nullptr)) + lifetimeSeconds);
  return origin + path + "?expires=" + expires + "&signature=" + sign(method, path, expires);
}

std::string PresignedStore::refusal(const JournalEntry& request, std::string& key) const {
  const std::string prefix = kPrefix;
  if (request.path.compare(0, prefix.size(), prefix) != 0 || request.path.size() == prefix.size())
    return "no such address";
  key = request.path.substr(prefix.size());
  std::string expires, signature;
  if (!route::queryParam(request.query, "expires", expires) || !route::queryParam(request.query, "signature", signature))
    return "the address is not signed";
  if (expires.empty() || expires.size() > 18 || expires.find_first_not_of("0123456789") != std::string::npos)
    return "the expiry is not a time";
  const std::string wanted = sign(request.method, request.path, expires);
  // Constant time: the signature is the only secret a caller can probe.
  if (signature.size() != wanted.size() || CRYPTO_memcmp(signature.data(), wanted.data(), wanted.size()) != 0)
    return "the signature does not match";
  if (std::stoll(expires) <= static_cast<long long>(std::time(nullptr))) return "the address has expired";
  return std::string();
}

const std::vector<Header>* PresignedStore::expectedHeaders(const std::string& key) const {
  auto it = expected_.find(key);
  return it == expected_.end() ? nullptr : &it->second;
}

bool PresignedStore::put(const std::string& key, Object object) {
  const Object* old = get(key);
  const size_t kept = total_ - (old ? old->bytes.size() : 0);
  if (object.bytes.size() > maxObject_ || kept + object.bytes.size() > kMaxTotal) return false;
  total_ = kept + object.bytes.size();
  objects_[key] = std::move(object);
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
  expected_.erase(key);
}

Reply PresignedStore::error(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.contentType = "application/xml";
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + route::xmlEscape(code) + "</Code><Message>" +
           route::xmlEscape(message) + "</Message></Error>\n";
  return r;
}

}  // namespace sandbox
