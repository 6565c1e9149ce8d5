#ifndef WEBSERVICES_ADM_H
#define WEBSERVICES_ADM_H

// Session service of the web-services library.
#include "access_data.h"
#include "session_types.h"
#include "adm_web_service.h"
#include "classification_sets.h"
#include "encrypted_storage.h"
#include "expiration_check_thread.h"
#include "refresh_dispatcher.h"
#include "request_data.h"
#include "status_messages.h"

#endif // WEBSERVICES_ADM_H
