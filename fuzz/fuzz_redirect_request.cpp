// The bytes a browser sends to the redirect listener: collected segment by
// segment into a request head, then judged and answered the way the listener
// does. The first input byte gives the segment size (or one segment) and the
// act (sign-in or sign-out); the rest is what arrives on the connection.

#include "fuzz_support.h"

#include "login_request.h"
#include "login_server.h"

using namespace ws::redirect;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input;
    if (!fuzz::split(data, size, input))
        return 0;
    const bool oneSegment = input.selector & 0x40;
    const int segmentSize = oneSegment ? qMax(1, input.rest.size()) : (input.selector & 0x3f) + 1;
    const ConnectionAct act = (input.selector & 0x80) ? LogoutAct : LoginAct;

    QByteArray head;
    HeadState state = HeadState::Incomplete;
    int offset = 0;
    while (state == HeadState::Incomplete && offset < input.rest.size()) {
        // The socket hands over no more than the room left.
        const QByteArray segment = input.rest.mid(offset, int(qMin<qint64>(segmentSize, headRoom(head))));
        offset += segment.size();
        state = appendToHead(head, segment);
        FUZZ_CHECK(head.size() <= kMaxRequestHead);
        FUZZ_CHECK(head == input.rest.left(offset));
    }
    if (state != HeadState::Complete)
        return 0;
    FUZZ_CHECK(head.contains("\r\n\r\n"));

    if (isIconRequest(head))
        return 0;
    const bool success = redirectSucceeded(head, act);
    const QByteArray logged = redactedHead(head);
    FUZZ_CHECK(!logged.contains("\r\n\r\n"));
    const QString code = extractAuthCode(head);
    if (act == LoginAct && !success)
        FUZZ_CHECK(code.isEmpty());
    return 0;
}
