/* Helpers shared by the archive sources of the host library; not installed,
 * not exported. */
#ifndef GEN_ARCHIVE_INTERNAL_H
#define GEN_ARCHIVE_INTERNAL_H

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace hostlib {
namespace archives {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 64 * 1024;

// Entry names in our archives are UTF-8, and libarchive converts names
// through the calling thread's locale: in a host that never called setlocale
// ("C") every non-ASCII name fails. Archive work therefore runs with a UTF-8
// character type, for this thread only, so other threads of the host keep
// their locale.
class Utf8Names
{
public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names &) = delete;
  Utf8Names &operator=(const Utf8Names &) = delete;

#if !defined(_WIN32)
private:
  locale_t mLocale = locale_t(0);
  locale_t mPrevious = locale_t(0);
#endif
};

// ---- Platform calls: paths and names as the platform's libarchive takes them

// Creates path for writing, failing when anything of that name exists.
FILE *create_exclusive(const fs::path &path);
void set_source(archive_entry *entry, const fs::path &path);
// Entry name inside an archive, UTF-8.
void set_name(archive_entry *entry, const std::string &utf8);
// Where an extracted entry goes on disk.
void set_target(archive_entry *entry, const fs::path &path);
void set_hardlink_target(archive_entry *entry, const fs::path &path);
int open_archive(archive *in, const char *path);

// ---- Shared helpers

struct ReadDeleter
{
  void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter
{
  void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
  void operator()(archive_entry *e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// GEN_FS_UNPACK_MAX_BYTES and GEN_FS_UNPACK_MAX_ENTRIES: what one archive may
// unpack to (2 GiB and 100,000 entries unless set).
std::uint64_t unpack_max_bytes();
std::uint64_t unpack_max_entries();

// Writes the reason of a failure to the log (kind "WARNING").
void report(const char *call, const std::string &what);
std::string error_of(archive *a);
// True when path is base or lies below it; both absolute and normal.
bool within(const fs::path &path, const fs::path &base);

// ---- Names and links (archive_links.cpp)

// Calls fn for each segment of a name written with "/" or "\\" separators;
// empty segments and "." are dropped. False as soon as fn is.
bool for_each_segment(const std::string &name, const std::function<bool(const std::string &)> &fn);

// Absolute on either platform (a leading separator, a drive or stream colon).
bool is_absolute_name(const std::string &name);

// The segments of a link's target text; false for an empty or absolute one.
bool link_target_segments(const std::string &target, std::vector<std::string> &segments);

// The one judge of links, for what is unpacked and what is packed alike:
// whether the link at boundary/linkSegments, read literally and through
// every link it meets, stays inside boundary without ever stepping above it.
bool link_stays_inside(const fs::path &boundary, const std::vector<std::string> &linkSegments);

enum class Format { Zip, Tar };

// The archive calls, with the statuses of gen_host.h.
int pack_folder(const char *call, Format format, const char *archiveBase, const char *folder);
int extract_archive(const char *archivePath, const char *folder);

} // namespace archives
} // namespace hostlib

#endif
