#ifndef PROFILE_TRANSFER_REQUESTS_H
#define PROFILE_TRANSFER_REQUESTS_H

#include "gen_rest_request.h"
#include "profile_parsers.h"
#include "profile_transfer_steps.h"
#include "request_data.h"

#include <memory>

namespace ws {
class ReceivedFile;
}

// Requests that move a profile archive: the two-phase upload through a
// presigned address, the constraint-set upload and the presigned download.
// Packing and storing are steps the requests are given (by default those of
// the profile packaging), so each request is only its exchange.

// Upload of a packed profile folder. Phase false (requestFlag 0) asks the
// profile manager for a ticket: the presigned address, the three headers to
// send with it, the owner and the profile id. Phase true packs the folder
// filePath + "/" + dfmProfileName and puts the archive to the ticket's
// address with exactly the ticket's headers and no token; its reply is not
// read.
class WEBSERVICES_EXPORT UploadNewProfileRqst
    : public ParsedRequest<GenRestRequest, UploadProfileRespParcer, EmptyReply::Fails>
{
public:
    explicit UploadNewProfileRqst(const RequestData &data, ws::PackStep pack = ws::packProfileStep());
    int createBody() override;
    int appendBody(const QString &archivePath) override;
    int processReply() override;

protected:
    bool uploadFlag() const override { return mPhase; }

    bool mPhase = false;

private:
    RequestData mPackInput;
    ws::PackStep mPack;
    StrPairList mHeaderNameValList;
    QList<QByteArray> mHeaderNames;  // the storage that mHeaders points into
};

// The same for a profile that exists: phase false asks for the ticket of
// profile dfmProfileId; both phases are sent with PUT.
class WEBSERVICES_EXPORT UpdateProfileRqst : public UploadNewProfileRqst
{
public:
    explicit UpdateProfileRqst(const RequestData &data, ws::PackStep pack = ws::packProfileStep());
};

// Upload of a packed constraint-set folder filePath + "/" + csFileName to
// the DFM-profile service; the result says the service took it.
class WEBSERVICES_EXPORT UploadCsFileRqst : public GenRestRequest
{
public:
    using Result = bool;
    explicit UploadCsFileRqst(const RequestData &data, ws::PackStep pack = ws::packCsStep());
    int createBody() override;
    int appendBody(const QString &archivePath) override;
    int processReply() override;
    bool uploaded() const { return mUploaded; }
    bool &resultRef() { return mUploaded; }

protected:
    bool uploadFlag() const override { return mPhase; }

private:
    bool mPhase = false;
    RequestData mPackInput;
    ws::PackStep mPack;
    bool mUploaded = false;
};

// Download from a presigned address, without token or headers. Phase false
// (requestFlag 0) gives the bytes; phase true stores them as the file named
// by the address's last path segment (csFileName when it has none) in the
// folder filePath below the download root, and gives the stored path.
class WEBSERVICES_EXPORT GetDfmProfileRqst : public GenRestRequest
{
public:
    using Result = QByteArray;
    explicit GetDfmProfileRqst(const RequestData &data, ws::StoreStep store = ws::requestStoreStep());
    ~GetDfmProfileRqst() override;
    int execute() override;
    int processReply() override;
    QByteArray result() const { return mResult; }
    QByteArray &resultRef() { return mResult; }

private:
    QString mFileNameFallback;
    bool mPhase = false;
    QString mTempDir;
    ws::StoreStep mStore;
    QByteArray mResult;
    // Phase true: the bytes go to a work file as they arrive.
    std::unique_ptr<ws::ReceivedFile> mReceived;
};

#endif // PROFILE_TRANSFER_REQUESTS_H
