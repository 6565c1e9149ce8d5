#include "login_server.h"

#include "listener_ports.h"
#include "login_request.h"
#include "ws_log_p.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

using namespace ws::redirect;

constexpr int kDisconnectWaitMs = 1000;

const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Up to three message keys in one colour. Keys not given in an initializer are null, and the first
// null ends the loop in writePage.
struct PageLines
{
    const char *colour;
    const char *keys[3];
};

// Success pages have two lines and failure pages three; the first line depends on whether the
// connection is to a tenant.
PageLines loginLines(bool success, bool tenant)
{
    if (success)
        return tenant ? PageLines{"blue", {GEN_MSG(248, "You have successfully connected to TND Content Services."),
                                           GEN_MSG(251, "You may now close this window and return to the application.")}}
                      : PageLines{"blue", {GEN_MSG(249, "You have successfully logged in to Fabnet."),
                                           GEN_MSG(251, "You may now close this window and return to the application.")}};
    return PageLines{"red", {tenant ? GEN_MSG(254, "You have failed to connect to TND Content Services.")
                                    : GEN_MSG(255, "You have failed to log in to Fabnet."),
                             GEN_MSG(257, "Please check your selected account."),
                             GEN_MSG(258, "You may now close this window and return to the application.")}};
}

PageLines logoutLines(bool success, bool both, bool tenant)
{
    if (success) {
        const char *first = both ? GEN_MSG(283, "You have successfully logged out of Fabnet and TND Content Services.")
                          : tenant ? GEN_MSG(286, "You have successfully logged out of TND Content Services.")
                                   : GEN_MSG(287, "You have successfully logged out of Fabnet.");
        return PageLines{"green", {first, GEN_MSG(290, "You may now close this window.")}};
    }
    const char *first = both ? GEN_MSG(294, "You have failed to log out of Fabnet and TND Content Services.")
                      : tenant ? GEN_MSG(297, "You have failed to log out of TND Content Services.")
                               : GEN_MSG(298, "You have failed to log out of Fabnet.");
    return PageLines{"red", {first, GEN_MSG(301, "Please check your selected account."),
                             GEN_MSG(302, "You may now close this window.")}};
}

} // namespace

// Delegates to the listen-only constructor and waits for the browser only if listening worked. The
// ListenOnly form leaves both waits to the caller.
Server::Server(ConnectionAct act, ConnectionType type, bool both, int timeout, QObject *parent)
    : Server(ListenOnly, act, type, both, timeout, parent)
{
    if (isListening())
        waitForConnection();
}

Server::Server(ListenOnlyTag, ConnectionAct act, ConnectionType type, bool both, int timeout, QObject *parent)
    : QTcpServer(parent),
      mHost(QStringLiteral("127.0.0.1")),
      mPort(type == TenantConnection ? ws::kTenantListenerPort : ws::kFabnetListenerPort),
      mTimeout(timeout),
      mConnectionType(type),
      mAct(act),
      mBoth(both)
{
    mEventLoop = new QEventLoop(this);
    // One timer per object, restarted for each wait, so that a limit left
    // over from the connection wait never ends the request wait early.
    mTimer = new QTimer(this);
    mTimer->setSingleShot(true);
    connect(mTimer, &QTimer::timeout, this, &Server::slotTimeoutElapsed);
    connect(this, &QTcpServer::newConnection, this, &Server::tcpNewConnection);

    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(123, "Connecting .....\n"));

    // Loopback only: the redirect carries the authorization code.
    if (!listenLoopback()) {
        const QByteArray host = mHost.toLocal8Bit();
        gen__log_write("ERROR", GEN_MSG(158, "TCP error: Cannot listen to host \"%s\" on port %d\n"),
                       host.constData(), int(mPort));
        gen__log_write("WARNING", GEN_MSG(126, "Could not listen to host=%s on port=%d\n"), host.constData(),
                       int(mPort));
    }
}

// Returns true at once if a socket arrived earlier. It returns false when nothing is listening or
// the time limit ran out first.
bool Server::waitForConnection()
{
    // A browser may connect while the caller's own exchanges run events.
    if (mSocketOpened)
        return true;
    if (!isListening())
        return false;
    if (!wait(WaitConnection)) {
        gen__log_write("WARNING", GEN_MSG(132, "Wait for a 'newConnection' signal: time has elapsed\n"));
        return false;
    }
    return true;
}

// Listens on 127.0.0.1 and, where the machine has it, on ::1: the browser is
// sent to "localhost", which it may try as ::1 first. Where ::1 exists but
// another process holds the port there, that process would receive the
// code, so the sign-in does not go on.
bool Server::listenLoopback()
{
    // If the IPv4 listen fails, IPv6 is never tried.
    if (!listen(QHostAddress(QHostAddress::LocalHost), mPort))
        return false;
    mServer6 = new QTcpServer(this);
    if (mServer6->listen(QHostAddress(QHostAddress::LocalHostIPv6), mPort)) {
        connect(mServer6, &QTcpServer::newConnection, this, &Server::tcpNewConnection);
        return true;
    }
    const QAbstractSocket::SocketError error = mServer6->serverError();
    delete mServer6;
    mServer6 = nullptr;
    // Other IPv6 errors are taken as a machine without an IPv6 loopback, so listening on IPv4
    // alone goes on.
    if (error == QAbstractSocket::AddressInUseError || error == QAbstractSocket::SocketAccessError) {
        close();
        return false;
    }
    return true; // no IPv6 loopback on this machine
}

// Slots are disconnected first so that tcpDisconnected cannot schedule deleteLater on a socket
// deleted here. Each socket gets up to one second to close before it is aborted.
Server::~Server()
{
    for (QTcpSocket *socket : qAsConst(mSockets)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->disconnectFromHost();
        const bool gone = socket->state() == QAbstractSocket::UnconnectedState
            || socket->waitForDisconnected(kDisconnectWaitMs);
        if (ws::kDebugTrace && gone && socket == mSocket)
            gen__log_write("NONE", GEN_MSG(144, "Socket disconnected!\n"));
        socket->abort();
        delete socket;
    }
    mSockets.clear();
    mSocket = nullptr;
    if (mServer6)
        mServer6->close();
    close();
}

// With mTimeout at zero or below no timer starts, and the loop runs until tcpNewConnection or
// finish quits it.
bool Server::wait(WaitFor what)
{
    mTimedOut = false;
    mWaitingFor = what;
    if (mTimeout > 0)
        mTimer->start(mTimeout);
    mEventLoop->exec(QEventLoop::AllEvents);
    mTimer->stop();
    mWaitingFor = WaitNothing;
    // What was awaited counts even when the limit ran out in the same pass.
    if ((what == WaitConnection && mSocketOpened) || (what == WaitRequest && mRequestDone))
        mTimedOut = false;
    return !mTimedOut;
}

// Needs a socket from the connection wait, unless the redirect was already answered.
bool Server::waitForRequest()
{
    // The request may already have been answered while the connection wait ended.
    if (mRequestDone)
        return true;
    if (!mSocketOpened) {
        gen__log_write("WARNING", GEN_MSG(168, "Warning: socket was not opened for connection\n"));
        return false;
    }
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(172, "Wait for a 'ReadyRead' signal .....\n"));
    if (!wait(WaitRequest)) {
        gen__log_write("WARNING", GEN_MSG(175, "Wait for a 'ReadyRead' signal: time has elapsed\n"));
        return false;
    }
    return true;
}

void Server::tcpNewConnection()
{
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(184, "New Connection detected!\n"));

    // Browsers open extra connections (pre-connects, the icon): take them all.
    bool accepted = false;
    // IPv4 pending connections are taken first, then those on the IPv6 server if it exists.
    auto next = [this]() -> QTcpSocket * {
        if (QTcpSocket *socket = nextPendingConnection())
            return socket;
        return mServer6 ? mServer6->nextPendingConnection() : nullptr;
    };
    while (QTcpSocket *socket = next()) {
        // Caps each socket's buffer at the head limit, matching what tcpReady will read.
        socket->setReadBufferSize(kMaxRequestHead);
        connect(socket, &QTcpSocket::connected, this, &Server::tcpConnected);
        connect(socket, &QTcpSocket::errorOccurred, this, &Server::tcpError);
        connect(socket, &QTcpSocket::readyRead, this, &Server::tcpReady);
        connect(socket, &QTcpSocket::disconnected, this, &Server::tcpDisconnected);
        connect(socket, &QTcpSocket::bytesWritten, this, &Server::tcpWritten);
        mSockets.append(socket);
        accepted = true;
    }
    if (!accepted) {
        gen__log_write("ERROR", GEN_MSG(190, "TCP error: could not open socket for connection\n"));
        return;
    }
    mSocketOpened = true;
    // A connection ends the loop only during the connection wait; otherwise it is just recorded in
    // mSocketOpened.
    if (mWaitingFor == WaitConnection) {
        mTimer->stop();
        mEventLoop->quit();
    }
}

void Server::tcpConnected()
{
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(317, "Connected!\n"));
}

void Server::tcpReady()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // Once one redirect is answered, or the socket has been dropped, further data is ignored.
    if (!socket || mRequestDone || !mSockets.contains(socket))
        return;
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(205, "Reading data from socket .....\n"));

    // The head may arrive in several segments: collect it up to its end.
    QByteArray &request = mPartial[socket];
    // Reads no more than the head still has room for; any bytes beyond stay unread in the socket.
    const QByteArray chunk = socket->read(headRoom(request));
    const HeadState state = appendToHead(request, chunk);
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(218, "Buffer read size: %d\n"), int(chunk.size()));
    if (state != HeadState::Complete) {
        // A head that never ends is no browser's redirect: drop that
        // connection and go on waiting for the real one.
        if (state == HeadState::TooLong) {
            gen__log_write("WARNING", GEN_MSG(221, "Request head over %d bytes refused\n"), kMaxRequestHead);
            drop(socket);
        }
        return;
    }

    // take() removes the socket's buffer, leaving mPartial without an entry for it.
    const QByteArray complete = mPartial.take(socket);
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(219, "Buffer read: \n%s\n"), redactedHead(complete).constData());
    // After its head is complete, later data on this socket no longer reaches tcpReady.
    disconnect(socket, &QTcpSocket::readyRead, this, &Server::tcpReady);

    if (isIconRequest(complete))
        answerNotFound(socket);
    else
        answerRedirect(socket, complete);
}

// Disconnecting before abort keeps tcpDisconnected from removing and deleting the socket a second
// time. deleteLater is used because the socket may be the sender of the signal being handled.
void Server::drop(QTcpSocket *socket)
{
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    mSockets.removeOne(socket);
    mPartial.remove(socket);
    socket->deleteLater();
}

void Server::answerNotFound(QTcpSocket *socket)
{
    socket->write(kNotFound);
    socket->disconnectFromHost();
}

void Server::answerRedirect(QTcpSocket *socket, const QByteArray &request)
{
    // mSocket marks the answered socket, which finish and tcpDisconnected treat apart from the
    // others. mBuffer keeps the full head, code included, for extractAuthCode.
    mSocket = socket;
    mBuffer = request;
    mRequestDone = true;
    writePage(socket, redirectSucceeded(mBuffer, mAct));
    finish();
}

void Server::writePage(QTcpSocket *socket, bool success)
{
    const bool tenant = mConnectionType == TenantConnection;
    // Logout pages also depend on mBoth, which chooses the wording for both services at once.
    const PageLines lines = mAct != LogoutAct ? loginLines(success, tenant) : logoutLines(success, mBoth, tenant);

    // There is no Content-Length, so the browser takes the page as ending when finish closes the
    // connection.
    QByteArray page("HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/html\r\n"
                    "Access-Control-Allow-Origin: *\r\n"
                    "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\n"
                    "\r\n"
                    "<html><body>");
    for (const char *key : lines.keys) {
        if (!key)
            break;
        page += "<h2 style=\"color:";
        page += lines.colour;
        page += ";text-align:center;\">";
        // Each key is passed through gen__nls_nlst before it goes into the heading.
        page += gen__nls_nlst(key);
        page += "</h2>";
    }
    page += "</body></html>";
    socket->write(page);
    socket->flush();
}

void Server::finish()
{
    mTimer->stop();
    close(); // stop listening: the port is free once this object is gone
    if (mServer6)
        mServer6->close();

    // Pre-connects and icon requests have nothing more to get.
    const QList<QTcpSocket *> others = mSockets;
    for (QTcpSocket *socket : others) {
        if (socket != mSocket)
            drop(socket);
    }

    // The answered socket is only disconnected here. It stays in mSockets, and the destructor
    // deletes it.
    if (mSocketOpened) {
        mSocket->disconnectFromHost();
        const bool gone = mSocket->state() == QAbstractSocket::UnconnectedState
            || mSocket->waitForDisconnected(kDisconnectWaitMs);
        if (ws::kDebugTrace && gone)
            gen__log_write("NONE", GEN_MSG(226, "Socket disconnected!\n"));
        mSocketOpened = false;
    }
    // Quits only a running request wait. If none is running, a later waitForRequest returns at
    // once through mRequestDone.
    if (mWaitingFor == WaitRequest)
        mEventLoop->quit();
}

void Server::tcpDisconnected()
{
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(322, "Disconnected!\n"));
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // The answered socket is left for the destructor, and sockets no longer in the list, already
    // dropped, are ignored.
    if (!socket || socket == mSocket || !mSockets.removeOne(socket))
        return;
    mPartial.remove(socket);
    socket->deleteLater();
}

void Server::tcpError(QAbstractSocket::SocketError)
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    const QByteArray text = socket ? socket->errorString().toLocal8Bit() : QByteArray();
    gen__log_write("ERROR", GEN_MSG(327, "TCP error: %s\n"), text.constData());
}

void Server::slotTimeoutElapsed()
{
    // wait() clears this flag again if what it awaited arrived in the same pass.
    mTimedOut = true;
    mEventLoop->quit();
}

void Server::tcpWritten()
{
    if (ws::kDebugTrace)
        gen__log_write("NONE", GEN_MSG(312, "Message was written\n"));
}

QString extractAuthCode(const QByteArray &buffer)
{
    // Takes the text between the first "code=" and the next one, then what comes before the last "
    // HTTP". For "GET /cb?code=abc HTTP/1.1\r\nHost: x" this gives "abc".
    return QString::fromUtf8(buffer).section(QStringLiteral("code="), 1, 1).section(QStringLiteral(" HTTP"), -2, -2);
}
