#ifndef HTTP_REST_SERVICE_H
#define HTTP_REST_SERVICE_H

#include "gen_web_service.h"
#include "request_data.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>

class QAuthenticator;
class QBuffer;
class QEventLoop;
class QIODevice;
class QNetworkProxy;

struct ProxySettings
{
    QString user;
    QString password;
    QString host;
    int port = 80;
};

// Runs exactly one HTTPS exchange for one request object and makes it
// synchronous: every wait is a private event loop bounded by the time-out.
// Lives in, and is used only on, the thread that created its request.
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

    bool proxyEnabled() const { return mProxyEnabled; }
    const ProxySettings *proxySettings() const { return mProxySettings; }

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

    QNetworkAccessManager *mManager = nullptr;
    QString mTlsHost;      // peer of the pre-connect, for the TLS session cache
    quint16 mTlsPort = 0;
    QNetworkRequest mRequest;
    QNetworkReply *mReply = nullptr;
    QEventLoop *mEventLoop = nullptr;
    QByteArray mBody;
    QIODevice *mBodyDevice = nullptr;
    std::function<void()> mBodyReleased;
    QBuffer *mPatchBuffer = nullptr;
    QNetworkProxy *mProxy = nullptr;
    ProxySettings *mProxySettings = nullptr;
    bool mProxyEnabled = false;
    ws::TransferProgress mTransferProgress;
};

#endif // HTTP_REST_SERVICE_H
