/*
 * Each constructor builds one request of the DFM-profile service from the RequestData fields. Most
 * copy the access token, put its bearer header first and compose the path from a resource constant
 * and URL-encoded ids. Subclasses whose base constructor already did that call setUrl again, which
 * replaces only the address. Only profile creation and metadata update write a JSON body, and only
 * the permitted-file and permitted-companies requests add a query string.
 */
#include "profile_requests.h"

#include "request_data.h"

using ws::urlValue;

namespace {
const QString kCompany = QStringLiteral("company");
const QString kDfmProfile = QStringLiteral("dfmprofile");
const QString kProfileManager = QStringLiteral("adm-mgr/profiles");
const QString kInfo = QStringLiteral("Info");
} // namespace

// The token first, then the class's own headers, as every request of the
// profile service sends them.

GetDownloadProfileUrlRqst::GetDownloadProfileUrlRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken)};
    // Without a profile id the path is adm-mgr/profiles/default/downloadPresignedUrl. With one it
    // is adm-mgr/profiles/owner/profile/download-tenant/downloadPresignedUrl, each id URL-encoded.
    const QStringList profile = data.dfmProfileId.isEmpty()
        ? QStringList{QStringLiteral("default")}
        : QStringList{urlValue(data.ownerTenantId), urlValue(data.dfmProfileId), urlValue(data.downloadTenantId)};
    setUrl(GetDownloadUrlType, Host::DfmProfile, ws::kApiVez,
           QStringList{kProfileManager} + profile + QStringList{QStringLiteral("downloadPresignedUrl")});
}

// ParsedRequest(data) first runs the GetDownloadProfileUrlRqst constructor, which sets the token,
// the bearer header and a download address. This setUrl replaces only the address and the request
// type, so the list request keeps that token and header.
GetDfmProfilesListRqst::GetDfmProfilesListRqst(const RequestData &data) : ParsedRequest(data)
{
    setUrl(GetDfmProfilesListType, Host::DfmProfile, ws::kApiVez, {kProfileManager, urlValue(data.ownerTenantId)});
}

// Same base as the profile-manager list, but the path is dfmprofile/owner rather than
// adm-mgr/profiles/owner, and the reply goes to a different parser.
GetManufDfmProfilesListRqst::GetManufDfmProfilesListRqst(const RequestData &data) : ParsedRequest(data)
{
    setUrl(GetDfmProfilesListType, Host::DfmProfile, ws::kApiVez, {kDfmProfile, urlValue(data.ownerTenantId)});
}

GetProfileStatusRqst::GetProfileStatusRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken)};
    setUrl(GetProfileStatusType, Host::DfmProfile, ws::kApiVez,
           {kProfileManager, urlValue(data.ownerTenantId), urlValue(data.dfmProfileId), QStringLiteral("status")});
}

PublicDownloadFileUrlRqst::PublicDownloadFileUrlRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken)};
    setUrl(GetDownloadUrlType, Host::DfmProfile, ws::kApiVez,
           {kDfmProfile, urlValue(data.tenantId), urlValue(data.dfmProfileId), QStringLiteral("csfile")});
}

PermittedDownloadFileUrlRqst::PermittedDownloadFileUrlRqst(const RequestData &data)
    : PublicDownloadFileUrlRqst(data)
{
    // The base constructor has already set the token, the header and a csfile address. This
    // replaces the address with the permittedCSfile path under the caller's tenant, and names the
    // owner and profile in the query, for example "?ownerTenantId=A&dfmProfileId=B" with both
    // values URL-encoded.
    setUrl(GetDownloadUrlType, Host::DfmProfile, ws::kApiVez,
           {kDfmProfile, urlValue(data.tenantId), QStringLiteral("permittedCSfile")},
           QLatin1String("?ownerTenantId=") + urlValue(data.ownerTenantId) + QLatin1String("&dfmProfileId=")
               + urlValue(data.dfmProfileId));
}

// Any non-zero requestFlag sets mPhase, which uploadFlag() hands to the base request.
CreateNewProfileRqst::CreateNewProfileRqst(const RequestData &data)
    : mDfmProfileName(data.dfmProfileName), mPhase(data.requestFlag != 0)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    setUrl(UploadNewProfileType, Host::DfmProfile, ws::kApiVez, {kDfmProfile, urlValue(data.ownerTenantId)});
}

// The text argument is not used: the body is always {"DFMProfileName": name}, with true marking
// the one member as the first.
int CreateNewProfileRqst::appendBody(const QString &)
{
    appendRaw("{");
    addJsonText(mDfmProfileName, true, "DFMProfileName");
    appendRaw("}");
    return 0;
}

GetProfileMetadataRqst::GetProfileMetadataRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    setUrl(GetProfileMetadataType, Host::DfmProfile, ws::kApiVez,
           {kDfmProfile, urlValue(data.ownerTenantId), urlValue(data.dfmProfileId), kInfo});
}

UpdateProfileMetadataRqst::UpdateProfileMetadataRqst(const RequestData &data)
    : mDfmProfileName(data.dfmProfileName), mPermission(data.permission), mExpose(data.requestFlag != 0)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    setUrl(UpdateProfileMetadataType, Host::DfmProfile, ws::kApiVez,
           {kDfmProfile, urlValue(data.ownerTenantId), urlValue(data.dfmProfileId), kInfo});
}

// Writes three members in a fixed order. The name and permission go through addJsonText, while the
// exposure flag, set from a non-zero requestFlag, goes through addJsonValue as a bool.
int UpdateProfileMetadataRqst::appendBody(const QString &)
{
    appendRaw("{");
    addJsonText(mDfmProfileName, true, "DFMProfileName");
    addJsonText(mPermission, false, "ProfileStatus");
    addJsonValue(mExpose, false, "ConstraintSetExpose");
    appendRaw("}");
    return 0;
}

// The reply body is never looked at: reaching this method is what sets the done flag that
// resultRef() exposes.
int UpdateProfileMetadataRqst::processReply()
{
    mDone = true;
    return 0;
}

GetCompanyInfoRqst::GetCompanyInfoRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    setUrl(GetCompanyInfoType, Host::DfmProfile, ws::kApiVez, {kCompany, urlValue(data.ownerTenantId)});
}

GetPermittedCompaniesRqst::GetPermittedCompaniesRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken), {"Content-Type", ws::kJsonType}};
    // The company filter is URL-encoded into the permittedProfiles query, after the caller's own
    // tenant id in the path.
    setUrl(GetPermittedCompaniesType, Host::DfmProfile, ws::kApiVez,
           {kCompany, urlValue(data.tenantId), QStringLiteral("permittedCompanies")},
           QLatin1String("?permittedProfiles=") + urlValue(data.companyFilter));
}
