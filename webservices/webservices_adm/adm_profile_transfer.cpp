/*
 * Entry points for the classification-set uploads, the upload checks and the downloads that send
 * nothing here: each sets errorMessage to the status text of ErrInternal and returns ErrInternal.
 * Before that, each one given a flag or permission out-parameter clears it, so a caller that reads
 * it after the failure sees false or 0. setTransferProgress is the one method that keeps state: it
 * stores the observer in the service.
 */
#include "adm_web_service.h"

#include "ws_status.h"

int AdmWebService::uploadSupplier(const QString &, const QString &, const QString &, int, QString &errorMessage)
{
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::uploadSupplier(const QString &, const QString &, bool, QString &errorMessage)
{
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::isSupplierUploaded(const QString &, bool &uploaded, QString &errorMessage)
{
    // Cleared before the failure is reported, so the flag never keeps the value the caller passed
    // in.
    uploaded = false;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::isDfmProfileUploaded(const QString &, const QString &, FabnetRole, bool &uploaded, QString &,
                                        QString &errorMessage)
{
    uploaded = false;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::isSupplierUpdated(const QString &, const QString &, FabnetRole, const QString &, bool &updated,
                                     QString &errorMessage)
{
    updated = false;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::getUploadStatus(const QString &, bool &complete, QString &errorMessage)
{
    complete = false;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::downloadSupplier(const QString &, const QString &, FabnetRole, QString &, QString &,
                                    QString &errorMessage)
{
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::downloadSupplier(const QString &, QString &, QString &errorMessage)
{
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::downloadSupplierBinaryBuffer(const QString &, const QString &, FabnetRole, QString &,
                                                QByteArray &, QString &, int &permission, QString &errorMessage)
{
    // Permission 0 has none of the sharing bits 1, 2 or 4, so it cannot be read as a valid sharing
    // state.
    permission = 0;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::downloadSupplierBinaryBuffer(const QString &, QByteArray &, QString &, int &permission,
                                                QString &errorMessage)
{
    permission = 0;
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

int AdmWebService::downloadDefaultSupplier(QString &, QString &errorMessage)
{
    errorMessage = errorStr(ws::ErrInternal);
    return ws::ErrInternal;
}

void AdmWebService::setTransferProgress(ws::TransferProgress observer)
{
    // The observer is moved into the service, replacing any one stored by an earlier call.
    mTransferProgress = std::move(observer);
}
