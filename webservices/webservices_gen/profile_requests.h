#ifndef PROFILE_REQUESTS_H
#define PROFILE_REQUESTS_H

#include "gen_rest_request.h"
#include "profile_parsers.h"

struct RequestData;

// The company record of the signed-in manufacturer. An empty reply is no
// error: the company simply has no record yet.
class WEBSERVICES_EXPORT GetCompanyInfoRqst
    : public ParsedRequest<GenRestRequest, GetCompanyInfoRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetCompanyInfoRqst(const RequestData &data);
};

#endif // PROFILE_REQUESTS_H
