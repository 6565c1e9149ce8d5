/*
 * Runs HTTP exchanges synchronously over a Qt network access manager. init reads hosts, time-out
 * and proxy from the environment. openConnection creates the manager once and pre-connects over
 * TLS; sendRequest issues the method with the prepared request and body; checkReply turns the
 * finished reply into a status and a body. Each wait runs a local event loop that ends on the
 * manager's finished signal or on a single-shot time-out, and the state recorded by the slots
 * decides what stateStatus reports. The file downloader also uses the ws reply helpers defined
 * here.
 */
#include "http_rest_service.h"

#include "http_reply_p.h"

#include "tls_config_p.h"
#include "ws_config_p.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QString envText(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

HttpRestService::HttpRestService()
{
    mEventLoop = new QEventLoop(this);
    mPatchBuffer = new QBuffer();
    init();
}

// releaseBody runs first, so an unfinished reply stops reading the body device before that device
// is deleted; the reply and the event loop are deleted later through the event loop, not at once.
HttpRestService::~HttpRestService()
{
    releaseBody();
    if (WS_PTR_SET(mReply))
        mReply->deleteLater();
    if (WS_PTR_SET(mManager))
        delete mManager;
    mManager = nullptr;
    mReply = nullptr;
    if (WS_PTR_SET(mEventLoop))
        mEventLoop->deleteLater();
    if (WS_PTR_SET(mPatchBuffer))
        delete mPatchBuffer;
    if (WS_PTR_SET(mProxy))
        delete mProxy;
    if (WS_PTR_SET(mProxySettings))
        delete mProxySettings;
}

void HttpRestService::init()
{
    mState = Initial;

    struct HostVar { const char *name; QString *field; };
    const HostVar hosts[] = {
        {"USER_MANAGEMENT_SERVICE", &mUserMgmtHost},
        {"TND_SERVICE_HOST", &mTndHost},
        {"FABNET_M2M_HOST", &mFabnetM2MHost},
        {"PCB_QUARIX_SERVICE_HOST", &mQuarixHost},
    };
    // A host variable overrides its field only when it is set and non-empty; otherwise the field
    // keeps its previous value.
    for (const HostVar &h : hosts) {
        const QString value = envText(h.name);
        if (!value.isEmpty())
            *h.field = value;
    }

    mPort = 443;
    mTimedOut = false;
    mTimeout = 60000;
    const QString timeout = envText("TND_SERVICE_TIMEOUT");
    if (!timeout.isEmpty())
        mTimeout = ws::secondsSettingToMs(timeout); // not a number: 0, no time-out

    mRequest.setSslConfiguration(ws::tlsConfiguration());

    // The proxy is used only when the environment defines it completely.
    mProxySettings = new ProxySettings;
    const QString proxyHost = envText("TND_SERVICE_PROXY_HOST");
    if (proxyHost.isEmpty())
        return;
    mProxySettings->host = proxyHost;
    const QByteArray proxyPort = qgetenv("TND_SERVICE_PROXY_PORT");
    if (!proxyPort.isEmpty()) {
        int port = 0;
        // A port that is set must parse as an integer of at least 1; otherwise init returns with
        // the proxy disabled. For example "8080" passes, while "0" or "abc" disables the proxy; an
        // unset port keeps the ProxySettings default.
        if (std::sscanf(proxyPort.constData(), "%d", &port) != 1 || port < 1)
            return;
        mProxySettings->port = port;
    }
    const QString proxyUser = envText("TND_SERVICE_PROXY_USER");
    if (proxyUser.isEmpty())
        return;
    mProxySettings->user = proxyUser;
    const QString proxyPassword = envText("TND_SERVICE_PROXY_PASSWORD");
    if (proxyPassword.isEmpty())
        return;
    mProxySettings->password = proxyPassword;
    // Reached only when host, user and password are all set and the port is valid or absent; a
    // missing user or password leaves the proxy off even when a host is given.
    mProxyEnabled = true;
}

// Initial maps to not connected and NotAccessible to network not accessible; every other state,
// Destroyed included, counts as success.
int HttpRestService::stateStatus() const
{
    if (mState == Initial)
        return ws::ErrNotConnected;
    if (mState == NotAccessible)
        return ws::ErrNetworkNotAccessible;
    return ws::StatusOk;
}

int HttpRestService::openConnection()
{
    // The manager and its connections are created on the first call only, so later calls reuse
    // them and no signal is connected twice.
    if (!WS_PTR_SET(mManager)) {
        mManager = new QNetworkAccessManager(this);
        WS_PTR_CHECK(mManager, ws::ErrMemory);

        if (mProxyEnabled) {
            mProxy = new QNetworkProxy(QNetworkProxy::HttpProxy, mProxySettings->host,
                                       quint16(mProxySettings->port), mProxySettings->user,
                                       mProxySettings->password);
            connect(mManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                    &HttpRestService::slotProxyAuthentication);
            mManager->setProxy(*mProxy);
            if (ws::kDebugTrace)
                gen__log_write("NONE",
                               GEN_MSG(452, "PROXY assigned: host=%s, port=%d, user=%s, password=%s\n"),
                               mProxySettings->host.toLocal8Bit().constData(), mProxySettings->port,
                               mProxySettings->user.toLocal8Bit().constData(),
                               ws::redacted(mProxySettings->password).constData());
        }

        connect(mManager, &QNetworkAccessManager::encrypted, this, &HttpRestService::slotHandShakeFinished);
        connect(mManager, &QNetworkAccessManager::finished, mEventLoop, &QEventLoop::quit);
        connect(mManager, &QNetworkAccessManager::finished, this, &HttpRestService::slotReplyFinished);
        connect(mManager, &QObject::destroyed, this, &HttpRestService::slotConnectionDestroyed);
// networkAccessibleChanged is deprecated, so the warning is silenced around this one connection;
// the lambda passes the enum on as an int.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        connect(mManager, &QNetworkAccessManager::networkAccessibleChanged, this,
                [this](QNetworkAccessManager::NetworkAccessibility a) { slotNetworkAccessibility(int(a)); });
QT_WARNING_POP
    }

    // A configured "host:port" pre-connects to that port; the plain host to mPort.
    QString hostName;
    quint16 port = mPort;
    ws::splitHostPort(mHost, hostName, port, mPort);
    mTlsHost = hostName;
    mTlsPort = port;
    const QSslConfiguration tls = ws::tlsConfiguration(hostName, port);
    mRequest.setSslConfiguration(tls);
    mManager->connectToHostEncrypted(hostName, port, tls);

    // A time-out returns before stateStatus is consulted; otherwise the state that the slots set
    // during the wait decides the result.
    if (!waitForReply(mTimeout))
        return ws::ErrTimeout;
    return stateStatus();
}

void HttpRestService::setHeader(const char *name, const char *value)
{
    mRequest.setRawHeader(QByteArray(name), QByteArray(value));
}

void HttpRestService::setBodyDevice(QIODevice *device)
{
    // Takes ownership of device and deletes any previous one; passing null just drops the current
    // device.
    delete mBodyDevice;
    mBodyDevice = device;
}

void HttpRestService::releaseBody()
{
    // The reply reads the device until it finishes: a reply the time-out
    // left running is ended before the device goes.
    if (mBodyDevice && WS_PTR_SET(mReply) && !mReply->isFinished())
        mReply->abort();
    delete mBodyDevice;
    mBodyDevice = nullptr;
    if (mBodyReleased) {
        // The callback is moved out and cleared before it runs, so it fires once per release even
        // if it sets a new callback or calls releaseBody again.
        const std::function<void()> released = std::move(mBodyReleased);
        mBodyReleased = nullptr;
        released();
    }
}

int HttpRestService::sendRequest(int method)
{
    WS_PTR_CHECK(mManager, ws::ErrMemory);
    // Only Put and Post stream from the device, with Content-Length taken from its size; other
    // methods ignore the device, and Put or Post without a device send mBody.
    const bool streamed = mBodyDevice && (method == Put || method == Post);
    if (streamed)
        mRequest.setHeader(QNetworkRequest::ContentLengthHeader, mBodyDevice->size());
    switch (method) {
    case Put:
        mReply = streamed ? mManager->put(mRequest, mBodyDevice) : mManager->put(mRequest, mBody);
        break;
    case Post:
        mReply = streamed ? mManager->post(mRequest, mBodyDevice) : mManager->post(mRequest, mBody);
        break;
    case Delete:
        mReply = mManager->deleteResource(mRequest);
        break;
    case Patch:
        // sendCustomRequest takes its body as a device, so mBody is written into the reusable
        // buffer, which is then rewound to its start.
        mPatchBuffer->open(QIODevice::ReadWrite);
        mPatchBuffer->write(mBody);
        mPatchBuffer->seek(0);
        mReply = mManager->sendCustomRequest(mRequest, QByteArray("PATCH"), mPatchBuffer);
        break;
    default:
        mReply = mManager->get(mRequest);
        break;
    }
    connect(mReply, &QNetworkReply::errorOccurred, this, &HttpRestService::slotError);
    ws::limitReplySize(mReply, ws::maxReplyBytes());
    // A request that carries a body reports its upload, any other its download.
    const bool upload = streamed || (!mBody.isEmpty() && (method == Put || method == Post || method == Patch));
    ws::observeProgress(mReply, upload, mTransferProgress);

    if (!waitForReply(mTimeout))
        return ws::ErrTimeout;
    return stateStatus();
}

bool HttpRestService::waitForReply(int ms)
{
    // The timer is never cancelled: one started by the pre-connect may end
    // the wait of the request that follows, so the limit bounds the exchange.
    if (ms > 0)
        QTimer::singleShot(ms, this, &HttpRestService::slotTimeoutElapsed);
    // Clearing the flag after the timer is scheduled is enough, because the single-shot can fire
    // only once the loop is processing events.
    mTimedOut = false;
    mEventLoop->exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    return !mTimedOut;
}

int HttpRestService::checkReply()
{
    if (!WS_PTR_SET(mReply))
        return ws::ErrServerNotFound;
    return ws::replyStatus(mReply, mReplyBody);
}

namespace ws {

int replyStatus(QNetworkReply *reply, QByteArray &body)
{
    // With no status attribute there was no HTTP reply head, which is reported as server not
    // found.
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return ErrServerNotFound;

    const int httpStatus = code.toInt();
    if (httpStatus == 200 && reply->error() != QNetworkReply::NoError) {
        // The head arrived but the body was cut off (connection lost, or the
        // wait ended first): a truncated body is never handed on as a reply.
        gen__log_write("ERROR", GEN_MSG(584, "HTTP reply incomplete: %d, %s\n"), int(reply->error()),
                       withoutUrlSecrets(reply->errorString()).constData());
        WS_STATUS_CHECK();
        return ErrServerNotFound;
    }
    if (httpStatus == 200) {
        body = reply->readAll();
        return StatusOk;
    }

    // The listed client and server codes map to their own statuses; any other code, such as 302 or
    // 503, becomes ErrUndefinedHttp.
    int status;
    switch (httpStatus) {
    case 400: status = ErrBadRequest; break;
    case 401: status = ErrUnauthorized; break;
    case 403: status = ErrForbidden; break;
    case 404: status = ErrNotFound; break;
    case 405: status = ErrMethodNotAllowed; break;
    case 406: status = ErrNotAcceptable; break;
    case 407: status = ErrProxyAuthRequired; break;
    case 408: status = ErrServerTimeout; break;
    case 409: status = ErrConflict; break;
    case 500: status = ErrServerError; break;
    default: status = ErrUndefinedHttp; break;
    }
    // Storage servers quote the address they refused; its query is a signature.
    gen__log_write("ERROR", GEN_MSG(580, "HTTP error: %d. Service error message: \"%s\"\n"), httpStatus,
                   withoutUrlSecrets(QString::fromUtf8(reply->readAll())).constData());
    WS_STATUS_CHECK();
    return status;
}

qint64 maxReplyBytes()
{
    // 512 MiB (536870912 bytes) unless TND_SERVICE_MAX_REPLY_BYTES holds a positive base-10 number
    // after trimming; zero, negative or non-numeric settings fall back to the default.
    constexpr qint64 kDefault = qint64(512) * 1024 * 1024;
    bool ok = false;
    const qint64 setting = qgetenv("TND_SERVICE_MAX_REPLY_BYTES").trimmed().toLongLong(&ok, 10);
    return ok && setting > 0 ? setting : kDefault;
}

void limitReplySize(QNetworkReply *reply, qint64 limit)
{
    // Aborts once either the announced Content-Length or the bytes received exceed limit; a
    // missing length reads as -1 and never triggers the abort on its own. With the default limit,
    // an announced 600000000 bytes aborts as soon as the headers arrive.
    const auto check = [reply, limit](qint64 received) {
        if (reply->isFinished())
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 announced = length.isValid() ? length.toLongLong() : -1;
        if (announced <= limit && received <= limit)
            return;
        gen__log_write("ERROR", GEN_MSG(586, "HTTP reply refused: its body is larger than %lld bytes\n"),
                       static_cast<long long>(limit));
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) {
        check(received);
    });
}

void observeProgress(QNetworkReply *reply, bool upload, const TransferProgress &observer)
{
    if (!observer)
        return;
    auto last = std::make_shared<qint64>(-1);
    // Drops any report below the last one passed on, and a (0, 0) after progress. For example,
    // after (500, 1000) a (300, 1000) or a (0, 0) is dropped, while (1000, 1000) passes; the
    // shared counter starts at -1, so the first report always passes.
    auto report = [observer, last](qint64 done, qint64 total) {
        // Qt closes some transfers with a (0, 0) report; it says nothing new.
        if (done < *last || (done == 0 && total == 0 && *last > 0))
            return;
        *last = done;
        observer(done, total);
    };
    if (upload)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, report);
    else
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, report);
}

} // namespace ws

void HttpRestService::slotHandShakeFinished(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        const QSslConfiguration negotiated = reply->sslConfiguration();
        // Only a TLS 1.2 handshake marks the service connected and hands the session to
        // rememberTlsSession under the host and port that openConnection stored; any other
        // protocol leaves the state unchanged.
        if (negotiated.protocol() == QSsl::TlsV1_2) {
            mState = Connected;
            ws::rememberTlsSession(mTlsHost, mTlsPort, negotiated);
        }
    } else {
        gen__log_write("ERROR", GEN_MSG(625, "Network handshake error: %d, %s\n"), int(reply->error()),
                       ws::withoutUrlSecrets(reply->errorString()).constData());
    }
}

void HttpRestService::slotReplyFinished(QNetworkReply *reply)
{
    // A finished reply with no error marks the service connected; an error is only logged, and the
    // state is kept.
    if (reply->error() == QNetworkReply::NoError)
        mState = Connected;
    else
        gen__log_write("ERROR", GEN_MSG(636, "Network connection error: %d, %s\n"), int(reply->error()),
                       ws::withoutUrlSecrets(reply->errorString()).constData());
}

void HttpRestService::slotTimeoutElapsed()
{
    mTimedOut = true;
    mEventLoop->quit();
}

void HttpRestService::slotConnectionDestroyed(QObject *)
{
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(648, "Connection with server has been destroyed.....\n"));
    mState = Destroyed;
}

void HttpRestService::slotNetworkAccessibility(int accessible)
{
    // Preset so that both not-accessible and unknown accessibility leave the state NotAccessible;
    // only value 1 sets Accessible.
    mState = NotAccessible;
    switch (accessible) {
    case 1: // Accessible
        mState = Accessible;
        if (ws::kDebugTrace)
            gen__log_write("NONE", GEN_MSG(660, "The network is currently accessible.....\n"));
        break;
    case 0: // NotAccessible
        gen__log_write("WARNING", GEN_MSG(663, "The network is not currently accessible!\n"));
        break;
    default: // UnknownAccessibility
        gen__log_write("WARNING", GEN_MSG(666, "The network accessibility cannot be determined!\n"));
        break;
    }
}

void HttpRestService::slotError(QNetworkReply::NetworkError error)
{
    const QString text = WS_PTR_SET(mReply) ? mReply->errorString() : QString();
    gen__log_write("ERROR", GEN_MSG(641, "Network connection error: %d, %s\n"), int(error),
                   ws::withoutUrlSecrets(text).constData());
}

void HttpRestService::slotProxyAuthentication(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    gen__log_write("NONE", GEN_MSG(672, "Proxy authentication required for host = %s, port = %d\n"),
                   proxy.hostName().toLocal8Bit().constData(), int(proxy.port()));
    // Answers every challenge with the configured credentials; the proxy is set up only when user
    // and password are present, so both are non-empty here.
    authenticator->setUser(mProxySettings->user);
    authenticator->setPassword(mProxySettings->password);
    gen__log_write("NONE", GEN_MSG(678, "Proxy authentication ....... PASSED"));
}
