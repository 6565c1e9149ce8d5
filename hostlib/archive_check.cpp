// Reading an archive whole without writing anything: a download put together
// from more than one answer is checked this way before it is used.
#include "archive_internal.h"
#include "gen_host.h"
#include "host_internal.h"

#include <cstdlib>
#include <string>

using namespace hostlib::archives;

namespace hostlib {
namespace archives {

namespace {

std::uint64_t limit_setting(const char *name, std::uint64_t fallback)
{
  const std::string text = hostlib::env(name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  // Out of range reads as the largest value: the setting asked for "very much".
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return value ? value : fallback;
}

} // namespace

std::uint64_t unpack_max_bytes()
{
  return limit_setting("GEN_FS_UNPACK_MAX_BYTES", std::uint64_t(2) << 30);
}

std::uint64_t unpack_max_entries()
{
  return limit_setting("GEN_FS_UNPACK_MAX_ENTRIES", 100000);
}

} // namespace archives
} // namespace hostlib

extern "C" GEN_HOST_API int gen__fs_archive_check(const char *archivePath)
{
  static constexpr const char *kCall = "gen__fs_archive_check";
  if (!archivePath || !*archivePath)
    return GEN_FS_ERR_ARG;
  try {
    Utf8Names names;
    ReadArchive in(archive_read_new());
    if (!in)
      return GEN_FS_ERR_READ;
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    if (open_archive(in.get(), archivePath) != ARCHIVE_OK) {
      report(kCall, std::string(archivePath) + ": " + error_of(in.get()));
      return GEN_FS_ERR_FORMAT;
    }
    const std::uint64_t maxBytes = unpack_max_bytes(), maxEntries = unpack_max_entries();
    std::uint64_t bytes = 0, entries = 0;
    for (;;) {
      archive_entry *entry = nullptr;
      int r = archive_read_next_header(in.get(), &entry);
      if (r == ARCHIVE_EOF)
        return 0;
      if (r < ARCHIVE_WARN || ++entries > maxEntries) {
        report(kCall, std::string(archivePath) + ": " + (r < ARCHIVE_WARN ? error_of(in.get()) : "too many entries"));
        return r < ARCHIVE_WARN ? GEN_FS_ERR_FORMAT : GEN_FS_ERR_LIMIT;
      }
      // Every byte of every entry: a cut or spliced archive shows in its
      // checksums or its end, not in its first headers.
      const void *block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        bytes += size;
        if (bytes > maxBytes) {
          report(kCall, "more than " + std::to_string(maxBytes) + " bytes");
          return GEN_FS_ERR_LIMIT;
        }
      }
      if (r != ARCHIVE_EOF) {
        report(kCall, std::string(archivePath) + ": " + error_of(in.get()));
        return GEN_FS_ERR_FORMAT;
      }
    }
  } catch (...) {
    return GEN_FS_ERR_READ;
  }
}
