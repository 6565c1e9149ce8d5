/*
 * Downloads one file from a presigned address synchronously. The constructor checks the address,
 * issues the GET and blocks in a local event loop until the reply finishes or the optional
 * time-out fires. fileDownloaded turns the reply into a status, rejects an empty body and, if
 * asked, hands the bytes to the store step. mData keeps the bytes only when every step succeeded.
 */
#include "file_downloader.h"

#include "gen_rest_request.h"

#include "http_reply_p.h"
#include "tls_config_p.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

FileDownloader::FileDownloader(const RequestData &data, QObject *parent, ws::StoreStep store)
    : QObject(parent),
      mEventLoop(new QEventLoop(this)),
      mStore(data.requestFlag != 0),
      mFolder(data.filePath),
      mFileName(data.csFileName),
      mStoreStep(std::move(store))
{
    // An address that fails this check ends construction with its status before any request is
    // made.
    mStatus = ws::presignedAddressStatus(data.presignedUrl);
    if (mStatus != 0) {
        WS_STATUS_CHECK();
        return;
    }
    QNetworkRequest request(QUrl(data.presignedUrl, QUrl::TolerantMode));
    request.setSslConfiguration(ws::tlsConfiguration());

    connect(&mManager, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
    connect(&mManager, &QNetworkAccessManager::finished, mEventLoop, &QEventLoop::quit);

    QNetworkReply *reply = mManager.get(request);
    ws::limitReplySize(reply, ws::maxReplyBytes());
    ws::observeProgress(reply, false, data.transferProgress);

    // A time-out of zero or less waits without limit.
    if (data.downloadTimeout > 0)
        QTimer::singleShot(data.downloadTimeout, this, &FileDownloader::slotTimeoutElapsed);
    mTimedOut = false;
    // User input is held back while the loop runs; the loop quits on the manager's finished signal
    // or on the time-out.
    mEventLoop->exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    if (mTimedOut) {
        gen__log_write_severity(5, GEN_MSG(3637, "FileDownloader: waiting time ....... ELAPSED"));
        // A reply that finishes after the time-out is not read.
        disconnect(&mManager, nullptr, this, nullptr);
        disconnect(&mManager, nullptr, mEventLoop, nullptr);
        reply->abort();
        mData.clear();
        mStatus = ws::ErrTimeout;
        WS_STATUS_CHECK();
    }
}

FileDownloader::~FileDownloader()
{
    if (WS_PTR_SET(mEventLoop))
        mEventLoop->deleteLater();
}

void FileDownloader::fileDownloaded(QNetworkReply *pReply)
{
    pReply->deleteLater();
    if (mTimedOut)
        return;
    QByteArray body;
    mStatus = ws::replyStatus(pReply, body);
    if (mStatus != 0) {
        WS_STATUS_CHECK();
        return;
    }
    if (body.isEmpty()) {
        // An empty file is no profile: there is nothing to keep or store.
        gen__log_write_severity(5, GEN_MSG(3651, "FileDownloader: buffer ....... EMPTY"));
        mStatus = ws::ErrEmptyReply;
        WS_STATUS_CHECK();
        return;
    }
    if (mStore) {
        // A failing store step returns its own status and mData stays empty, so callers get either
        // the bytes that were stored or nothing.
        mStatus = mStoreStep(body, ws::downloadRoot(), mFolder, mFileName);
        if (mStatus != 0) {
            WS_STATUS_CHECK();
            return;
        }
    }
    mData = body;
}

void FileDownloader::slotTimeoutElapsed()
{
    mTimedOut = true;
    mEventLoop->quit();
}
