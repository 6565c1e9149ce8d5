#ifndef LOGIN_REQUEST_H
#define LOGIN_REQUEST_H

#include "webservices_global.h"

#include "session_types.h"

#include <QByteArray>

// What the redirect listener makes of the bytes a browser sends: the request
// head collected from its segments, and how the listener answers it. Pure
// functions of those bytes, so that no socket is needed to exercise them.
namespace ws {
namespace redirect {

// A redirect request is a short GET; a head longer than this is refused.
constexpr int kMaxRequestHead = 64 * 1024;

enum class HeadState {
    Incomplete, // more segments are awaited
    Complete,   // the empty line that ends the head has arrived
    TooLong     // kMaxRequestHead bytes without an end: no browser's redirect
};

// How many more bytes the head collected so far may take.
inline qint64 headRoom(const QByteArray &head)
{
    return qMax(qint64(0), qint64(kMaxRequestHead) - head.size());
}

// Appends the next segment (at most headRoom(head) bytes of it) and tells
// whether the head is complete.
WEBSERVICES_EXPORT HeadState appendToHead(QByteArray &head, const QByteArray &segment);

// Path of the request target, without query or fragment; empty without one.
WEBSERVICES_EXPORT QByteArray targetPath(const QByteArray &head);

// A browser's request for the page icon, answered with 404.
WEBSERVICES_EXPORT bool isIconRequest(const QByteArray &head);

// Whether the redirect reports success: a sign-in carries "code=", a sign-out
// names the listener's own host ("localhost:").
WEBSERVICES_EXPORT bool redirectSucceeded(const QByteArray &head, ConnectionAct act);

// Request line and Host header, every code value shortened: the form the
// request may take in the log, where the authorization code never goes.
WEBSERVICES_EXPORT QByteArray redactedHead(const QByteArray &head);

} // namespace redirect
} // namespace ws

#endif // LOGIN_REQUEST_H
