// Internal to the web-services library; not part of its API. The frame every
// flat function shares: pointer checks, the query sequence, text copies into
// fixed-size C fields, and the exception barrier.
#ifndef PROXY_COMMON_P_H
#define PROXY_COMMON_P_H

#include "adm_web_service.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <new>

// Pointer rule of the flat API, with the condition text the suite expects.
#define WS_PROXY_CHECK_PTR(p) WS_PTR_CHECK(p, ws::ErrInternal)

// Copies text (local 8-bit) into a field of size bytes; a longer text is
// reported as an internal check naming the fields and cut, never a failure.
#define WS_PROXY_COPY_TEXT(dst, text) \
    ws::proxy::copyText((dst), sizeof(dst), (text), \
                        "(((" #text ").toLocal8Bit().data())?(int)strlen((" #text ").toLocal8Bit().data()):0) <= (sizeof(" #dst ")-1)", \
                        __FILE__, __LINE__)

namespace ws {
namespace proxy {

WEBSERVICES_EXPORT void copyText(char *dst, size_t size, const QString &text, const char *condText, const char *file, int line);

// The singleton, or null (reported) when it cannot be created.
WEBSERVICES_EXPORT AdmWebService *service();

// No exception crosses the C boundary: see ws::guarded.
using ws::guarded;

// Steps 2 to 4 of every query: the singleton, then the send loop for Rqst.
// fill writes the query's inputs into the request context first.
template <class Rqst, class Result, class Fill>
int runQuery(Result &result, Fill &&fill)
{
    AdmWebService *svc = service();
    if (!svc)
        return ErrMemory;
    fill(svc->rqstData());
    const int status = svc->template callService<Rqst>(result);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

} // namespace proxy
} // namespace ws

#endif // PROXY_COMMON_P_H
