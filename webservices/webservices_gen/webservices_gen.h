#ifndef WEBSERVICES_GEN_H
#define WEBSERVICES_GEN_H

// Transport and reply parsing of the web-services library.
#include "account_parsers.h"
#include "account_records.h"
#include "account_requests.h"
#include "file_downloader.h"
#include "gen_rest_request.h"
#include "gen_web_service.h"
#include "http_rest_service.h"
#include "login_server.h"
#include "parser_base.h"
#include "parts_parsers.h"
#include "parts_records.h"
#include "parts_requests.h"
#include "profile_dates.h"
#include "profile_parsers.h"
#include "profile_records.h"
#include "profile_requests.h"
#include "profile_transfer_requests.h"
#include "profile_transfer_steps.h"
#include "request_data.h"
#include "ws_status.h"

#endif // WEBSERVICES_GEN_H
