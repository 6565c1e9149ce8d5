// Part and package searches, metadata, geometry and customer part numbers.
#include "webservices_proxy.h"

#include "parts_requests.h"
#include "proxy_query_p.h"

#include <cstddef>

static_assert(sizeof(webservices__search_filter) == 455, "search filter layout");
static_assert(offsetof(webservices__search_filter, category) == 65, "search filter layout");
static_assert(offsetof(webservices__search_filter, prefix) == 130, "search filter layout");
static_assert(offsetof(webservices__search_filter, predicate) == 195, "search filter layout");
static_assert(offsetof(webservices__search_filter, value) == 260, "search filter layout");
static_assert(offsetof(webservices__search_filter, betweenMaxValue) == 325, "search filter layout");
static_assert(offsetof(webservices__search_filter, betweenMinValue) == 390, "search filter layout");

static_assert(offsetof(webservices__part_pkg_search, resultsLimit) == 0, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, manufacturerId) == 4, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, mpn) == 69, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, reserved) == 134, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, firstField) == 199, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, secondField) == 264, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, filters) == 336, "search input layout");
static_assert(offsetof(webservices__part_pkg_search, num_filters) == 344, "search input layout");

static_assert(sizeof(webservices__part_key) == 204, "part key layout");
static_assert(offsetof(webservices__part_key, mpn) == 65, "part key layout");
static_assert(offsetof(webservices__part_key, reserved) == 130, "part key layout");

static_assert(offsetof(webservices__part_pkg_resp, part_keys) == 0, "search result layout");
static_assert(offsetof(webservices__part_pkg_resp, pkg_names) == 8, "search result layout");
static_assert(offsetof(webservices__part_pkg_resp, pkg_guids) == 16, "search result layout");
static_assert(offsetof(webservices__part_pkg_resp, num) == 24, "search result layout");

static_assert(sizeof(webservices__part_ref) == 163, "part reference layout");
static_assert(offsetof(webservices__part_ref, mpn) == 65, "part reference layout");
static_assert(offsetof(webservices__part_ref, guid) == 130, "part reference layout");

static_assert(offsetof(webservices__part_refs, refs) == 0, "part references layout");
static_assert(offsetof(webservices__part_refs, refType) == 8, "part references layout");
static_assert(offsetof(webservices__part_refs, num) == 12, "part references layout");

static_assert(sizeof(webservices__cpn_part) == 408, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, requests) == 0, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, lastAccess) == 8, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, partExist) == 16, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, guid) == 17, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, cpn) == 82, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, mpn) == 147, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, manufacturer) == 212, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, manufacturerId) == 277, "cpn part layout");
static_assert(offsetof(webservices__cpn_part, description) == 342, "cpn part layout");

static_assert(offsetof(webservices__cpn_parts_resp, part_keys) == 0, "cpn result layout");
static_assert(offsetof(webservices__cpn_parts_resp, num) == 8, "cpn result layout");
static_assert(offsetof(webservices__cpn_parts_resp, capacity) == 12, "cpn result layout");

using namespace ws::proxy;

namespace {

// Only the queries that set this format pass their reply body through inflateInto, which reads it
// as gzip and hands the host a NUL-terminated text.
const QString kCompressedFormat = QStringLiteral("xml");

// Builds one filter per record, reading exactly num_filters records from search.filters; a count
// of zero or less gives an empty list. Each field is read with utf8Field, so a field the host
// filled to its last byte ends there and not in the next field.
QList<GenSearchFilter> filtersOf(const webservices__part_pkg_search &search)
{
    QList<GenSearchFilter> filters;
    for (int i = 0; i < search.num_filters; ++i) {
        const webservices__search_filter &in = search.filters[i];
        GenSearchFilter filter;
        filter.name = utf8Field(in.name);
        filter.category = utf8Field(in.category);
        filter.prefix = utf8Field(in.prefix);
        filter.predicate = utf8Field(in.predicate);
        filter.value = utf8Field(in.value);
        // Bounds mean something to the service only for a range.
        if (filter.predicate == QLatin1String("between")) {
            // For any other predicate the bounds stay as the filter was default-constructed,
            // whatever the host left in those fields. For example, "equals" sends only value,
            // while "between" also sends both bounds.
            filter.betweenMaxValue = utf8Field(in.betweenMaxValue);
            filter.betweenMinValue = utf8Field(in.betweenMinValue);
        }
        filters.append(filter);
    }
    return filters;
}

// The three searches: the result limit and the filters of search, then what
// fill adds to the request context.
template <class Rqst, class Result, class Fill>
int runSearch(const webservices__part_pkg_search *search, Result &result, std::initializer_list<StatusRule> rules,
              Fill &&fill)
{
    // The filter pointer is checked only when a positive count means it will be read, so a host
    // may pass a null array with a count of zero.
    if (search->num_filters > 0)
        WS_PROXY_CHECK_PTR(search->filters);
    // The filters are converted once, before the query, and the lambda below copies this list into
    // the context.
    const QList<GenSearchFilter> filters = filtersOf(*search);
    // The limit and the filters are set before fill runs, so a search's own fill can add to or
    // override them.
    return sendQuery<Rqst>(result, HostIdFrom::QueryIdentity, rules, [&](RequestData &data) {
        data.partSearch.resultsLimit = search->resultsLimit;
        data.partSearch.filters = filters;
        fill(data);
    });
}

// Passes on inflateReply's status, recording a failure. On any failure after the pointer check,
// the host's buffer reads null and its length zero.
int inflateInto(const QByteArray &body, char **resp, int *resp_len)
{
    const int status = inflateReply(body.constData(), body.size(), resp, resp_len);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

// The attribute definitions, handed over as the JSON text received.
template <class Rqst>
int readMetadata(char **resp, HostIdFrom hostId, const StatusRule &rule)
{
    // Only resp is checked; *resp may be null, in which case the truncation below is skipped.
    WS_PROXY_CHECK_PTR(resp);
    // The host's previous text reads as empty whatever happens next.
    if (WS_PTR_SET(*resp))
        (*resp)[0] = '\0';
    QByteArray response;
    // There are no inputs of the query's own, so the lambda is empty. Only the one rule given can
    // rewrite the status.
    const int status = sendQuery<Rqst>(response, hostId, {rule}, [](RequestData &) {});
    if (status != 0)
        return status;
    // The JSON is copied byte for byte into a fresh zero-filled block one byte longer than the
    // reply. For example, a reply of 5 bytes gets a block of 6, and index 5 is set to NUL.
    const int n = response.count();
    if (!WS_PROXY_ALLOC(*resp, n + 1))
        return ws::ErrMemory;
    gen__str_ncpy(*resp, response.constData(), size_t(n));
    (*resp)[n] = '\0';
    return 0;
}

} // namespace

// The body runs under guarded, and its return value is the call's result.
extern "C" int webservices__proxy_find_part(const webservices__part_pkg_search *partPkgSearch,
                                            webservices__part_pkg_resp *resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(partPkgSearch, resp);
        QList<GenFindPartsResp> parts;
        // A conflict from the service means the result limit was exceeded. It is logged and
        // reported as ErrLimitExceeded, and every other status passes through unchanged.
        const int status = runSearch<FindPartsRqst>(
            partPkgSearch, parts,
            {{ws::ErrConflict, PROXY_MSG(660, "Find part: required limit of results number ....... EXCEEDED."),
              ErrLimitExceeded}},
            [&](RequestData &data) {
                // The conditions are this call's: what an earlier search left
                // in the context would narrow this one without the host knowing.
                data.partSearch.mpn = utf8Field(partPkgSearch->mpn);
                // Both identifiers are set from this call even when empty, so an empty field
                // clears the condition rather than keeping an earlier one.
                data.partSearch.manufacturerId = utf8Field(partPkgSearch->manufacturerId);
                data.partSearch.packageId.clear();
                // The order matters: the first requested field fills mpn and the second fills
                // mcode below.
                data.partSearch.fields = QStringList{utf8Field(partPkgSearch->firstField),
                                                     utf8Field(partPkgSearch->secondField)};
            });
        if (status != 0)
            return status;
        // The count is stored before the records exist. On an empty result the host gets zero, and
        // part_keys is not touched.
        resp->num = parts.size();
        if (parts.isEmpty())
            return 0;
        if (!WS_PROXY_ALLOC(resp->part_keys, parts.size()))
            return ws::ErrMemory;
        // The service sends the two requested fields as the first two entries,
        // whatever it calls them; a part with fewer keeps the rest empty.
        for (int i = 0; i < parts.size(); ++i) {
            // value() gives an empty pair for a missing index, so a part with one entry gets an
            // empty mcode.
            const QList<QPair<QString, QString>> &keyValues = parts.at(i).keyValues;
            WS_PROXY_COPY_TEXT(resp->part_keys[i].mpn, keyValues.value(0).second);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].mcode, keyValues.value(1).second);
        }
        return 0;
    });
}

extern "C" int webservices__proxy_find_package(const webservices__part_pkg_search *partPkgSearch,
                                               webservices__part_pkg_resp *resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(partPkgSearch, resp);
        QList<QPair<QString, QString>> packages;
        const int status = runSearch<FindPackagesRqst>(
            partPkgSearch, packages,
            {{ws::ErrConflict, PROXY_MSG(720, "Find package: required limit of results number ....... EXCEEDED."),
              ErrLimitExceeded}},
            [](RequestData &) {});
        if (status != 0)
            return status;
        // The count is set first and reset below if the copy fails, so the host never reads a
        // count alongside the null arrays left after a failure.
        resp->num = packages.size();
        if (packages.isEmpty())
            return 0;
        // In each pair, first goes to pkg_guids and second to pkg_names. The check texts follow
        // that order, so a failed copy is logged under the right array.
        const int listStatus = toStringLists(packages, resp->pkg_guids, resp->pkg_names,
                                             {"(resp->pkg_guids) != 0", "(resp->pkg_names) != 0",
                                              "(resp->pkg_guids[i]) != 0", "(resp->pkg_names[i]) != 0"});
        // toStringLists has already released both lists and set them to null. Zeroing the count
        // keeps the host from walking them.
        if (listStatus != 0)
            resp->num = 0;
        return listStatus;
    });
}

// A bad request maps to ErrInvalidPartFormat and a conflict to ErrLimitExceeded. The reply comes
// back compressed and is handed over inflated.
extern "C" int webservices__proxy_find_part_with_constraints_extended(const webservices__part_pkg_search *partPkgSearch,
                                                                      char **resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(partPkgSearch, resp);
        QByteArray body;
        const int status = runSearch<FindPartsExtConstraintsRqst>(
            partPkgSearch, body,
            {{ws::ErrBadRequest,
              PROXY_MSG(1124, "Find part with extended constraints: part format ....... INVALID."),
              ErrInvalidPartFormat},
             {ws::ErrConflict,
              PROXY_MSG(1128,
                        "Find part with extended constraints: required limit of results number ....... EXCEEDED."),
              ErrLimitExceeded}},
            [&](RequestData &data) {
                data.partSearch.mpn = utf8Field(partPkgSearch->mpn);
                data.partSearch.manufacturerId = utf8Field(partPkgSearch->manufacturerId);
                data.format = kCompressedFormat;
            });
        if (status != 0)
            return status;
        // The inflated length is discarded. The host reads the text up to its NUL.
        int length = 0;
        return inflateInto(body, resp, &length);
    });
}

// With Unchanged, "hostid" stays whatever the context held from the query before. The rule maps a
// bad request to the same code, so it is logged and recorded but not renamed.
extern "C" int webservices__proxy_get_part_metadata(char **resp)
{
    return guarded([&]() -> int {
        return readMetadata<PartMetadataRqst>(
            resp, HostIdFrom::Unchanged,
            {ws::ErrBadRequest,
             PROXY_MSG(572, "Get part metadata: reading attribute definitions from repository ....... FAILED."),
             ws::ErrBadRequest});
    });
}

// Unlike the part metadata, this presents the query identity as "hostid".
extern "C" int webservices__proxy_get_package_metadata(char **resp)
{
    return guarded([&]() -> int {
        return readMetadata<PackageMetadataRqst>(
            resp, HostIdFrom::QueryIdentity,
            {ws::ErrBadRequest,
             PROXY_MSG(606, "Get package metadata: reading attribute definitions from repository ....... FAILED."),
             ws::ErrBadRequest});
    });
}

// The query presents the installation identifier.
extern "C" int webservices__proxy_get_parts_geometry(const webservices__part_refs *parts, char **resp, int *resp_len)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR(parts);
        // An empty or negative count returns success before any request, leaving resp and resp_len
        // untouched.
        if (parts->num <= 0)
            return 0;
        // The refs array is checked only once it is known to hold at least one record.
        WS_PROXY_CHECK_PTR(parts->refs);
        QByteArray body;
        const int status = sendQuery<GetPartsGeometryRqst>(
            body, HostIdFrom::Installation,
            {{ws::ErrBadRequest, PROXY_MSG(255, "Get parts geometry: part format ....... INVALID."),
              ErrInvalidPartFormat}},
            [&](RequestData &data) {
                data.format = kCompressedFormat;
                // Both lists are cleared, so names or headers from an earlier query cannot ride
                // along with this one.
                data.names.clear();
                data.urlHeaders.clear();
                for (int i = 0; i < parts->num; ++i) {
                    const webservices__part_ref &ref = parts->refs[i];
                    // A refType of 1 asks by GUID. Any other value sends the mpn and mcode pair of
                    // each reference as a URL header.
                    if (parts->refType == 1)
                        data.names.append(utf8Field(ref.guid));
                    else
                        data.urlHeaders.append({utf8Field(ref.mpn), utf8Field(ref.mcode)});
                }
            });
        if (status != 0)
            return status;
        // resp and resp_len are checked by the inflation, after the request.
        return inflateInto(body, resp, resp_len);
    });
}

extern "C" int webservices__proxy_get_package_by_name(const char *pkgNames, const char *separator, char **resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(pkgNames, resp);
        // A null separator reads as empty, which sends the whole text as one name.
        const QString names = utf8Text(pkgNames);
        const QString sep = utf8Text(separator);
        QByteArray body;
        const int status = sendQuery<GetPackageByNameRqst>(
            body, HostIdFrom::QueryIdentity,
            {{ws::ErrBadRequest,
              PROXY_MSG(767, "Get package by name: supplied package identifier ....... INVALID."),
              ErrInvalidPackageName},
             {ws::ErrNotFound, PROXY_MSG(771, "Get package by name: package ....... NOT FOUND."),
              ErrPackageNotFound}},
            [&](RequestData &data) {
                // Without a separator the text is one name, not one per character.
                data.names = sep.isEmpty() ? QStringList{names} : names.split(sep, Qt::KeepEmptyParts);
                // For example, "A,B,,C" with "," sends four names, the third empty, since
                // KeepEmptyParts preserves it.
                data.format = kCompressedFormat;
            });
        if (status != 0)
            return status;
        int length = 0;
        return inflateInto(body, resp, &length);
    });
}

// The host gives num customer part numbers in names_list, and each entry is read as UTF-8, a null
// one as empty.
extern "C" int webservices__proxy_get_parts_by_cpn(const char *const *names_list, int num,
                                                   webservices__cpn_parts_resp *resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(names_list, resp);
        // A count of zero or less returns success with no request, and resp is not touched.
        if (num <= 0)
            return 0;
        QList<GenPartData> parts;
        // No rules are given, so any non-zero status from the query reaches the host unchanged.
        const int status = sendQuery<GetPartsByCpnRqst>(parts, HostIdFrom::QueryIdentity, {}, [&](RequestData &data) {
            data.names.clear();
            for (int i = 0; i < num; ++i)
                data.names.append(utf8Text(names_list[i]));
        });
        // An empty result returns success without writing to resp, so its count and records are
        // whatever the host set before the call.
        if (status != 0 || parts.isEmpty())
            return status;
        if (!WS_PROXY_ALLOC(resp->part_keys, parts.size()))
            return ws::ErrMemory;
        // Count and capacity are equal because the block holds exactly one record per part
        // returned.
        resp->num = resp->capacity = parts.size();
        for (int i = 0; i < parts.size(); ++i) {
            const GenPartData &partData = parts.at(i);
            webservices__cpn_part &record = resp->part_keys[i];
            WS_PROXY_COPY_TEXT(resp->part_keys[i].guid, partData.guid);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].cpn, partData.cpn);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].mpn, partData.mpn);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].manufacturer, partData.manufacturer);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].manufacturerId, partData.manufacturerId);
            WS_PROXY_COPY_TEXT(resp->part_keys[i].description, partData.description);
            record.requests = partData.requests;
            record.lastAccess = partData.lastAccess;
            // The flag is stored as exactly 0 or 1 in its single byte.
            record.partExist = partData.partExist ? 1 : 0;
        }
        return 0;
    });
}

// The service's yes or no is returned as 1 or 0 in *resp.
extern "C" int webservices__proxy_get_parts_by_cpn_inuse(int *resp)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR(resp);
        *resp = 0;
        bool inUse = false;
        // The answer lands in inUse. *resp was zeroed first, so a failed query leaves the host
        // reading 0.
        const int status = sendQuery<GetPartsByCpnInUseRqst>(inUse, HostIdFrom::QueryIdentity, {},
                                                              [](RequestData &) {});
        if (status != 0)
            return status;
        *resp = inUse ? 1 : 0;
        return 0;
    });
}
