#ifndef ARCHIVE_FIXTURES_H
#define ARCHIVE_FIXTURES_H

// Real folders and real archives for the packaging tests: a snapshot of a
// folder tree, and archives written entry by entry with libarchive, hostile
// ones included.

#include "file_io.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <csignal>
#include <cstring>
#include <locale.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace archive_test {

namespace fs = std::filesystem;

// A file name outside ASCII: "étude-日本.cfg" in UTF-8.
const std::string kNonAscii = "\xc3\xa9tude-\xe6\x97\xa5\xe6\x9c\xac.cfg";

using ws_test::readFile;
using ws_test::writeFile;

// Every entry below root by relative name: "dir", "file:" + content (large
// files: their size and a hash, so that a failure message stays readable) or
// "link:" + target. Links are not followed.
using Tree = std::map<std::string, std::string>;

inline std::string fileSummary(const std::string &content)
{
    if (content.size() <= 256)
        return "file:" + content;
    return "file of " + std::to_string(content.size()) + " bytes, hash "
         + std::to_string(std::hash<std::string>()(content));
}

inline Tree snapshot(const fs::path &root)
{
    Tree tree;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return tree;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).u8string();
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_symlink(status))
            tree[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            tree[name] = "dir";
        else if (fs::is_regular_file(status))
            tree[name] = fileSummary(readFile(it->path()));
        else
            tree[name] = "other";
    }
    return tree;
}

// Names directly in dir, for "nothing else was left behind" checks.
inline std::vector<std::string> listNames(const fs::path &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes an archive entry by entry, names taken as given (hostile ones too).
class ArchiveBuilder
{
public:
    enum Format { Tar, TarGz, Zip };

    ArchiveBuilder(const fs::path &path, Format format) : mArchive(archive_write_new())
    {
        if (format == Zip) {
            archive_write_set_format_zip(mArchive);
        } else {
            archive_write_set_format_pax_restricted(mArchive);
            if (format == TarGz)
                archive_write_add_filter_gzip(mArchive);
        }
        if (archive_write_open_filename(mArchive, path.c_str()) != ARCHIVE_OK)
            throw std::runtime_error("cannot create " + path.string());
    }
    ~ArchiveBuilder() { archive_write_free(mArchive); }
    ArchiveBuilder(const ArchiveBuilder &) = delete;
    ArchiveBuilder &operator=(const ArchiveBuilder &) = delete;

    ArchiveBuilder &dir(const std::string &name) { return add(name, AE_IFDIR, std::string()); }
    ArchiveBuilder &file(const std::string &name, const std::string &content)
    {
        return add(name, AE_IFREG, content);
    }
    // A file of size zero bytes, written in blocks so the test never holds it.
    ArchiveBuilder &zeros(const std::string &name, la_int64_t size)
    {
        archive_entry *entry = newEntry(name, AE_IFREG);
        archive_entry_set_size(entry, size);
        check(archive_write_header(mArchive, entry));
        const std::string block(64 * 1024, '\0');
        for (la_int64_t left = size; left > 0; left -= la_int64_t(block.size()))
            archive_write_data(mArchive, block.data(), size_t(std::min<la_int64_t>(left, block.size())));
        archive_entry_free(entry);
        return *this;
    }
    ArchiveBuilder &symlink(const std::string &name, const std::string &target)
    {
        archive_entry *entry = newEntry(name, AE_IFLNK);
        archive_entry_copy_symlink(entry, target.c_str());
        check(archive_write_header(mArchive, entry));
        archive_entry_free(entry);
        return *this;
    }
    ArchiveBuilder &hardlink(const std::string &name, const std::string &target)
    {
        archive_entry *entry = newEntry(name, AE_IFREG);
        archive_entry_copy_hardlink(entry, target.c_str());
        archive_entry_set_size(entry, 0);
        check(archive_write_header(mArchive, entry));
        archive_entry_free(entry);
        return *this;
    }
    ArchiveBuilder &special(const std::string &name, unsigned type)
    {
        archive_entry *entry = newEntry(name, type);
        check(archive_write_header(mArchive, entry));
        archive_entry_free(entry);
        return *this;
    }
    void close()
    {
        if (archive_write_close(mArchive) != ARCHIVE_OK)
            throw std::runtime_error("cannot close the archive");
    }

private:
    archive_entry *newEntry(const std::string &name, unsigned type)
    {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_size(entry, 0);
        archive_entry_set_mtime(entry, 1700000000, 0);
        return entry;
    }
    ArchiveBuilder &add(const std::string &name, unsigned type, const std::string &content)
    {
        archive_entry *entry = newEntry(name, type);
        archive_entry_set_size(entry, la_int64_t(content.size()));
        check(archive_write_header(mArchive, entry));
        if (!content.empty())
            archive_write_data(mArchive, content.data(), content.size());
        archive_entry_free(entry);
        return *this;
    }
    void check(int status)
    {
        if (status < ARCHIVE_WARN)
            throw std::runtime_error(archive_error_string(mArchive));
    }

    archive *mArchive;
};

// Links in a top folder "p" that leave it when read literally: fine inside
// an extraction target, but p is placed elsewhere (as "p+1" beside the
// user's own p), where each would reach the user's other folders. "Other"
// stands for a folder beside p. Every unpack path refuses each row whole.
struct LinkRow {
    const char *name;
    std::function<void(ArchiveBuilder &)> links;
};

inline const std::vector<LinkRow> &linksLeavingTheTopFolder()
{
    static const std::vector<LinkRow> rows = {
        {"up", [](ArchiveBuilder &a) { a.symlink("p/up", ".."); }},
        {"sibling", [](ArchiveBuilder &a) { a.symlink("p/sib", "../Other"); }},
        {"own name from outside", [](ArchiveBuilder &a) { a.symlink("p/old", "../p/secret.cfg"); }},
        {"two up from a subfolder", [](ArchiveBuilder &a) { a.dir("p/deep/").symlink("p/deep/root", "../.."); }},
        {"through a link to the folder itself",
         [](ArchiveBuilder &a) { a.symlink("p/d", ".").symlink("p/l", "d/../Other"); }},
        {"through a link that comes later",
         [](ArchiveBuilder &a) { a.symlink("p/l", "d/../Other").dir("p/sub/").symlink("p/d", "sub/.."); }},
        {"through a link to a subfolder's parent",
         [](ArchiveBuilder &a) { a.dir("p/sub/").symlink("p/sub/s", "..").symlink("p/l", "sub/s/../Other"); }},
        {"a loop", [](ArchiveBuilder &a) { a.symlink("p/a", "b").symlink("p/b", "a"); }},
        {"absolute", [](ArchiveBuilder &a) { a.symlink("p/abs", "/etc"); }},
    };
    return rows;
}

// libarchive hands out names through the thread's locale: read them as UTF-8.
class Utf8Locale
{
public:
    Utf8Locale() : mLocale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0)))
    {
        if (mLocale)
            mPrevious = uselocale(mLocale);
    }
    ~Utf8Locale()
    {
        if (mLocale) {
            uselocale(mPrevious);
            freelocale(mLocale);
        }
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
    locale_t mLocale;
    locale_t mPrevious = locale_t(0);
};

// Entry names of an archive in order, as stored (UTF-8 for our archives).
inline std::vector<std::string> entryNames(const fs::path &path)
{
    Utf8Locale utf8;
    std::vector<std::string> names;
    archive *in = archive_read_new();
    archive_read_support_format_zip(in);
    archive_read_support_format_tar(in);
    archive_read_support_filter_gzip(in);
    if (archive_read_open_filename(in, path.c_str(), 10240) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        for (int r; (r = archive_read_next_header(in, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
            const char *name = archive_entry_pathname_utf8(entry);
            names.push_back(name ? name : archive_entry_pathname(entry));
        }
    }
    archive_read_free(in);
    return names;
}

// libarchive's name for the format of an archive file ("ZIP 2.0 (deflation)", "POSIX pax ...").
inline std::string formatName(const fs::path &path)
{
    std::string name;
    archive *in = archive_read_new();
    archive_read_support_format_zip(in);
    archive_read_support_format_tar(in);
    archive_read_support_filter_gzip(in);
    archive_entry *entry = nullptr;
    if (archive_read_open_filename(in, path.c_str(), 10240) == ARCHIVE_OK
        && archive_read_next_header(in, &entry) == ARCHIVE_OK)
        name = archive_format_name(in);
    archive_read_free(in);
    return name;
}

// Leaves a Unix socket file at path (the socket itself is closed again): a
// file neither archive format can hold.
inline bool makeSocket(const fs::path &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// Lowers the largest file this process may write, as a full disk would stop it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &mOld);
        rlimit lowered = mOld;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit mOld{};
    void (*mOldHandler)(int);
};

} // namespace archive_test

#endif // ARCHIVE_FIXTURES_H
