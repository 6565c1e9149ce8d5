#include "profile_requests.h"

#include "request_data.h"

using ws::urlValue;

namespace {
const QString kCompany = QStringLiteral("company");
} // namespace

GetCompanyInfoRqst::GetCompanyInfoRqst(const RequestData &data)
{
    mToken = data.accessToken;
    // The token first, then the class's own headers, as every request of the
    // profile service sends them.
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    setUrl(GetCompanyInfoType, Host::DfmProfile, ws::kApiVez, {kCompany, urlValue(data.ownerTenantId)});
}
