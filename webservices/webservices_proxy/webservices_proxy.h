/*
 * Flat C interface of the web-services library: sign-in and parts-library
 * queries for hosts that do not use Qt. Usable from C99 and C++.
 *
 * Conventions: every function returns a status (0 = success, otherwise a code
 * 293101..293148); a pointer argument counts as given only when its value is
 * greater than 1000; results are allocated through the host library and
 * released by the host. Hosts call these functions one at a time.
 */
#ifndef WEBSERVICES_PROXY_H
#define WEBSERVICES_PROXY_H

#if defined(_WIN32)
#  if defined(WEBSERVICES_BUILD)
#    define WEBSERVICES_PROXY_API __declspec(dllexport)
#  else
#    define WEBSERVICES_PROXY_API __declspec(dllimport)
#  endif
#else
#  define WEBSERVICES_PROXY_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Identification of the calling installation, read at sign-in. The host may
 * place further fields behind these; they are not read. */
typedef struct webservices__connect_data {
    const char *hostId;           /* host identifier; "hostid" of two queries in tenant mode */
    const char *queryHostId;      /* "hostid" of the other queries in tenant mode */
    const char *version;          /* client version */
    const char *requestVersion;   /* "Version" of the BOM validation */
    const char *transportVersion;
    const char *timeStamp;
    const char *customerName;     /* customer of the BOM validation */
} webservices__connect_data;

/* Connection type codes: 1 selects the parts-library tenant service, any other
 * value the DFM collaboration service. */
#define WEBSERVICES__CONNECTION_FABNET 0
#define WEBSERVICES__CONNECTION_TENANT 1

/* Signs in through the system browser in the given mode. */
WEBSERVICES_PROXY_API int webservices__proxy_login(unsigned char connectionType,
                                                   const webservices__connect_data *connect_data);
/* Signs out of every open session. */
WEBSERVICES_PROXY_API int webservices__proxy_logout(void);
/* Selects the mode of the next sign-in; always 0. */
WEBSERVICES_PROXY_API int webservices__proxy_set_connection_type(unsigned char connectionType);
/* Releases a string list that the library allocated from its own heap and
 * nulls the host's pointer. */
WEBSERVICES_PROXY_API void webservices__proxy_clear_str_list(char ***list_p, int count);

#ifdef __cplusplus
}
#endif

#endif /* WEBSERVICES_PROXY_H */
