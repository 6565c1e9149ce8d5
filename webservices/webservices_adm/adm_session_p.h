// Internal to the web-services library; not part of its API. What sign-in and
// token renewal share.
#ifndef ADM_SESSION_P_H
#define ADM_SESSION_P_H

#include "session_types.h"
#include "ws_log_p.h"
#include "ws_status.h"

namespace ws {
namespace adm {

// The mode as the log names it.
inline const char *modeName(ConnectionType type)
{
    return type != FabnetConnection ? "Tenant TND" : "Fabnet";
}

// Token traces (redacted) go to the log only on the "webservices_adm_tokens" channel.
inline bool tokensDebug()
{
    return gen__log_print_debug("webservices_adm_tokens") != 0;
}

// The user endpoints answer a user id they cannot read with 400 and an
// unknown user with 404: those become the user codes, each with its log line
// (the texts may name the mode with "%s"). Any other status passes unchanged.
inline int userEndpointStatus(int status, const char *invalidText, const char *notFoundText, const char *mode = "")
{
    if (status == ErrBadRequest) {
        gen__log_write_severity(ws::LogError, invalidText, mode);
        return ErrInvalidUserId;
    }
    if (status == ErrNotFound) {
        gen__log_write_severity(ws::LogError, notFoundText, mode);
        return ErrUserNotFound;
    }
    return status;
}

} // namespace adm
} // namespace ws

#endif // ADM_SESSION_P_H
