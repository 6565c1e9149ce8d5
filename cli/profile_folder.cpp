/*
 * Prepares profile folders on the local side. countFiles walks a folder tree. archiveTopFolder
 * reads a downloaded zip or tar (plain or gzip) once in memory to find the one folder that all its
 * entries share. unpackDownload runs that check first, so a rejected download creates nothing on
 * disk; it then writes the bytes to a temporary file inside the target directory and hands the
 * path and the top folder to unpackTarArchive.
 */
#include "profile_folder.h"

#include <profile_packaging.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

long long countFiles(const QString &folder)
{
    long long n = 0;
    // Hidden and system files count too, while NoSymLinks keeps links from being counted or
    // followed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

QString archiveTopFolder(const QByteArray &bytes, std::string &error)
{
    std::unique_ptr<archive, int (*)(archive *)> in(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    if (archive_read_open_memory(in.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != ARCHIVE_OK) {
        error = "the download is not a zip or tar archive";
        return QString();
    }
    QString top;
    archive_entry *entry = nullptr;
    int r = ARCHIVE_OK;
    // Every header is checked and its data skipped, and each entry's first path part must equal
    // the one before: "./prof/a.cfg" and "prof/" both give "prof", but a plain file "readme.txt"
    // at the top gives "" and fails.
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
    // Any header result other than OK ends the loop, and only a clean EOF with a folder found
    // succeeds.
    if (r != ARCHIVE_EOF || top.isEmpty()) {
        error = r != ARCHIVE_EOF ? "the downloaded archive is damaged" : "the downloaded archive is empty";
        return QString();
    }
    return top;
}

int unpackDownload(const QByteArray &bytes, const QString &directory, QString &folder, std::string &error)
{
    const QString top = archiveTopFolder(bytes, error);
    if (top.isEmpty())
        return -1;
    if (!QDir().mkpath(directory)) {
        error = "cannot create the folder " + directory.toStdString();
        return -1;
    }
    // Beside its target, so that the library moves the unpacked folder within one file system.
    QTemporaryFile file(QDir(directory).filePath(QStringLiteral(".wsctl-download-XXXXXX")));
    // A short write fails here with only the temporary file in the directory, and QTemporaryFile
    // removes that file when it goes out of scope.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        error = "cannot write the download into " + directory.toStdString();
        return -1;
    }
    file.close();
    QString archivePath = file.fileName();
    const int status = unpackTarArchive(QDir(directory).absolutePath(), top, archivePath);
    // folder is set only on status 0, and any other library status is passed back unchanged.
    if (status == 0)
        folder = QDir(directory).filePath(archivePath);
    return status;
}
