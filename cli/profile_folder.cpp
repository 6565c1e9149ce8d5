#include "profile_folder.h"

#include <profile_packaging.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

long long countFiles(const QString &folder)
{
    long long n = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

QString archiveTopFolder(const QString &archivePath, std::string &error)
{
    std::unique_ptr<archive, int (*)(archive *)> in(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    const QByteArray name = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), name.constData(), 1 << 16) != ARCHIVE_OK) {
        error = "the download is not a zip or tar archive";
        return QString();
    }
    QString top;
    archive_entry *entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        const char *raw = archive_entry_pathname_utf8(entry);
        if (!raw)
            raw = archive_entry_pathname(entry);
        QString name = QString::fromUtf8(raw ? raw : "");
        while (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
        const int slash = name.indexOf(QLatin1Char('/'));
        const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        const QString first = slash < 0 ? (isFolder ? name : QString()) : name.left(slash);
        if (first.isEmpty() || (!top.isEmpty() && first != top)) {
            error = "the downloaded archive does not hold one top folder";
            return QString();
        }
        top = first;
        archive_read_data_skip(in.get());
    }
    if (r != ARCHIVE_EOF || top.isEmpty()) {
        error = r != ARCHIVE_EOF ? "the downloaded archive is damaged" : "the downloaded archive is empty";
        return QString();
    }
    return top;
}

int unpackDownload(const QString &archive, const QString &directory, QString &folder, std::string &error)
{
    // Whatever happens below, the stored archive does not stay (and nothing else is removed).
    struct Consumed
    {
        const QString &path;
        bool unpacked = false;
        ~Consumed()
        {
            if (!unpacked)
                QFile::remove(path);
        }
    } stored{archive};

    const QString top = archiveTopFolder(archive, error);
    if (top.isEmpty())
        return -1;
    if (!QDir().mkpath(directory)) {
        error = "cannot create the folder " + directory.toStdString();
        return -1;
    }
    QString archivePath = archive;
    const int status = unpackTarArchive(QDir(directory).absolutePath(), top, archivePath);
    // On success the unpack removed the archive, and its name may be someone else's by now.
    stored.unpacked = status == 0;
    if (status == 0)
        folder = QDir(directory).filePath(archivePath);
    return status;
}
