// Internal to the web-services library; not part of its API.
#ifndef HTTP_REPLY_P_H
#define HTTP_REPLY_P_H

#include "profile_transfer_steps.h"

#include <QByteArray>

class QNetworkReply;

namespace ws {

// The status of a finished reply, decided in this one place for the executor
// and the file downloader: 0 only for a complete HTTP 200, whose bytes then
// go to body; every other outcome leaves body as it was and is logged once.
int replyStatus(QNetworkReply *reply, QByteArray &body);

// Passes the reply's upload or download progress to observer, in order and
// never going backwards.
void observeProgress(QNetworkReply *reply, bool upload, const TransferProgress &observer);

} // namespace ws

#endif // HTTP_REPLY_P_H
