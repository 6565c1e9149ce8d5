#include "profile_requests.h"

#include "request_data.h"

using ws::urlValue;

namespace {
const QString kJson = QStringLiteral("application/json");
const QString kCompany = QStringLiteral("company");
} // namespace

GetCompanyInfoRqst::GetCompanyInfoRqst(const RequestData &data)
    : mOwnerTenantId(data.ownerTenantId)
{
    mToken = data.accessToken;
    buildUrl();
}

HeaderList GetCompanyInfoRqst::headers() const
{
    // The token first, then the class's own headers, as every request of the
    // profile service sends them.
    return {bearer(mToken), {"Content-Type", kJson}};
}

void GetCompanyInfoRqst::buildUrl()
{
    setUrl(GetCompanyInfoType, Host::DfmProfile, ws::kApiVez, {kCompany, urlValue(mOwnerTenantId)});
}
