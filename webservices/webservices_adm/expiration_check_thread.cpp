#include "expiration_check_thread.h"

#include "adm_web_service.h"
#include "refresh_dispatcher.h"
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

int ExpirationCheckThread::watch()
{
    debugLine("Expiration Check thread ....... STARTED\n");
    volatile bool &active = mService->threadActivityFlag();
    while (active) {
        debugLine("Thread ....... SUSPENDED\n");
        mService->expirationThreadSleep(kSleepSeconds);
        if (!active)
            break;
        debugLine("Thread ....... locked\n");
        {
            RefreshDispatcher dispatcher;
            if (!mService->getLoginStatus()) {
                gen__log_write_severity(5, ADM_MSG(126, "Expiration Check thread ....... FORCIBLY COMPLETED."));
                active = false;
            }
            debugLine("Thread ....... unlocked\n");
        }
    }
    debugLine("Expiration Check thread ....... ENDED\n");
    return 0;
}
