#ifndef GEN_WEB_SERVICE_H
#define GEN_WEB_SERVICE_H

#include "webservices_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Interface of one synchronous HTTPS exchange. HttpRestService implements it.
class WEBSERVICES_EXPORT GenWebService : public QObject
{
    Q_OBJECT
public:
    // The port of a service address without one, and the time-out of one
    // exchange when TND_SERVICE_TIMEOUT does not set it.
    static constexpr quint16 kHttpsPort = 443;
    static constexpr int kDefaultTimeoutMs = 60 * 1000;

    enum ConnectionState {
        Destroyed = 1,      // the network manager has been destroyed
        Initial = 2,        // nothing connected yet
        Connected = 4,      // TLS 1.2 handshake done, or a reply finished without error
        NotAccessible = 8,  // network not accessible, or accessibility unknown
        Accessible = 16
    };

    enum HttpMethod { Post = 0, Get = 1, Put = 2, Delete = 3, Patch = 4 };

    explicit GenWebService(QObject *parent = nullptr) : QObject(parent) {}

    virtual int openConnection() = 0;
    virtual void setHeader(const char *name, const char *value) = 0;
    virtual int sendRequest(int method) = 0;
    virtual int checkReply() = 0;
    virtual void init() = 0;
    virtual bool waitForReply(int ms) = 0;

    int state() const { return mState; }
    QString &host() { return mHost; }
    const QString &userMgmtHost() const { return mUserMgmtHost; }
    const QString &tndHost() const { return mTndHost; }
    const QString &fabnetM2MHost() const { return mFabnetM2MHost; }
    const QString &quarixHost() const { return mQuarixHost; }
    quint16 port() const { return mPort; }
    int timeout() const { return mTimeout; }
    QByteArray replyBody() const { return mReplyBody; }

protected:
    int mState = Initial;
    QString mHost;
    QString mUserMgmtHost;
    QString mTndHost;
    QString mFabnetM2MHost;
    QString mQuarixHost;
    quint16 mPort = kHttpsPort;
    bool mTimedOut = false;
    int mTimeout = kDefaultTimeoutMs;
    QByteArray mReplyBody;
};

#endif // GEN_WEB_SERVICE_H
