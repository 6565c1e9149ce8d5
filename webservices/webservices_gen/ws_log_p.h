// Internal to the web-services library; not part of its API.
#ifndef WS_LOG_P_H
#define WS_LOG_P_H

#include "ws_debug.h"
#include "ws_status.h"

#include <gen_host.h>

#include <QByteArray>
#include <QString>

#include <new>

// Message keys: "@$@#" module "@$@#GENERAL@$@#" number "@$@#" default text.
#define WS_MSG_KEY(module, number, text) "@$@#" module "@$@#GENERAL@$@#" #number "@$@#" text
#define GEN_MSG(number, text) WS_MSG_KEY("webservices_gen", number, text)
#define ADM_MSG(number, text) WS_MSG_KEY("webservices_adm", number, text)
#define PROXY_MSG(number, text) WS_MSG_KEY("webservices_proxy", number, text)

// Records where a non-zero status is passed upward.
#define WS_STATUS_CHECK() gen__log_status_check(__FILE__, __LINE__)

// Argument check: logs the condition text as an internal error and sounds.
#define WS_REPORT_CHECK(condText) \
    do { \
        gen__log_write("INTERNAL", "(%s) at %s %d\n", condText, __FILE__, __LINE__); \
        gen__err_sound(); \
    } while (0)

// Evaluates cond; when false reports it and returns status from the caller.
#define WS_ARG_CHECK(cond, status) \
    do { \
        if (!(cond)) { \
            WS_REPORT_CHECK(#cond); \
            return (status); \
        } \
    } while (0)

// Pointer validity rule of the suite: a pointer is set only above 1000.
#define WS_PTR_SET(p) ((unsigned long long)(quintptr)(p) > 1000)

// Pointer check with the condition text the suite's log readers know.
#define WS_PTR_CHECK(p, status) \
    do { \
        if (!WS_PTR_SET(p)) { \
            WS_REPORT_CHECK("((ullong)(" #p ") > 1000)"); \
            return (status); \
        } \
    } while (0)

namespace ws {

// Severities of gen__log_write_severity: the host library writes 5 as an ERROR
// line and 4 as a WARNING line; 1 and 2 are the suite's trace and progress lines.
enum LogSeverity : int { LogTrace = 1, LogProgress = 2, LogWarning = 4, LogError = 5 };

// Secrets are never written in the clear: the first 4 characters and the length.
QByteArray redacted(const QByteArray &secret);
inline QByteArray redacted(const QString &secret) { return redacted(secret.toUtf8()); }

// text for a log line, with every URL in it cut to scheme, host and path
// (no user info, query or fragment).
QByteArray withoutUrlSecrets(const QString &text);

// True for header names and JSON keys whose values are secrets.
bool isSecretName(const QByteArray &name);

// Hosts only ever see 0 or a code of the status table: a host-library
// failure (a negative status) becomes nearest, and its own value goes to a
// WARNING line that says what failed. Every other status passes unchanged.
int tableStatus(int status, int nearest, const QByteArray &what);

// The exception barrier of everything a host calls: runs body and makes
// anything thrown a status (293102 for an exhausted allocation, 293101 logged
// and sounded for anything else), so that no exception crosses into the host.
// thrown, when given, tells whether the status came from an exception.
template <class F>
int guarded(F &&body, bool *thrown = nullptr) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        if (thrown)
            *thrown = true;
        return ErrMemory;
    } catch (...) {
        if (thrown)
            *thrown = true;
        WS_REPORT_CHECK("unexpected exception");
        return ErrInternal;
    }
}

} // namespace ws

#endif // WS_LOG_P_H
