/*
 * Downloads one presigned address as soon as the object is built and keeps the resulting status
 * for status(). download checks the address first, then sets up a one-off HttpRestService with the
 * time-out and progress observer. It runs a GET under the retry policy taken from settings. It
 * then either keeps the reply body in memory or passes the received work file to the store step.
 */
#include "file_downloader.h"

#include "gen_rest_request.h"
#include "http_rest_service.h"

#include "received_file_p.h"
#include "retry_policy_p.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QUrl>

FileDownloader::FileDownloader(const RequestData &data, QObject *parent, ws::StoreStep store)
    : QObject(parent),
      mStore(data.requestFlag != 0),
      mFolder(data.filePath),
      mFileName(data.csFileName),
      mStoreStep(std::move(store))
{
    mStatus = download(data);
    if (mStatus != 0)
        WS_STATUS_CHECK();
}

FileDownloader::~FileDownloader() = default;

int FileDownloader::download(const RequestData &data)
{
    // A refused address returns its status before any network set-up.
    if (const int status = ws::presignedAddressStatus(data.presignedUrl))
        return status;

    HttpRestService service;
    service.setTimeout(data.downloadTimeout);
    service.setTransferProgress(data.transferProgress);
    service.request().setUrl(QUrl(data.presignedUrl, QUrl::TolerantMode));
    const QString root = ws::downloadRoot();
    ws::ReceivedFile received(root, ws::maxDownloadBytes());
    // Only a storing download writes the bytes to a work file as they arrive; otherwise the body
    // stays in the reply.
    if (mStore)
        service.setReceivedFile(&received);
    if (const int status = service.prepareManager())
        return status;

    // No pre-connect: the address's own host answers the GET directly.
    const int status = service.exchange(HttpRestService::Get, ws::RetryPolicy::fromSettings(), false);
    // received is destroyed before service, so it is detached here to keep service from holding a
    // pointer to it.
    service.setReceivedFile(nullptr);
    if (status == ws::ErrTimeout)
        gen__log_write_severity(ws::LogError, GEN_MSG(3637, "FileDownloader: waiting time ....... ELAPSED"));
    if (status != 0)
        return status;

    // When storing, finish() decides the status; otherwise an empty body is the only failure.
    const int kept = mStore ? received.finish() : service.replyBody().isEmpty() ? int(ws::ErrEmptyReply) : 0;
    if (kept == ws::ErrEmptyReply)
        // An empty file is no profile: there is nothing to keep or store.
        gen__log_write_severity(ws::LogError, GEN_MSG(3651, "FileDownloader: buffer ....... EMPTY"));
    if (kept != 0)
        return kept;
    if (!mStore) {
        mData = service.replyBody();
        return 0;
    }
    QByteArray stored;
    if (const int status = mStoreStep(received.path(), stored, root, mFolder, mFileName))
        return status;
    mData = stored;
    return 0;
}
