#ifndef WEBSERVICES_PROXY_API_H
#define WEBSERVICES_PROXY_API_H

// Flat C interface of the web-services library (umbrella).
#include "webservices_proxy.h"

#endif // WEBSERVICES_PROXY_API_H
