#include "profile_transfer_requests.h"

#include "received_file_p.h"
#include "ws_log_p.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <memory>

using ws::urlValue;

namespace {

const QString kProfileManager = QStringLiteral("adm-mgr/profiles");
const QString kUploadUrl = QStringLiteral("uploadPresignedUrl");

// The log lines of an archive that cannot be read, per upload kind.
struct ArchiveMessages
{
    const char *missing;     // path
    const char *unreadable;  // path, error text
};

const ArchiveMessages kProfileArchive = {
    GEN_MSG(1190, "Compressed file \"%s\" does not exists\n"),
    GEN_MSG(1197, "Could not open file \"%s\" for reading: %s\n"),
};
const ArchiveMessages kCsArchive = {
    GEN_MSG(1409, "Compressed file \"%s\" does not exists\n"),
    GEN_MSG(1416, "Could not open file \"%s\" for reading: %s\n"),
};

// Opens the archive at path as the body of the executor, which sends it
// from the file; gives 293126 when there is none to read.
int sendArchive(HttpRestService *service, const QString &path, const ArchiveMessages &messages)
{
    const QByteArray shown = path.toLocal8Bit();
    if (!QFileInfo(path).isFile()) {
        gen__log_write("ERROR", messages.missing, shown.constData());
        return ws::ErrFileRead;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        gen__log_write("ERROR", messages.unreadable, shown.constData(), file->errorString().toLocal8Bit().constData());
        return ws::ErrFileRead;
    }
    service->setBodyDevice(file.release());
    return 0;
}

// Runs the pack step, then the request's appendBody on the archive it made.
template <class Request>
int packInto(Request &request, const ws::PackStep &pack, const RequestData &input)
{
    QString archivePath;
    int status = pack(input, archivePath);
    if (status == 0)
        status = request.appendBody(archivePath);
    // The archive was made for this upload only: it goes once the exchange
    // is done with it, or now when there is none.
    if (status == 0)
        request.service()->setBodyReleased([archivePath] { ws::removePackedArchive(archivePath); });
    else
        ws::removePackedArchive(archivePath);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

// A header name from a service is sent only as a plain token.
bool headerNameAllowed(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('\r') && !name.contains('\n') && !name.contains(':');
}

} // namespace

UploadNewProfileRqst::UploadNewProfileRqst(const RequestData &data, ws::PackStep pack)
    : mPhase(data.requestFlag != 0), mPackInput(data), mPack(std::move(pack)), mHeaderNameValList(data.urlHeaders)
{
    if (mPhase) {
        // The presigned address authorises the upload by itself: no token.
        for (const auto &header : mHeaderNameValList)
            mHeaderNames.append(header.first.toLatin1());
        for (int i = 0; i < mHeaderNames.size(); ++i)
            mHeaders.append({mHeaderNames.at(i).constData(), mHeaderNameValList.at(i).second});
        mService->setTransferProgress(data.transferProgress);
        setPresignedUrl(UploadNewProfileType, data.presignedUrl);
        return;
    }
    mToken = data.accessToken;
    mHeaders = {bearer(mToken),
                {"dfmProfileContentType", data.contentType},
                {"dfmProfileFileNameWithExtension", data.uploadFileName},
                {"dfmProfileName", data.dfmProfileName}};
    setUrl(UploadNewProfileType, Host::DfmProfile, ws::kApiVez,
           {kProfileManager, urlValue(data.ownerTenantId), kUploadUrl});
}

int UploadNewProfileRqst::createBody()
{
    if (!mPhase)
        return 0;
    // A ticket always names three headers; anything else is not a ticket of
    // this service, and nothing is packed or sent for it.
    WS_ARG_CHECK(mHeaderNameValList.count() == 3, ws::ErrInternal);
    for (const QByteArray &name : qAsConst(mHeaderNames))
        WS_ARG_CHECK(headerNameAllowed(name), ws::ErrInternal);
    return packInto(*this, mPack, mPackInput);
}

int UploadNewProfileRqst::appendBody(const QString &archivePath)
{
    return sendArchive(mService, archivePath, kProfileArchive);
}

int UploadNewProfileRqst::processReply()
{
    return mPhase ? 0 : ParsedRequest::processReply();
}

UpdateProfileRqst::UpdateProfileRqst(const RequestData &data, ws::PackStep pack)
    : UploadNewProfileRqst(data, std::move(pack))
{
    mType = UpdateProfileType;
    if (!mPhase)
        setUrl(UpdateProfileType, Host::DfmProfile, ws::kApiVez,
               {kProfileManager, urlValue(data.ownerTenantId), urlValue(data.dfmProfileId), kUploadUrl});
}

UploadCsFileRqst::UploadCsFileRqst(const RequestData &data, ws::PackStep pack)
    : mPhase(data.requestFlag != 0), mPackInput(data), mPack(std::move(pack))
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    mService->setTransferProgress(data.transferProgress);
    // Percent-encoding the name also sends a "+" in it as "%2B".
    setUrl(UploadNewProfileType, Host::DfmProfile, ws::kApiVez,
           {QStringLiteral("dfmprofile"), urlValue(data.ownerTenantId), urlValue(data.dfmProfileId),
            QStringLiteral("csfile")},
           QLatin1String("?fileName=") + urlValue(data.csFileName + QLatin1String(".zip")));
}

int UploadCsFileRqst::createBody()
{
    return packInto(*this, mPack, mPackInput);
}

int UploadCsFileRqst::appendBody(const QString &archivePath)
{
    return sendArchive(mService, archivePath, kCsArchive);
}

int UploadCsFileRqst::processReply()
{
    if (mService->replyBody().isEmpty())
        return ws::ErrEmptyReply;
    mUploaded = true;
    return 0;
}

GetDfmProfileRqst::GetDfmProfileRqst(const RequestData &data, ws::StoreStep store)
    : mFileNameFallback(data.csFileName), mPhase(data.requestFlag != 0), mStore(std::move(store))
{
    mName = data.filePath;
    mTempDir = ws::downloadRoot();
    mService->setTransferProgress(data.transferProgress);
    setPresignedUrl(GetDfmProfileType, data.presignedUrl);
    if (mPhase) {
        mReceived = std::make_unique<ws::ReceivedFile>(mTempDir, ws::maxDownloadBytes());
        mService->setReceivedFile(mReceived.get());
    }
}

GetDfmProfileRqst::~GetDfmProfileRqst()
{
    mService->setReceivedFile(nullptr);
}

int GetDfmProfileRqst::execute()
{
    const int status = GenRestRequest::execute();
    // The work folder goes now, whatever the outcome, not when the request does.
    mService->setReceivedFile(nullptr);
    mReceived.reset();
    return status;
}

int GetDfmProfileRqst::processReply()
{
    if (!mPhase) {
        const QByteArray body = mService->replyBody();
        if (body.isEmpty())
            return ws::ErrEmptyReply;
        mResult = body;
        return 0;
    }
    if (const int status = mReceived->finish())
        return status;
    QString fileName = QUrl(mUrl, QUrl::TolerantMode).fileName();
    if (fileName.isEmpty())
        fileName = mFileNameFallback;
    QByteArray stored;
    const int status = mStore(mReceived->path(), stored, mTempDir, mName, fileName);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    mResult = stored;
    return 0;
}
