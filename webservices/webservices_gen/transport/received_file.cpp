/*
 * Collects one download into a work file inside a private temporary folder under the download
 * root, created only when the first bytes arrive. append() opens lazily, enforces the size limit
 * and writes; restart() empties the file for a transfer that must begin again; finish() flushes,
 * closes and returns the outcome. The first failure is recorded through fail() and kept, so later
 * calls return it instead of writing more. The folder, and any file still in it, is removed when
 * the object is destroyed.
 */
#include "received_file_p.h"

#include "service_settings.h"

#include "ws_log_p.h"
#include "ws_status.h"

#include <QDir>
#include <QTemporaryDir>

namespace ws {

qint64 maxDownloadBytes()
{
    // Each call reads the environment again, so a change to the setting applies to the next
    // download.
    return ServiceSettings::fromEnvironment().maxDownloadBytes;
}

ReceivedFile::ReceivedFile(const QString &downloadRoot, qint64 limit) : mRoot(downloadRoot), mLimit(limit) {}

ReceivedFile::~ReceivedFile()
{
    // Closes the handle before the QTemporaryDir member deletes the folder that holds the file.
    mFile.close();
    // QTemporaryDir removes the folder and the work file, if still there.
}

QString ReceivedFile::path() const
{
    return mFile.fileName();
}

bool ReceivedFile::fail(int status)
{
    // Only the first failure is kept: a later error cannot replace the reason that stopped the
    // download.
    if (mStatus == 0)
        mStatus = status;
    return false;
}

bool ReceivedFile::open()
{
    // Called on every append: it does its work once, and after any failure it refuses without
    // trying again.
    if (mFile.isOpen())
        return true;
    if (mStatus != 0)
        return false;
    if (mRoot.isEmpty()) {
        // The host library refused its own temporary directory.
        gen__log_write("ERROR", GEN_MSG(1181, "Could not create a folder for the download: %s\n"),
                       "no temporary directory");
        return fail(ErrCreateDir);
    }
    // QTemporaryDir makes only the last path component, so the root and its parents are created
    // first.
    QDir().mkpath(mRoot);
    mFolder = std::make_unique<QTemporaryDir>(mRoot + QLatin1String("/.wsdownload-XXXXXX"));
    if (!mFolder->isValid()) {
        gen__log_write("ERROR", GEN_MSG(1179, "Could not create a folder for the download: %s\n"),
                       mFolder->errorString().toLocal8Bit().constData());
        return fail(ErrFileWrite);
    }
    // NewOnly makes open fail instead of reusing a file that is already there; the folder itself
    // is new.
    mFile.setFileName(mFolder->filePath(QStringLiteral("received")));
    if (!mFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        gen__log_write("ERROR", GEN_MSG(1179, "Could not create a folder for the download: %s\n"),
                       mFile.errorString().toLocal8Bit().constData());
        return fail(ErrFileWrite);
    }
    return true;
}

bool ReceivedFile::append(const char *data, qint64 size)
{
    if (!open())
        return false;
    // Compared as a remainder so that mSize + size cannot overflow: with limit 100 and 90 bytes
    // held, 11 more are refused (11 > 10) and 10 are accepted.
    if (size > mLimit - mSize) {
        gen__log_write("ERROR", GEN_MSG(587, "Download refused: it is larger than %lld bytes\n"),
                       static_cast<long long>(mLimit));
        return fail(ErrServerNotFound);
    }
    if (mFile.write(data, size) != size) {
        gen__log_write("ERROR", GEN_MSG(1180, "Could not write the download to \"%s\": %s\n"),
                       mFile.fileName().toLocal8Bit().constData(), mFile.errorString().toLocal8Bit().constData());
        return fail(ErrFileWrite);
    }
    // Counted only after a full write, so size() holds exactly the bytes now in the file.
    mSize += size;
    return true;
}

void ReceivedFile::restart()
{
    // A download that has not opened its file yet has nothing to truncate; the counters are still
    // reset. A failure recorded in mStatus stays in place.
    if (mFile.isOpen()) {
        mFile.resize(0);
        mFile.seek(0);
    }
    mSize = 0;
    pieces = 0;
    entityTag.clear();
    total = -1;
}

int ReceivedFile::finish()
{
    // A recorded failure takes priority over the empty and flush checks below.
    if (mStatus != 0)
        return mStatus;
    // A download of no bytes never opened its file: there is nothing to keep.
    if (!mFile.isOpen() || mSize == 0)
        return ErrEmptyReply;
    // The flush result is taken before close(), because a write error would otherwise surface only
    // there.
    const bool flushed = mFile.flush();
    mFile.close();
    if (!flushed) {
        gen__log_write("ERROR", GEN_MSG(1180, "Could not write the download to \"%s\": %s\n"),
                       mFile.fileName().toLocal8Bit().constData(), mFile.errorString().toLocal8Bit().constData());
        fail(ErrFileWrite);
        return mStatus;
    }
    // Put together from more than one answer: the archive must read whole
    // before anything uses it.
    if (pieces > 1) {
        // On failure the status is the one tableStatus gives for the check's result, with
        // ErrUncompress passed to it as well.
        const int check = gen__fs_archive_check(mFile.fileName().toLocal8Bit().constData());
        if (check != 0) {
            gen__log_write("ERROR", GEN_MSG(1182, "Resumed download \"%s\" does not read as an archive\n"),
                           mFile.fileName().toLocal8Bit().constData());
            fail(tableStatus(check, ErrUncompress, "check of a resumed download"));
            return mStatus;
        }
    }
    return 0;
}

} // namespace ws
