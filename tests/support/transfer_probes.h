#ifndef TRANSFER_PROBES_H
#define TRANSFER_PROBES_H

#include "file_io.h"
#include "profile_transfer_steps.h"
#include "request_data.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>

// Pack and store steps of our own for the transfer tests: they do what the
// profile packaging would (write an archive, take the downloaded bytes) and
// remember what they were given.

// Bytes of an archive, with a NUL and high bytes.
inline std::string archiveBytes(int size = 300)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += char((i * 37) & 0xff);
    return bytes;
}

// Writes bytes as the archive and answers status.
struct PackProbe
{
    QTemporaryDir dir;
    std::string bytes = archiveBytes();
    int calls = 0;
    RequestData seen;
    int status = 0;

    ws::PackStep step()
    {
        return [this](const RequestData &d, QString &archivePath) {
            ++calls;
            seen = d;
            archivePath = dir.filePath(QStringLiteral("packed.zip"));
            QFile file(archivePath);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes.data(), qint64(bytes.size()));
            return status;
        };
    }
};

// Keeps what it was handed (the received file's bytes); on success gives
// "stored:" folder "/" file, as a stored path.
struct StoreProbe
{
    int calls = 0;
    QByteArray data;
    QString root, folder, file;
    int status = 0;

    ws::StoreStep step()
    {
        return [this](const QString &received, QByteArray &d, const QString &r, const QString &f,
                      const QString &n) {
            ++calls;
            data = ws_test::readFile(received);
            root = r;
            folder = f;
            file = n;
            if (status == 0)
                d = ("stored:" + f + "/" + n).toUtf8();
            return status;
        };
    }
};

#endif // TRANSFER_PROBES_H
