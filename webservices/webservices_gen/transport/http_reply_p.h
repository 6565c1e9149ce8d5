// Internal to the web-services library; not part of its API.
#ifndef HTTP_REPLY_P_H
#define HTTP_REPLY_P_H

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;

namespace ws {

// The status of a finished reply, decided in this one place for the executor
// and the file downloader: 0 only for a complete HTTP 200, whose bytes then
// go to body; every other outcome leaves body as it was and is logged once.
int replyStatus(QNetworkReply *reply, QByteArray &body);

// Aborts the reply as soon as its announced length or the bytes received
// pass limit, so a huge or endless body is never held in memory; the reply
// then counts as cut short, and carries kRefusedProperty (no retry helps).
void limitReplySize(QNetworkReply *reply, qint64 limit);
constexpr const char *kRefusedProperty = "wsRefused";

} // namespace ws

#endif // HTTP_REPLY_P_H
