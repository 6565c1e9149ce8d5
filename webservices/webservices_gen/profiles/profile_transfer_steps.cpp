/*
 * Supplies the pack and store steps the profile transfer requests use by default. Each pack step
 * makes a private folder below the download root, packs into it and leaves it in place;
 * removePackedArchive deletes the archive and that folder once the request has read it. The two
 * store steps differ only in the caller they pass to the profile store.
 */
#include "profile_transfer_steps.h"

#include "profile_packaging.h"
#include "request_data.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ws {

namespace {

// The prefix both names each private folder and lets removePackedArchive recognise one, so only
// such folders are ever removed.
const QString kUploadFolderPrefix = QStringLiteral(".wsupload-");

using PackInto = int (*)(const RequestData &, const QString &, QString &);

// A folder of its own per upload: concurrent uploads of the same name never
// share an archive.
PackStep privatePackStep(PackInto pack)
{
    return [pack](const RequestData &data, QString &archivePath) {
        // No root: the host library refused its own temporary directory.
        const QString root = downloadRoot();
        if (root.isEmpty()) {
            gen__log_write("ERROR", GEN_MSG(1178, "Could not create a folder for the upload archive: %s\n"),
                           "no temporary directory");
            return int(ws::ErrCompress);
        }
        // QTemporaryDir creates only the last level, so the root must exist first.
        QDir().mkpath(root);
        // QTemporaryDir replaces the trailing XXXXXX with random characters, which gives each
        // upload a distinct folder.
        QTemporaryDir folder(root + QLatin1Char('/') + kUploadFolderPrefix + QLatin1String("XXXXXX"));
        if (!folder.isValid()) {
            gen__log_write("ERROR", GEN_MSG(1178, "Could not create a folder for the upload archive: %s\n"),
                           folder.errorString().toLocal8Bit().constData());
            return int(ws::ErrCompress);
        }
        // The folder has to outlive this step, because the request reads the archive later;
        // removePackedArchive deletes it then.
        folder.setAutoRemove(false);
        const int status = pack(data, folder.path(), archivePath);
        // On failure no archive reaches the caller, so the folder and anything the pack left in it
        // are removed here.
        if (status != 0)
            QDir(folder.path()).removeRecursively();
        return status;
    };
}

} // namespace

PackStep packProfileStep()
{
    return privatePackStep(packProfileFolderInto);
}

PackStep packCsStep()
{
    return privatePackStep(packCsFolderInto);
}

void removePackedArchive(const QString &archivePath)
{
    if (archivePath.isEmpty())
        return;
    const QFileInfo archive(archivePath);
    QFile::remove(archivePath);
    // rmdir removes only an empty directory, and only one with the private prefix is tried, so a
    // user's own folder stays.
    if (archive.dir().dirName().startsWith(kUploadFolderPrefix))
        QDir().rmdir(archive.absolutePath());
}

// The profile request unpacks tar archives; the file downloader keeps them.
StoreStep requestStoreStep()
{
    return [](const QString &received, QByteArray &result, const QString &root, const QString &folder,
              const QString &name) {
        return storeReceivedProfile(received, result, root, folder, name, ProfileStoreCaller::ProfileRequest);
    };
}

StoreStep downloaderStoreStep()
{
    return [](const QString &received, QByteArray &result, const QString &root, const QString &folder,
              const QString &name) {
        return storeReceivedProfile(received, result, root, folder, name, ProfileStoreCaller::FileDownloader);
    };
}

QString downloadRoot()
{
    return profileDownloadRoot();
}

} // namespace ws
