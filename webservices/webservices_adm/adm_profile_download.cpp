/*
 * Fetches classification-set profiles from the service and returns them as raw bytes, or as the
 * text of what the store step wrote. The lookup comes first: getDfmProfileMetaData or
 * ownProfilePairs yields the profile id, then an address request yields a presigned address.
 * setPresignedDownload writes that address, a folder and a file name into the shared mRqstData,
 * and the transfer runs on a copy of it from transferContext, which adds the progress observer.
 * The public entry points run inside ws::guardedCall and set mRqstData.requestFlag before the
 * shared steps: 1 for the text variants, 0 for the binary ones.
 */
#include "adm_web_service.h"

#include "adm_profile_p.h"
#include "file_downloader.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "refresh_dispatcher.h"
#include "ws_log_p.h"

// The lookup returns both the metadata, handed back in meta, and the owning company, which a
// customer's address request needs. What data holds afterwards follows from the requestFlag the
// caller set.
int AdmWebService::downloadProfile(const QString &supplierName, const QString &profileName, FabnetRole role,
                                   DfmProfileMetaData &meta, QByteArray &data, QString &errorMessage)
{
    // No address to read: a failure, not an empty success (isKnownRole).
    if (!ws::isKnownRole(role)) {
        errorMessage = ws::messageText(ADM_MSG(588, "No role indicated!"));
        return ws::ErrInternal;
    }
    QString owner;
    int status = getDfmProfileMetaData(supplierName, profileName, role, meta, owner, errorMessage);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    // Both address requests are made through the shared request context, so the profile id is
    // written there before either call.
    mRqstData.dfmProfileId = meta.dfmProfileId;
    QString address;
    // A customer's request names the supplier as owner for this request only.
    status = role == SupplierRole ? callService<PublicDownloadFileUrlRqst>(address)
                                  : callServiceFor<PermittedDownloadFileUrlRqst>(owner, address);
    if (status == ws::ErrNotFound)
        gen__log_write_severity(ws::LogTrace, ADM_MSG(593, "DFM profile or CS file ....... NOT FOUND"));
    if (status != 0) {
        errorMessage = errorStr(status);
        WS_STATUS_CHECK();
        return status;
    }
    // These fields and the timeout must be in mRqstData before transferContext copies it on the
    // next lines.
    setPresignedDownload(address, QStringLiteral("downloadedCS"), profileName + QLatin1String(".zip"));
    mRqstData.downloadTimeout = mWaitTimeout;
    // No parent: the caller's thread may not be the service's, and the
    // downloader lives for this call only.
    FileDownloader downloader(transferContext(mRqstData), nullptr);
    // Status is read straight after construction, with no separate call in between.
    status = downloader.status();
    errorMessage = errorStr(status);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    data = downloader.data();
    return 0;
}

int AdmWebService::downloadSupplier(const QString &supplierName, const QString &profileName, FabnetRole role,
                                    QString &updateDate, QString &data, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        // Stored under the profile's name when the address names no file.
        int status = ws::checkHostName(profileName, errorMessage);
        if (status == 0)
            status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        // The flag is 1 here and 0 in the binary variants; with 1, the bytes returned are turned
        // into the text handed back below.
        mRqstData.requestFlag = 1;
        DfmProfileMetaData meta;
        QByteArray bytes;
        status = downloadProfile(supplierName, profileName, role, meta, bytes, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        updateDate = meta.updateDate;
        // The path of what was stored, as the store step wrote it.
        data = QString::fromLocal8Bit(bytes);
        return 0;
    });
}

int AdmWebService::downloadSupplierBinaryBuffer(const QString &supplierName, const QString &profileName,
                                                FabnetRole role, QString &updateDate, QByteArray &data,
                                                QString &tenantId, int &permission, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        int status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        // Read only after the login check has passed, so the id belongs to the session just
        // ensured.
        withAccessData([&](const GenAccessData &a) { tenantId = a.tenantId; });
        // Reset before the download, so a failing call leaves 0 and not a value the caller passed
        // in.
        permission = 0;
        mRqstData.requestFlag = 0;
        DfmProfileMetaData meta;
        status = downloadProfile(supplierName, profileName, role, meta, data, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        updateDate = meta.updateDate;
        // Derived from the profile's status and exposure as seen by the given role, and set only
        // once the download succeeded.
        permission = ws::profilePermission(meta.profileStatus, meta.constraintSetExpose, role);
        return 0;
    });
}

// By name among the own company's profiles in the profile manager.
int AdmWebService::downloadSupplier(const QString &name, QByteArray &data, QString &errorMessage)
{
    QList<QPair<QString, QString>> pairs;
    int status = ownProfilePairs(pairs, errorMessage);
    if (status != 0)
        return status;
    if (pairs.isEmpty()) {
        errorMessage = ws::messageText(ADM_MSG(500, "Downloadable Classification Set list is empty"));
        return ws::ErrRequestDataEmpty;
    }
    // The name maps to an id only within the pairs just fetched; an empty id is reported with the
    // same status as an empty list but with its own message.
    const QString id = ws::profileIdNamed(pairs, name);
    if (id.isEmpty()) {
        errorMessage = ws::messageText(
            ADM_MSG(512, "Classification Set was not found in the list of existing Classification Sets"));
        return ws::ErrRequestDataEmpty;
    }
    mRqstData.dfmProfileId = id;
    mRqstData.dfmProfileName = name;
    // The download tenant is the session's owner tenant id, because this path acts only on the own
    // company's profiles.
    withAccessData([&](const GenAccessData &a) { mRqstData.downloadTenantId = a.ownerTenantId; });
    QString address;
    status = callService<GetDownloadProfileUrlRqst>(address);
    if (status != 0) {
        errorMessage = status == ws::ErrNotFound ? ws::messageText(ADM_MSG(523, "Dfm profile not found"))
                                                 : errorStr(status);
        WS_STATUS_CHECK();
        return status;
    }
    setPresignedDownload(address, QStringLiteral("downloadedCS"), name + QLatin1String(".zip"));
    status = callTransfer<GetDfmProfileRqst>(data);
    errorMessage = errorStr(status);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::downloadSupplier(const QString &name, QString &data, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        if (const int status = ws::checkHostName(name, errorMessage))
            return status;
        // Unlike the binary variant below, this text variant does not call ensureFabnetLogin.
        mRqstData.requestFlag = 1;
        QByteArray bytes;
        const int status = downloadSupplier(name, bytes, errorMessage);
        if (status == 0)
            data = QString::fromLocal8Bit(bytes);
        return status;
    });
}

int AdmWebService::downloadSupplierBinaryBuffer(const QString &name, QByteArray &data, QString &tenantId,
                                                int &permission, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        const int status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        // The owner tenant id, not tenantId as in the role-based variant, because the profile
        // belongs to the own company.
        withAccessData([&](const GenAccessData &a) { tenantId = a.ownerTenantId; });
        permission = 0;
        mRqstData.requestFlag = 0;
        return downloadSupplier(name, data, errorMessage);
    });
}

// Both requests run directly, under one hold of the session lock.
int AdmWebService::downloadDefaultSupplier(QString &data, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        RefreshDispatcher dispatcher;
        // executeDirect receives mRqstData as it stands, so the token and owner tenant are copied
        // in from the session first.
        mRqstData.accessToken = mAccessData.fabnetAccessToken;
        mRqstData.ownerTenantId = mAccessData.tenantId;
        // Cleared so that an id left by an earlier named download is not sent with the request for
        // the default profile.
        mRqstData.dfmProfileId.clear();
        mRqstData.downloadTenantId.clear();
        QString address;
        int status = executeDirect<GetDownloadProfileUrlRqst>(mRqstData, address);
        if (status != 0) {
            errorMessage = status == ws::ErrNotFound ? ws::messageText(ADM_MSG(940, "Default dfm profile not found"))
                                                     : errorStr(status);
            return status;
        }
        setPresignedDownload(address, QStringLiteral("defaultCS"), QStringLiteral("defaultDfmProfile.tar"));
        // Stored and unpacked: the caller gets the folder's path, never archive
        // bytes squeezed into text.
        mRqstData.requestFlag = 1;
        QByteArray bytes;
        // The progress observer rides on a copy, so mRqstData itself never holds it.
        status = executeDirect<GetDfmProfileRqst>(transferContext(mRqstData), bytes);
        errorMessage = errorStr(status);
        if (status == 0)
            data = QString::fromLocal8Bit(bytes);
        return status;
    });
}

// Each transfer path calls this once it has its address; the folder is downloadedCS for named
// profiles and defaultCS for the default one.
void AdmWebService::setPresignedDownload(const QString &address, const QString &folder, const QString &fileName)
{
    mRqstData.presignedUrl = address;
    mRqstData.filePath = folder;
    mRqstData.csFileName = fileName;
}

// The observer takes effect for transfers started after this call, since transferContext copies it
// anew for each transfer.
void AdmWebService::setTransferProgress(ws::TransferProgress observer)
{
    mTransferProgress = std::move(observer);
}

// The copy is taken by value, so the observer is attached only to the request being sent.
RequestData AdmWebService::transferContext(const RequestData &data) const
{
    RequestData transfer = data;
    transfer.transferProgress = mTransferProgress;
    return transfer;
}
