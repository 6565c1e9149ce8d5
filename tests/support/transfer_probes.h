#ifndef TRANSFER_PROBES_H
#define TRANSFER_PROBES_H

#include "file_io.h"
#include "profile_transfer_steps.h"
#include "request_data.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Progress reports (bytes done, total) in the order an observer heard them.
struct ProgressReports
{
    std::vector<std::pair<qint64, qint64>> reports;

    std::function<void(qint64, qint64)> observer()
    {
        return [this](qint64 done, qint64 total) { reports.emplace_back(done, total); };
    }
};

// The reports of one whole transfer of size bytes: at least one; done never
// falls and never passes size; the total is size, or -1 in a report made
// before the length was known; the last report is size of size.
inline void expectProgressOf(const std::vector<std::pair<qint64, qint64>> &reports, qint64 size)
{
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
    for (const auto &r : reports) {
        EXPECT_LE(r.first, size);
        EXPECT_TRUE(r.second == size || r.second == -1) << r.second;
    }
    EXPECT_EQ(reports.back().first, size);
    EXPECT_EQ(reports.back().second, size);
}

#endif // TRANSFER_PROBES_H
