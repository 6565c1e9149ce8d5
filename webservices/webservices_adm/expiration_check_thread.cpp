#include "expiration_check_thread.h"

#include "adm_web_service.h"
#include "refresh_dispatcher.h"
#include "service_settings.h"
#include "ws_log_p.h"

#include <cstdio>

namespace {

void debugLine(const char *text)
{
    if (gen__log_print_debug("webservices_adm_refresh")) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

} // namespace

void ExpirationCheckThread::run()
{
    mService = AdmWebService::GetInstance();
    emit checkReady(watch());
}

// The cycle is a setting so that operations can shorten it (and tests can
// watch renewals happen); the default keeps a token renewed at least about a
// minute before it expires.
int ExpirationCheckThread::sleepMs()
{
    return ws::ServiceSettings::fromEnvironment().watcherIntervalMs.value_or(kSleepSeconds * 1000);
}

int ExpirationCheckThread::watch()
{
    debugLine("Expiration Check thread ....... STARTED\n");
    const int interval = sleepMs();
    while (!mService->watcherShouldEnd()) {
        debugLine("Thread ....... SUSPENDED\n");
        // Woken early: by a logout (the flag is now clear) or by one that a
        // new sign-in has already overtaken; neither is a time to renew.
        if (!mService->watcherSleep(interval))
            continue;
        if (mService->watcherShouldEnd())
            break;
        debugLine("Thread ....... locked\n");
        const unsigned long long generation = mService->watcherGeneration();
        {
            RefreshDispatcher dispatcher;
            if (!mService->getLoginStatus()) {
                gen__log_write_severity(ws::LogError, ADM_MSG(126, "Expiration Check thread ....... FORCIBLY COMPLETED."));
                mService->watcherForciblyEnded(generation);
            }
            debugLine("Thread ....... unlocked\n");
        }
    }
    debugLine("Expiration Check thread ....... ENDED\n");
    return 0;
}
