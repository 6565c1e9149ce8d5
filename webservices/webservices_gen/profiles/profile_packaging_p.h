// Internal to the web-services library; not part of its API.
#ifndef PROFILE_PACKAGING_P_H
#define PROFILE_PACKAGING_P_H

#include <gen_host.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

namespace ws {
namespace packaging {

// A name of one segment that stays where it is put on every host platform:
// the host library's one rule (gen__fs_plain_name), on the name's UTF-8.
inline bool isPlainName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return gen__fs_plain_name(utf8.constData(), size_t(utf8.size())) != 0;
}

// The last segment of a name that came from outside (a download address):
// empty when nothing plain is left.
inline QString plainName(const QString &name)
{
    int cut = -1;
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
        cut = qMax(cut, name.lastIndexOf(separator));
    const QString last = name.mid(cut + 1);
    return isPlainName(last) ? last : QString();
}

// A relative folder name of plain segments ("a/b"): it stays below the
// directory it is appended to.
inline bool isNestedFolderName(const QString &name)
{
    const QStringList segments = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (!isPlainName(segment))
            return false;
    }
    return true;
}

// A name as a log line may show it: control characters, which would start
// lines of their own, become "?".
QByteArray shownName(const QString &name);

// A name from the host that becomes a file or folder name: 0 when it is a
// plain name, else 293101 with the name on the log line. Checked before
// anything is sent or written.
int checkHostName(const QString &name);

// The host library's archive calls fail with its own statuses; the hosts
// get the status table's nearest code, and the host library's value goes
// to the log line. Unpacking: 293123, or 293125 for an entry name that is
// no plain name; packing: 293124, or 293101 for a file of the host's folder
// whose name is no plain name. 0 stays 0.
enum class ArchiveStep { Unpack, Pack };
int archiveStatus(ArchiveStep step, int hostStatus, const QString &archive);

// base + "+" + n, with "." + suffix when there is one (no trailing dot, which
// the hosts' file system would drop).
inline QString numberedName(const QString &base, int n, const QString &suffix = QString())
{
    QString name = base + QLatin1Char('+') + QString::number(n);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

// Anything of that name, a dangling link included.
inline bool pathTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

inline bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

enum class Claim { Done, Taken, Failed };

// No download directory holds this many copies of one name; the bound only
// keeps a broken file system from looping forever.
constexpr int kMaxNumberedNames = 100000;

// Claims the first free name: n = 0 is the plain name, then 1, 2, ... The
// claim itself decides (an exclusive create, a rename that never replaces),
// so two claimants at once never get the same name. False when the claim
// fails for another reason or no name is free; path then holds the last name
// tried.
template <class NameFor, class ClaimFn>
bool claimFirstFree(NameFor nameFor, ClaimFn claim, QString &path, int &n)
{
    for (n = 0; n <= kMaxNumberedNames; ++n) {
        path = nameFor(n);
        if (pathTaken(path))
            continue;
        switch (claim(path)) {
        case Claim::Done:
            return true;
        case Claim::Taken:
            continue;
        case Claim::Failed:
            return false;
        }
    }
    return false;
}

// A path as the file system takes it.
inline std::filesystem::path nativePath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Removes path with everything below it, links not followed. It goes by the
// names the file system holds, so that an unpacked name that is no text in
// the local encoding, which Qt's folder walk cannot name again, goes too.
inline bool removeTree(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove_all(nativePath(path), ec);
    return !ec;
}

// A private folder beside the download, removed with everything in it when
// it goes out of scope. Archives are unpacked into extracted() and checked
// there before anything reaches the download directory; it lies in that
// directory, so moving out of it is a rename on the same file system.
class Workspace
{
public:
    explicit Workspace(const QString &directory)
        : mDir(directory + QLatin1String("/.unpack-XXXXXX")),
          mValid(mDir.isValid() && QDir(mDir.path()).mkdir(QStringLiteral("content")))
    {
        mDir.setAutoRemove(false);
    }
    ~Workspace()
    {
        if (mDir.isValid())
            removeTree(mDir.path());
    }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    bool isValid() const { return mValid; }
    QString path() const { return mDir.path(); }
    QString extracted() const { return mDir.path() + QLatin1String("/content"); }

private:
    QTemporaryDir mDir;
    bool mValid;
};

// Renames from to to, replacing to in one step: the name to is never free in
// between, so no concurrent download can claim it.
inline bool replaceFile(const QString &from, const QString &to)
{
    std::error_code ec;
    std::filesystem::rename(nativePath(from), nativePath(to), ec);
    return !ec;
}

} // namespace packaging
} // namespace ws

#endif // PROFILE_PACKAGING_P_H
