/*
 * Builds the sign-in, token, user-data and sign-out requests of the account services. Each
 * constructor only copies tokens and identifiers from RequestData into the token, header and body
 * members, then calls setUrl, which picks the host and sets the request type. Sending and reply
 * parsing are left to the inherited execute.
 */
#include "account_requests.h"

#include "request_data.h"

using ws::urlValue;

namespace {
const QString kUsersManager = QStringLiteral("users-manager");
} // namespace

AuthorizeLoginPageRqst::AuthorizeLoginPageRqst(const RequestData &data)
{
    // mToken keeps the machine token here, and it is also the bearer value.
    mToken = data.m2mToken;
    mHeaders = {bearer(mToken)};
    // The source value is percent-encoded, so it cannot add a second query parameter.
    setUrl(AuthorizeLoginPageType, Host::UserManagement, ws::kApiVez, {kUsersManager, QStringLiteral("login")},
           QLatin1String("?source=") + urlValue(data.loginApplication));
}

GetTndM2MAccessTokenRqst::GetTndM2MAccessTokenRqst(const RequestData &data)
{
    mHeaders = {{"Content-Type", ws::kJsonType},
                {"Name", QStringLiteral("kTRX")},
                {"Version", data.version},
                {"transportVersion", data.transportVersion},
                {"Build", data.timeStamp}};
    // The service takes the host id as the whole body, unframed.
    mBodyBytes = data.hostId.toUtf8();
    setUrl(GetM2MAccessTokenType, Host::PartsLibrary, ws::kApiUsers, {QStringLiteral("token/users")});
}

GetM2MAccessTokenRqst::GetM2MAccessTokenRqst(const RequestData &data)
{
    mHeaders = {{"Content-Type", QStringLiteral("text/plain")}};
    // The body is the time stamp text as given, sent as plain text.
    mBodyBytes = data.timeStamp.toUtf8();
    setUrl(GetM2MAccessTokenType, Host::MachineToMachine, ws::kApiUsers, {QStringLiteral("M2M2")});
}

GetUserAccessTokenRqst::GetUserAccessTokenRqst(const RequestData &data)
{
    mToken = data.m2mToken;
    mHeaders = {bearer(mToken)};
    // The code goes on exactly as the browser redirect delivered it.
    setUrl(GetUserAccessTokenType, Host::UserManagement, ws::kApiVez, {kUsersManager, QStringLiteral("token")},
           QLatin1String("?state=") + data.authCode);
}

RefreshUserAccessRqst::RefreshUserAccessRqst(const RequestData &data)
{
    mToken = data.accessToken;
    // The machine token authorizes the call, while the user's access token, held in mToken, goes
    // in the body instead.
    mHeaders = {{"Content-Type", ws::kJsonType}, bearer(data.m2mToken)};
    // Escaping keeps a quote or backslash in the token from ending the JSON string early.
    mBodyBytes = "{\"accessToken\": \"" + ws::jsonEscaped(mToken).toUtf8() + "\"}";
    setUrl(RefreshUserAccessType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("users"), urlValue(data.ownerTenantId), urlValue(data.userId),
            QStringLiteral("refreshToken")});
}

GetUserDataRqst::GetUserDataRqst(const RequestData &data)
{
    mToken = data.accessToken;
    mHeaders = {bearer(mToken)};
    setUrl(GetUserDataType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("users"), urlValue(data.ownerTenantId), urlValue(data.userId)});
}

UserLogOutRqst::UserLogOutRqst(const RequestData &data)
{
    mToken = data.accessToken;
    // Two tokens travel here: the machine token as bearer and the user's token in its own header.
    mHeaders = {bearer(data.m2mToken), {"x-vireo-usertoken", mToken}};
    setUrl(UserLogOutType, Host::UserManagement, ws::kApiVez,
           {kUsersManager, QStringLiteral("logout"), urlValue(data.tenantId), urlValue(data.userId)});
}
