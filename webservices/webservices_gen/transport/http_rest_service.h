#ifndef HTTP_REST_SERVICE_H
#define HTTP_REST_SERVICE_H

#include "gen_web_service.h"
#include "request_data.h"
#include "retry_policy_p.h"
#include "service_settings.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <functional>

class QAuthenticator;
class QBuffer;
class QEventLoop;
class QIODevice;
class QNetworkProxy;

namespace ws {
class ReceivedFile;
}

// Runs the HTTPS exchange of one request object and makes it synchronous:
// every wait is a private event loop bounded by the time-out, which bounds
// each attempt (pre-connect and request together). An idempotent exchange
// may be tried again after a transient fault (exchange()); everything else
// is one attempt. Lives in, and is used only on, the thread that created
// its request.
class WEBSERVICES_EXPORT HttpRestService : public GenWebService
{
    Q_OBJECT
public:
    HttpRestService();
    ~HttpRestService() override;

    int openConnection() override;
    void setHeader(const char *name, const char *value) override;
    int sendRequest(int method) override;
    int checkReply() override;
    void init() override;
    bool waitForReply(int ms) override;

    QNetworkRequest &request() { return mRequest; }
    QByteArray &body() { return mBody; }
    void appendBody(const QByteArray &bytes) { mBody.append(bytes); }

    // A body read from device as it is sent (PUT and POST), instead of the
    // bytes above: a large file is never held in memory. The service owns
    // device, which must be open for reading; Content-Length is its size.
    void setBodyDevice(QIODevice *device);
    // Called by releaseBody, once.
    void setBodyReleased(std::function<void()> released) { mBodyReleased = std::move(released); }
    // Ends the reply if it still reads the body device, deletes the device,
    // then calls the released function. GenRestRequest::execute calls it
    // when the exchange is over, the destructor at the latest.
    void releaseBody();

    // Optional observer of the body's upload (requests with a body) or the
    // reply's download (all others); set before sendRequest.
    void setTransferProgress(const ws::TransferProgress &observer) { mTransferProgress = observer; }

    // One exchange under policy: pre-connect (when preConnect; afterConnect
    // runs once, after the first one that succeeds), send, check the reply;
    // after a transient fault, a pause and the next attempt, until policy
    // runs out. Returns the last attempt's status.
    int exchange(int method, const ws::RetryPolicy &policy, bool preConnect,
                 const std::function<int()> &afterConnect = {});

    // Limit of each attempt in milliseconds (0 or below: none).
    void setTimeout(int ms) { mTimeout = ms; }

    // A GET whose body goes to file as it arrives instead of to replyBody(),
    // resumed from the bytes it holds when a later attempt of exchange()
    // follows a cut one. The caller keeps file alive until the exchange is
    // over.
    void setReceivedFile(ws::ReceivedFile *file) { mReceived = file; }

    // The network manager with the proxy and TLS set-up of every exchange;
    // made on the first call (openConnection makes it too).
    int prepareManager();

    const ws::AttemptOutcome &lastOutcome() const { return mOutcome; }

    bool proxyEnabled() const { return mProxyEnabled; }
    const ProxySettings &proxySettings() const { return mProxySettings; }

private slots:
    void slotHandShakeFinished(QNetworkReply *reply);
    void slotReplyFinished(QNetworkReply *reply);
    void slotTimeoutElapsed();
    void slotConnectionDestroyed(QObject *obj = nullptr);
    void slotNetworkAccessibility(int accessible);
    void slotError(QNetworkReply::NetworkError error);
    void slotProxyAuthentication(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    int stateStatus() const;
    void startAttemptClock();
    void endAttempt();
    void discardReply();
    void pause(int ms);
    void reportProgress(qint64 done, qint64 total);
    void restartReceived(const char *reason);
    void receiveHead();
    void receiveBytes();
    int checkReceived();
    void refuse(int status);

    QNetworkAccessManager *mManager = nullptr;
    QString mTlsHost;      // peer of the pre-connect, for the TLS session cache
    quint16 mTlsPort = 0;
    QNetworkRequest mRequest;
    QNetworkReply *mReply = nullptr;
    QEventLoop *mEventLoop = nullptr;
    QByteArray mBody;
    QIODevice *mBodyDevice = nullptr;
    std::function<void()> mBodyReleased;
    QBuffer mPatchBuffer;
    // Largest reply body taken in (TND_SERVICE_MAX_REPLY_BYTES), read by
    // init() rather than on every arriving chunk.
    qint64 mMaxReplyBytes = ws::ServiceSettings::kDefaultMaxReplyBytes;
    ProxySettings mProxySettings;  // as init() read them; used only when mProxyEnabled
    bool mProxyEnabled = false;
    ws::TransferProgress mTransferProgress;

    // The limit of the current attempt: started by its pre-connect, or by
    // its request when there is none.
    QTimer mAttemptClock;
    bool mAttemptOpen = false;
    bool mDeadlinePassed = false;
    QNetworkReply::NetworkError mPreConnectError = QNetworkReply::NoError;
    ws::AttemptOutcome mOutcome;
    int mRefusal = 0;  // the status of a reply this side ended
    static constexpr int kMaxProxyChallenges = 3;
    // The request's error was logged as it occurred (641): its end does not
    // log the same line again (636).
    bool mReplyErrorLogged = false;
    int mProxyChallenges = 0;  // within the current attempt

    // Streamed download (setReceivedFile) and its resume.
    ws::ReceivedFile *mReceived = nullptr;
    bool mAccepting = false;   // the current reply's body goes to mReceived
    bool mResumeRefused = false;
    qint64 mProgressBase = 0;  // bytes already held when the reply began
    qint64 mProgressLast = -1;
};

#endif // HTTP_REST_SERVICE_H
