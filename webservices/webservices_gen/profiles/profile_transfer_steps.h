#ifndef PROFILE_TRANSFER_STEPS_H
#define PROFILE_TRANSFER_STEPS_H

#include "request_data.h"
#include "webservices_global.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// The local side of a profile transfer: the upload requests pack a folder
// into an archive before they send it, the download request and the file
// downloader store what they received. The transport is given these steps,
// so it never depends on how folders and archives are laid out on disk.
namespace ws {

// Packs the folder that data names; archivePath receives the path of an
// archive made for this upload alone, which the request removes (with its
// folder, when that is a private upload folder) once it has read it, whether
// the upload goes on or not. Returns 0 or a status (293124, 293125).
using PackStep = std::function<int(const RequestData &data, QString &archivePath)>;

// Stores a download, received into the work file receivedFile, as
// downloadRoot + "/admPofiles/" + folderName + "/" + fileName; on success
// result receives the path of what was stored. The step may move the work
// file away; the transfer removes whatever is left of it afterwards.
// Returns 0 or a status, which the transfer passes upward.
using StoreStep = std::function<int(const QString &receivedFile, QByteArray &result, const QString &downloadRoot,
                                    const QString &folderName, const QString &fileName)>;

// The steps a request uses unless it is given others. They are the one place
// where the transport meets the profile packaging.
// They pack into a private upload folder below the suite's temporary
// directory, so nothing is written beside the user's folder and an archive of
// the user's own with the same name is never replaced.
WEBSERVICES_EXPORT PackStep packProfileStep();
WEBSERVICES_EXPORT PackStep packCsStep();
WEBSERVICES_EXPORT StoreStep requestStoreStep();
WEBSERVICES_EXPORT StoreStep downloaderStoreStep();

// The suite's temporary directory with "/" separators: downloads are kept
// below it.
WEBSERVICES_EXPORT QString downloadRoot();

// Removes an archive a pack step made, and its private upload folder.
WEBSERVICES_EXPORT void removePackedArchive(const QString &archivePath);

} // namespace ws

#endif // PROFILE_TRANSFER_STEPS_H
