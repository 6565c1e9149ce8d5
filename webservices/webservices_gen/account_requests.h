#ifndef ACCOUNT_REQUESTS_H
#define ACCOUNT_REQUESTS_H

#include "account_parsers.h"
#include "gen_rest_request.h"

struct RequestData;

using StrPairsRequest = ParsedRequest<GenRestRequest, StrPairsListRespParcer, EmptyReply::Fails>;

// Address of the browser login page; pair 0 of the reply.
class WEBSERVICES_EXPORT AuthorizeLoginPageRqst : public StrPairsRequest
{
public:
    explicit AuthorizeLoginPageRqst(const RequestData &data);
    HeaderList headers() const override;
    void buildUrl() override;

private:
    QString mLoginApplication;
};

// Machine token of the parts-library service.
class WEBSERVICES_EXPORT GetTndM2MAccessTokenRqst : public StrPairsRequest
{
public:
    explicit GetTndM2MAccessTokenRqst(const RequestData &data);
    HeaderList headers() const override;
    int appendBody(const QString &text) override;
    void buildUrl() override;

private:
    QString mHostId;
    QString mVersion;
    QString mTransportVersion;
    QString mTimeStamp;
};

// Machine token of the DFM collaboration service; the body is the encrypted time stamp.
class WEBSERVICES_EXPORT GetM2MAccessTokenRqst : public StrPairsRequest
{
public:
    explicit GetM2MAccessTokenRqst(const RequestData &data);
    HeaderList headers() const override;
    int appendBody(const QString &text) override;
    void buildUrl() override;

private:
    QString mTimeStamp;
};

// Exchange of the authorization code for the user's tokens.
class WEBSERVICES_EXPORT GetUserAccessTokenRqst
    : public ParsedRequest<GenRestRequest, UserAccessRespParcer, EmptyReply::Fails>
{
public:
    explicit GetUserAccessTokenRqst(const RequestData &data);
    HeaderList headers() const override;
    void buildUrl() override;

private:
    QString mAuthCode;
};

// Renewal of the user's access token.
class WEBSERVICES_EXPORT RefreshUserAccessRqst
    : public ParsedRequest<GenRestRequest, UserAccessRespParcer, EmptyReply::Fails>
{
public:
    explicit RefreshUserAccessRqst(const RequestData &data);
    HeaderList headers() const override;
    int appendBody(const QString &text) override;
    void buildUrl() override;

private:
    QString mOwnerTenantId;
    QString mUserId;
    QString mM2MToken;
};

// The users of a tenant.
class WEBSERVICES_EXPORT GetUserDataRqst
    : public ParsedRequest<GenRestRequest, GetUserDataRespParcer, EmptyReply::Fails>
{
public:
    explicit GetUserDataRqst(const RequestData &data);
    HeaderList headers() const override;
    void buildUrl() override;

private:
    QString mOwnerTenantId;
    QString mUserId;
};

// Sign-out; the reply carries the address the browser is sent to.
class WEBSERVICES_EXPORT UserLogOutRqst
    : public ParsedRequest<GenRestRequest, UserLogOutRespParcer, EmptyReply::Fails>
{
public:
    explicit UserLogOutRqst(const RequestData &data);
    HeaderList headers() const override;
    void buildUrl() override;

private:
    QString mTenantId;
    QString mUserId;
    QString mM2MToken;
};

#endif // ACCOUNT_REQUESTS_H
