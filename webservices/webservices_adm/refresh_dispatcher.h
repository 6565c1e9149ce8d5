#ifndef REFRESH_DISPATCHER_H
#define REFRESH_DISPATCHER_H

#include "webservices_global.h"

class AdmWebService;

// Scope guard of the session lock: takes it and renews tokens close to
// expiry (logging out when renewal fails); the destructor releases it.
class WEBSERVICES_EXPORT RefreshDispatcher
{
public:
    RefreshDispatcher();
    ~RefreshDispatcher();
    RefreshDispatcher(const RefreshDispatcher &) = delete;
    RefreshDispatcher &operator=(const RefreshDispatcher &other);

private:
    AdmWebService *mService;
};

#endif // REFRESH_DISPATCHER_H
