#include "tls_config_p.h"

#include "service_settings.h"

#include "ws_log_p.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>

namespace ws {

namespace {

QMutex configMutex;

// Built once per distinct TND_SERVICE_CA_FILE: executors are created per
// request, and the system CA list plus the extra file cost more than a
// handshake. Copies of a QSslConfiguration share their data.
struct BaseConfig
{
    bool built = false;
    QString caPath;
    QSslConfiguration config;
};

BaseConfig &baseConfig()
{
    static BaseConfig base;
    return base;
}

QSslConfiguration buildConfiguration(const QString &path)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A session may be resumed by a later executor (see rememberTlsSession).
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!path.isEmpty()) {
        QList<QSslCertificate> extra;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (extra.isEmpty())
            gen__log_write("WARNING", GEN_MSG(700, "No CA certificate could be read from \"%s\"\n"),
                           path.toLocal8Bit().constData());
        else
            // Setting a list stops Qt from loading the system's roots on
            // demand, so the list carries them explicitly.
            config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    return config;
}

// Sessions of earlier connections, by "host:port"; a new executor resumes
// the session of its peer instead of a full handshake.
QHash<QString, QByteArray> &sessions()
{
    static QHash<QString, QByteArray> cache;
    return cache;
}

// The cache keeps buffers of its own: a ticket handed to a connection is read
// by the network thread, which must never share memory with the cache.
QByteArray ownCopy(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

QString peerKey(const QString &host, quint16 port)
{
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

} // namespace

QSslConfiguration tlsConfiguration()
{
    const QString path = ServiceSettings::fromEnvironment().caFile;
    QMutexLocker lock(&configMutex);
    BaseConfig &base = baseConfig();
    if (!base.built || base.caPath != path) {
        base.config = buildConfiguration(path);
        base.caPath = path;
        base.built = true;
        // Sessions were verified against the former trust list.
        sessions().clear();
    }
    return base.config;
}

QSslConfiguration tlsConfiguration(const QString &host, quint16 port)
{
    QSslConfiguration config = tlsConfiguration();
    QMutexLocker lock(&configMutex);
    const QByteArray session = sessions().value(peerKey(host, port));
    if (!session.isEmpty())
        config.setSessionTicket(ownCopy(session));
    return config;
}

void rememberTlsSession(const QString &host, quint16 port, const QSslConfiguration &negotiated)
{
    const QByteArray session = negotiated.sessionTicket();
    if (session.isEmpty())
        return;
    QMutexLocker lock(&configMutex);
    sessions().insert(peerKey(host, port), ownCopy(session));
}

void splitHostPort(const QString &hostPort, QString &host, quint16 &port, quint16 defaultPort)
{
    host = hostPort;
    port = defaultPort;
    int colon = -1;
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
        colon = hostPort.indexOf(QLatin1Char(':'));
        host = hostPort.left(colon);
    }
    if (colon < 0)
        return;
    bool ok = false;
    const uint value = hostPort.mid(colon + 1).toUInt(&ok);
    if (ok && value > 0 && value <= 65535)
        port = quint16(value);
}

} // namespace ws
