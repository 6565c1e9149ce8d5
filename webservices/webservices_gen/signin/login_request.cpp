/*
 * Pure functions that turn the bytes a browser sends into a request head and read facts from it.
 * appendToHead gathers segments up to kMaxRequestHead and reports when the blank line ending the
 * head has arrived. The other functions work on the first line of the finished head, except
 * redactedHead, which also takes the Host header.
 */
#include "login_request.h"

#include "ws_log_p.h"

#include <QList>

namespace ws {
namespace redirect {

namespace {

const char kHeadEnd[] = "\r\n\r\n";
constexpr int kHeadEndLength = 4;

QByteArray requestLine(const QByteArray &head)
{
    const int eol = head.indexOf('\n');
    return (eol < 0 ? head : head.left(eol)).trimmed();
}

} // namespace

HeadState appendToHead(QByteArray &head, const QByteArray &segment)
{
    const int before = head.size();
    // The segment is cut to the room left, so bytes past 64 KiB are dropped rather than appended.
    head += segment.left(int(headRoom(head)));
    // Only the new bytes and the three before them can complete the end
    // mark: a head that arrives byte by byte is not scanned over and over.
    if (head.indexOf(kHeadEnd, qMax(0, before - (kHeadEndLength - 1))) >= 0)
        return HeadState::Complete;
    // TooLong is reported only when the limit is reached without an end mark. A head that ends
    // exactly at the limit is Complete.
    return head.size() >= kMaxRequestHead ? HeadState::TooLong : HeadState::Incomplete;
}

QByteArray targetPath(const QByteArray &head)
{
    // Splits on single spaces. For "GET /cb?code=x#f HTTP/1.1" the target "/cb?code=x#f" is cut at
    // '?' and then at '#', leaving "/cb".
    const QList<QByteArray> parts = requestLine(head).split(' ');
    if (parts.size() < 2)
        return QByteArray();
    QByteArray target = parts.at(1);
    for (char cut : {'?', '#'}) {
        const int at = target.indexOf(cut);
        if (at >= 0)
            target.truncate(at);
    }
    return target;
}

bool isIconRequest(const QByteArray &head)
{
    return targetPath(head) == "/favicon.ico";
}

bool redirectSucceeded(const QByteArray &head, ConnectionAct act)
{
    return act != LogoutAct ? head.contains("code=") : head.contains("localhost:");
}

QByteArray redactedHead(const QByteArray &head)
{
    QByteArray line = requestLine(head);
    int from = 0;
    // Each value after "code=" runs up to '&' or a space and is replaced by its redacted form.
    // from moves past the replacement, so redacted text is never scanned again.
    while ((from = line.indexOf("code=", from)) >= 0) {
        const int start = from + 5;
        int end = start;
        while (end < line.size() && line.at(end) != '&' && line.at(end) != ' ')
            ++end;
        const QByteArray hidden = ws::redacted(line.mid(start, end - start));
        line.replace(start, end - start, hidden);
        from = start + hidden.size();
    }
    // Only the first Host header is kept, matched without regard to case.
    for (const QByteArray &header : head.split('\n')) {
        const QByteArray trimmed = header.trimmed();
        if (trimmed.toLower().startsWith("host:"))
            return line + '\n' + trimmed;
    }
    return line;
}

} // namespace redirect
} // namespace ws
