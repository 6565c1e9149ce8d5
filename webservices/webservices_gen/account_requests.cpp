/*
 * Builds the account requests for the user-management, parts-library and machine-to-machine hosts.
 * Each constructor copies what it needs from RequestData and then calls buildUrl, which composes
 * host, API prefix, path segments and query through setUrl. headers supplies the authorization and
 * content headers. appendBody, where overridden, writes a raw body of its own. Values placed in
 * path segments or in the login query pass through urlValue first.
 */
#include "account_requests.h"

#include "request_data.h"

using ws::urlValue;

namespace {
const QString kJson = QStringLiteral("application/json");
const QString kUsersManager = QStringLiteral("users-manager");
} // namespace

AuthorizeLoginPageRqst::AuthorizeLoginPageRqst(const RequestData &data)
    : mLoginApplication(data.loginApplication)
{
    mToken = data.m2mToken;
    buildUrl();
}

HeaderList AuthorizeLoginPageRqst::headers() const
{
    return {bearer(mToken)};
}

// Runs from the constructor once mLoginApplication holds its value, because the source query is
// built from it.
void AuthorizeLoginPageRqst::buildUrl()
{
    setUrl(AuthorizeLoginPageType, Host::UserManagement, ws::kApiVez, {kUsersManager, QStringLiteral("login")},
           QLatin1String("?source=") + urlValue(mLoginApplication));
}

GetTndM2MAccessTokenRqst::GetTndM2MAccessTokenRqst(const RequestData &data)
    : mHostId(data.hostId), mVersion(data.version), mTransportVersion(data.transportVersion),
      mTimeStamp(data.timeStamp)
{
    buildUrl();
}

HeaderList GetTndM2MAccessTokenRqst::headers() const
{
    // Name is a fixed value, while Version, transportVersion and Build come from the RequestData
    // given to the constructor.
    return {{"Content-Type", kJson},
            {"Name", QStringLiteral("kTRX")},
            {"Version", mVersion},
            {"transportVersion", mTransportVersion},
            {"Build", mTimeStamp}};
}

// Every appendBody in this file ignores its text argument and writes a value stored at
// construction through appendRaw.
int GetTndM2MAccessTokenRqst::appendBody(const QString &)
{
    // The service takes the host id as the whole body, unframed.
    appendRaw(mHostId.toUtf8());
    return 0;
}

void GetTndM2MAccessTokenRqst::buildUrl()
{
    setUrl(GetM2MAccessTokenType, Host::PartsLibrary, ws::kApiUsers, {QStringLiteral("token/users")});
}

GetM2MAccessTokenRqst::GetM2MAccessTokenRqst(const RequestData &data)
    : mTimeStamp(data.timeStamp)
{
    buildUrl();
}

HeaderList GetM2MAccessTokenRqst::headers() const
{
    return {{"Content-Type", QStringLiteral("text/plain")}};
}

int GetM2MAccessTokenRqst::appendBody(const QString &)
{
    appendRaw(mTimeStamp.toUtf8());
    return 0;
}

void GetM2MAccessTokenRqst::buildUrl()
{
    setUrl(GetM2MAccessTokenType, Host::MachineToMachine, ws::kApiUsers, {QStringLiteral("M2M2")});
}

GetUserAccessTokenRqst::GetUserAccessTokenRqst(const RequestData &data)
    : mAuthCode(data.authCode)
{
    mToken = data.m2mToken;
    buildUrl();
}

HeaderList GetUserAccessTokenRqst::headers() const
{
    return {bearer(mToken)};
}

void GetUserAccessTokenRqst::buildUrl()
{
    // The code goes on exactly as the browser redirect delivered it.
    setUrl(GetUserAccessTokenType, Host::UserManagement, ws::kApiVez, {kUsersManager, QStringLiteral("token")},
           QLatin1String("?state=") + mAuthCode);
}

RefreshUserAccessRqst::RefreshUserAccessRqst(const RequestData &data)
    : mOwnerTenantId(data.ownerTenantId), mUserId(data.userId), mM2MToken(data.m2mToken)
{
    // mToken holds the user's access token for the body, while the bearer header carries the
    // machine token, so this request uses both tokens from RequestData.
    mToken = data.accessToken;
    buildUrl();
}

HeaderList RefreshUserAccessRqst::headers() const
{
    return {{"Content-Type", kJson}, bearer(mM2MToken)};
}

int RefreshUserAccessRqst::appendBody(const QString &)
{
    // The body is hand-built JSON of the form {"accessToken": "…"}, with jsonEscaped(mToken)
    // placed between the quotes.
    appendRaw("{\"accessToken\": \"" + ws::jsonEscaped(mToken).toUtf8() + "\"}");
    return 0;
}

void RefreshUserAccessRqst::buildUrl()
{
    setUrl(RefreshUserAccessType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("users"), urlValue(mOwnerTenantId), urlValue(mUserId),
            QStringLiteral("refreshToken")});
}

GetUserDataRqst::GetUserDataRqst(const RequestData &data)
    : mOwnerTenantId(data.ownerTenantId), mUserId(data.userId)
{
    mToken = data.accessToken;
    buildUrl();
}

HeaderList GetUserDataRqst::headers() const
{
    return {bearer(mToken)};
}

void GetUserDataRqst::buildUrl()
{
    setUrl(GetUserDataType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("users"), urlValue(mOwnerTenantId), urlValue(mUserId)});
}

UserLogOutRqst::UserLogOutRqst(const RequestData &data)
    : mTenantId(data.tenantId), mUserId(data.userId), mM2MToken(data.m2mToken)
{
    mToken = data.accessToken;
    buildUrl();
}

HeaderList UserLogOutRqst::headers() const
{
    // The machine token is the bearer, and the user's access token travels in its own
    // x-vireo-usertoken header; GetUserDataRqst instead sends the access token as bearer.
    return {bearer(mM2MToken), {"x-vireo-usertoken", mToken}};
}

void UserLogOutRqst::buildUrl()
{
    setUrl(UserLogOutType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("logout"), urlValue(mTenantId), urlValue(mUserId)});
}
