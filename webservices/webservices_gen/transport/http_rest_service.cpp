/*
 * Runs HTTPS requests synchronously on Qt's network access manager by spinning a private event
 * loop until a reply finishes or a per-attempt timer fires. exchange drives each cycle: an
 * optional openConnection pre-connect (a TLS handshake to the host), then sendRequest, then
 * checkReply, which turns the reply into a status through replyStatus or the streamed-download
 * path, and retries while the outcome is transient. Downloads into mReceived are written as they
 * arrive through receiveHead and receiveBytes, and a later attempt resumes them with a Range
 * request pinned by the ETag. mAttemptClock, mDeadlinePassed and mAttemptOpen are shared by every
 * wait of one attempt, so one limit covers pre-connect and request together.
 */
#include "http_rest_service.h"

#include "http_reply_p.h"
#include "received_file_p.h"
#include "service_settings.h"

#include "tls_config_p.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QRandomGenerator>
#include <QTimer>

#include <memory>

HttpRestService::HttpRestService()
{
    // The loop is a child of this object. The attempt clock fires once and ends the current wait
    // through slotTimeoutElapsed.
    mEventLoop = new QEventLoop(this);
    mAttemptClock.setSingleShot(true);
    connect(&mAttemptClock, &QTimer::timeout, this, &HttpRestService::slotTimeoutElapsed);
    init();
}

HttpRestService::~HttpRestService()
{
    // This comes first because a reply that is still running reads the body device; releaseBody
    // aborts it before the device is deleted.
    releaseBody();
    if (WS_PTR_SET(mReply))
        mReply->deleteLater();
    if (WS_PTR_SET(mManager))
        delete mManager;
    mManager = nullptr;
    mReply = nullptr;
    if (WS_PTR_SET(mEventLoop))
        mEventLoop->deleteLater();
}

// Resets the state and rereads the configuration from the environment. A host left empty there
// keeps the value its field already had, so a second call never blanks a host.
void HttpRestService::init()
{
    mState = Initial;

    const ws::ServiceSettings settings = ws::ServiceSettings::fromEnvironment();
    struct HostSetting { const QString &value; QString *field; };
    const HostSetting hosts[] = {
        {settings.userManagementHost, &mUserMgmtHost},
        {settings.tndHost, &mTndHost},
        {settings.fabnetM2MHost, &mFabnetM2MHost},
        {settings.quarixHost, &mQuarixHost},
    };
    for (const HostSetting &h : hosts) {
        if (!h.value.isEmpty())
            *h.field = h.value;
    }

    mPort = kHttpsPort;
    mTimedOut = false;
    mTimeout = settings.timeoutMs.value_or(kDefaultTimeoutMs); // not a number: 0, no time-out
    mMaxReplyBytes = settings.maxReplyBytes;

    // This is a general configuration. openConnection replaces it with the one for the actual host
    // and port.
    mRequest.setSslConfiguration(ws::tlsConfiguration());

    // A second init() reads the proxy anew.
    mProxySettings = settings.proxy;
    mProxyEnabled = settings.proxyComplete;
}

// Initial means no handshake or finished reply has set Connected yet. NotAccessible means the
// manager reported no network. Every other state returns StatusOk.
int HttpRestService::stateStatus() const
{
    if (mState == Initial)
        return ws::ErrNotConnected;
    if (mState == NotAccessible)
        return ws::ErrNetworkNotAccessible;
    return ws::StatusOk;
}

// Creates and wires the manager once; later calls reuse it, so each connection below is made once
// per manager.
int HttpRestService::prepareManager()
{
    if (WS_PTR_SET(mManager))
        return 0;
    mManager = new QNetworkAccessManager(this);
    WS_PTR_CHECK(mManager, ws::ErrMemory);

    // The proxy is used only when its settings were complete. The same credentials are offered
    // again on each challenge, through slotProxyAuthentication.
    if (mProxyEnabled) {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, mProxySettings.host, quint16(mProxySettings.port),
                                  mProxySettings.user, mProxySettings.password);
        connect(mManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &HttpRestService::slotProxyAuthentication);
        mManager->setProxy(proxy);
        if (ws::kDebugTrace)
            gen__log_write("NONE", GEN_MSG(452, "PROXY assigned: host=%s, port=%d, user=%s, password=%s\n"),
                           mProxySettings.host.toLocal8Bit().constData(), mProxySettings.port,
                           mProxySettings.user.toLocal8Bit().constData(),
                           ws::redacted(mProxySettings.password).constData());
    }

    // finished both quits the wait loop and records the state, for the pre-connect's internal
    // reply as well as for mReply. encrypted reports a completed handshake.
    connect(mManager, &QNetworkAccessManager::encrypted, this, &HttpRestService::slotHandShakeFinished);
    connect(mManager, &QNetworkAccessManager::finished, mEventLoop, &QEventLoop::quit);
    connect(mManager, &QNetworkAccessManager::finished, this, &HttpRestService::slotReplyFinished);
    connect(mManager, &QObject::destroyed, this, &HttpRestService::slotConnectionDestroyed);
// The lambda passes the accessibility on as an int: 1 accessible, 0 not, anything else unknown.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    connect(mManager, &QNetworkAccessManager::networkAccessibleChanged, this,
            [this](QNetworkAccessManager::NetworkAccessibility a) { slotNetworkAccessibility(int(a)); });
QT_WARNING_POP
    return 0;
}

// Performs the TLS handshake before any request. It opens the attempt and its clock, so the
// following sendRequest continues the same attempt. It succeeds only once slotHandShakeFinished or
// slotReplyFinished has moved the state away from Initial.
int HttpRestService::openConnection()
{
    if (const int status = prepareManager())
        return status;

    // A configured "host:port" pre-connects to that port; the plain host to mPort.
    QString hostName;
    quint16 port = mPort;
    // For example, host "svc:8443" pre-connects to 8443, and "svc" to mPort, which is 443 after
    // init.
    ws::splitHostPort(mHost, hostName, port, mPort);
    // Kept so that slotHandShakeFinished can store the negotiated session under this host and
    // port.
    mTlsHost = hostName;
    mTlsPort = port;
    const QSslConfiguration tls = ws::tlsConfiguration(hostName, port);
    mRequest.setSslConfiguration(tls);
    startAttemptClock();
    mAttemptOpen = true;
    mPreConnectError = QNetworkReply::NoError;
    // No reply object is held for this. The manager's finished signal ends the wait below, and
    // slotReplyFinished stores that reply's error in mPreConnectError.
    mManager->connectToHostEncrypted(hostName, port, tls);

    // A single wait: whichever signal quits the loop first ends it, and the status comes from the
    // state reached by then.
    if (!waitForReply(mTimeout))
        return ws::ErrTimeout;
    // A proxy that refused our credentials is its own status.
    if (mPreConnectError == QNetworkReply::ProxyAuthenticationRequiredError)
        return ws::ErrProxyAuthRequired;
    return stateStatus();
}

void HttpRestService::setHeader(const char *name, const char *value)
{
    mRequest.setRawHeader(QByteArray(name), QByteArray(value));
}

// Takes ownership of the device. The previous one is deleted here, and releaseBody or the next
// call deletes this one.
void HttpRestService::setBodyDevice(QIODevice *device)
{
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
    // The callback is moved out and cleared before it runs, so it runs once even if it sets a new
    // body or calls releaseBody again.
    if (mBodyReleased) {
        const std::function<void()> released = std::move(mBodyReleased);
        mBodyReleased = nullptr;
        released();
    }
}

// Opens a fresh attempt by resetting the proxy challenge count, the deadline flag and the time-out
// flag. A time-out of 0 or less runs the attempt with no limit.
void HttpRestService::startAttemptClock()
{
    mProxyChallenges = 0;
    mDeadlinePassed = false;
    mTimedOut = false;
    if (mTimeout > 0)
        mAttemptClock.start(mTimeout);
    else
        mAttemptClock.stop();
}

// Closes the attempt so the next sendRequest starts a new clock. Stopping the clock keeps a late
// time-out from marking the next attempt.
void HttpRestService::endAttempt()
{
    mAttemptOpen = false;
    mAttemptClock.stop();
}

// Issues the request and runs the event loop until this reply finishes; without a preceding
// openConnection it opens the attempt itself. It returns ErrTimeout when the attempt's limit
// passes first, otherwise the connection state. checkReply judges the reply itself.
int HttpRestService::sendRequest(int method)
{
    WS_PTR_CHECK(mManager, ws::ErrMemory);
    if (!mAttemptOpen) {
        startAttemptClock();
        mAttemptOpen = true;
    }
    // Each request starts with no refusal and nothing yet accepted into the download.
    mRefusal = 0;
    mAccepting = false;
    // Only PUT and POST stream the device. Other methods, or no device, send mBody, and PATCH
    // sends it through mPatchBuffer.
    const bool streamed = mBodyDevice && (method == Put || method == Post);
    if (streamed)
        mRequest.setHeader(QNetworkRequest::ContentLengthHeader, mBodyDevice->size());

    // A copy, so the Range headers of a resume never stay on mRequest.
    QNetworkRequest request = mRequest;
    mProgressBase = 0;
    if (mReceived && method == Get) {
        // A later attempt asks for the rest of the same object only: the
        // validator of the first answer pins its version.
        if (mReceived->size() > 0 && !mReceived->entityTag.isEmpty() && !mResumeRefused) {
            // For example, with 4096 bytes held and ETag "v1", this asks for "bytes=4096-" with
            // If-Range "v1", and progress counts from 4096.
            request.setRawHeader("Range", "bytes=" + QByteArray::number(mReceived->size()) + '-');
            request.setRawHeader("If-Range", mReceived->entityTag);
            mProgressBase = mReceived->size();
        } else if (mReceived->size() > 0) {
            restartReceived(mResumeRefused ? "the server would not continue it" : "the server named no version of it");
        }
        // The flag decides only this request. receiveHead sets it again on a refused range or a
        // 412.
        mResumeRefused = false;
    }

    switch (method) {
    case Put:
        mReply = streamed ? mManager->put(request, mBodyDevice) : mManager->put(request, mBody);
        break;
    case Post:
        mReply = streamed ? mManager->post(request, mBodyDevice) : mManager->post(request, mBody);
        break;
    case Delete:
        mReply = mManager->deleteResource(request);
        break;
    case Patch:
        // The buffer is closed and refilled each time because a retry sends the PATCH body again
        // from its first byte. As a member it outlives the call.
        mPatchBuffer.close();
        mPatchBuffer.setData(mBody);
        mPatchBuffer.open(QIODevice::ReadOnly);
        mReply = mManager->sendCustomRequest(request, QByteArray("PATCH"), &mPatchBuffer);
        break;
    default:
        mReply = mManager->get(request);
        break;
    }
    // Reset for each reply so that slotReplyFinished logs a failure only when slotError has not
    // already logged it.
    mReplyErrorLogged = false;
    connect(mReply, &QNetworkReply::errorOccurred, this, &HttpRestService::slotError);
    // A streamed download is capped by mReceived->limit() in receiveHead, and by mMaxReplyBytes
    // only while its body is an error document. Every other reply is capped by limitReplySize.
    if (mReceived && method == Get) {
        connect(mReply, &QNetworkReply::metaDataChanged, this, &HttpRestService::receiveHead);
        connect(mReply, &QNetworkReply::readyRead, this, &HttpRestService::receiveBytes);
    } else {
        ws::limitReplySize(mReply, mMaxReplyBytes);
    }
    // A request that carries a body reports its upload, any other its download.
    const bool upload = streamed || (!mBody.isEmpty() && (method == Put || method == Post || method == Patch));
    if (mTransferProgress) {
        if (upload)
            connect(mReply, &QNetworkReply::uploadProgress, this, &HttpRestService::reportProgress);
        else
            connect(mReply, &QNetworkReply::downloadProgress, this, &HttpRestService::reportProgress);
    }

    // Ends when this reply finishes or the attempt's time is up, whatever
    // else stops the loop on the way.
    bool inTime = true;
    // A wait that finds the clock already running does not restart it, so repeated waits here
    // share the attempt's one limit.
    while (inTime && !mReply->isFinished())
        inTime = waitForReply(mTimeout);
    if (!inTime)
        return ws::ErrTimeout;
    return stateStatus();
}

// Forwards progress with the resumed bytes added in: a download resumed at 4096 reports 4096+done
// of 4096+total. An unknown total of -1 stays -1.
void HttpRestService::reportProgress(qint64 done, qint64 total)
{
    // Qt closes some transfers with a (0, 0) report; it says nothing new.
    if (done == 0 && total == 0 && mProgressLast > 0)
        return;
    done += mProgressBase;
    if (total >= 0)
        total += mProgressBase;
    // Reports never go backwards, across attempts too.
    if (done < mProgressLast)
        return;
    mProgressLast = done;
    mTransferProgress(done, total);
}

namespace {

// "bytes first-last/total" of a 206; first and total stay -1 unless the
// header reads whole as that.
void readContentRange(const QByteArray &header, qint64 &first, qint64 &total)
{
    const QByteArray range = header.trimmed();
    const int dash = range.indexOf('-'), slash = range.indexOf('/');
    if (!range.startsWith("bytes ") || dash <= 6 || slash <= dash)
        return;
    bool okFirst = false, okLast = false, okTotal = false;
    const qint64 from = range.mid(6, dash - 6).toLongLong(&okFirst);
    const qint64 last = range.mid(dash + 1, slash - dash - 1).toLongLong(&okLast);
    const qint64 size = range.mid(slash + 1).toLongLong(&okTotal);
    // The last byte must lie inside the object, so "bytes 0-1000/1000" is rejected.
    if (okFirst && okLast && okTotal && from >= 0 && from <= last && last < size) {
        first = from;
        total = size;
    }
}

} // namespace

// Drops the bytes held and counts progress from zero again. The URL is logged without its secrets.
void HttpRestService::restartReceived(const char *reason)
{
    gen__log_write("WARNING", GEN_MSG(727, "Download of %s starts again from its first byte: %s\n"),
                   ws::withoutUrlSecrets(mRequest.url().toString()).constData(), reason);
    mReceived->restart();
    mProgressBase = 0;
}

// The head of a streamed download: a 200 (the whole object, from its first
// byte) or a 206 that continues exactly where the held bytes end, for the
// same version. Anything else is not written to the file.
void HttpRestService::receiveHead()
{
    // Only the current reply is connected (discardReply cuts the others off).
    QNetworkReply *reply = mReply;
    // Runs on each metaDataChanged but decides once per reply. After acceptance or refusal, later
    // head changes are ignored; without a status code yet, it waits for the next call.
    if (!WS_PTR_SET(reply) || mAccepting || mRefusal != 0)
        return;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    const int httpStatus = code.toInt();
    const QByteArray tag = reply->rawHeader("ETag");
    // Only a strong validator may pin a version for a range.
    const QByteArray strongTag = tag.startsWith("W/") ? QByteArray() : tag;
    if (httpStatus == 200) {
        // A 200 to a Range request means the server ignored it or the If-Range version no longer
        // matched, so the held bytes are dropped.
        if (mReceived->size() > 0)
            restartReceived("the server sent the whole object");
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Without a Content-Length the total stays unknown (-1), and checkReceived then cannot
        // compare the size at the end.
        mReceived->total = length.isValid() ? length.toLongLong() : -1;
        mReceived->entityTag = strongTag;
    } else if (httpStatus == 206) {
        qint64 first = -1, total = -1;
        readContentRange(reply->rawHeader("Content-Range"), first, total);
        // Refused when the range does not start at the held size, carries no strong validator,
        // names another version, or gives a total other than the one known. mResumeRefused makes
        // the next attempt start again from byte 0.
        if (first != mReceived->size() || strongTag.isEmpty() || strongTag != mReceived->entityTag
            || (mReceived->total >= 0 && total != mReceived->total)) {
            gen__log_write("WARNING", GEN_MSG(728, "Range answer refused: bytes from %lld of %lld (held %lld of %lld), validator %s (asked for %s)\n"),
                           static_cast<long long>(first), static_cast<long long>(total),
                           static_cast<long long>(mReceived->size()), static_cast<long long>(mReceived->total),
                           strongTag.constData(), mReceived->entityTag.constData());
            mResumeRefused = true;
            refuse(ws::ErrServerNotFound);
            return;
        }
        mReceived->total = total;
    } else {
        if (httpStatus == 412 && mReceived->size() > 0)
            mResumeRefused = true;
        return;
    }
    // Checked as soon as the head gives the total, before any byte of the body is written.
    if (mReceived->total > mReceived->limit()) {
        gen__log_write("ERROR", GEN_MSG(587, "Download refused: it is larger than %lld bytes\n"),
                       static_cast<long long>(mReceived->limit()));
        refuse(ws::ErrServerNotFound);
        return;
    }
    // Counts the accepted answers that together make up the download.
    ++mReceived->pieces;
    mAccepting = true;
}

void HttpRestService::receiveBytes()
{
    QNetworkReply *reply = mReply;
    if (!WS_PTR_SET(reply) || mRefusal != 0)
        return;
    // Before acceptance nothing is read, so an error body stays in the reply for replyStatus to
    // log. A body larger than mMaxReplyBytes is aborted instead.
    if (!mAccepting) {
        // An error document stays in memory for the log, within the cap.
        if (reply->bytesAvailable() > mMaxReplyBytes)
            refuse(ws::ErrServerNotFound);
        return;
    }
    const QByteArray bytes = reply->readAll();
    // When append fails, the reply is ended with the status mReceived gives for that failure.
    if (!mReceived->append(bytes.constData(), bytes.size()))
        refuse(mReceived->status());
}

// Ends the current reply from this side: what it sent cannot be used, and
// another attempt would not change that, unless it is a resume the server
// refused.
void HttpRestService::refuse(int status)
{
    mRefusal = status;
    if (WS_PTR_SET(mReply) && !mReply->isFinished())
        mReply->abort();
}

// A refusal wins. A reply that was not accepted, or has no status code, is judged by replyStatus
// like any other. An accepted one must end without error and, when the total is known, hold
// exactly that many bytes: a total of 1000 with 900 held is logged as incomplete and gives
// ErrServerNotFound, while the 900 bytes stay held.
int HttpRestService::checkReceived()
{
    if (mRefusal != 0)
        return mRefusal;
    const QVariant code = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!mAccepting || !code.isValid())
        return ws::replyStatus(mReply, mReplyBody);
    // Takes bytes that are already buffered in the reply but not yet delivered through readyRead.
    receiveBytes();
    if (mRefusal != 0)
        return mRefusal;
    if (mReply->error() != QNetworkReply::NoError
        || (mReceived->total >= 0 && mReceived->size() != mReceived->total)) {
        gen__log_write("ERROR", GEN_MSG(584, "HTTP reply incomplete: %d, %s\n"), int(mReply->error()),
                       ws::withoutUrlSecrets(mReply->errorString()).constData());
        WS_STATUS_CHECK();
        return ws::ErrServerNotFound;
    }
    return ws::StatusOk;
}

bool HttpRestService::waitForReply(int ms)
{
    // One limit per attempt: a wait that finds it unset (no pre-connect, or a
    // caller's own wait) starts it.
    if (ms > 0 && !mAttemptClock.isActive() && !mDeadlinePassed)
        mAttemptClock.start(ms);
    // Once the deadline has passed, every further wait of the attempt returns false at once
    // without running the loop. Otherwise the loop returns on any quit: a finished reply, the
    // manager's finished signal, or the timer.
    if (!mDeadlinePassed)
        mEventLoop->exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    mTimedOut = mDeadlinePassed;
    return !mTimedOut;
}

// Ends the attempt before judging the reply, so no later time-out can touch it. With no reply at
// all the status is ErrServerNotFound.
int HttpRestService::checkReply()
{
    endAttempt();
    if (!WS_PTR_SET(mReply))
        return ws::ErrServerNotFound;
    if (mReceived)
        return checkReceived();
    return ws::replyStatus(mReply, mReplyBody);
}

// Detaches the current reply before a retry. mReply is cleared first, so the handlers treat the
// old reply as foreign.
void HttpRestService::discardReply()
{
    if (!WS_PTR_SET(mReply))
        return;
    QNetworkReply *reply = mReply;
    mReply = nullptr;
    // Nothing of the old reply may end a later wait or reach the log again.
    reply->disconnect(this);
    disconnect(reply, nullptr, mEventLoop, nullptr);
    // Aborting an unfinished reply can emit the manager's finished signal. Those two connections
    // are cut around the abort and then remade, so the abort neither ends a later wait nor sets
    // the state or mPreConnectError.
    if (!reply->isFinished()) {
        QObject::disconnect(mManager, &QNetworkAccessManager::finished, mEventLoop, &QEventLoop::quit);
        QObject::disconnect(mManager, &QNetworkAccessManager::finished, this, &HttpRestService::slotReplyFinished);
        reply->abort();
        connect(mManager, &QNetworkAccessManager::finished, mEventLoop, &QEventLoop::quit);
        connect(mManager, &QNetworkAccessManager::finished, this, &HttpRestService::slotReplyFinished);
    }
    reply->deleteLater();
}

// Waits without blocking network events: a local loop runs until a single-shot timer quits it.
// User input is held back meanwhile.
void HttpRestService::pause(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

namespace {

// Matches sendRequest's dispatch, where any other method value is sent as GET.
const char *methodName(int method)
{
    switch (method) {
    case GenWebService::Post: return "POST";
    case GenWebService::Put: return "PUT";
    case GenWebService::Delete: return "DELETE";
    case GenWebService::Patch: return "PATCH";
    default: return "GET";
    }
}

} // namespace

// Runs up to policy.attempts attempts of one request. Each attempt optionally pre-connects, sends,
// and records the outcome (HTTP status, network error, Retry-After, time-out). It stops on
// success, on the last attempt, or when isTransient says another attempt would not help.
int HttpRestService::exchange(int method, const ws::RetryPolicy &policy, bool preConnect,
                              const std::function<int()> &afterConnect)
{
    bool connectedOnce = false;
    // -1 lets the first report through, even a 0. After that, reports never fall below what an
    // earlier attempt reported.
    mProgressLast = -1;
    for (int attempt = 1;; ++attempt) {
        int status = 0;
        mOutcome = ws::AttemptOutcome();
        if (preConnect) {
            status = openConnection();
            // afterConnect runs only after the first successful pre-connect. Its failure returns
            // at once, without a retry.
            if (status == 0 && !connectedOnce && afterConnect) {
                connectedOnce = true;
                status = afterConnect();
                if (status != 0) {
                    endAttempt();
                    return status;
                }
            }
            if (status != 0) {
                mOutcome.timedOut = mDeadlinePassed;
                mOutcome.error = mPreConnectError;
                // A pre-connect that fails without a network error reached a
                // peer that speaks no TLS 1.2 (or a network that says it is
                // not there): another attempt meets the same.
                mOutcome.final = !mDeadlinePassed && mPreConnectError == QNetworkReply::NoError;
            }
        }
        if (status == 0) {
            status = sendRequest(method);
            // Without a pre-connect the connection state says nothing: the
            // reply alone tells how the exchange went.
            if (!preConnect && status != ws::ErrTimeout && WS_PTR_SET(mReply))
                status = 0;
        }
        // A time-out still records what the reply had by then. A failed pre-connect keeps the
        // outcome set above.
        if (status == 0 || status == ws::ErrTimeout) {
            if (WS_PTR_SET(mReply)) {
                const QVariant code = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                mOutcome.httpStatus = code.isValid() ? code.toInt() : 0;
                mOutcome.error = mReply->error();
                mOutcome.retryAfter = mReply->rawHeader("Retry-After");
            }
            mOutcome.timedOut = status == ws::ErrTimeout;
        }
        if (status == 0)
            status = checkReply();
        endAttempt();
        // A refusal from this side, or a reply over the size cap, is final, because the same
        // answer would come again.
        if (mRefusal != 0 || (WS_PTR_SET(mReply) && mReply->property(ws::kRefusedProperty).toBool()))
            mOutcome.final = true;
        // Tells the retry decision that the held download bytes will not be resumed.
        mOutcome.restart = mResumeRefused;
        if (status == 0 || attempt >= policy.attempts || !ws::isTransient(mOutcome))
            return status;

        // Retry-After, given as seconds or as a date read against the current time, goes to the
        // delay policy together with a random number in [0, 1).
        const qint64 retryAfter = ws::retryAfterMs(mOutcome.retryAfter, QDateTime::currentDateTimeUtc());
        const int delay = ws::retryDelayMs(policy, attempt, retryAfter, QRandomGenerator::global()->generateDouble());
        gen__log_write("WARNING", GEN_MSG(726, "%s %s failed (%s): attempt %d of %d, next in %d ms\n"),
                       methodName(method), ws::withoutUrlSecrets(mRequest.url().toString()).constData(),
                       ws::describe(mOutcome).constData(), attempt, policy.attempts, delay);
        // The old reply is cut off before the pause. Afterwards a seekable body is rewound, and a
        // failed seek ends the exchange with the last status; a sequential device is not rewound.
        discardReply();
        pause(delay);
        // The same bytes again, from the first one.
        if (mBodyDevice && !mBodyDevice->isSequential() && !mBodyDevice->seek(0))
            return status;
    }
}

namespace ws {

int replyStatus(QNetworkReply *reply, QByteArray &body)
{
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status code means no HTTP answer arrived. Of those failures, only a proxy credential
    // refusal gets its own status.
    if (!code.isValid()) {
        // A proxy that refused our credentials answers for the peer.
        if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
            return ErrProxyAuthRequired;
        return ErrServerNotFound;
    }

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

    // Only the listed codes have their own status; for example 503 becomes ErrUndefinedHttp. The
    // error body is logged in full.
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

void limitReplySize(QNetworkReply *reply, qint64 limit)
{
    // Runs on the head, where received is 0 so only the announced length counts, and on each
    // download progress; a finished reply is left alone. With limit 1000, a Content-Length of 5000
    // aborts before any body is read, and without one, progress at 1001 aborts.
    const auto check = [reply, limit](qint64 received) {
        if (reply->isFinished())
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 announced = length.isValid() ? length.toLongLong() : -1;
        if (announced <= limit && received <= limit)
            return;
        gen__log_write("ERROR", GEN_MSG(586, "HTTP reply refused: its body is larger than %lld bytes\n"),
                       static_cast<long long>(limit));
        // The property is set before abort, so it is already on the reply when the abort finishes
        // it.
        reply->setProperty(kRefusedProperty, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) {
        check(received);
    });
}

} // namespace ws

// Only a TLS 1.2 session counts as Connected and is stored for reuse. Any other protocol leaves
// the state as it was, and openConnection reports that state.
void HttpRestService::slotHandShakeFinished(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        const QSslConfiguration negotiated = reply->sslConfiguration();
        if (negotiated.protocol() == QSsl::TlsV1_2) {
            mState = Connected;
            ws::rememberTlsSession(mTlsHost, mTlsPort, negotiated);
        }
    } else {
        gen__log_write("ERROR", GEN_MSG(625, "Network handshake error: %d, %s\n"), int(reply->error()),
                       ws::withoutUrlSecrets(reply->errorString()).constData());
    }
}

// Handles the manager's finished signal for every reply, including the pre-connect's own.
void HttpRestService::slotReplyFinished(QNetworkReply *reply)
{
    // The manager's own reply of a pre-connect: its error is the attempt's.
    if (reply != mReply)
        mPreConnectError = reply->error();
    // Any reply that finishes without error sets Connected, even when there was no pre-connect.
    if (reply->error() == QNetworkReply::NoError)
        mState = Connected;
    else if (reply != mReply || !mReplyErrorLogged) // said once per failure
        gen__log_write("ERROR", GEN_MSG(636, "Network connection error: %d, %s\n"), int(reply->error()),
                       ws::withoutUrlSecrets(reply->errorString()).constData());
}

// Ends the current wait and makes every later wait of this attempt return false at once, until
// startAttemptClock clears the flag.
void HttpRestService::slotTimeoutElapsed()
{
    mDeadlinePassed = true;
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
    // The state starts as NotAccessible, so both 0 and unknown values leave it there, and
    // stateStatus then reports ErrNetworkNotAccessible. Only 1 makes it Accessible.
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
    // Marks this reply's failure as logged, so slotReplyFinished does not log it again.
    mReplyErrorLogged = true;
    gen__log_write("ERROR", GEN_MSG(641, "Network connection error: %d, %s\n"), int(error),
                   ws::withoutUrlSecrets(text).constData());
}

void HttpRestService::slotProxyAuthentication(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    gen__log_write("NONE", GEN_MSG(672, "Proxy authentication required for host = %s, port = %d\n"),
                   proxy.hostName().toLocal8Bit().constData(), int(proxy.port()));
    // Asked again and again within one attempt: the proxy refuses what we
    // give it (each connection may ask once). Giving nothing ends the
    // exchange (293117) instead of offering the same credentials until the
    // time-out.
    if (++mProxyChallenges > kMaxProxyChallenges) {
        gen__log_write("ERROR", GEN_MSG(679, "Proxy authentication for user %s ....... REFUSED\n"),
                       mProxySettings.user.toLocal8Bit().constData());
        return;
    }
    // Up to kMaxProxyChallenges challenges per attempt get the configured credentials.
    // startAttemptClock resets the count.
    authenticator->setUser(mProxySettings.user);
    authenticator->setPassword(mProxySettings.password);
    gen__log_write("NONE", GEN_MSG(678, "Proxy authentication ....... PASSED"));
}
