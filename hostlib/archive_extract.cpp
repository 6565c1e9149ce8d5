#include "archive_internal.h"
#include "gen_host.h"
#include "host_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

using namespace hostlib::archives;

namespace {

// Names as UTF-8 where the archive knows them so; raw bytes otherwise (a
// name that is no UTF-8 cannot be converted and stays as it was stored).
std::string text_of(const char *utf8, const char *raw)
{
  return utf8 ? utf8 : raw ? raw : "";
}

// The plain segments of an entry name: 0, or GEN_FS_ERR_UNSAFE when the
// name is absolute or climbs with "..", GEN_FS_ERR_NAME when a segment is no
// plain name on the hosts' platforms.
int split_entry_name(const std::string &name, std::vector<std::string> &segments)
{
  segments.clear();
  if (is_absolute_name(name))
    return GEN_FS_ERR_UNSAFE;
  int status = 0;
  for_each_segment(name, [&](const std::string &segment) {
    if (segment == "..")
      status = GEN_FS_ERR_UNSAFE;
    else if (!gen__fs_plain_name(segment.data(), segment.size()))
      status = GEN_FS_ERR_NAME;
    segments.push_back(segment);
    return status == 0;
  });
  return status;
}

class Extractor
{
public:
  Extractor()
      : mMaxBytes(unpack_max_bytes()),
        mMaxEntries(unpack_max_entries())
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
    if (const int status = split_entry_name(name, segments))
      return refuse(name, status == GEN_FS_ERR_NAME ? "is no plain name" : "leads outside the target", status);
    const auto type = archive_entry_filetype(entry);
    const std::string hardlinkName = text_of(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
    const bool hardlink = !hardlinkName.empty();
    const bool wanted = hardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
    if (segments.empty() || !wanted)
      return skipData(in);

    std::vector<fs::path> created;
    fs::path target = mRoot;
    std::string key;  // the segments so far, as mFolders holds them
    for (std::size_t i = 0; i < segments.size(); ++i) {
      target /= fs::u8path(segments[i]);
      key += (i == 0 ? "" : "/") + segments[i];
      const bool last = i + 1 == segments.size();
      if (!created.empty()) {  // below a folder that is not there yet
        created.push_back(target);
        continue;
      }
      fs::file_status status(fs::file_type::directory);
      if (mFolders.count(key) == 0) {
        std::error_code ec;
        status = fs::symlink_status(target, ec);
      }
      if (status.type() == fs::file_type::not_found) {
        created.push_back(target);
      } else if (fs::is_symlink(status)) {
        return refuse(name, "passes through a link");
      } else if (last ? !(type == AE_IFDIR && !hardlink && fs::is_directory(status))
                      : !fs::is_directory(status)) {
        report(kCall, name + ": exists already");
        return GEN_FS_ERR_EXISTS;
      }
    }
    // Links are judged once every entry is in place: a link may lead
    // through another that comes later in the archive. A target that is no
    // place at all is refused before it is written.
    if (type == AE_IFLNK && !hardlink) {
      std::vector<std::string> targetSegments;
      if (!link_target_segments(text_of(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)),
                                targetSegments))
        return refuse(name, "links outside its top folder");
      mLinks.push_back(segments);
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
    // The folders on the way are real folders now, and so is a folder entry.
    key.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      key += (i == 0 ? "" : "/") + segments[i];
      if (i + 1 < segments.size() || (type == AE_IFDIR && !hardlink))
        mFolders.insert(key);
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
    if (split_entry_name(name, segments) != 0 || segments.empty())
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

  // Each link against the top folder it lies in: that folder is what a
  // caller places, maybe under another name, and it must hold its links.
  int checkLinks() const
  {
    for (const std::vector<std::string> &segments : mLinks) {
      const bool atTop = segments.size() == 1;
      const fs::path boundary = atTop ? mRoot : mRoot / fs::u8path(segments.front());
      if (!link_stays_inside(boundary, atTop ? segments
                                             : std::vector<std::string>(segments.begin() + 1, segments.end()))) {
        std::string name;
        for (const std::string &segment : segments)
          name += (name.empty() ? "" : "/") + segment;
        return refuse(name, "links outside its top folder");
      }
    }
    return 0;
  }

  int refuse(std::string name, const char *why, int status = GEN_FS_ERR_UNSAFE) const
  {
    // A hostile name must not break the log into lines of its own.
    std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }, '?');
    report(kCall, "refused entry \"" + name + "\": " + why);
    return status;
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
  std::vector<std::vector<std::string>> mLinks;
  // Folders below mRoot (segments joined with "/") that this extraction found to be real folders or
  // made: each is looked at once. Nothing extracted replaces a name that exists, so they stay folders.
  std::unordered_set<std::string> mFolders;
};

} // namespace

namespace hostlib {
namespace archives {

int extract_archive(const char *archivePath, const char *folder)
{
  return Extractor().run(archivePath, folder);
}

} // namespace archives
} // namespace hostlib
