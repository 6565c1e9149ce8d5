/*
 * Memory and string helpers behind the C interface, together with the internal helpers intern, env
 * and read_small_file. Memory comes from calloc and goes back through free, so blocks from
 * gen__mem_calloc and gen__str_dup_fn must be released with gen__mem_free. The copy and append
 * calls are bounded by a character limit and always terminate the destination.
 */
#include "gen_host.h"
#include "host_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

namespace hostlib {

const char *intern(const std::string &s)
{
  // Deliberately leaked: callers may hold the pointers during static destruction.
  static std::mutex *mutex = new std::mutex;
  static std::unordered_set<std::string> *pool = new std::unordered_set<std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  // Equal strings share one pointer. Elements of an unordered_set keep their address when it
  // rehashes, so earlier pointers stay valid; the pool never shrinks.
  return pool->insert(s).first->c_str();
}

std::string env(const char *name)
{
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool read_small_file(const std::string &path, std::size_t maxBytes, std::string &out)
{
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    if (n == 0)
      break;
    // Fails as soon as the total would pass maxBytes: with maxBytes 32, a 33-byte file fails and
    // leaves out empty.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      ok = false;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok)
    out.clear();
  return ok;
}

} // namespace hostlib

extern "C" {

void *gen__mem_calloc(size_t count, size_t size, int /*flag*/, const char * /*file*/, int /*line*/)
{
  // Refuses a count times size product that would overflow size_t, instead of allocating a
  // wrapped, smaller block.
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  // Never hand out null for an empty request: null means "out of memory" to callers.
  if (count == 0 || size == 0)
    return std::calloc(1, 1);
  return std::calloc(count, size);
}

void gen__mem_free(void *ptr, int /*flag*/, const char * /*file*/, int /*line*/)
{
  std::free(ptr);
}

char *gen__str_dup_fn(const char *s, const char *file, int line)
{
  if (!s)
    return nullptr;
  size_t n = std::strlen(s);
  char *copy = static_cast<char *>(gen__mem_calloc(n + 1, 1, 1, file, line));
  if (copy)
    std::memcpy(copy, s, n + 1);
  return copy;
}

char *gen__str_ncpy(char *dst, const char *src, size_t limit)
{
  if (!dst)
    return dst;
  // strnlen stops at limit, so src need not be terminated within it. memmove allows src and dst to
  // overlap.
  size_t n = src ? strnlen(src, limit) : 0;
  if (n)
    std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char *gen__str_ncat(char *dst, const char *src, size_t limit)
{
  if (!dst)
    return dst;
  // Measuring up to limit + 1 tells a text of exactly limit characters apart from an unterminated
  // one.
  size_t used = strnlen(dst, limit + 1);
  if (used > limit) {
    // Unterminated within the limit: cut rather than run past the buffer.
    dst[limit] = '\0';
    return dst;
  }
  // Only the room that is left is copied: with limit 4, dst "abc" and src "xyz", just "x" is
  // added, giving "abcx".
  size_t n = src ? strnlen(src, limit - used) : 0;
  if (n)
    std::memmove(dst + used, src, n);
  dst[used + n] = '\0';
  return dst;
}

int gen__str_strcmp(const char *a, const char *b)
{
  if (a == b)
    return 0;
  // A null string sorts before every non-null one.
  if (!a)
    return -1;
  if (!b)
    return 1;
  return std::strcmp(a, b);
}

void gen__str_list_text_free(char ***list, int count)
{
  if (!list || !*list)
    return;
  // Entries may be null, since free accepts a null pointer.
  for (int i = 0; i < count; ++i)
    gen__mem_free((*list)[i], 0, __FILE__, __LINE__);
  gen__mem_free(*list, 0, __FILE__, __LINE__);
  *list = nullptr;
}

} // extern "C"
