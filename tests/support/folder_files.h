#ifndef FOLDER_FILES_H
#define FOLDER_FILES_H

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <map>

// Every file below root, hidden ones included, as relative path -> bytes:
// two folders with the same files compare equal.
inline std::map<QString, QByteArray> filesBelow(const QString &root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Marked, so that an unreadable file never looks like an empty one.
        const bool readable = file.open(QIODevice::ReadOnly);
        EXPECT_TRUE(readable) << path.toStdString();
        files[QDir(root).relativeFilePath(path)] = readable ? file.readAll() : QByteArray("?");
    }
    return files;
}

#endif // FOLDER_FILES_H
