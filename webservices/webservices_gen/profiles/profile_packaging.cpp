/*
 * Packs a profile or constraint-set folder into an archive for upload, and turns the host
 * library's archive failures into the service's statuses. The four public pack functions differ
 * only in which request field names the folder, which message set logs failures, and whether the
 * archive goes beside the folder or into another directory. All of them go through packFolder,
 * which checks the name, then both directories, tries zip and then tar, and leaves the archive's
 * path in archivePath. shownName and checkHostName keep hostile names out of paths and log lines.
 */
#include "profile_packaging.h"
#include "profile_packaging_p.h"

#include "request_data.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QFileInfo>

namespace {

// The profile and the constraint-set folder log under their own numbers.
struct PackMessages
{
    // Each member is a log format that takes the one path argument.
    const char *noProfilesDirectory;
    const char *noFolder;
    const char *zipFailed;
    const char *tarFailed;
};

const PackMessages kProfileMessages = {
    GEN_MSG(1157, "Error: ADM profiles directory \"%s\" does not exist!\n"),
    GEN_MSG(1165, "Error: profile directory \"%s\" does not exist!\n"),
    GEN_MSG(1173, "Could not compress folder \"%s\" in zip-format! Try to archive in tar-formart .......\n"),
    GEN_MSG(1177, "\nCould not archive folder \"%s\" in tar-format!\n"),
};

const PackMessages kCsMessages = {
    GEN_MSG(1376, "Error: ADM profiles directory \"%s\" does not exist!\n"),
    GEN_MSG(1384, "Error: profile directory \"%s\" does not exist!\n"),
    GEN_MSG(1392, "Could not compress folder \"%s\" in zip-format! Try to pack in tar-formart .......\n"),
    GEN_MSG(1396, "\nCould not pack folder \"%s\" in tar-format!\n"),
};

// Example: profilesDirectory "/p" and folderName "A" give "/p/A.zip" or "/p/A.tar". With
// archiveDirectory "/t", the archive becomes "/t/A.zip" or "/t/A.tar", while "/p/A" is still the
// folder that is read.
int packFolder(const QString &profilesDirectory, const QString &folderName, const PackMessages &messages,
               QString &archivePath, const QString &archiveDirectory = QString())
{
    // "../Acme" would pack, and later remove, an archive outside the upload's
    // own folder.
    if (const int status = ws::packaging::checkHostName(folderName))
        return status;
    if (!QFileInfo(profilesDirectory).isDir()) {
        gen__log_write("ERROR", messages.noProfilesDirectory, profilesDirectory.toLocal8Bit().constData());
        return ws::ErrDirMissing;
    }
    const QString folder = profilesDirectory + QLatin1Char('/') + folderName;
    const QByteArray path = folder.toLocal8Bit();
    if (!QFileInfo(folder).isDir()) {
        gen__log_write("ERROR", messages.noFolder, path.constData());
        return ws::ErrDirMissing;
    }
    const QString archiveBase =
        archiveDirectory.isEmpty() ? folder : archiveDirectory + QLatin1Char('/') + folderName;
    const QByteArray archive = archiveBase.toLocal8Bit();
    // Set before the first attempt, so the caller gets the ".zip" name even when both formats
    // fail.
    archivePath = archiveBase + QLatin1String(".zip");
    if (gen__fs_create_zip(archive.constData(), path.constData()) == 0)
        return 0;
    // The zip format cannot hold everything a folder may hold (named pipes);
    // tar can hold more.
    gen__log_write("ERROR", messages.zipFailed, path.constData());
    // Gets the same suffixless base as the zip call. archivePath switches to the ".tar" name only
    // after this succeeds.
    const int status = gen__fs_tar(archive.constData(), path.constData(), 0, GEN_FS_TAR_PACK);
    if (status == 0) {
        archivePath = archiveBase + QLatin1String(".tar");
        return 0;
    }
    gen__log_write("ERROR", messages.tarFailed, path.constData());
    // A host name error becomes ErrInternal and any other failure becomes ErrCompress, with the
    // folder shown in the log context.
    return ws::packaging::archiveStatus(ws::packaging::ArchiveStep::Pack, status, folder);
}

} // namespace

namespace ws {
namespace packaging {

QByteArray shownName(const QString &name)
{
    QByteArray bytes = name.toLocal8Bit();
    for (char &c : bytes) {
        // The unsigned cast matters: with a signed char, bytes of 128 and above would be negative
        // and count as below 32. This way non-ASCII bytes are kept and only C0 controls and DEL
        // become "?".
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    }
    return bytes;
}

int checkHostName(const QString &name)
{
    if (isPlainName(name))
        return 0;
    gen__log_write("ERROR", "Not a plain file or folder name: \"%s\"\n", shownName(name).constData());
    return ErrInternal;
}

int archiveStatus(ArchiveStep step, int hostStatus, const QString &archive)
{
    if (hostStatus == 0)
        return 0;
    // A name that is no plain name is the archive's fault when unpacking, the
    // host's (a file of its folder) when packing.
    int status = hostStatus == GEN_FS_ERR_NAME ? ErrInternal : ErrCompress;
    // Unpacking overrides the pack mapping: a name error becomes ErrDirMissing and anything else
    // becomes ErrUncompress.
    if (step == ArchiveStep::Unpack)
        status = hostStatus == GEN_FS_ERR_NAME ? ErrDirMissing : ErrUncompress;
    // The context text comes out like Packing "/p/A", built from shownName so that control
    // characters cannot break the log line.
    return tableStatus(hostStatus, status,
                       (step == ArchiveStep::Unpack ? "Unpacking \"" : "Packing \"") + shownName(archive) + '"');
}

} // namespace packaging
} // namespace ws

int packProfileFolder(const RequestData &request, QString &archivePath)
{
    return packFolder(request.filePath, request.dfmProfileName, kProfileMessages, archivePath);
}

int packCsFolder(const RequestData &request, QString &archivePath)
{
    return packFolder(request.filePath, request.csFileName, kCsMessages, archivePath);
}

int packProfileFolderInto(const RequestData &request, const QString &archiveDirectory, QString &archivePath)
{
    return packFolder(request.filePath, request.dfmProfileName, kProfileMessages, archivePath, archiveDirectory);
}

int packCsFolderInto(const RequestData &request, const QString &archiveDirectory, QString &archivePath)
{
    return packFolder(request.filePath, request.csFileName, kCsMessages, archivePath, archiveDirectory);
}

QString profileDownloadRoot()
{
    // Backslashes become "/". An empty temporary directory stays empty, and callers treat that as
    // having no root.
    return QString::fromLocal8Bit(gen__vireo_get_tmp()).replace(QLatin1Char('\\'), QLatin1Char('/'));
}
