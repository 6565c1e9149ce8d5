/*
 * Builds the TLS settings used by the service requests and splits a service address into host and
 * port. tlsConfiguration starts from Qt's default configuration, requires TLS 1.2 with peer
 * verification, and adds any CA certificates from the PEM file named by TND_SERVICE_CA_FILE.
 * extraCaCertificates reads that file and caches the result behind a mutex.
 */
#include "tls_config_p.h"

#include "ws_log_p.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>

namespace ws {

namespace {

// The CA file is read once per distinct path: executors are created per request.
QList<QSslCertificate> extraCaCertificates()
{
    // These are shared across calls and threads, and the mutex guards both the path last read and
    // the certificates it gave, so a changed variable is picked up on the next call.
    static QMutex mutex;
    static QString cachedPath;
    static QList<QSslCertificate> cached;

    const QString path = QString::fromLocal8Bit(qgetenv("TND_SERVICE_CA_FILE"));
    QMutexLocker lock(&mutex);
    // An unset variable gives an empty path, which leaves the list empty. A file that holds no PEM
    // certificate is warned about once and not read again until the path changes.
    if (path != cachedPath) {
        cachedPath = path;
        cached.clear();
        if (!path.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                cached = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
            if (cached.isEmpty())
                gen__log_write("WARNING", GEN_MSG(700, "No CA certificate could be read from \"%s\"\n"),
                               path.toLocal8Bit().constData());
        }
    }
    return cached;
}

} // namespace

QSslConfiguration tlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = extraCaCertificates();
    // The extra CAs are added to the default ones rather than replacing them.
    if (!extra.isEmpty())
        config.setCaCertificates(config.caCertificates() + extra);
    return config;
}

void splitHostPort(const QString &hostPort, QString &host, quint16 &port, quint16 defaultPort)
{
    host = hostPort;
    port = defaultPort;
    int colon = -1;
    // A bracketed IPv6 literal: "[::1]:8443" gives host "::1" and port 8443, while "[::1]" or
    // "[::1]x" keep the default port. Without a closing bracket the whole text stays the host.
    if (hostPort.startsWith(QLatin1Char('['))) {
        const int close = hostPort.indexOf(QLatin1Char(']'));
        if (close > 0) {
            host = hostPort.mid(1, close - 1);
            if (hostPort.size() > close + 1 && hostPort.at(close + 1) == QLatin1Char(':'))
                colon = close + 1;
            else
                return;
        }
    } else if (hostPort.count(QLatin1Char(':')) == 1) {
        // Only exactly one colon splits, as in "svc:8443". A bare IPv6 address with several colons
        // stays whole, with the default port.
        colon = hostPort.indexOf(QLatin1Char(':'));
        host = hostPort.left(colon);
    }
    if (colon < 0)
        return;
    bool ok = false;
    const uint value = hostPort.mid(colon + 1).toUInt(&ok);
    // A port that is not a number, is 0, or is above 65535 keeps the default, so "svc:0" gives
    // host "svc" and defaultPort.
    if (ok && value > 0 && value <= 65535)
        port = quint16(value);
}

} // namespace ws
