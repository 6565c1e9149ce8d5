// Internal to the built-in services: the object store behind the presigned addresses that the profile
// service hands out. An address is "<origin>/sandbox/store/<key>?expires=<epoch seconds>&signature=<hex>",
// where the signature is an HMAC-SHA256 over method, raw path and expiry under a key drawn when the store
// is made, so addresses die with the process, and a client cannot widen one (other key, method or expiry)
// without the store noticing. Not thread-safe: the profile service serialises access.
#ifndef SANDBOX_PRESIGNED_STORE_H
#define SANDBOX_PRESIGNED_STORE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "http_types.h"

namespace sandbox {

class PresignedStore {
 public:
  static constexpr const char* kPrefix = "/sandbox/store/";
  static constexpr size_t kMaxObject = 16 * 1024 * 1024;  // per object, unless set otherwise
  static constexpr size_t kMaxTotal = 128 * 1024 * 1024;

  struct Object {
    std::string bytes, contentType;
    std::string etag;  // quoted, strong: a digest of the bytes
  };

  PresignedStore();

  // Signed address of `key` (path segments below the prefix, each percent-encoded by the caller) for
  // `method`, valid until now + lifetime (a lifetime <= 0 gives an address that has already expired).
  std::string address(const std::string& origin, const std::string& method, const std::string& key,
                      int64_t lifetimeSeconds) const;

  // Why a request for a store path is refused, "" when its signature holds for its method and path and
  // it has not expired. `key` receives the object key.
  std::string refusal(const JournalEntry& request, std::string& key) const;

  // The headers a PUT to `key` must carry, exactly as handed out with its address.
  void expectHeaders(const std::string& key, std::vector<Header> headers) { expected_[key] = std::move(headers); }
  const std::vector<Header>* expectedHeaders(const std::string& key) const;

  // False when the object would not fit (per object or in total).
  bool put(const std::string& key, std::string bytes, std::string contentType);
  // The per-object bound (kMaxObject until set; never above kMaxTotal).
  void setMaxObject(size_t bytes) { maxObject_ = bytes < kMaxTotal ? bytes : kMaxTotal; }
  size_t maxObject() const { return maxObject_; }
  const Object* get(const std::string& key) const;
  void remove(const std::string& key);
  size_t totalBytes() const { return total_; }
  std::vector<std::string> keys() const;  // of the objects held
  void clear();                            // every object and every address waiting for its upload

  // The answer to a GET of `object`, as a storage service gives it: with its ETag and "Accept-Ranges:
  // bytes"; If-Match that names another version is refused (412); one byte range ("bytes=N-", "N-M",
  // "-LAST") gives 206 with just those bytes, or 416 past the end, unless If-Range names another
  // version. Any other Range (several ranges, another unit, not numbers) is ignored: the whole object.
  static Reply read(const Object& object, const JournalEntry& request);

  // The store's error document, as a storage service answers: XML, not JSON.
  static Reply error(int status, const std::string& code, const std::string& message);

 private:
  std::string sign(const std::string& method, const std::string& path, const std::string& expires) const;

  unsigned char key_[32];
  std::map<std::string, Object> objects_;
  std::map<std::string, std::vector<Header>> expected_;
  size_t total_ = 0;
  size_t maxObject_ = kMaxObject;
};

}  // namespace sandbox

#endif
