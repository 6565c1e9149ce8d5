/*
 * Sends classification sets to the DFM service and sets their sharing state. The five-argument
 * uploadSupplier replaces the file of an existing profile, or creates the profile, uploads its
 * file and then writes its sharing state. The four-argument one sends a zipped folder in two
 * phases to a presigned address and then polls the upload's status. Each step fills the fields of
 * the shared mRqstData it needs just before its call, and mUploadResp carries the upload ticket on
 * to the status polls.
 */
#include "adm_web_service.h"

#include "adm_profile_p.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "refresh_dispatcher.h"
#include "ws_log_p.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

// The sharing state sent for a permission: the lowest bit set wins.
QString permissionText(int permission)
{
    // Permission 6 (limited and public) gives "_Limited" and 12 gives "_Public"; 8, the exposed
    // bit alone, gives the empty text.
    if (permission & ws::PermPrivate)
        return QStringLiteral("_Private");
    if (permission & ws::PermLimited)
        return QStringLiteral("_Limited");
    if (permission & ws::PermPublic)
        return QStringLiteral("_Public");
    return QString();
}

} // namespace

int AdmWebService::uploadSupplier(const QString &csName, const QString &folder, const QString &profileName,
                                  int permission, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        int status = ws::checkPermission(permission, errorMessage);
        if (status == 0)
            status = ws::checkHostName(csName, errorMessage);
        if (status != 0)
            return status;
        status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        // With folder "/data" and csName "cs1" the directory looked for is "/data/cs1"; a missing
        // one ends the call before any profile is looked up or sent.
        const QString csFolder = folder + QLatin1Char('/') + csName;
        if (!QFileInfo(csFolder).isDir()) {
            gen__log_write_severity(ws::LogError, ADM_MSG(771, "ADM profile directory \"%s\" ....... DOES NOT EXIST\n"),
                                    csFolder.toLocal8Bit().constData());
            errorMessage = errorStr(ws::ErrDirMissing);
            return ws::ErrDirMissing;
        }
        bool uploaded = false;
        QString profileId, owner;
        status = findDfmProfile(mAccessData.manufacturerName, profileName, SupplierRole, uploaded, profileId, owner,
                                errorMessage);
        if (status != 0)
            return status;
        // An existing profile only gets its file replaced and keeps its sharing state; a new one
        // is created and then given the requested permission.
        status = uploaded ? updateDfmProfile(csName, folder, profileId, permission)
                          : createNewDfmProfile(csName, folder, profileName, permission);
        errorMessage = errorStr(status);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}

int AdmWebService::createNewDfmProfile(const QString &csName, const QString &folder, const QString &profileName,
                                       int permission)
{
    QString newId;
    // The metadata step runs only when creation and the file upload succeeded; it is what gives
    // the new profile its sharing state, since the upload step does not use the permission.
    int status = uploadNewDfmProfile(csName, folder, profileName, permission, newId);
    if (status == 0)
        status = updateDfmProfileMetaData(profileName, newId, permission);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::uploadNewDfmProfile(const QString &csName, const QString &folder, const QString &profileName,
                                       int, QString &newId)
{
    mRqstData.dfmProfileName = profileName;
    mRqstData.requestFlag = 0;
    // The create request is given only the name and the flag set just above; its answer is the id
    // that the file upload below is addressed to.
    int status = callService<CreateNewProfileRqst>(newId);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    mRqstData.dfmProfileId = newId;
    mRqstData.filePath = folder;
    mRqstData.csFileName = csName;
    bool uploaded = false;
    status = callTransfer<UploadCsFileRqst>(uploaded);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

// The sharing state stays as it is: an update replaces the file only.
int AdmWebService::updateDfmProfile(const QString &csName, const QString &folder, const QString &profileId, int)
{
    mRqstData.dfmProfileId = profileId;
    mRqstData.filePath = folder;
    mRqstData.csFileName = csName;
    mRqstData.requestFlag = 0;
    bool uploaded = false;
    const int status = callTransfer<UploadCsFileRqst>(uploaded);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::updateDfmProfileMetaData(const QString &profileName, const QString &profileId, int permission)
{
    mRqstData.dfmProfileId = profileId;
    mRqstData.dfmProfileName = profileName;
    mRqstData.permission = permissionText(permission);
    // A permission with no sharing bit (8 alone, for instance) sends nothing and returns 0;
    // setSupplierPermission and the five-argument uploadSupplier refuse such values earlier
    // through checkPermission.
    if (mRqstData.permission.isEmpty()) {
        ws::logInvalidPermission();
        return 0;
    }
    // The exposed bit travels as the flag: permission 12 sends "_Public" with flag 1, and
    // permission 4 sends "_Public" with flag 0.
    mRqstData.requestFlag = (permission & ws::PermExposed) ? 1 : 0;
    bool done = false;
    const int status = callService<UpdateProfileMetadataRqst>(done);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::uploadSupplier(const QString &name, const QString &folder, bool, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        if (const int status = ws::checkHostName(name, errorMessage))
            return status;
        // The folder is looked at first: a missing one sends nothing.
        const QString profileFolder = folder + QLatin1Char('/') + name;
        if (!QFileInfo(profileFolder).isDir()) {
            gen__log_write("ERROR", ADM_MSG(698, "Error: ADM profile directory \"%s\" does not exist!\n"),
                           profileFolder.toLocal8Bit().constData());
            errorMessage = errorStr(ws::ErrDirMissing);
            return ws::ErrDirMissing;
        }
        QList<QPair<QString, QString>> pairs;
        int status = ownProfilePairs(pairs, errorMessage);
        if (status != 0)
            return status;
        // An empty id, when none of the company's own profiles has that name, picks the
        // new-profile upload; otherwise the existing profile is updated under its id.
        const QString profileId = ws::profileIdNamed(pairs, name);
        status = profileId.isEmpty() ? uploadNewSupplier(name, folder) : updateSupplier(name, folder, profileId);
        errorMessage = errorStr(status);
        // The wait starts only after both phases succeeded, and it may replace errorMessage with
        // its own text.
        if (status == 0)
            status = waitForUploadComplete(name, errorMessage);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}

// Phase 0 asks for the ticket, phase 1 packs the folder and puts it to the
// ticket's address. The ticket is kept for the status polls; phase 1's
// empty answer must not replace it.
template <class Rqst>
int AdmWebService::sendUploadPhases(const QString &name, const QString &folder, const QString &profileId)
{
    // With name "cs1" the service is told of a file "cs1.zip" of type application/zip; an empty
    // profile id asks for a new profile.
    mRqstData.contentType = QStringLiteral("application/zip");
    mRqstData.uploadFileName = name + QLatin1String(".zip");
    mRqstData.dfmProfileName = name;
    mRqstData.dfmProfileId = profileId;
    mRqstData.requestFlag = 0;
    UploadProfileResp ticket;
    int status = callService<Rqst>(ticket);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    // Kept even when the ticket has no address, so that getUploadStatus sees the empty URL and
    // refuses to poll instead of polling with an older ticket.
    mUploadResp = ticket;
    if (ticket.presignedUrl.isEmpty())
        return ws::ErrRequestDataEmpty;

    mRqstData.presignedUrl = ticket.presignedUrl;
    mRqstData.urlHeaders = ticket.urlHeaders;
    mRqstData.filePath = folder;
    mRqstData.requestFlag = 1;
    UploadProfileResp ignored;
    status = callTransfer<Rqst>(ignored);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::uploadNewSupplier(const QString &name, const QString &folder)
{
    return sendUploadPhases<UploadNewProfileRqst>(name, folder, QString());
}

int AdmWebService::updateSupplier(const QString &name, const QString &folder, const QString &profileId)
{
    return sendUploadPhases<UpdateProfileRqst>(name, folder, profileId);
}

// Polls without the session lock between polls; each poll takes it.
int AdmWebService::waitForUploadComplete(const QString &name, QString &errorMessage)
{
    int elapsed = 0;
    while (mWaitTimeout > elapsed) {
        // Each pass sleeps one second but counts two toward the timeout: with mWaitTimeout 10000
        // at most five polls are made. A timeout of 0 or less makes no poll and ends with
        // ErrTimeout.
        QThread::msleep(1000);
        elapsed += 2000;
        bool complete = false;
        const int status = getUploadStatus(name, complete, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        if (complete)
            return 0;
    }
    errorMessage = errorStr(ws::ErrTimeout);
    return ws::ErrTimeout;
}

int AdmWebService::getUploadStatus(const QString &, bool &complete, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        complete = false;
        // Without the ticket's address there is nothing to ask about, so no request is sent.
        if (mUploadResp.presignedUrl.isEmpty()) {
            errorMessage = ws::messageText(ADM_MSG(974, "Presigned Url is empty"));
            return ws::ErrRequestDataEmpty;
        }
        QPair<QString, QString> state;  // status text, the service's error message
        int status = 0;
        {
            // The dispatcher holds the session lock and renews tokens for this block only; the
            // lock is released at the closing brace, before the answer is read.
            RefreshDispatcher dispatcher;
            mRqstData.accessToken = mAccessData.fabnetAccessToken;
            mRqstData.presignedUrl = mUploadResp.presignedUrl;
            mRqstData.ownerTenantId = mUploadResp.manufacturerTenantId;
            mRqstData.dfmProfileId = mUploadResp.dfmProfileId;
            status = executeDirect<GetProfileStatusRqst>(mRqstData, state);
        }
        errorMessage = errorStr(status);
        if (status != 0)
            return status;
        if (state.first == QLatin1String("FAILED")) {
            // The service has given up on this upload: polling on cannot help.
            gen__log_write_severity(ws::LogError, ADM_MSG(976, "DFM profile upload ....... FAILED. Service message: %s"),
                                    state.second.toLocal8Bit().constData());
            // The caller gets the service's own message when the service gave one, and the status
            // text of ErrNotAcceptable otherwise.
            errorMessage = state.second.isEmpty() ? errorStr(ws::ErrNotAcceptable) : state.second;
            return ws::ErrNotAcceptable;
        }
        complete = state.first == QLatin1String("COMPLETE");
        return 0;
    });
}
