#ifndef PROFILE_REQUESTS_H
#define PROFILE_REQUESTS_H

#include "gen_rest_request.h"
#include "profile_parsers.h"

struct RequestData;

// Requests of the DFM-profile and company service. Every one sends the
// user's token first; the profile-manager paths ("adm-mgr/profiles") are
// served by the DFM-profile host as well.

// The presigned address of a profile in the profile manager, or of the
// service's default profile when no profile id is set.
class WEBSERVICES_EXPORT GetDownloadProfileUrlRqst
    : public ParsedRequest<GenRestRequest, ProfileDownloadUrlParcer, EmptyReply::Fails>
{
public:
    explicit GetDownloadProfileUrlRqst(const RequestData &data);
};

// (profile id, profile name) of the owner's profiles in the profile manager.
class WEBSERVICES_EXPORT GetDfmProfilesListRqst
    : public ParsedRequest<GetDownloadProfileUrlRqst, DfmProfilesListParcer, EmptyReply::Succeeds>
{
public:
    explicit GetDfmProfilesListRqst(const RequestData &data);
};

// Metadata of every profile of the owner.
class WEBSERVICES_EXPORT GetManufDfmProfilesListRqst
    : public ParsedRequest<GetDownloadProfileUrlRqst, ManufDfmProfilesListParcer, EmptyReply::Succeeds>
{
public:
    explicit GetManufDfmProfilesListRqst(const RequestData &data);
};

// Processing state of an uploaded profile.
class WEBSERVICES_EXPORT GetProfileStatusRqst
    : public ParsedRequest<GenRestRequest, ProfileStatusRespParcer, EmptyReply::Fails>
{
public:
    explicit GetProfileStatusRqst(const RequestData &data);
};

// The presigned address of a profile's constraint-set file, as its owner.
class WEBSERVICES_EXPORT PublicDownloadFileUrlRqst
    : public ParsedRequest<GenRestRequest, CsFileDownloadUrlParcer, EmptyReply::Fails>
{
public:
    explicit PublicDownloadFileUrlRqst(const RequestData &data);
};

// The same for a customer the owner has permitted.
class WEBSERVICES_EXPORT PermittedDownloadFileUrlRqst : public PublicDownloadFileUrlRqst
{
public:
    explicit PermittedDownloadFileUrlRqst(const RequestData &data);
};

// Creates a profile; the result is its new id.
class WEBSERVICES_EXPORT CreateNewProfileRqst
    : public ParsedRequest<GenRestRequest, CreateNewProfileRespParcer, EmptyReply::Fails>
{
public:
    explicit CreateNewProfileRqst(const RequestData &data);
    int appendBody(const QString &text) override;

protected:
    bool uploadFlag() const override { return mPhase; }

private:
    QString mDfmProfileName;
    bool mPhase = false;
};

class WEBSERVICES_EXPORT GetProfileMetadataRqst
    : public ParsedRequest<GenRestRequest, GetProfileMetadataRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetProfileMetadataRqst(const RequestData &data);
};

// Name, permission and constraint-set exposure of a profile. The service
// acknowledges with a 200 alone; the reply is not read.
class WEBSERVICES_EXPORT UpdateProfileMetadataRqst : public GenRestRequest
{
public:
    using Result = bool;
    explicit UpdateProfileMetadataRqst(const RequestData &data);
    int appendBody(const QString &text) override;
    int processReply() override;
    bool done() const { return mDone; }
    bool &resultRef() { return mDone; }

private:
    QString mDfmProfileName;
    QString mPermission;
    bool mExpose = false;
    bool mDone = false;
};

// The company record of the signed-in manufacturer. An empty reply is no
// error: the company simply has no record yet.
class WEBSERVICES_EXPORT GetCompanyInfoRqst
    : public ParsedRequest<GenRestRequest, GetCompanyInfoRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetCompanyInfoRqst(const RequestData &data);
};

// The companies whose profiles the user may download.
class WEBSERVICES_EXPORT GetPermittedCompaniesRqst
    : public ParsedRequest<GenRestRequest, GetPermittedCompaniesRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetPermittedCompaniesRqst(const RequestData &data);
};

#endif // PROFILE_REQUESTS_H
