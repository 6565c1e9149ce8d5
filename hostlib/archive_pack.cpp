/*
 * Packs one folder into a ".zip" or ".tar" archive named after archiveBase, with the folder's own
 * name as the single top entry. Packer::run checks the arguments and refuses an archive placed
 * inside the folder. It then creates a TempArchive and hands its FILE to write, which sets up the
 * libarchive writer and disk reader. add writes entries depth first, recursing through addChildren
 * in sorted order, and only a fully written archive is renamed into place by commit. Links are
 * judged by link_stays_inside against mSource, which run sets before write; every failure is
 * reported through report and returned as a GEN_FS_ERR code.
 */
#include "archive_internal.h"
#include "gen_host.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

using namespace hostlib::archives;

namespace {

// A temporary archive beside its final name: created exclusively, removed
// unless committed, so a failed or concurrent pack never leaves a half
// archive under the final name.
class TempArchive
{
public:
  // Tries up to 16 random suffixes, e.g. target "out.zip" becomes something like
  // "out.zip.1a2b3c4d.part"; if create_exclusive fails every time, mFile stays null and file()
  // shows it.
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
  // Unless commit succeeded, the temporary is removed, so every early return from run discards a
  // partial archive.
  ~TempArchive()
  {
    if (mFile)
      std::fclose(mFile);
    if (!mCommitted && !mPath.empty()) {
      std::error_code ec;
      fs::remove(mPath, ec);
    }
  }
  // Copying is deleted so exactly one object closes the FILE and decides about the temporary.
  TempArchive(const TempArchive &) = delete;
  TempArchive &operator=(const TempArchive &) = delete;

  FILE *file() const { return mFile; }

  // Needs file() still open and the archive complete; fclose flushes the data, and the rename runs
  // only if the close succeeded. Afterwards the destructor neither closes nor removes anything.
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
  // mBuffer is the chunk that addData reads file contents through.
  Packer(const char *call, Format format) : mCall(call), mFormat(format), mBuffer(kBlock) {}

  int run(const char *archiveBase, const char *folder)
  {
    if (!archiveBase || !*archiveBase || !folder || !*folder)
      return GEN_FS_ERR_ARG;
    Utf8Names names;
    std::error_code ec;
    // canonical resolves links, so source is the real folder; within and the link checks compare
    // against it.
    const fs::path source = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(source, ec)) {
      report(mCall, std::string("not a folder: ") + folder);
      return GEN_FS_ERR_ARG;
    }
    // named keeps the name as given rather than through links, so the top entry carries the folder
    // argument's name; for "a/b/" the trailing separator leaves an empty filename, and parent_path
    // yields "b".
    fs::path named = fs::absolute(folder, ec).lexically_normal();
    if (!named.has_filename())
      named = named.parent_path();
    const std::string top = named.filename().u8string();
    // The extension is appended to the base, e.g. "backup" with Format::Zip gives "backup.zip".
    fs::path target = fs::path(archiveBase);
    target += mFormat == Format::Zip ? ".zip" : ".tar";
    // An archive inside the folder would end up packing itself.
    const fs::path targetDir = fs::weakly_canonical(fs::absolute(target, ec).parent_path(), ec);
    if (ec || top.empty() || top == "." || top == ".." || within(targetDir, source)) {
      report(mCall, "no archive of " + std::string(folder) + " at " + target.string());
      return GEN_FS_ERR_ARG;
    }

    if (!gen__fs_plain_name(top.data(), top.size())) {
      report(mCall, "no plain name: " + top);
      return GEN_FS_ERR_NAME;
    }
    // Created only after every check, so a refused call leaves nothing on disk.
    TempArchive temp(target);
    if (!temp.file()) {
      report(mCall, "cannot create an archive beside " + target.string());
      return GEN_FS_ERR_WRITE;
    }
    // Must be set before write, since linkStaysInside reads mSource.
    mSource = source;
    int status = write(temp.file(), source, top);
    // commit runs only on success; on failure temp's destructor removes the partial file.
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
    // These own the libarchive handles; mOut and mDisk only borrow them and are valid during this
    // call alone.
    WriteArchive out(archive_write_new());
    ReadArchive disk(archive_read_disk_new());
    if (!out || !disk)
      return GEN_FS_ERR_WRITE;
    mOut = out.get();
    mDisk = disk.get();
    if (mFormat == Format::Zip) {
      archive_write_set_format_zip(mOut);
      // Entry names are recorded as UTF-8 in the zip headers.
      archive_write_set_options(mOut, "zip:hdrcharset=UTF-8");
      // A zip ends at its end record: no padding to a tape block after it.
      archive_write_set_bytes_in_last_block(mOut, 1);
    } else {
      archive_write_set_format_pax_restricted(mOut);
    }
    // Physical mode reads a link itself instead of what it points to, so links are stored as links
    // and judged in add.
    archive_read_disk_set_symlink_physical(mDisk);
    // Extended attributes, ACLs, file flags and sparse layout are not read from disk, so none of
    // them end up in entries.
    archive_read_disk_set_behavior(mDisk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL
                                              | ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
    if (archive_write_open_FILE(mOut, file) != ARCHIVE_OK) {
      report(mCall, error_of(mOut));
      return GEN_FS_ERR_WRITE;
    }
    // archive_write_close writes the format's closing records; it is skipped after a failure,
    // since that archive is discarded anyway.
    int status = add(source, top);
    if (status == 0 && archive_write_close(mOut) != ARCHIVE_OK) {
      report(mCall, error_of(mOut));
      status = GEN_FS_ERR_WRITE;
    }
    return status;
  }

  // Writes one entry for path under archive name name, then the file's data or the folder's
  // children; returns 0 or the first failure.
  int add(const fs::path &path, const std::string &name)
  {
    Entry entry(archive_entry_new());
    set_source(entry.get(), path);
    // With fd -1 and no stat given, libarchive stats the entry's source path itself.
    if (archive_read_disk_entry_from_file(mDisk, entry.get(), -1, nullptr) != ARCHIVE_OK) {
      report(mCall, path.string() + ": " + error_of(mDisk));
      return GEN_FS_ERR_READ;
    }
    const auto type = archive_entry_filetype(entry.get());
    // Judged before any header is written, so a refused link leaves no entry behind.
    if (type == AE_IFLNK && !linkStaysInside(name)) {
      report(mCall, name + ": links outside its top folder");
      return GEN_FS_ERR_UNSAFE;
    }
    // Folders get a trailing "/" so readers see the entry as a directory.
    set_name(entry.get(), type == AE_IFDIR ? name + "/" : name);
    // Local account ids mean nothing where the archive goes.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // Only regular files carry data; a zero size keeps the header from promising bytes that are
    // never written.
    if (type != AE_IFREG)
      archive_entry_set_size(entry.get(), 0);

    const int written = archive_write_header(mOut, entry.get());
    // ARCHIVE_WARN still counts as written; a FAILED header for anything but a file, folder or
    // link (a device or socket, say) is reported as an unstorable type rather than a write error.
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
    // Children follow only once the folder's own entry is finished, so a folder always precedes
    // its contents.
    if (status == 0 && type == AE_IFDIR)
      status = addChildren(path, name);
    return status;
  }

  // Copies size bytes in buffer-sized chunks, e.g. size 10 through a 4-byte buffer reads 4, 4 and
  // 2; the peek below catches a file that has grown past size.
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
    // Incrementing with an error code ends the loop through ec instead of throwing.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) {
      report(mCall, path.string() + ": " + ec.message());
      return GEN_FS_ERR_READ;
    }
    // Sorted, so the same folder always gives the same archive.
    std::sort(children.begin(), children.end());
    // Stops at the first child that fails; the caller discards the whole archive.
    for (const fs::path &child : children) {
      // What cannot be unpacked on the hosts' platforms, or by our own
      // extractor, is not packed: the archive would be refused on download.
      const std::string childName = child.filename().u8string();
      // Each child name is checked here; the top name was already checked in run.
      if (!gen__fs_plain_name(childName.data(), childName.size())) {
        report(mCall, name + "/" + childName + ": no plain name");
        return GEN_FS_ERR_NAME;
      }
      if (const int status = add(child, name + "/" + childName))
        return status;
    }
    return 0;
  }

  // name is top/..., the link's place below the packed folder mSource.
  bool linkStaysInside(const std::string &name) const
  {
    // The first segment is top and is dropped, so segments are relative to mSource, e.g.
    // "top/sub/ln" gives {"sub", "ln"}. The empty check matters because link_stays_inside drops
    // the last segment with end() - 1.
    std::vector<std::string> segments;
    for_each_segment(name, [&](const std::string &segment) {
      segments.push_back(segment);
      return true;
    });
    segments.erase(segments.begin());
    return !segments.empty() && link_stays_inside(mSource, segments);
  }

  // Label passed to report with every message of this call.
  const char *mCall;
  fs::path mSource;
  Format mFormat;
  std::vector<char> mBuffer;
  archive *mOut = nullptr;
  archive *mDisk = nullptr;
};

} // namespace

namespace hostlib {
namespace archives {

// A fresh Packer per call, so no state carries from one pack to the next.
int pack_folder(const char *call, Format format, const char *archiveBase, const char *folder)
{
  return Packer(call, format).run(archiveBase, folder);
}

} // namespace archives
} // namespace hostlib
