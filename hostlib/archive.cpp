/*
 * Platform glue between libarchive and file paths, plus the two exported C calls that pack and
 * unpack folders. On Windows, paths and names go through libarchive's wide-character calls, and
 * Utf8Names has nothing to do. Elsewhere, paths pass as narrow bytes, and Utf8Names switches the
 * calling thread's character type to the first UTF-8 locale it finds, then restores it when
 * destroyed. The exported calls run pack_folder or extract_archive inside guarded, which turns any
 * exception into GEN_FS_ERR_WRITE so that none reaches a C caller.
 */
#include "archive_internal.h"
#include "gen_host.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace hostlib {
namespace archives {

#if defined(_WIN32)
Utf8Names::Utf8Names() = default;
Utf8Names::~Utf8Names() = default;

FILE *create_exclusive(const fs::path &path)
{
  return _wfopen(path.c_str(), L"wbx");
}

void set_source(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_sourcepath_w(entry, path.c_str());
}

void set_name(archive_entry *entry, const std::string &utf8)
{
  archive_entry_update_pathname_utf8(entry, utf8.c_str());
}

void set_target(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_pathname_w(entry, path.c_str());
}

void set_hardlink_target(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_hardlink_w(entry, path.c_str());
}

int open_archive(archive *in, const char *path)
{
  return archive_read_open_filename_w(in, fs::path(path).c_str(), kBlock);
}
#else
Utf8Names::Utf8Names()
{
  // Tried in order; when none exists, mLocale stays null, the thread keeps its locale and the
  // destructor does nothing.
  for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    mLocale = newlocale(LC_CTYPE_MASK, name, locale_t(0));
    if (mLocale) {
      // uselocale returns the thread's previous setting, which the destructor puts back before
      // freeing the new locale.
      mPrevious = uselocale(mLocale);
      break;
    }
  }
}

Utf8Names::~Utf8Names()
{
  if (mLocale) {
    uselocale(mPrevious);
    freelocale(mLocale);
  }
}

FILE *create_exclusive(const fs::path &path)
{
  // The "x" mode makes fopen fail when anything of that name already exists, instead of truncating
  // it.
  return std::fopen(path.c_str(), "wbx");
}

void set_source(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_sourcepath(entry, path.c_str());
}

void set_name(archive_entry *entry, const std::string &utf8)
{
  // Stores the bytes as given; they read as UTF-8 only while a Utf8Names is alive on this thread.
  archive_entry_copy_pathname(entry, utf8.c_str());
}

void set_target(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_pathname(entry, path.c_str());
}

void set_hardlink_target(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_hardlink(entry, path.c_str());
}

int open_archive(archive *in, const char *path)
{
  return archive_read_open_filename(in, path, kBlock);
}
#endif

void report(const char *call, const std::string &what)
{
  gen__log_write("WARNING", "%s: %s\n", call, what.c_str());
}

std::string error_of(archive *a)
{
  const char *text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

bool within(const fs::path &path, const fs::path &base)
{
  // Compares whole path components, not characters: base /a/b against /a/b/c reaches base.end()
  // and is true, while against /a/bc the components "b" and "bc" differ and it is false.
  return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

} // namespace archives
} // namespace hostlib

namespace {

using namespace hostlib::archives;

// Exceptions never leave the host library.
template <class Fn>
int guarded(Fn fn)
{
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    // Out of memory returns without a report, since building the report's text would allocate
    // again.
    return GEN_FS_ERR_WRITE;
  } catch (const std::exception &e) {
    report("archive", e.what());
    return GEN_FS_ERR_WRITE;
  }
}

} // namespace

extern "C" {

int gen__fs_create_zip(const char *archive, const char *folder)
{
  return guarded([&] { return pack_folder("gen__fs_create_zip", Format::Zip, archive, folder); });
}

int gen__fs_tar(const char *archive, const char *folder, int /*flag*/, int mode)
{
  return guarded([&]() -> int {
    switch (mode) {
    case GEN_FS_TAR_PACK:
      return pack_folder("gen__fs_tar", Format::Tar, archive, folder);
    case GEN_FS_TAR_EXTRACT:
    case GEN_FS_ZIP_EXTRACT:
      // Both extract modes share one extractor, which reads zip, tar and gzip-filtered input
      // alike; an unknown mode is GEN_FS_ERR_ARG.
      return extract_archive(archive, folder);
    default:
      return GEN_FS_ERR_ARG;
    }
  });
}

} // extern "C"
