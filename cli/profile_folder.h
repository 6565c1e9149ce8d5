// Local side of profile transfers in wsctl: checking a folder before it is uploaded and putting a
// downloaded archive in place as a folder.
#ifndef CLI_PROFILE_FOLDER_H
#define CLI_PROFILE_FOLDER_H

#include <QString>

#include <string>

// Number of regular files below `folder` (links are not followed).
long long countFiles(const QString &folder);

// The single folder every entry of the archive file lies in, "" with `error` when the file is no
// archive or holds entries at the top or in several top folders.
QString archiveTopFolder(const QString &archive, std::string &error);

// Unpacks the downloaded profile archive the library stored at `archive` into `directory` (created
// when missing) through the library's transactional unpack: the profile's folder lands beside what is
// there (under a "+n" name when its name is taken), and a failure leaves the directory as it was.
// `folder` receives the folder's path. The archive file is used up either way: the unpack removes it
// on success, this function on every failure. 0 or a library status; -1 with `error` for a failure
// found here.
int unpackDownload(const QString &archive, const QString &directory, QString &folder, std::string &error);

#endif // CLI_PROFILE_FOLDER_H
