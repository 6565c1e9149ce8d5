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
/* The text of a status in words: for the library's table codes the same text
 * the library logs and writes to its error-message buffers (localized by the
 * host's catalogue, in its encoding); for the codes the queries give to
 * service conditions (293135..293142, 293145..293147) and for 2, a short
 * English text of the library's own. Never NULL: "" for a code without text.
 * The text stays valid for the life of the process; any thread may call. */
WEBSERVICES_PROXY_API const char *webservices__proxy_status_text(int status);

/* ---- Part and package searches ------------------------------------------ */

/* One search constraint. The bounds are sent only with the predicate "between". */
typedef struct webservices__search_filter {
    char name[65];
    char category[65];
    char prefix[65];
    char predicate[65];
    char value[65];
    char betweenMaxValue[65];
    char betweenMinValue[65];
} webservices__search_filter;

/* Input of the part and package searches. */
typedef struct webservices__part_pkg_search {
    int resultsLimit;
    char manufacturerId[65];
    char mpn[65];
    char reserved[65];             /* not read by the library */
    char firstField[65];           /* the two fields a part search returns */
    char secondField[65];
    const webservices__search_filter *filters;
    int num_filters;
} webservices__part_pkg_search;

typedef struct webservices__part_key {
    char mcode[65];
    char mpn[65];
    char reserved[74];             /* not written by the library; stays zero */
} webservices__part_key;

/* Result of the part search (part_keys) or of the package search (pkg_names
 * and pkg_guids, num strings each). */
typedef struct webservices__part_pkg_resp {
    webservices__part_key *part_keys;
    char **pkg_names;
    char **pkg_guids;
    int num;
} webservices__part_pkg_resp;

typedef struct webservices__part_ref {
    char mcode[65];
    char mpn[65];
    char guid[33];
} webservices__part_ref;

/* Parts whose geometry is asked for: by guid when refType is 1, else by mpn
 * and mcode. */
typedef struct webservices__part_refs {
    const webservices__part_ref *refs;
    unsigned char refType;
    int num;
} webservices__part_refs;

/* A part known under a customer part number. */
typedef struct webservices__cpn_part {
    int requests;
    double lastAccess;
    unsigned char partExist;       /* 1 or 0 */
    char guid[65];
    char cpn[65];
    char mpn[65];
    char manufacturer[65];
    char manufacturerId[65];
    char description[65];
} webservices__cpn_part;

typedef struct webservices__cpn_parts_resp {
    webservices__cpn_part *part_keys;
    int num;
    int capacity;
} webservices__cpn_parts_resp;

/* Searches parts; the first two key/value entries of each found part become
 * mpn and mcode. */
WEBSERVICES_PROXY_API int webservices__proxy_find_part(const webservices__part_pkg_search *partPkgSearch,
                                                       webservices__part_pkg_resp *resp);
/* Searches packages by the filters of partPkgSearch. */
WEBSERVICES_PROXY_API int webservices__proxy_find_package(const webservices__part_pkg_search *partPkgSearch,
                                                          webservices__part_pkg_resp *resp);
/* Searches parts with constraints; *resp receives the inflated reply (NUL-terminated). */
WEBSERVICES_PROXY_API int webservices__proxy_find_part_with_constraints_extended(
    const webservices__part_pkg_search *partPkgSearch, char **resp);
/* The attribute definitions a part search may filter on (JSON text). */
WEBSERVICES_PROXY_API int webservices__proxy_get_part_metadata(char **resp);
/* The attribute definitions of packages (JSON text). */
WEBSERVICES_PROXY_API int webservices__proxy_get_package_metadata(char **resp);
/* Geometry of parts; *resp receives the inflated reply and *resp_len its length. */
WEBSERVICES_PROXY_API int webservices__proxy_get_parts_geometry(const webservices__part_refs *parts, char **resp,
                                                                int *resp_len);
/* Packages by name; pkgNames holds the names joined by separator. */
WEBSERVICES_PROXY_API int webservices__proxy_get_package_by_name(const char *pkgNames, const char *separator,
                                                                 char **resp);
/* Parts by customer part number. */
WEBSERVICES_PROXY_API int webservices__proxy_get_parts_by_cpn(const char *const *names_list, int num,
                                                              webservices__cpn_parts_resp *resp);
/* *resp := 1 when the customer uses customer part numbers, else 0. */
WEBSERVICES_PROXY_API int webservices__proxy_get_parts_by_cpn_inuse(int *resp);

/* ---- BOM and manufacturer validation ------------------------------------ */

#define WEBSERVICES__MAX_VENDOR_MATCHES 10
#define WEBSERVICES__MAX_PART_CANDIDATES 100

typedef struct webservices__vendor_match {
    char key[65];                  /* matched manufacturer identifier */
    char value[65];                /* its description */
    char type[65];
} webservices__vendor_match;

typedef struct webservices__vendor_validation {
    char manufacturer[513];
    char type[65];                 /* match type */
    unsigned char valid;           /* 1 or 0 */
    webservices__vendor_match matches[WEBSERVICES__MAX_VENDOR_MATCHES];
    int num_matches;               /* matches stored */
} webservices__vendor_validation;

typedef struct webservices__manuf_validation_resp {
    webservices__vendor_validation *manuf_validations;
    int num;
    int capacity;
} webservices__manuf_validation_resp;

/* One BOM line. */
typedef struct webservices__part_data {
    char cpn[65];
    char mpn[65];
    char manufacturer[513];        /* local 8-bit encoding */
    char mcode[65];
    char description[65];
    char cadPackage[65];
    int bodyX;
    int bodyXUppertol;
    int bodyXLowerTol;
    int bodyY;
    int bodyYUppertol;
    int bodyYLowerTol;
    int pitch;
    int pitchTol;
    int leadCount;
} webservices__part_data;

typedef struct webservices__bom_parts {
    const webservices__part_data *parts;
    long long reserved;            /* not read by the library */
    int num;
} webservices__bom_parts;

typedef struct webservices__part_candidate {
    char mpn[65];
    char mcode[65];
    char id[65];
    char pkgName[65];
    char pkgId[65];
    int reason;
    int location;
    int status;
    unsigned char recommended;     /* 1 or 0 */
} webservices__part_candidate;

typedef struct webservices__validated_part {
    webservices__part_data partData;
    int num_candidates;            /* candidates stored */
    int typeCode;
    int reserved;                  /* not written by the library */
    webservices__vendor_validation vendorValidation;
    webservices__part_candidate candidates[WEBSERVICES__MAX_PART_CANDIDATES];
} webservices__validated_part;

typedef struct webservices__bom_validation_resp {
    webservices__validated_part *parts;
    int num;
    int capacity;
} webservices__bom_validation_resp;

/* Validates manufacturer names (vendors, numVendors of them). */
WEBSERVICES_PROXY_API int webservices__proxy_manuf_validation(const char *customerName, const char *const *vendors,
                                                              int numVendors,
                                                              webservices__manuf_validation_resp *resp);
/* Validates the lines of a BOM; connect_data gives the request version and
 * the customer. */
WEBSERVICES_PROXY_API int webservices__proxy_bom_validation(const webservices__bom_parts *parts,
                                                            const webservices__connect_data *connect_data,
                                                            webservices__bom_validation_resp *resp);

/* ---- Manufacturers, aliases, customers and temporary parts -------------- */

typedef struct webservices__attribute_definition {
    unsigned char readOnly;        /* 1 or 0 */
    unsigned char system;          /* 1 or 0 */
    char guid[65];
    char category[65];
    char name[65];
    char systemName[65];
    char description[65];
    char legalValues[65];
    char defaultValues[65];
    char attributeType[65];
} webservices__attribute_definition;

typedef struct webservices__attribute {
    char guid[65];
    char owner[65];
    char key[65];
    char value[65];
    webservices__attribute_definition attributeDefinition;
} webservices__attribute;

typedef struct webservices__attribute_list {
    webservices__attribute *attributes;   /* null when there are none */
    int num;
    int capacity;
} webservices__attribute_list;

typedef struct webservices__manufacturer {
    double creationDate;
    double lastChangedDate;
    char guid[65];
    char id[65];
    char description[513];
    char owner[65];
    char changeOwner[65];
    char url[513];
    char email[65];
    char parent[65];
    char type[65];
    webservices__attribute_list systemAttributes;
    webservices__attribute_list userAttributes;
} webservices__manufacturer;

typedef struct webservices__manufacturers_resp {
    webservices__manufacturer *manufacturers;
    int num;
    int capacity;
} webservices__manufacturers_resp;

typedef struct webservices__alias_descr {
    char guid[33];
    char name[65];                 /* local 8-bit encoding */
    char manufacturerId[65];
    char customerName[65];
    char customerId[36];
    int type;
} webservices__alias_descr;

/* A temporary part modelled on another part. */
typedef struct webservices__temporary_part {
    char mpn[65];
    char manufacturerId[65];
    char otherMpn[65];
    char otherManufacturerId[65];
} webservices__temporary_part;

/* A temporary part on a package. */
typedef struct webservices__temporary_package {
    char mpn[65];
    char manufacturerId[65];
    char packageId[65];
} webservices__temporary_package;

/* Every manufacturer of the tenant with its attributes. */
WEBSERVICES_PROXY_API int webservices__proxy_get_all_manufacturers(webservices__manufacturers_resp *resp);
/* Aliases, of one customer when customerId is given: each string is
 * guid|customer id|manufacturer id|name. customerName only names the
 * customer in log lines. */
WEBSERVICES_PROXY_API int webservices__proxy_get_all_aliases(const char *customerName, const char *customerId,
                                                             char ***resp, int *resp_len);
WEBSERVICES_PROXY_API int webservices__proxy_add_manufacturer_alias(const webservices__alias_descr *alias_descr);
WEBSERVICES_PROXY_API int webservices__proxy_update_manufacturer_alias(const webservices__alias_descr *alias_descr);
/* Removes an alias; idType says what kind of identifier aliasName is. */
WEBSERVICES_PROXY_API int webservices__proxy_remove_manufacturer_alias(const char *customer, const char *aliasName,
                                                                       const char *idType);
/* Names and ids of the tenant's customers, *resp_len of each. */
WEBSERVICES_PROXY_API int webservices__proxy_get_all_customers(char ***customerNames_p, char ***customerIDs_p,
                                                               int *resp_len);
/* Adds a customer; one that already exists counts as added. */
WEBSERVICES_PROXY_API int webservices__proxy_add_customer(const char *customerName, const char *customerID);
/* *resp := 1 when the temporary part was made. */
WEBSERVICES_PROXY_API int webservices__proxy_add_temporary_by_part(const webservices__temporary_part *part,
                                                                   unsigned char *resp);
WEBSERVICES_PROXY_API int webservices__proxy_add_temporary_by_package(const webservices__temporary_package *package,
                                                                      unsigned char *resp);

/* ---- DFM collaboration service ------------------------------------------ */

/* Names of the signed-in manufacturer's own DFM profiles, signing in to the
 * DFM collaboration service first when needed. *downloadableList_p receives
 * an array of *size_p strings (local 8-bit), released only with
 * webservices__proxy_clear_str_list. errorMsg (at least 1401 bytes) receives
 * the error text, also on success. */
WEBSERVICES_PROXY_API int webservices__proxy_fabnet_get_downloadable_suppliers(char ***downloadableList_p,
                                                                             int *size_p, char *errorMsg);

#ifdef __cplusplus
}
#endif

#endif /* WEBSERVICES_PROXY_H */
