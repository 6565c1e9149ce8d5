/*
 * Formats log lines and writes them to a log file or to standard error, then hands each line to
 * one optional observer. Both write calls send the format through gen__nls_nlst, so a message
 * key's catalogue text becomes the printf format, and pass the result to emit. emit adds a
 * timestamp and the kind, picks the destination from GEN_LOG_FILE or the temporary directory, and
 * writes under one process-wide recursive mutex. The observer and its context are shared state
 * that gen__log_set_observer sets under that same mutex. Error sounds are only counted, and the
 * debug check reads GEN_DEBUG_CHANNELS anew on every call.
 */
#include "gen_host.h"
#include "host_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Recursive so that an observer which logs does not deadlock; see t_inObserver.
std::recursive_mutex &log_mutex()
{
  // Allocated once and never destroyed, so the mutex still exists while other static objects are
  // being destroyed.
  static std::recursive_mutex *m = new std::recursive_mutex;
  return *m;
}

gen__log_observer_fn g_observer = nullptr;
void *g_observerContext = nullptr;
// Per thread: true while this thread runs the observer, so a line the observer logs is still
// written but is not sent back to it.
thread_local bool t_inObserver = false;
// A plain counter: relaxed ordering is enough because nothing else is ordered by it.
std::atomic<long> g_errSounds{0};

std::string vformat(const char *format, va_list ap)
{
  if (!format)
    return std::string();
  // A message key becomes its catalogue or default text, and that interned pointer stays valid;
  // any other format comes back unchanged.
  const char *fmt = gen__nls_nlst(format);
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  // The first pass works on a copy because vsnprintf consumes the va_list. n is the full length
  // needed: for a 700-character line, n is 700 and the second pass fills 701 bytes.
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  // On a formatting error the format text is logged unformatted rather than dropping the line.
  if (n < 0)
    return std::string(fmt);
  if (static_cast<size_t>(n) < sizeof small)
    return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string timestamp()
{
  auto now = std::chrono::system_clock::now();
  // Whole seconds go to localtime_r and the remainder becomes milliseconds: ms 1234 gives second 1
  // and ".234".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  struct tm tm;
  localtime_r(&secs, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms % 1000));
  return buf;
}

void write_all(int fd, const std::string &s)
{
  const char *p = s.data();
  size_t left = s.size();
  while (left) {
    // Loops over partial writes and retries on EINTR; any other error or a zero-byte write drops
    // the rest of the line.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void emit(const char *kind, int level, std::string text)
{
  // Trailing CR and LF are stripped so that every line ends with exactly one '\n'.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  if (!kind)
    kind = "NONE";

  // The lock is held across the write and the observer call; because it is recursive, an observer
  // that logs can lock it again.
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  const std::string line = timestamp() + ' ' + kind + ' ' + text + '\n';
  // Read for each line and opened, appended and closed for each line, so a changed setting takes
  // effect on the next line.
  std::string path = hostlib::env("GEN_LOG_FILE");
  if (path.empty()) {
    // Without a usable temporary directory the line goes to standard error.
    const std::string dir = hostlib::tmp_dir();
    path = dir.empty() ? "-" : dir + "/vireo.log";
  }
  if (path == "-") {
    write_all(STDERR_FILENO, line);
  } else {
    // One write per line on an O_APPEND descriptor keeps lines whole across processes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, line);
      ::close(fd);
    } else {
      // When the log file cannot be opened, the line goes to standard error instead.
      write_all(STDERR_FILENO, line);
    }
  }

  if (g_observer && !t_inObserver) {
    struct Guard {
      Guard() { t_inObserver = true; }
      ~Guard() { t_inObserver = false; }
    } guard;
    // The observer gets the bare text, without the timestamp and kind that were added to the
    // written line.
    g_observer(kind, level, text.c_str(), g_observerContext);
  }
}

} // namespace

extern "C" {

void gen__log_write(const char *kind, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  try {
    emit(kind, 0, vformat(format, ap));
  } catch (...) {
  }
  va_end(ap);
}

void gen__log_write_severity(int level, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  try {
    // Only 5 and 4 get a named kind; every other level is logged as "NONE" but still passed on as
    // given.
    emit(level == 5 ? "ERROR" : level == 4 ? "WARNING" : "NONE", level, vformat(format, ap));
  } catch (...) {
  }
  va_end(ap);
}

void gen__log_status_check(const char *file, int line)
{
  try {
    // For example "status passed up at io.c:42"; a null file is written as "?".
    emit("STATUS", 0, std::string("status passed up at ") + (file ? file : "?") + ':' +
                          std::to_string(line));
  } catch (...) {
  }
}

void gen__err_sound(void)
{
  g_errSounds.fetch_add(1, std::memory_order_relaxed);
}

long gen__err_sound_count(void)
{
  return g_errSounds.load(std::memory_order_relaxed);
}

int gen__log_print_debug(const char *channel)
{
  if (!channel)
    return 0;
  const char *setting = std::getenv("GEN_DEBUG_CHANNELS");
  if (!setting)
    return 0;
  const size_t want = std::strlen(channel);
  const char *p = setting;
  // Walks the comma-separated entries, trimming spaces and tabs from each. A lone "*" enables
  // every channel, and an empty channel name matches only through "*". With "io, net", the channel
  // "net" matches the second entry.
  while (*p) {
    const char *end = std::strchr(p, ',');
    if (!end)
      end = p + std::strlen(p);
    const char *b = p;
    const char *e = end;
    while (b < e && (*b == ' ' || *b == '\t'))
      ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
      --e;
    size_t n = static_cast<size_t>(e - b);
    if ((n == 1 && *b == '*') || (n == want && n && std::strncmp(b, channel, n) == 0))
      return 1;
    // Steps past the comma, or stops on the terminator after the last entry.
    p = *end ? end + 1 : end;
  }
  return 0;
}

void gen__log_set_observer(gen__log_observer_fn fn, void *context)
{
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  g_observer = fn;
  // The context is dropped together with the observer, so a later emit never reads a stale one.
  g_observerContext = fn ? context : nullptr;
}

} // extern "C"
