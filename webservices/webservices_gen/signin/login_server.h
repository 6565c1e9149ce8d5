#ifndef LOGIN_SERVER_H
#define LOGIN_SERVER_H

#include "webservices_global.h"

#include "session_types.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

class QEventLoop;
class QTcpSocket;
class QTimer;

// One-shot local listener that catches the browser's redirect after sign-in
// or sign-out, answers it with a small page and keeps the request bytes.
// The constructor listens and waits for the first connection; the caller then
// calls waitForRequest, reads buffer() and deletes the object. Listens on the
// loopback interface only. Used only on the thread that created it.
class WEBSERVICES_EXPORT Server : public QTcpServer
{
    Q_OBJECT
public:
    Server(ConnectionAct act, ConnectionType type, bool both, int timeout, QObject *parent = nullptr);

    // Listens but does not wait yet: a sign-in claims its port before it opens
    // the page, so that a port held by another program fails the attempt before
    // the code could reach that program. waitForConnection then does the wait
    // the other constructor does; isListening() says whether listening worked.
    enum ListenOnlyTag { ListenOnly };
    Server(ListenOnlyTag, ConnectionAct act, ConnectionType type, bool both, int timeout, QObject *parent = nullptr);
    ~Server() override;

    // Waits for the browser's connection (at once true when one came already);
    // false on time-out or when not listening.
    bool waitForConnection();

    bool socketOpened() const { return mSocketOpened; }
    bool timedOut() const { return mTimedOut; }
    QByteArray buffer() const { return mBuffer; }

    // Waits until a connection delivers the redirect request; false on time-out
    // or when no connection was accepted.
    bool waitForRequest();

private slots:
    void tcpNewConnection();
    void tcpConnected();
    void tcpReady();
    void tcpDisconnected();
    void tcpError(QAbstractSocket::SocketError error);
    void slotTimeoutElapsed();
    void tcpWritten();

private:
    enum WaitFor { WaitNothing, WaitConnection, WaitRequest };

    bool wait(WaitFor what);
    bool listenLoopback();
    void drop(QTcpSocket *socket);
    void answerNotFound(QTcpSocket *socket);
    void answerRedirect(QTcpSocket *socket, const QByteArray &request);
    void writePage(QTcpSocket *socket, bool success);
    void finish();

    QTcpServer *mServer6 = nullptr;      // the same port on ::1, where the machine has it
    QTcpSocket *mSocket = nullptr;       // the connection that delivered the redirect
    QList<QTcpSocket *> mSockets;        // every accepted connection still open
    QHash<QTcpSocket *, QByteArray> mPartial; // bytes read so far per connection
    QByteArray mBuffer;
    bool mSocketOpened = false;
    bool mRequestDone = false;
    QString mHost;
    quint16 mPort = 0;
    bool mTimedOut = false;
    int mTimeout = 0;
    QEventLoop *mEventLoop = nullptr;
    QTimer *mTimer = nullptr;
    WaitFor mWaitingFor = WaitNothing;
    ConnectionType mConnectionType;
    ConnectionAct mAct;
    bool mBoth;
};

// Authorization code carried by a redirect request: of the text after the
// first "code=" (up to a second one), the piece in front of the last " HTTP"
// (back to the " HTTP" before it, if any; empty without one).
// For "GET /callback?code=XY12&state=1 HTTP/1.1" it is "XY12&state=1".
WEBSERVICES_EXPORT QString extractAuthCode(const QByteArray &buffer);

#endif // LOGIN_SERVER_H
