// Local side of profile transfers in wsctl: checking a folder before it is uploaded and putting a
// downloaded archive in place as a folder.
#ifndef CLI_PROFILE_FOLDER_H
#define CLI_PROFILE_FOLDER_H

#include <QByteArray>
#include <QString>

#include <string>

// Number of regular files below `folder` (links are not followed).
long long countFiles(const QString &folder);

// The single folder every entry of the archive lies in, "" with `error` when the bytes are no
// archive or hold entries at the top or in several top folders.
QString archiveTopFolder(const QByteArray &bytes, std::string &error);

// Unpacks a downloaded profile archive into `directory` (created when missing) through the library's
// transactional unpack: the profile's folder lands beside what is there (under a "+n" name when its
// name is taken), and a failure leaves the directory as it was. `folder` receives the folder's path.
// 0 or a library status; -1 with `error` for a failure found here.
int unpackDownload(const QByteArray &bytes, const QString &directory, QString &folder, std::string &error);

#endif // CLI_PROFILE_FOLDER_H
