// Internal to the web-services library; not part of its API. Included by
// adm_web_service.h for the member templates.
#ifndef ADM_CALL_SERVICE_P_H
#define ADM_CALL_SERVICE_P_H

#include "refresh_dispatcher.h"
#include "ws_status.h"

#include <gen_host.h>

#include <memory>
#include <new>
#include <utility>

namespace ws {
// Log lines of the send loop (defined once in the library).
WEBSERVICES_EXPORT void logReloginStart();
WEBSERVICES_EXPORT void logReloginFailed();
WEBSERVICES_EXPORT void reportRequestNotCreated();
} // namespace ws

template <class Rqst, class Result>
int AdmWebService::callService(Result &result)
{
    return sendLoop<Rqst>(result, nullptr, false);
}

template <class Rqst, class Result>
int AdmWebService::callTransfer(Result &result)
{
    return sendLoop<Rqst>(result, nullptr, true);
}

template <class Rqst, class Result>
int AdmWebService::callServiceFor(const QString &ownerTenantId, Result &result)
{
    return sendLoop<Rqst>(result, &ownerTenantId, false);
}

template <class Rqst, class Result>
int AdmWebService::sendLoop(Result &result, const QString *ownerTenantId, bool transfer)
{
    RefreshDispatcher dispatcher;
    // The query's inputs as its caller wrote them, re-applied before every
    // attempt: a re-login between attempts writes the context for its own
    // requests.
    const RequestData inputs = mRqstData;
    int status = 0;
    bool reloginDone = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        mRqstData = inputs;
        const bool tenant = mConnectionType != FabnetConnection;
        mRqstData.accessToken = tenant ? mAccessData.tenantAccessToken : mAccessData.fabnetAccessToken;
        mRqstData.m2mToken = tenant ? mAccessData.tenantM2MToken : mAccessData.fabnetM2MToken;
        mRqstData.ownerTenantId = ownerTenantId ? *ownerTenantId : mAccessData.ownerTenantId;
        mRqstData.tenantId = mAccessData.tenantId;

        std::unique_ptr<Rqst> request(transfer ? new (std::nothrow) Rqst(transferContext(mRqstData))
                                               : new (std::nothrow) Rqst(mRqstData));
        mRequest = request.get();
        if ((unsigned long long)(quintptr)mRequest <= 1000) {
            ws::reportRequestNotCreated();
            status = ws::ErrMemory;
            break;
        }
        status = request->execute();
        mRequest = nullptr;
        if (status == 0) {
            result = std::move(request->resultRef());
            break;
        }
        // One interactive re-login per send; a re-login started inside a
        // re-login starts no further one.
        if (status == ws::ErrUnauthorized && !reloginDone && mReloginDepth == 0) {
            request.reset();
            clearConnectStatus();
            releasePermission();
            ws::logReloginStart();
            bool loggedIn = false;
            QString key, message;
            ++mReloginDepth;
            const int loginStatus = doLogin(loggedIn, key, message);
            --mReloginDepth;
            if (loginStatus != 0)
                ws::logReloginFailed();
            askPermission();
            if (loginStatus != 0) {
                gen__log_status_check(__FILE__, __LINE__);
                status = loginStatus;
                break;
            }
            reloginDone = true;
            continue;
        }
        gen__log_status_check(__FILE__, __LINE__);
        break;
    }
    return status;
}

// Runs one request outside the send loop (machine tokens, refresh, logout)
// from a context of its own. Callers hold the session lock; this must not
// take it.
template <class Rqst, class Result>
int AdmWebService::executeDirect(const RequestData &data, Result &result)
{
    std::unique_ptr<Rqst> request(new (std::nothrow) Rqst(data));
    mRequest = request.get();
    if ((unsigned long long)(quintptr)mRequest <= 1000) {
        ws::reportRequestNotCreated();
        return ws::ErrMemory;
    }
    const int status = request->execute();
    mRequest = nullptr;
    if (status != 0) {
        gen__log_status_check(__FILE__, __LINE__);
        return status;
    }
    result = std::move(request->resultRef());
    return 0;
}

#endif // ADM_CALL_SERVICE_P_H
