#include "profile_packaging.h"
#include "profile_packaging_p.h"

#include "ws_log_p.h"
#include "ws_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if !defined(Q_OS_WIN)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ws::packaging;

namespace {

// The profile request and the file downloader log under their own numbers.
struct StoreMessages
{
    const char *creatingDirectory;
    const char *cannotCreateDirectory;
    const char *cannotWrite;
};

const StoreMessages kRequestMessages = {
    GEN_MSG(1503, "Directory \"%s\" does not exist and will be created\n"),
    GEN_MSG(1505, "Could not create directory \"%s\"\n"),
    GEN_MSG(1526, "Could not open file \"%s\" for writing: %s\n"),
};

const StoreMessages kDownloaderMessages = {
    GEN_MSG(3697, "Directory \"%s\" does not exist and will be created\n"),
    GEN_MSG(3699, "Could not create directory \"%s\"\n"),
    GEN_MSG(3720, "Could not open file \"%s\" for writing: %s\n"),
};

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// The platform calls of the download directory. Makes the folder path
// (mode 0700) when it is missing; true when it is then a folder of this
// user's that nobody else may write to, and no link.
bool makePrivateFolder(const QString &path)
{
#if defined(Q_OS_WIN)
    QDir().mkdir(path);
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0
        && (errno != ENOENT || (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            || ::lstat(name.constData(), &st) != 0))
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
#endif
}

// The download directory root + "/admPofiles/" + folderName. The root is the
// host's (made when missing; no root at all means the host library refused
// its own); every folder below it is the library's: private to the user, so
// that no other user can receive a download through a link or block one.
int prepareDirectory(const QString &root, const QString &folderName, const StoreMessages &messages)
{
    const QString directory = root + QLatin1String("/admPofiles/") + folderName;
    if (!root.isEmpty() && isNestedFolderName(folderName)) {
        if (!QFileInfo(directory).isDir())
            gen__log_write("NONE", messages.creatingDirectory, local(directory).constData());
        bool ready = QFileInfo(root).isDir() || QDir().mkpath(root);
        QString path = root;
        const QString below = QLatin1String("admPofiles/") + QDir::fromNativeSeparators(folderName);
        for (const QString &segment : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!ready)
                break;
            path += QLatin1Char('/') + segment;
            ready = makePrivateFolder(path);
            if (!ready)
                gen__log_write("ERROR",
                               GEN_MSG(1507, "Directory \"%s\" is not this user's own: a link, another user's, "
                                             "writable by others or no folder\n"),
                               local(path).constData());
        }
        if (ready)
            return 0;
    }
    gen__log_write("ERROR", messages.cannotCreateDirectory, local(directory).constData());
    return ws::ErrCreateDir;
}

// What a store writes: bytes in memory, or a received work file that is
// moved into place (copied when it lies on another file system).
struct StoreSource
{
    const QByteArray *bytes = nullptr;
    QString file;
};

// Copies from into a file just created as to, in blocks.
bool copyInto(const QString &from, QFile &to, QString &error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0) {
            error = in.errorString();
            return false;
        }
        if (n == 0)
            return true;
        if (to.write(block.constData(), n) != n) {
            error = to.errorString();
            return false;
        }
    }
}

// path receives the stored file's path, n its collision number (0 for the
// plain name). A write that fails half way removes the file again.
int writeStoredFile(const QString &directory, const QString &fileName, const StoreSource &source,
                    const StoreMessages &messages, QString &path, int &n)
{
    const QFileInfo name(fileName);
    const auto nameFor = [&](int i) {
        return directory + QLatin1Char('/') + (i == 0 ? fileName : numberedName(name.baseName(), i, name.suffix()));
    };
    QString error;
    const auto create = [&](const QString &candidate) {
        // A rename never replaces: a name taken meanwhile stays its owner's.
        if (!source.file.isEmpty() && QFile::rename(source.file, candidate))
            return Claim::Done;
        QFile file(candidate);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (pathTaken(candidate))
                return Claim::Taken;
            error = file.errorString();
            return Claim::Failed;
        }
        const bool written = source.bytes ? file.write(*source.bytes) == source.bytes->size()
                                          : copyInto(source.file, file, error);
        if (written && file.flush())
            return Claim::Done;
        if (error.isEmpty())
            error = file.errorString();
        file.remove();
        return Claim::Failed;
    };
    if (claimFirstFree(nameFor, create, path, n))
        return 0;
    if (error.isEmpty())
        error = QStringLiteral("no free name");
    gen__log_write("ERROR", messages.cannotWrite, local(path).constData(), local(error).constData());
    return ws::ErrFileWrite;
}

// Unpacks archivePath into the workspace and checks it there: the archive
// must hold a folder baseName, whose path unpacked receives. Extraction
// failures are logged with failedMessage, success with passedMessage when
// given. The host library judges every entry and every link against the top
// folder it lies in, and that folder is the one a caller moves into place.
int unpackChecked(const Workspace &work, const QString &archivePath, const QString &baseName, int mode,
                  const char *failedMessage, const char *passedMessage, QString &unpacked)
{
    const QByteArray archive = local(archivePath);
    if (isPlainName(baseName)) {
        const int status = work.isValid()
                               ? gen__fs_tar(archive.constData(), local(work.extracted()).constData(), 0, mode)
                               : GEN_FS_ERR_WRITE;
        if (status != 0) {
            gen__log_write("ERROR", failedMessage, archive.constData());
            return archiveStatus(ArchiveStep::Unpack, status, archivePath);
        }
        if (passedMessage)
            gen__log_write("NONE", passedMessage, archive.constData());
        unpacked = work.extracted() + QLatin1Char('/') + baseName;
        if (isRealFolder(unpacked))
            return 0;
    }
    gen__log_write("ERROR", GEN_MSG(1598, "Name of folder in compressed file does not match supplier!\n"));
    return ws::ErrDirMissing;
}

} // namespace

int unpackTarArchive(const QString &directory, const QString &baseName, QString &archivePath)
{
    Workspace work(directory);
    QString unpacked;
    if (const int status = unpackChecked(work, archivePath, baseName, GEN_FS_TAR_EXTRACT,
                                         GEN_MSG(1627, "Uncompress file \"%s\" ....... FAILED"),
                                         GEN_MSG(1630, "Uncompress file \"%s\" ....... PASSED"), unpacked))
        return status;

    // An existing folder of that name stays where it is; the new one takes
    // the first free numbered name. The rename never replaces, so a folder
    // that appears meanwhile is skipped as well.
    QString placed;
    int n = 0;
    const auto nameFor = [&](int i) {
        return directory + QLatin1Char('/') + (i == 0 ? baseName : numberedName(baseName, i));
    };
    const auto move = [&](const QString &candidate) {
        if (QDir().rename(unpacked, candidate))
            return Claim::Done;
        return pathTaken(candidate) ? Claim::Taken : Claim::Failed;
    };
    if (!claimFirstFree(nameFor, move, placed, n)) {
        gen__log_write("ERROR", GEN_MSG(1635, "Could not rename folder \"%s\" to \"%s\"\n"),
                       local(unpacked).constData(), local(placed).constData());
        return ws::ErrRename;
    }
    if (!QFile::remove(archivePath)) {
        removeTree(placed);
        gen__log_write("ERROR", GEN_MSG(1647, "Could not delete file \"%s\"\n"), local(archivePath).constData());
        return ws::ErrRemove;
    }
    archivePath = QFileInfo(placed).fileName();
    return 0;
}

int renameZipContent(const QString &directory, const QString &baseName, QString &archivePath, int n)
{
    WS_ARG_CHECK(n > 0, ws::ErrInternal);
    Workspace work(directory);
    QString unpacked;
    if (const int status = unpackChecked(work, archivePath, baseName, GEN_FS_ZIP_EXTRACT,
                                         GEN_MSG(1564, "Could not uncompress file \"%s\"\n"), nullptr, unpacked))
        return status;

    // Renamed and packed inside the workspace: a folder of either name in
    // the download directory stays untouched.
    const QString numbered = numberedName(baseName, n);
    const QString renamed = work.path() + QLatin1Char('/') + numbered;
    if (!QDir().rename(unpacked, renamed)) {
        gen__log_write("ERROR", GEN_MSG(1557, "Could not rename folder \"%s\" to \"%s\"\n"),
                       local(unpacked).constData(), local(renamed).constData());
        return ws::ErrRename;
    }
    const QByteArray renamedPath = local(renamed);
    if (const int status = gen__fs_create_zip(renamedPath.constData(), renamedPath.constData())) {
        gen__log_write("ERROR", GEN_MSG(1580, "Could not compress folder \"%s\" in zip-format!\n"),
                       renamedPath.constData());
        return archiveStatus(ArchiveStep::Pack, status, renamed);
    }
    if (!removeTree(renamed)) {
        gen__log_write("ERROR", GEN_MSG(1586, "Could not delete folder \"%s\"\n"), renamedPath.constData());
        return ws::ErrRemove;
    }

    // The re-packed archive takes the stored file's place in one step.
    const QString zip = renamed + QLatin1String(".zip");
    const QString target = directory + QLatin1Char('/') + numbered + QLatin1String(".zip");
    const bool placed = target == archivePath ? replaceFile(zip, target) : QFile::rename(zip, target);
    if (!placed) {
        gen__log_write("ERROR", GEN_MSG(1592, "Could not rename folder \"%s\" to \"%s\"\n"),
                       local(zip).constData(), local(target).constData());
        return ws::ErrRename;
    }
    if (target != archivePath && !QFile::remove(archivePath)) {
        QFile::remove(target);
        gen__log_write("ERROR", GEN_MSG(1572, "Could not delete file \"%s\"\n"), local(archivePath).constData());
        return ws::ErrRemove;
    }
    archivePath = target;
    return 0;
}

namespace {

int storeFrom(const StoreSource &source, QByteArray &result, const QString &downloadRoot, const QString &folderName,
              const QString &fileName, ProfileStoreCaller caller, QString *storedName)
{
    const StoreMessages &messages =
        caller == ProfileStoreCaller::ProfileRequest ? kRequestMessages : kDownloaderMessages;
    const QString root = QString(downloadRoot).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString directory = root + QLatin1String("/admPofiles/") + folderName;
    if (const int status = prepareDirectory(root, folderName, messages))
        return status;

    // The name comes from the download address: only its last segment is
    // used, and only when it is a plain name.
    const QString name = plainName(fileName);
    if (name.isEmpty()) {
        gen__log_write("ERROR", messages.cannotWrite, shownName(directory + QLatin1Char('/') + fileName).constData(),
                       "not a plain file name");
        return ws::ErrDirMissing;
    }
    QString path;
    int n = 0;
    if (const int status = writeStoredFile(directory, name, source, messages, path, n))
        return status;

    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const bool tarLike = suffix == QLatin1String("tar") || suffix == QLatin1String("gz");
    QString stored = path;
    QString resultPath = path;
    int status = 0;
    if (caller == ProfileStoreCaller::ProfileRequest && tarLike) {
        status = unpackTarArchive(directory, info.baseName(), stored);
        resultPath = directory + QLatin1Char('/') + stored;
    } else if (n > 0) {
        status = renameZipContent(directory, info.baseName(), stored, n);
        resultPath = stored;
    }
    if (status != 0) {
        WS_STATUS_CHECK();
        // A download that could not be handled leaves nothing behind.
        QFile::remove(path);
        return status;
    }
    result = local(resultPath);
    if (storedName)
        *storedName = stored;
    return 0;
}

} // namespace

int storeDownloadedProfile(QByteArray &data, const QString &downloadRoot, const QString &folderName,
                           const QString &fileName, ProfileStoreCaller caller, QString *storedName)
{
    StoreSource source;
    const QByteArray bytes = data;
    source.bytes = &bytes;
    return storeFrom(source, data, downloadRoot, folderName, fileName, caller, storedName);
}

int storeReceivedProfile(const QString &receivedFile, QByteArray &result, const QString &downloadRoot,
                         const QString &folderName, const QString &fileName, ProfileStoreCaller caller,
                         QString *storedName)
{
    StoreSource source;
    source.file = receivedFile;
    return storeFrom(source, result, downloadRoot, folderName, fileName, caller, storedName);
}
