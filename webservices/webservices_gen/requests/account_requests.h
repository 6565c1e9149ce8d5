#ifndef ACCOUNT_REQUESTS_H
#define ACCOUNT_REQUESTS_H

#include "account_parsers.h"
#include "gen_rest_request.h"

struct RequestData;

using StrPairsRequest = ParsedRequest<GenRestRequest, StrPairsListRespParcer, EmptyReply::Fails>;
using UserAccessRequest = ParsedRequest<GenRestRequest, UserAccessRespParcer, EmptyReply::Fails>;

// Address of the browser login page; pair 0 of the reply.
class WEBSERVICES_EXPORT AuthorizeLoginPageRqst : public StrPairsRequest
{
public:
    explicit AuthorizeLoginPageRqst(const RequestData &data);
};

// Machine token of the parts-library service.
class WEBSERVICES_EXPORT GetTndM2MAccessTokenRqst : public StrPairsRequest
{
public:
    explicit GetTndM2MAccessTokenRqst(const RequestData &data);
};

// Machine token of the DFM collaboration service; the body is the encrypted time stamp.
class WEBSERVICES_EXPORT GetM2MAccessTokenRqst : public StrPairsRequest
{
public:
    explicit GetM2MAccessTokenRqst(const RequestData &data);
};

// Exchange of the authorization code for the user's tokens.
class WEBSERVICES_EXPORT GetUserAccessTokenRqst : public UserAccessRequest
{
public:
    explicit GetUserAccessTokenRqst(const RequestData &data);
};

// Renewal of the user's access token.
class WEBSERVICES_EXPORT RefreshUserAccessRqst : public UserAccessRequest
{
public:
    explicit RefreshUserAccessRqst(const RequestData &data);
};

// The users of a tenant.
class WEBSERVICES_EXPORT GetUserDataRqst
    : public ParsedRequest<GenRestRequest, GetUserDataRespParcer, EmptyReply::Fails>
{
public:
    explicit GetUserDataRqst(const RequestData &data);
};

// Sign-out; the reply carries the address the browser is sent to.
class WEBSERVICES_EXPORT UserLogOutRqst
    : public ParsedRequest<GenRestRequest, UserLogOutRespParcer, EmptyReply::Fails>
{
public:
    explicit UserLogOutRqst(const RequestData &data);
};

#endif // ACCOUNT_REQUESTS_H
