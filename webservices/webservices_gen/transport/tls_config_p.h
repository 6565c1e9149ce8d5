// Internal to the web-services library; not part of its API.
#ifndef TLS_CONFIG_P_H
#define TLS_CONFIG_P_H

#include "gen_web_service.h"

#include <QSslConfiguration>
#include <QString>

namespace ws {

// TLS 1.2 with the system's CA certificates plus those of TND_SERVICE_CA_FILE.
// Peer verification is always on. Built once per CA file setting.
QSslConfiguration tlsConfiguration();

// The same, carrying the TLS session last negotiated with host:port, if any,
// so that a new connection resumes it (certificates were verified when it was
// made; a changed CA setting drops every session).
QSslConfiguration tlsConfiguration(const QString &host, quint16 port);

// Keeps the session of a completed handshake with host:port for later
// connections; a configuration without a session changes nothing.
void rememberTlsSession(const QString &host, quint16 port, const QSslConfiguration &negotiated);

// Splits "host" or "host:port" (also "[v6]:port"); the port stays defaultPort
// when none is given or it does not parse.
void splitHostPort(const QString &hostPort, QString &host, quint16 &port, quint16 defaultPort = GenWebService::kHttpsPort);

} // namespace ws

#endif // TLS_CONFIG_P_H
