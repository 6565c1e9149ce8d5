#ifndef FILE_DOWNLOADER_H
#define FILE_DOWNLOADER_H

#include "profile_transfer_steps.h"
#include "request_data.h"
#include "webservices_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Reads one presigned download address (no token, no headers) within
// RequestData's downloadTimeout (milliseconds per attempt; 0 or below: no
// limit) and keeps its bytes, or, when requestFlag is set, stores it as a
// profile download in the folder filePath under the name csFileName: then
// the bytes go to a work file as they arrive and data() is the stored path.
// The whole download happens in the constructor, on the caller's thread, in
// a private event loop, through the executor of every other exchange (its
// proxy, TLS set-up and retry policy).
//
// Only a complete HTTP 200 is kept and stored. Any other status, a transfer
// cut short or a time-out keeps and stores nothing; status() then gives the
// status the request executor gives for the same outcome, and after a store
// step the store step's status.
class WEBSERVICES_EXPORT FileDownloader : public QObject
{
    Q_OBJECT
public:
    FileDownloader(const RequestData &data, QObject *parent, ws::StoreStep store = ws::downloaderStoreStep());
    ~FileDownloader() override;

    QByteArray data() const { return mData; }
    int status() const { return mStatus; }

signals:
    void downloaded();

private:
    int download(const RequestData &data);

    QByteArray mData;
    bool mStore = false;
    QString mFolder;
    QString mFileName;
    ws::StoreStep mStoreStep;
    int mStatus = 0;
};

#endif // FILE_DOWNLOADER_H
