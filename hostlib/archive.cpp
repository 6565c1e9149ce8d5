#include "gen_host.h"
#include "host_internal.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t(2) << 30;
constexpr std::uint64_t kDefaultMaxEntries = 100000;
constexpr std::size_t kBlock = 64 * 1024;

// ---- Platform -------------------------------------------------------------

#if defined(_WIN32)
class Utf8Names
{
};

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
// Entry names in our archives are UTF-8, and libarchive converts names
// through the calling thread's locale: in a host that never called setlocale
// ("C") every non-ASCII name fails. Archive work therefore runs with a UTF-8
// character type, for this thread only, so other threads of the host keep
// their locale.
class Utf8Names
{
public:
  Utf8Names()
  {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      mLocale = newlocale(LC_CTYPE_MASK, name, locale_t(0));
      if (mLocale) {
        mPrevious = uselocale(mLocale);
        break;
      }
    }
  }
  ~Utf8Names()
  {
    if (mLocale) {
      uselocale(mPrevious);
      freelocale(mLocale);
    }
  }
  Utf8Names(const Utf8Names &) = delete;
  Utf8Names &operator=(const Utf8Names &) = delete;

private:
  locale_t mLocale = locale_t(0);
  locale_t mPrevious = locale_t(0);
};

FILE *create_exclusive(const fs::path &path)
{
  return std::fopen(path.c_str(), "wbx");
}

void set_source(archive_entry *entry, const fs::path &path)
{
  archive_entry_copy_sourcepath(entry, path.c_str());
}

void set_name(archive_entry *entry, const std::string &utf8)
{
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

// ---- Shared helpers -------------------------------------------------------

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

void report(const char *call, const std::string &what)
{
  gen__log_write("WARNING", "%s: %s\n", call, what.c_str());
}

// Names as UTF-8 where the archive knows them so; raw bytes otherwise (a
// name that is no UTF-8 cannot be converted and stays as it was stored).
std::string text_of(const char *utf8, const char *raw)
{
  return utf8 ? utf8 : raw ? raw : "";
}

std::string error_of(archive *a)
{
  const char *text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

std::uint64_t limit_setting(const char *name, std::uint64_t fallback)
{
  const std::string text = hostlib::env(name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  // Out of range reads as the largest value: the setting asked for "very much".
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return value ? value : fallback;
}

// True when path is base or lies below it; both absolute and normal.
bool within(const fs::path &path, const fs::path &base)
{
  return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

// Calls fn for each segment of a name written with "/" or "\" separators:
// a name made on the host's platform may use either. Empty segments and "."
// are dropped.
bool for_each_segment(const std::string &name, const std::function<bool(const std::string &)> &fn)
{
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t to = name.find_first_of("/\\", from);
    if (to == std::string::npos)
      to = name.size();
    const std::string segment = name.substr(from, to - from);
    if (!segment.empty() && segment != "." && !fn(segment))
      return false;
    from = to + 1;
  }
  return true;
}

bool is_absolute_name(const std::string &name)
{
  // ":" stands for drive letters and alternate streams on the hosts' platform.
  return !name.empty() && (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos);
}

// The plain segments of an entry name; false when the name is absolute or
// climbs with "..".
bool split_entry_name(const std::string &name, std::vector<std::string> &segments)
{
  segments.clear();
  if (is_absolute_name(name))
    return false;
  return for_each_segment(name, [&](const std::string &segment) {
    if (segment == "..")
      return false;
    segments.push_back(segment);
    return true;
  });
}

// Whether a symbolic link at linkSegments with target text stays inside the
// extraction target when read literally. Links through other links are judged
// after extraction, when they can be resolved.
bool link_target_inside(std::vector<std::string> linkSegments, const std::string &target)
{
  if (target.empty() || is_absolute_name(target))
    return false;
  linkSegments.pop_back();
  return for_each_segment(target, [&](const std::string &segment) {
    if (segment != "..") {
      linkSegments.push_back(segment);
      return true;
    }
    if (linkSegments.empty())
      return false;
    linkSegments.pop_back();
    return true;
  });
}

// ---- Packing --------------------------------------------------------------

enum class Format { Zip, Tar };

// A temporary archive beside its final name: created exclusively, removed
// unless committed, so a failed or concurrent pack never leaves a half
// archive under the final name.
class TempArchive
{
public:
  explicit TempArchive(const fs::path &target) : mTarget(target)
  {
    std::random_device random;
    for (int attempt = 0; attempt < 16 && !mFile; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
      mPath = target;
      mPath += suffix;
      mFile = create_exclusive(mPath);
    }
  }
  ~TempArchive()
  {
    if (mFile)
      std::fclose(mFile);
    if (!mCommitted && !mPath.empty()) {
      std::error_code ec;
      fs::remove(mPath, ec);
    }
  }
  TempArchive(const TempArchive &) = delete;
  TempArchive &operator=(const TempArchive &) = delete;

  FILE *file() const { return mFile; }

  bool commit()
  {
    const bool closed = std::fclose(mFile) == 0;
    mFile = nullptr;
    std::error_code ec;
    if (closed)
      fs::rename(mPath, mTarget, ec);
    mCommitted = closed && !ec;
    return mCommitted;
  }

private:
  fs::path mTarget;
  fs::path mPath;
  FILE *mFile = nullptr;
  bool mCommitted = false;
};

class Packer
{
public:
  Packer(const char *call, Format format) : mCall(call), mFormat(format), mBuffer(kBlock) {}

  int run(const char *archiveBase, const char *folder)
  {
    if (!archiveBase || !*archiveBase || !folder || !*folder)
      return GEN_FS_ERR_ARG;
    Utf8Names names;
    std::error_code ec;
    const fs::path source = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(source, ec)) {
      report(mCall, std::string("not a folder: ") + folder);
      return GEN_FS_ERR_ARG;
    }
    fs::path named = fs::absolute(folder, ec).lexically_normal();
    if (!named.has_filename())
      named = named.parent_path();
    const std::string top = named.filename().u8string();
    fs::path target = fs::path(archiveBase);
    target += mFormat == Format::Zip ? ".zip" : ".tar";
    // An archive inside the folder would end up packing itself.
    const fs::path targetDir = fs::weakly_canonical(fs::absolute(target, ec).parent_path(), ec);
    if (ec || top.empty() || top == "." || top == ".." || within(targetDir, source)) {
      report(mCall, "no archive of " + std::string(folder) + " at " + target.string());
      return GEN_FS_ERR_ARG;
    }

    TempArchive temp(target);
    if (!temp.file()) {
      report(mCall, "cannot create an archive beside " + target.string());
      return GEN_FS_ERR_WRITE;
    }
    int status = write(temp.file(), source, top);
    if (status == 0 && !temp.commit()) {
      report(mCall, "cannot write " + target.string());
      status = GEN_FS_ERR_WRITE;
    }
    return status;
  }

private:
  // The archive objects live inside this call only: they must be gone
  // before the temporary file is closed.
  int write(FILE *file, const fs::path &source, const std::string &top)
  {
    WriteArchive out(archive_write_new());
    ReadArchive disk(archive_read_disk_new());
    if (!out || !disk)
      return GEN_FS_ERR_WRITE;
    mOut = out.get();
    mDisk = disk.get();
    if (mFormat == Format::Zip) {
      archive_write_set_format_zip(mOut);
      archive_write_set_options(mOut, "zip:hdrcharset=UTF-8");
    } else {
      archive_write_set_format_pax_restricted(mOut);
    }
    archive_read_disk_set_symlink_physical(mDisk);
    archive_read_disk_set_behavior(mDisk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL
                                              | ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
    if (archive_write_open_FILE(mOut, file) != ARCHIVE_OK) {
      report(mCall, error_of(mOut));
      return GEN_FS_ERR_WRITE;
    }
    int status = add(source, top);
    if (status == 0 && archive_write_close(mOut) != ARCHIVE_OK) {
      report(mCall, error_of(mOut));
      status = GEN_FS_ERR_WRITE;
    }
    return status;
  }

  int add(const fs::path &path, const std::string &name)
  {
    Entry entry(archive_entry_new());
    set_source(entry.get(), path);
    if (archive_read_disk_entry_from_file(mDisk, entry.get(), -1, nullptr) != ARCHIVE_OK) {
      report(mCall, path.string() + ": " + error_of(mDisk));
      return GEN_FS_ERR_READ;
    }
    const auto type = archive_entry_filetype(entry.get());
    set_name(entry.get(), type == AE_IFDIR ? name + "/" : name);
    // Local account ids mean nothing where the archive goes.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (type != AE_IFREG)
      archive_entry_set_size(entry.get(), 0);

    const int written = archive_write_header(mOut, entry.get());
    if (written < ARCHIVE_WARN) {
      report(mCall, error_of(mOut));
      const bool storable = type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
      return written == ARCHIVE_FAILED && !storable ? GEN_FS_ERR_TYPE : GEN_FS_ERR_WRITE;
    }
    int status = 0;
    if (type == AE_IFREG)
      status = addData(path, archive_entry_size(entry.get()));
    if (status == 0 && archive_write_finish_entry(mOut) < ARCHIVE_WARN) {
      report(mCall, name + ": " + error_of(mOut));
      status = GEN_FS_ERR_WRITE;
    }
    if (status == 0 && type == AE_IFDIR)
      status = addChildren(path, name);
    return status;
  }

  int addData(const fs::path &path, la_int64_t size)
  {
    std::ifstream in(path, std::ios::binary);
    la_int64_t left = size;
    while (in && left > 0) {
      in.read(mBuffer.data(), std::streamsize(std::min<la_int64_t>(left, la_int64_t(mBuffer.size()))));
      const std::streamsize got = in.gcount();
      if (got > 0 && archive_write_data(mOut, mBuffer.data(), std::size_t(got)) != got) {
        report(mCall, path.string() + ": " + error_of(mOut));
        return GEN_FS_ERR_WRITE;
      }
      left -= got;
    }
    // Unreadable, or changed size since it was listed: the archive would not
    // hold the file as it is.
    if (!in || left != 0 || in.peek() != std::char_traits<char>::eof()) {
      report(mCall, "cannot read " + path.string() + " whole");
      return GEN_FS_ERR_READ;
    }
    return 0;
  }

  int addChildren(const fs::path &path, const std::string &name)
  {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) {
      report(mCall, path.string() + ": " + ec.message());
      return GEN_FS_ERR_READ;
    }
    // Sorted, so the same folder always gives the same archive.
    std::sort(children.begin(), children.end());
    for (const fs::path &child : children) {
      if (const int status = add(child, name + "/" + child.filename().u8string()))
        return status;
    }
    return 0;
  }

  const char *mCall;
  Format mFormat;
  std::vector<char> mBuffer;
  archive *mOut = nullptr;
  archive *mDisk = nullptr;
};

// ---- Extraction -----------------------------------------------------------

class Extractor
{
public:
  Extractor()
      : mMaxBytes(limit_setting("GEN_FS_UNPACK_MAX_BYTES", kDefaultMaxBytes)),
        mMaxEntries(limit_setting("GEN_FS_UNPACK_MAX_ENTRIES", kDefaultMaxEntries))
  {
  }

  int run(const char *archivePath, const char *folder)
  {
    if (!archivePath || !*archivePath || !folder || !*folder)
      return GEN_FS_ERR_ARG;
    Utf8Names names;
    std::error_code ec;
    // Canonical, so that no link lies in the part of a path that is ours.
    mRoot = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(mRoot, ec)) {
      report(kCall, std::string("not a folder: ") + folder);
      return GEN_FS_ERR_ARG;
    }
    if (!fs::is_regular_file(archivePath, ec) || !std::ifstream(archivePath, std::ios::binary)) {
      report(kCall, std::string("cannot read ") + archivePath);
      return GEN_FS_ERR_READ;
    }
    int status = extractAll(archivePath);
    if (status != 0)
      rollBack();
    return status;
  }

private:
  static constexpr const char *kCall = "gen__fs_tar";

  int extractAll(const char *archivePath)
  {
    ReadArchive in(archive_read_new());
    WriteArchive out(archive_write_disk_new());
    if (!in || !out)
      return GEN_FS_ERR_WRITE;
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    // Our own checks come first; these are libarchive's second line.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (open_archive(in.get(), archivePath) != ARCHIVE_OK) {
      report(kCall, std::string(archivePath) + ": " + error_of(in.get()));
      return GEN_FS_ERR_FORMAT;
    }
    for (;;) {
      archive_entry *entry = nullptr;
      const int r = archive_read_next_header(in.get(), &entry);
      if (r == ARCHIVE_EOF)
        break;
      if (r < ARCHIVE_WARN) {
        report(kCall, std::string(archivePath) + ": " + error_of(in.get()));
        return GEN_FS_ERR_FORMAT;
      }
      if (++mEntries > mMaxEntries) {
        report(kCall, "more than " + std::to_string(mMaxEntries) + " entries");
        return GEN_FS_ERR_LIMIT;
      }
      if (const int status = extractEntry(in.get(), out.get(), entry))
        return status;
    }
    if (const int status = checkLinks())
      return status;
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
      report(kCall, error_of(out.get()));
      return GEN_FS_ERR_WRITE;
    }
    return 0;
  }

  int extractEntry(archive *in, archive *out, archive_entry *entry)
  {
    const std::string name = text_of(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    std::vector<std::string> segments;
    if (!split_entry_name(name, segments))
      return refuse(name, "leads outside the target");
    const auto type = archive_entry_filetype(entry);
    const std::string hardlinkName = text_of(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    const bool hardlink = !hardlinkName.empty();
    const bool wanted = hardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    if (segments.empty() || !wanted)
      return skipData(in);

    std::vector<fs::path> created;
    fs::path target = mRoot;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      target /= fs::u8path(segments[i]);
      const bool last = i + 1 == segments.size();
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(target, ec);
      if (!created.empty() || status.type() == fs::file_type::not_found) {
        created.push_back(target);
      } else if (fs::is_symlink(status)) {
        return refuse(name, "passes through a link");
      } else if (last ? !(type == AE_IFDIR && !hardlink && fs::is_directory(status))
                      : !fs::is_directory(status)) {
        report(kCall, name + ": exists already");
        return GEN_FS_ERR_EXISTS;
      }
    }
    if (type == AE_IFLNK && !hardlink) {
      const std::string linkTarget = text_of(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
      if (!link_target_inside(segments, linkTarget))
        return refuse(name, "links outside the target");
      mLinks.push_back(target);
    }
    if (hardlink) {
      fs::path linked;
      if (!hardlinkTarget(hardlinkName, linked))
        return refuse(name, "is a hard link to something that is not an extracted file");
      set_hardlink_target(entry, linked);
    }
    if (archive_entry_size_is_set(entry) && std::uint64_t(std::max<la_int64_t>(archive_entry_size(entry), 0))
                                                > mMaxBytes - mBytes)
      return overLimit();
    // Owner access, so that what we extract can always be read and removed again.
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));
    set_target(entry, target);
    mCreated.insert(mCreated.end(), created.begin(), created.end());

    if (archive_write_header(out, entry) < ARCHIVE_WARN) {
      report(kCall, name + ": " + error_of(out));
      return GEN_FS_ERR_WRITE;
    }
    if (const int status = copyData(in, out, name))
      return status;
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
      report(kCall, name + ": " + error_of(out));
      return GEN_FS_ERR_WRITE;
    }
    return 0;
  }

  // A hard link may only name a plain file extracted before, reached without links.
  bool hardlinkTarget(const std::string &name, fs::path &linked) const
  {
    std::vector<std::string> segments;
    if (!split_entry_name(name, segments) || segments.empty())
      return false;
    linked = mRoot;
    std::error_code ec;
    for (const std::string &segment : segments) {
      linked /= fs::u8path(segment);
      const fs::file_status status = fs::symlink_status(linked, ec);
      if (fs::is_symlink(status) || ec)
        return false;
    }
    return fs::is_regular_file(fs::symlink_status(linked, ec));
  }

  int copyData(archive *in, archive *out, const std::string &name)
  {
    for (;;) {
      const void *block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(in, &block, &size, &offset);
      if (r == ARCHIVE_EOF)
        return 0;
      if (r < ARCHIVE_WARN) {
        report(kCall, name + ": " + error_of(in));
        return GEN_FS_ERR_FORMAT;
      }
      if (size > mMaxBytes - mBytes)
        return overLimit();
      mBytes += size;
      if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) {
        report(kCall, name + ": " + error_of(out));
        return GEN_FS_ERR_WRITE;
      }
    }
  }

  int skipData(archive *in)
  {
    if (archive_read_data_skip(in) < ARCHIVE_WARN) {
      report(kCall, error_of(in));
      return GEN_FS_ERR_FORMAT;
    }
    return 0;
  }

  // Links may chain through other links; only now, with every entry in
  // place, can each be resolved and judged.
  int checkLinks() const
  {
    for (const fs::path &link : mLinks) {
      std::error_code ec;
      const fs::path resolved = fs::weakly_canonical(link, ec);
      if (ec || !within(resolved, mRoot))
        return refuse(link.u8string(), "resolves outside the target");
    }
    return 0;
  }

  int refuse(const std::string &name, const char *why) const
  {
    report(kCall, "refused entry \"" + name + "\": " + why);
    return GEN_FS_ERR_UNSAFE;
  }

  int overLimit() const
  {
    report(kCall, "more than " + std::to_string(mMaxBytes) + " bytes");
    return GEN_FS_ERR_LIMIT;
  }

  void rollBack()
  {
    for (auto it = mCreated.rbegin(); it != mCreated.rend(); ++it) {
      std::error_code ec;
      fs::remove_all(*it, ec);
    }
  }

  const std::uint64_t mMaxBytes;
  const std::uint64_t mMaxEntries;
  std::uint64_t mBytes = 0;
  std::uint64_t mEntries = 0;
  fs::path mRoot;
  std::vector<fs::path> mCreated;
  std::vector<fs::path> mLinks;
};

template <class Fn>
int guarded(Fn fn)
{
  try {
    return fn();
  } catch (const std::bad_alloc &) {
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
  return guarded([&] { return Packer("gen__fs_create_zip", Format::Zip).run(archive, folder); });
}

int gen__fs_tar(const char *archive, const char *folder, int /*flag*/, int mode)
{
  return guarded([&]() -> int {
    switch (mode) {
    case GEN_FS_TAR_PACK:
      return Packer("gen__fs_tar", Format::Tar).run(archive, folder);
    case GEN_FS_TAR_EXTRACT:
    case GEN_FS_ZIP_EXTRACT:
      return Extractor().run(archive, folder);
    default:
      return GEN_FS_ERR_ARG;
    }
  });
}

} // extern "C"
