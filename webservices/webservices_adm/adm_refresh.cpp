/*
 * Keeps the tokens of the signed-in session fresh before requests run. doRefresh looks at the
 * current mode's M2M token and user access token and renews each one that is within ten minutes of
 * expiry. It then writes the renewed user token and ids back into the shared access data.
 * RefreshDispatcher ties this to the session lock: constructing one takes the lock and refreshes,
 * a failed refresh leads to a logout, and destroying it releases the lock, so a request made in
 * its scope runs under the lock with renewed tokens.
 */
#include "account_requests.h"
#include "adm_session_p.h"
#include "adm_web_service.h"
#include "refresh_dispatcher.h"
#include "ws_log_p.h"

#include <QDateTime>

namespace {

using ws::adm::modeName;
using ws::adm::tokensDebug;

// Expiry instants are compared as numbers: texts of different lengths do not
// order like the numbers they hold. An expiry that is not a number counts as
// expired, so the token is renewed rather than trusted.
bool closeToExpiry(const QString &expiry, qint64 now)
{
    bool ok = false;
    const qint64 instant = expiry.trimmed().toLongLong(&ok, 10);
    // A token counts as close to expiry within 600 seconds: at now 1000, an expiry of 1500 is
    // renewed (1600 >= 1500) and one of 2000 is not.
    return !ok || now + 600 >= instant;
}

} // namespace

namespace ws {

void logReloginStart()
{
    gen__log_write_severity(
        5, ADM_MSG(1888, "callService: authentification ....... FAILED. New Login stage will be passed!"));
}

void logReloginFailed()
{
    gen__log_write_severity(ws::LogError, ADM_MSG(1892, "callService: login ....... FAILED."));
}

void reportRequestNotCreated()
{
    WS_REPORT_CHECK("((ullong)(mRequest) > 1000)");
}

} // namespace ws

int AdmWebService::doRefresh()
{
    const bool tenant = mConnectionType != FabnetConnection;
    const char *mode = modeName(mConnectionType);
    GenAccessData &a = mAccessData;

    const QString m2mExpiry = tenant ? a.tenantM2MExpiry : a.fabnetM2MExpiry;
    // No M2M expiry means no session in this mode: neither token is looked at, and the call
    // succeeds.
    if (m2mExpiry.isEmpty())
        return 0;

    qint64 now = QDateTime::currentSecsSinceEpoch();
    if (closeToExpiry(m2mExpiry, now)) {
        if (tokensDebug()) {
            gen__log_write_severity(ws::LogTrace, ADM_MSG(1775, "%s: M2M token at current time = %s ....... CLOSE TO EXPIRY"),
                                    mode, QByteArray::number(now).constData());
            gen__log_write_severity(ws::LogTrace, ADM_MSG(1776, "%s: M2M token expiration time = %s ....... WILL BE REFRESHED!"),
                                    mode, m2mExpiry.toLocal8Bit().constData());
        }
        const int status = getM2MId();
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
    }

    const QString tokenExpiry = tenant ? a.tenantTokenExpiry : a.fabnetTokenExpiry;
    // Read again, as the M2M renewal above may have taken time.
    now = QDateTime::currentSecsSinceEpoch();
    if (tokenExpiry.isEmpty() || !closeToExpiry(tokenExpiry, now))
        return 0;

    // A reference to the mode's own token field, so the assignment after the reply renews the
    // token of the mode in use.
    QString &accessToken = tenant ? a.tenantAccessToken : a.fabnetAccessToken;
    if (tokensDebug()) {
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1792, "%s: UAT at current time = %s ....... CLOSE TO EXPIRY"), mode,
                                QByteArray::number(now).constData());
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1793, "%s: UAT expiration time = %s ....... WILL BE REFRESHED!"), mode,
                                tokenExpiry.toLocal8Bit().constData());
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1795, "%s. UAT token BEFORE refresh: %s"), mode,
                                ws::redacted(accessToken).constData());
    }

    // A fresh context: the service's own may be half-filled by a caller.
    RequestData data;
    data.accessToken = accessToken;
    data.tenantId = a.tenantId;
    data.ownerTenantId = a.ownerTenantId;
    data.m2mToken = tenant ? a.tenantM2MToken : a.fabnetM2MToken;
    data.userId = a.userId;
    RefreshUserAccessRqst request(data);
    int status = request.execute();
    // Here 400 and 404 become the user codes and are logged with the mode's name.
    status = ws::adm::userEndpointStatus(status, ADM_MSG(1808, "%s: supplied user id ....... INVALID."),
                                         ADM_MSG(1812, "%s: user ....... NOT FOUND."), mode);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }

    const UserAccessResp reply = request.result();
    a.tenantId = reply.tenantId;
    // The owner tenant is set to the renewed tenant id as well, so the two fields agree after a
    // refresh.
    a.ownerTenantId = reply.tenantId;
    a.userId = reply.userId;
    a.idToken = reply.idToken;
    (tenant ? a.tenantTokenExpiry : a.fabnetTokenExpiry) = reply.expiresIn;
    accessToken = reply.accessToken;
    if (tokensDebug()) {
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1835, "%s: refreshed UAT token expiration time is ....... %s"), mode,
                                reply.expiresIn.toLocal8Bit().constData());
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1837, "%s. UAT token AFTER refresh: %s"), mode,
                                ws::redacted(accessToken).constData());
    }
    return 0;
}

RefreshDispatcher::RefreshDispatcher()
    : mService(AdmWebService::GetInstance())
{
    // The lock is taken first and held through the refresh, so the token fields are not renewed
    // while another request holding the lock reads them.
    mService->askPermission();
    if (mService->doRefresh() != 0) {
        // Logout may take the lock itself: release it around the call.
        mService->releasePermission();
        // A logout failure is only logged; the constructor goes on and takes the lock again, so
        // the destructor's release stays matched.
        bool loggedOut = false;
        QString message;
        if (mService->doLogout(loggedOut, message) != 0)
            gen__log_write_severity(ws::LogError, ADM_MSG(258, "RefreshDispatcher: logout ....... FAILED."));
        mService->askPermission();
    }
}

RefreshDispatcher::~RefreshDispatcher()
{
    mService->releasePermission();
}

RefreshDispatcher &RefreshDispatcher::operator=(const RefreshDispatcher &other)
{
    mService = other.mService;
    return *this;
}
