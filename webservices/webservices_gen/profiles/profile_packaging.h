#ifndef PROFILE_PACKAGING_H
#define PROFILE_PACKAGING_H

#include "webservices_global.h"

#include <QByteArray>
#include <QString>

struct RequestData;

// A DFM profile travels as an archive of a local folder. Each function returns
// 0 or a status of ws::Status, logs its failure where it detects it, and runs
// on the caller's thread without a lock: the file system is the only state.

// Upload side. Packs the folder filePath + "/" + dfmProfileName (packCsFolder:
// + csFileName) into folder + ".zip", or folder + ".tar" when the zip format
// cannot hold it; archivePath receives the archive's path (the ".zip" name
// when both fail). 293101: the folder's name is no plain name (nothing is
// written); 293125: the profiles directory or the folder is missing;
// 293124: neither archive could be written. The folder is only read; the
// archive stays for the upload to read.
WEBSERVICES_EXPORT int packProfileFolder(const RequestData &request, QString &archivePath);
WEBSERVICES_EXPORT int packCsFolder(const RequestData &request, QString &archivePath);
// The same, writing the archive into archiveDirectory instead of beside the
// folder (the archive's top folder keeps the folder's name).
WEBSERVICES_EXPORT int packProfileFolderInto(const RequestData &request, const QString &archiveDirectory,
                                             QString &archivePath);
WEBSERVICES_EXPORT int packCsFolderInto(const RequestData &request, const QString &archiveDirectory,
                                        QString &archivePath);

// Download side: who stores a download. The profile request unpacks tar and
// gzip archives; the file downloader only renames the content of a zip
// stored under a collision name. They log under different message numbers.
enum class ProfileStoreCaller { ProfileRequest, FileDownloader };

// The suite's temporary directory with "/" separators: the root below which
// downloads are kept in "/admPofiles". Empty when the host library refused
// its default folder (a link, another user's); nothing is then stored.
WEBSERVICES_EXPORT QString profileDownloadRoot();

// Stores downloaded bytes as downloadRoot + "/admPofiles/" + folderName + "/"
// + fileName, or under the collision name base + "+" + n + "." + suffix when
// that name is taken (the name is claimed exclusively, so concurrent
// downloads never share one). fileName is reduced to its last segment, which
// must be a plain name (else 293125, nothing written). A tar
// or gzip archive (profile request only) is unpacked beside it by
// unpackTarArchive; a file stored under a collision name is handed to
// renameZipContent.
//
// On success data becomes, in the local 8-bit encoding, the path of what the
// caller now has: the stored file, the re-packed archive, or, after a tar
// unpack, the unpacked folder (the archive is gone). storedName, when given,
// receives the stored file's path, or after a tar unpack the unpacked
// folder's name. On failure data is unchanged and the download directory is
// as it was: the stored file and every partial result are removed, and an
// existing folder is never touched.
//
// 293121 the file cannot be written; 293122 the directory cannot be created,
// there is no root, or a folder below the root (made with mode 0700 when
// missing) is not the user's own: a link, another user's, writable by others;
// and the statuses of the two steps.
WEBSERVICES_EXPORT int storeDownloadedProfile(QByteArray &data, const QString &downloadRoot,
                                              const QString &folderName, const QString &fileName,
                                              ProfileStoreCaller caller = ProfileStoreCaller::ProfileRequest,
                                              QString *storedName = nullptr);

// The same for a download received into a file: the file is moved into
// place (copied when it lies on another file system), and result receives
// the path data would.
WEBSERVICES_EXPORT int storeReceivedProfile(const QString &receivedFile, QByteArray &result,
                                            const QString &downloadRoot, const QString &folderName,
                                            const QString &fileName,
                                            ProfileStoreCaller caller = ProfileStoreCaller::ProfileRequest,
                                            QString *storedName = nullptr);

// Unpacks the archive at archivePath (any format the content shows: tar,
// gzip tar or zip) whose top folder is baseName, into directory + "/" +
// baseName, or + "+" + n (n from 1, the first free name) when that name is
// taken; then deletes the archive and sets archivePath to the folder's name.
// Unpacking happens in a private folder first, so a failure leaves the
// directory as it was and an existing folder is never moved. Every link in
// the archive must stay inside the top folder it lies in, read literally and
// through other links, since that folder may be placed as baseName + "+" + n
// beside the user's own baseName.
// 293123 the archive cannot be unpacked (damaged, hostile, a link leaving
// its top folder, over the bounds); 293125 it holds no folder baseName, or
// an entry name that is no plain name; 293127 the folder cannot be moved
// into place; 293128 the archive cannot be deleted.
WEBSERVICES_EXPORT int unpackTarArchive(const QString &directory, const QString &baseName, QString &archivePath);

// Replaces the archive at archivePath, stored under the collision name
// baseName + "+" + n, by a zip whose top folder is baseName + "+" + n, at
// directory + "/" + baseName + "+" + n + ".zip"; archivePath receives that
// path. A folder baseName in directory is never touched. 293123 the archive
// cannot be unpacked; 293125 it holds no folder baseName; 293124 the zip
// cannot be written; 293127 and 293128 a rename or removal failed.
WEBSERVICES_EXPORT int renameZipContent(const QString &directory, const QString &baseName, QString &archivePath,
                                        int n);

#endif // PROFILE_PACKAGING_H
