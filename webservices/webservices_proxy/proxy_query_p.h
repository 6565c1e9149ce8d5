// Internal to the web-services library; not part of its API. What the
// parts-library queries share beyond the frame: their own status codes, the
// "hostid" they present, the mapping of service conditions to their codes,
// reading host records and handing arrays and string lists to the host.
#ifndef PROXY_QUERY_P_H
#define PROXY_QUERY_P_H

#include "proxy_common_p.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstring>
#include <initializer_list>
#include <type_traits>

// Check of two or three pointers at once, logged as one condition.
#define WS_PROXY_PTR_COND(p) "((ullong)(" #p ") > 1000)"
#define WS_PROXY_CHECK_PTRS(cond, condText) \
    do { \
        if (!(cond)) { \
            WS_REPORT_CHECK(condText); \
            return ws::ErrInternal; \
        } \
    } while (0)
#define WS_PROXY_CHECK_PTR2(a, b) \
    WS_PROXY_CHECK_PTRS(WS_PTR_SET(a) && WS_PTR_SET(b), WS_PROXY_PTR_COND(a) " && " WS_PROXY_PTR_COND(b))
#define WS_PROXY_CHECK_PTR3(a, b, c) \
    WS_PROXY_CHECK_PTRS(WS_PTR_SET(a) && WS_PTR_SET(b) && WS_PTR_SET(c), \
                        WS_PROXY_PTR_COND(a) " && " WS_PROXY_PTR_COND(b) " && " WS_PROXY_PTR_COND(c))

// A zero-filled array of count records for the host, stored in target; on
// failure target is null and the check naming it is logged.
#define WS_PROXY_ALLOC(target, count) \
    ((target) = static_cast<std::remove_reference_t<decltype(target)>>( \
         ws::proxy::hostArray(size_t(count), sizeof(*(target)), "(" #target ") != 0", __FILE__, __LINE__)))

namespace ws {
namespace proxy {

// Codes the queries give to service conditions they recognise.
enum QueryStatus : int {
    ErrLimitExceeded = 293136,
    ErrInvalidPackageName = 293137,
    ErrManufacturerNotFound = 293138,
    ErrPartExists = 293139,
    ErrPackageNotFound = 293140,
    ErrInvalidPartFormat = 293141,
    ErrAliasExists = 293142,
    ErrInvalidAlias = 293145,
    ErrAliasesNotRead = 293146,
    ErrReferenceNotFound = 293147
};

// A failed string duplication; hosts have always seen this value for it.
constexpr int kStringCopyFailed = 2;

// Which of the identifiers saved at a tenant sign-in a query presents as
// "hostid": the service identifies manufacturer validation and geometry by
// the installation, everything else by the query identity, except the part
// metadata, which presents the one the context holds from the query before.
enum class HostIdFrom { QueryIdentity, Installation, Unchanged };

// A service condition that a query reports with its own message and code.
struct StatusRule
{
    int service;
    const char *message;  // severity-5 message key; a "%s" in it takes the log prefix
    int returned;
};

// The code for status after the rules: a matching rule is logged and gives
// its code (recorded when non-zero), any other status passes unchanged.
int applyRules(int status, std::initializer_list<StatusRule> rules, const QByteArray &prefix = QByteArray());

// The saved identifier a query presents (Installation or QueryIdentity),
// copied under the session lock. Call without the lock.
QString savedHostId(HostIdFrom from);

// The whole query: "hostid", the query's own inputs, the send loop, the
// status rules.
template <class Rqst, class Result, class Fill>
int sendQuery(Result &result, HostIdFrom from, std::initializer_list<StatusRule> rules, Fill &&fill,
              const QByteArray &prefix = QByteArray())
{
    const int status = runQuery<Rqst>(result, [&](RequestData &data) {
        if (from != HostIdFrom::Unchanged)
            data.hostId = savedHostId(from);
        fill(data);
    });
    return applyRules(status, rules, prefix);
}

// Host C strings: null reads as empty.
QString utf8Text(const char *text);
QString localText(const char *text);

// A text field of a host record, up to its NUL but never past its end: a
// host may fill a field completely.
template <size_t N>
QString utf8Field(const char (&field)[N])
{
    return QString::fromUtf8(field, int(qstrnlen(field, N)));
}
template <size_t N>
QString localField(const char (&field)[N])
{
    return QString::fromLocal8Bit(field, int(qstrnlen(field, N)));
}

// Zero-filled memory for the host (count records of size), or null after
// logging condText.
void *hostArray(size_t count, size_t size, const char *condText, const char *file, int line);

// How the two parallel string lists of one result name themselves in checks.
struct StringListChecks
{
    const char *firstArray;
    const char *secondArray;
    const char *firstItem;
    const char *secondItem;
};

// Two parallel lists of local 8-bit copies of pairs (first and second of
// each), all or nothing: on failure both are released and null, and the
// status is returned (memory for the arrays, kStringCopyFailed for a string).
int toStringLists(const QList<QPair<QString, QString>> &pairs, char **&firsts, char **&seconds,
                  const StringListChecks &checks);

// Inflates a gzip reply into a NUL-terminated buffer for the host. The size
// is bounded by the setting TND_SERVICE_MAX_INFLATED_BYTES, whatever the
// reply's trailer claims. Exported for the fuzz target and the tests.
WEBSERVICES_EXPORT int inflateReply(const char *body, qint64 length, char **ubuf, int *ulen);

} // namespace proxy
} // namespace ws

#endif // PROXY_QUERY_P_H
