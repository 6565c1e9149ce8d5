#include "account_requests.h"
#include "adm_session_p.h"
#include "adm_web_service.h"
#include "encrypted_storage.h"
#include "expiration_check_thread.h"
#include "login_server.h"
#include "profile_requests.h"
#include "service_settings.h"
#include "ws_log_p.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QUrl>

#include <mutex>

namespace {

using ws::adm::modeName;
using ws::adm::tokensDebug;

// The first command of the BROWSER setting that starts. No shell runs.
bool openWithBrowserSetting(const QUrl &url)
{
    const QString setting = ws::ServiceSettings::fromEnvironment().browser;
    for (QStringList args : ws::browserCommands(setting, QString::fromUtf8(url.toEncoded()))) {
        const QString program = args.takeFirst();
        if (QProcess::startDetached(program, args))
            return true;
    }
    return false;
}

// Qt's desktop services open nothing in a host without a GUI application,
// only a URL handler the host registered, and warn "Application is not a GUI
// application" on every call without one. Where the BROWSER setting is there
// to open the page, that warning is held back for the call; any other message
// goes on to the handler that was in place.
std::mutex gQuietMutex;
QtMessageHandler gOuterHandler = nullptr;

void withoutDesktopWarning(const QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QDesktopServices::openUrl: ")))
        return;
    gOuterHandler(type, context, text);
}

bool openWithDesktopServices(const QUrl &url)
{
    const bool guiHost = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (guiHost || ws::ServiceSettings::fromEnvironment().browser.isEmpty())
        return QDesktopServices::openUrl(url);
    std::lock_guard<std::mutex> lock(gQuietMutex);
    gOuterHandler = qInstallMessageHandler(withoutDesktopWarning);
    const bool opened = QDesktopServices::openUrl(url);
    // Put back what was there, unless someone installed another handler meanwhile.
    const QtMessageHandler current = qInstallMessageHandler(gOuterHandler);
    if (current != withoutDesktopWarning)
        qInstallMessageHandler(current);
    return opened;
}

} // namespace

int AdmWebService::openPage(const QUrl &url)
{
    // The address comes from the service: only web pages are opened, never a
    // local file or another application's scheme.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        gen__log_write("ERROR", ADM_MSG(1120, "Refused to open \"%s\": not a web page address\n"),
                       url.toDisplayString(QUrl::RemoveQuery).toLocal8Bit().constData());
        return ws::ErrOpenWebPage;
    }
    if (openWithDesktopServices(url) || openWithBrowserSetting(url))
        return 0;
    return ws::ErrOpenWebPage;
}

int AdmWebService::doLogin(bool &loggedIn, QString &userWebKey, QString &errorMessage)
{
    if (getLoginStatus()) {
        loggedIn = true;
        errorMessage = errorStr(0);
        return 0;
    }
    startWatcher();
    clearConnectStatus();
    loggedIn = false;

    int status = 0;
    {
        // The watcher renews machine tokens under the lock; this fetch writes
        // the same fields. Nothing below takes the lock again.
        std::lock_guard<std::mutex> lock(mPermission);
        status = getM2MId();
    }
    errorMessage = errorStr(status);
    if (status == 0) {
        status = openRedirectListener(LoginAct, false);
        errorMessage = errorStr(status);
    }
    if (status == 0) {
        status = openLoginPage();
        errorMessage = errorStr(status);
    }
    if (status == 0) {
        status = getStateCode(LoginAct, false);
        errorMessage = errorStr(status);
    }
    closeRedirectListener();
    UserAccessResp reply;
    if (status == 0) {
        status = getUserAccessToken(reply);
        errorMessage = errorStr(status);
    }
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }

    if (mConnectionType != FabnetConnection) {
        mTenantLoggedIn = true;
        loggedIn = true;
        // The watcher may have ended while the browser round trip went on.
        startWatcher();
        gen__log_write_severity(ws::LogProgress, ADM_MSG(1177, "Tenant mode: login ....... PASSED"));
        return 0;
    }

    // Failing to keep the tenant id between runs does not fail the sign-in.
    if (saveManufTenantId(reply.tenantId) != 0)
        WS_STATUS_CHECK();
    status = getUserWebKey(userWebKey);
    errorMessage = errorStr(status);
    if (status == 0) {
        status = getManufacturerName();
        errorMessage = errorStr(status);
    }
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    mFabnetLoggedIn = true;
    loggedIn = true;
    startWatcher();
    gen__log_write_severity(ws::LogProgress, ADM_MSG(1173, "Fabnet: login ....... PASSED"));
    return 0;
}

int AdmWebService::getM2MId()
{
    const bool tenant = mConnectionType != FabnetConnection;
    const char *mode = modeName(mConnectionType);
    GenAccessData &a = mAccessData;
    if (tokensDebug())
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1343, "%s. M2M token BEFORE refresh: %s"), mode,
                                ws::redacted(tenant ? a.tenantM2MToken : a.fabnetM2MToken).constData());

    int status = tenant ? getTndM2MId() : getPcbM2MId();
    if (!tenant && status == ws::ErrForbidden)
        status = ws::ErrUnsupportedTenant;
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    (tenant ? a.tenantM2MToken : a.fabnetM2MToken) = mReplyPairs.at(3).second;
    (tenant ? a.tenantM2MExpiry : a.fabnetM2MExpiry) = mReplyPairs.at(4).second;
    if (tokensDebug()) {
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1363, "%s: refreshed M2M token expiration time is ....... %s"), mode,
                                mReplyPairs.at(4).second.toLocal8Bit().constData());
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1365, "%s. M2M token AFTER refresh: %s"), mode,
                                ws::redacted(mReplyPairs.at(3).second).constData());
    }
    return 0;
}

int AdmWebService::getPcbM2MId()
{
    int status = createEncryptedTimestamp(mTimeStamp);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    // Its own context: a renewal inside a query's send loop must not change
    // what the query wrote into the service's.
    RequestData data;
    data.timeStamp = mTimeStamp;
    mReplyPairs.clear();
    status = executeDirect<GetM2MAccessTokenRqst>(data, mReplyPairs);
    if (status != 0)
        return status;
    return mReplyPairs.size() == 5 ? 0 : int(ws::ErrEmptyReply);
}

int AdmWebService::getTndM2MId()
{
    RequestData data;
    data.hostId = mHostId;
    data.version = mVersion;
    data.transportVersion = mTransportVersion;
    data.timeStamp = mTimeStamp;
    mReplyPairs.clear();
    const int status = executeDirect<GetTndM2MAccessTokenRqst>(data, mReplyPairs);
    if (status != 0)
        return status;
    return mReplyPairs.size() == 5 ? 0 : int(ws::ErrEmptyReply);
}

int AdmWebService::openLoginPage()
{
    mRqstData.loginApplication =
        mConnectionType != FabnetConnection ? QStringLiteral("TND") : QStringLiteral("adm_sa");
    QList<QPair<QString, QString>> pairs;
    const int status = callService<AuthorizeLoginPageRqst>(pairs);
    {
        std::lock_guard<std::mutex> lock(mPermission);
        mReplyPairs = pairs;
    }
    if (status != 0)
        return status;
    if (pairs.isEmpty())
        return ws::ErrEmptyReply;
    return openPage(QUrl(pairs.at(0).second));
}

int AdmWebService::openRedirectListener(ConnectionAct act, bool both)
{
    closeRedirectListener();
    mServer = std::make_unique<Server>(Server::ListenOnly, act, mConnectionType, both, mWaitTimeout);
    if (mServer->isListening())
        return 0;
    closeRedirectListener();
    return ws::ErrNotConnected;
}

void AdmWebService::closeRedirectListener()
{
    mServer.reset();
}

int AdmWebService::getStateCode(ConnectionAct act, bool both)
{
    // Normally the listener was opened before the page; otherwise it is
    // opened and waited on here.
    if (!mServer)
        mServer = std::make_unique<Server>(act, mConnectionType, both, mWaitTimeout);
    else
        mServer->waitForConnection();

    // A wait that ran out is a time-out even when nobody connected; a listener
    // that could not listen at all is "not connected".
    int status = 0;
    if (mServer->timedOut())
        status = ws::ErrTimeout;
    else if (!mServer->socketOpened())
        status = ws::ErrNotConnected;
    else if (!mServer->waitForRequest())
        status = mServer->timedOut() ? int(ws::ErrTimeout) : int(ws::ErrNotConnected);
    // A logout's code is not used; it may come back on the watcher's thread,
    // which leaves the host's request context alone.
    if (status == 0 && act == LoginAct)
        mRqstData.authCode = extractAuthCode(mServer->buffer());

    // Released on every exit, so the port is free for the next attempt.
    closeRedirectListener();
    return status;
}

int AdmWebService::getUserAccessToken(UserAccessResp &reply)
{
    int status = callService<GetUserAccessTokenRqst>(reply);
    if (status != 0)
        return status;
    if (reply.roles.isEmpty())
        return ws::ErrEmptyReply;

    std::lock_guard<std::mutex> lock(mPermission);
    GenAccessData &a = mAccessData;
    a.tenantId = reply.tenantId;
    a.ownerTenantId = reply.tenantId;
    a.userId = reply.userId;
    a.idToken = reply.idToken;
    if (mConnectionType != FabnetConnection) {
        a.tenantAccessToken = reply.accessToken;
        a.tenantTokenExpiry = reply.expiresIn;
    } else {
        a.fabnetAccessToken = reply.accessToken;
        a.fabnetTokenExpiry = reply.expiresIn;
    }
    if (tokensDebug())
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1506, "%s. UAT token AFTER login: %s"), modeName(mConnectionType),
                                ws::redacted(reply.accessToken).constData());
    return 0;
}

int AdmWebService::getUserWebKey(QString &key)
{
    mRqstData.userId = mAccessData.userId;
    mUserList.clear();
    int status = callService<GetUserDataRqst>(mUserList);
    status = ws::adm::userEndpointStatus(status, ADM_MSG(1189, "Supplied user id ........ INVALID."),
                                         ADM_MSG(1193, "User ....... NOT FOUND."));
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    if (!mUserList.isEmpty())
        key = mUserList.first().email;
    return 0;
}

int AdmWebService::getCompanyInfoData(ManufacturerInfo &info)
{
    const int status = callService<GetCompanyInfoRqst>(info);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::getManufacturerName()
{
    ManufacturerInfo info;
    const int status = getCompanyInfoData(info);
    if (status == 0) {
        std::lock_guard<std::mutex> lock(mPermission);
        mAccessData.manufacturerName = info.name;
    } else {
        WS_STATUS_CHECK();
    }
    return status;
}

int AdmWebService::saveManufTenantId(const QString &tenantId)
{
    if (mTenantIdFile.isEmpty())
        return 0;
    QByteArray content;
    int status = ws::storage::paddedText(tenantId, content);
    if (status == 0)
        status = writeEncryptedBuffer(mTenantIdFile, content);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::getManufTenantId(QString &tenantId, QString &errorMessage)
{
    tenantId.clear();
    if (!mFabnetLoggedIn) {
        QByteArray stored;
        // A stored empty id is an answer too: it never opens a sign-in.
        if (!mTenantIdFile.isEmpty() && readEncryptedBuffer(mTenantIdFile, stored) == 0) {
            tenantId = QString::fromLocal8Bit(stored);
            errorMessage = errorStr(0);
            return 0;
        }
        bool loggedIn = false;
        QString key;
        const int status = doLogin(loggedIn, key, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
    }
    tenantId = mAccessData.tenantId;
    return 0;
}

int AdmWebService::setFabnetUserParams(const QString &name, const QString &key, const QString &tenantId,
                                       QString &errorMessage)
{
    const QString path = QString::fromLocal8Bit(gen__vireo_get_share_dir()) + QLatin1String("/fabnetUserParams");
    QFile file(path);
    if (file.exists())
        gen__log_write_severity(ws::LogProgress, ADM_MSG(1674, "Params file \"%s\" exists and will be rewritten."),
                                path.toLocal8Bit().constData());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        gen__log_write_severity(ws::LogError, ADM_MSG(1678, "Could not open file \"%s\" for writing: %s"),
                                path.toLocal8Bit().constData(), file.errorString().toLocal8Bit().constData());
        errorMessage = errorStr(ws::ErrFileWrite);
        WS_STATUS_CHECK();
        return ws::ErrFileWrite;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray content = (QLatin1String("name=") + name + QLatin1String("\nkey=") + key
                                + QLatin1String("\ntenant_id=") + tenantId).toLocal8Bit();
    if (file.write(content) != content.size()) {
        gen__log_write_severity(ws::LogError, ADM_MSG(1687, "Could not write data to file \"%s\", error: %s"),
                                path.toLocal8Bit().constData(), file.errorString().toLocal8Bit().constData());
        errorMessage = errorStr(ws::ErrInternal);
        WS_STATUS_CHECK();
        return ws::ErrInternal;
    }
    file.close();
    return 0;
}

int AdmWebService::doLogout(bool &loggedOut, QString &errorMessage)
{
    stopWatcher();
    loggedOut = false;

    bool closeFabnet = false;
    bool both = false;
    {
        std::lock_guard<std::mutex> lock(mPermission);
        if (mFabnetLoggedIn) {
            mConnectionType = FabnetConnection;
            closeFabnet = true;
            both = mTenantLoggedIn;
        } else if (mTenantLoggedIn) {
            mConnectionType = TenantConnection;
        } else {
            mConnectionType = TenantConnection;
            loggedOut = true;
            errorMessage = errorStr(0);
            return 0;
        }
    }

    // doLogoutImpl takes the tokens of the mode chosen above.
    const int status = doLogoutImpl(both);
    if (status != 0) {
        errorMessage = errorStr(status);
        if (!closeFabnet)
            gen__log_write_severity(ws::LogError, ADM_MSG(1070, "Tenant mode: logout ....... FAILED. Error: %s"),
                                    errorMessage.toLocal8Bit().constData());
        else
            gen__log_write_severity(ws::LogError, ADM_MSG(1053, "%s. Error: %s"),
                                    both ? "Fabnet and Tenant mode: logout ....... FAILED"
                                         : "Fabnet: logout ....... FAILED",
                                    errorMessage.toLocal8Bit().constData());
        WS_STATUS_CHECK();
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(mPermission);
        if (!closeFabnet) {
            mTenantLoggedIn = false;
        } else {
            mFabnetLoggedIn = false;
            if (both)
                mTenantLoggedIn = false;
        }
        freeAccessData();
    }
    if (!closeFabnet)
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1075, "Tenant mode: logout ....... PASSED"));
    else
        gen__log_write_severity(ws::LogTrace, ADM_MSG(1060, "%s."),
                                both ? "Fabnet and Tenant mode: logout ....... PASSED"
                                     : "Fabnet: logout ....... PASSED");
    loggedOut = true;
    return 0;
}

// Call without the session lock: it takes it for the logout request only,
// not for the browser round trip.
int AdmWebService::doLogoutImpl(bool both)
{
    GenUserLogout reply;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(mPermission);
        // Its own context: a logout started by a failed renewal runs inside
        // a query's send loop, whose inputs stay as the query wrote them.
        const bool tenant = mConnectionType != FabnetConnection;
        const GenAccessData &a = mAccessData;
        RequestData data;
        data.accessToken = tenant ? a.tenantAccessToken : a.fabnetAccessToken;
        data.m2mToken = tenant ? a.tenantM2MToken : a.fabnetM2MToken;
        data.tenantId = a.tenantId;
        data.userId = a.userId;
        status = executeDirect<UserLogOutRqst>(data, reply);
    }
    if (status != 0)
        return status;
    status = openRedirectListener(LogoutAct, both);
    if (status == 0)
        status = openPage(QUrl(reply.redirectUrl));
    if (status == 0)
        status = getStateCode(LogoutAct, both);
    closeRedirectListener();
    return status;
}
