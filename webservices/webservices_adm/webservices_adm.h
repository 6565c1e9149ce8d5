#ifndef WEBSERVICES_ADM_H
#define WEBSERVICES_ADM_H

// Session service of the web-services library.
#include "access_data.h"
#include "adm_types.h"
#include "request_data.h"
#include "status_messages.h"

#endif // WEBSERVICES_ADM_H
