// Internal to the web-services library; not part of its API.
#ifndef RECEIVED_FILE_P_H
#define RECEIVED_FILE_P_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace ws {

// Largest download written to disk: TND_SERVICE_MAX_DOWNLOAD_BYTES, or
// 4 GiB when the setting is absent, not a number or not above 0.
qint64 maxDownloadBytes();

// The bytes of one stored download, written as they arrive to a work file
// in a private folder below the download root (so that a store step can
// move it into place without copying). Made on the first byte, so that a
// failed request leaves nothing; the folder and whatever is left in it go
// with the object.
class ReceivedFile
{
public:
    ReceivedFile(const QString &downloadRoot, qint64 limit);
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile &) = delete;
    ReceivedFile &operator=(const ReceivedFile &) = delete;

    // false when the work file cannot be made or written, or the download
    // passes its limit; status() then says why.
    bool append(const char *data, qint64 size);
    // Empties the file: the download starts again from its first byte.
    void restart();
    // Flushes and closes: 0 when everything written is on disk and, for bytes
    // put together from more than one answer, they read whole as an archive
    // (else 293123); 293111 when nothing arrived; else status().
    int finish();

    qint64 size() const { return mSize; }
    qint64 limit() const { return mLimit; }
    QString path() const;
    // 293121 (cannot write), 293122 (no download root), 293106 (over the
    // limit), 293123 (a resumed archive that does not read) once something
    // failed; 0 before.
    int status() const { return mStatus; }

    // What makes a resumed transfer the same object: the strong validator of
    // the first answer and the whole size (-1: not known). pieces counts the
    // answers the bytes came from.
    QByteArray entityTag;
    qint64 total = -1;
    int pieces = 0;

private:
    bool open();
    bool fail(int status);

    QString mRoot;
    qint64 mLimit;
    qint64 mSize = 0;
    int mStatus = 0;
    std::unique_ptr<QTemporaryDir> mFolder;
    QFile mFile;
};

} // namespace ws

#endif // RECEIVED_FILE_P_H
