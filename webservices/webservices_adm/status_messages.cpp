/*
 * Maps each status code to its localized message. A fixed table pairs every code with a message
 * key, and the first call to statusText turns the whole table into a hash of translated texts that
 * later calls only read. A code that is not in the table yields an empty text.
 */
#include "status_messages.h"

#include "ws_log_p.h"
#include "ws_status.h"

#include <QHash>

namespace ws {

namespace {

// One table entry: a status code and the message key that ADM_MSG builds from a message number and
// a default text.
struct StatusRow
{
    int code;
    const char *key;
};

// Keeps each row to a code, a number and a text; the macro is undefined right after the table so
// it cannot reach later code.
#define ROW(code, number, text) {code, ADM_MSG(number, text)}

const StatusRow kStatusRows[] = {
    ROW(StatusOk, 60, "OK"),
    ROW(ErrInternal, 61, "Internal error"),
    ROW(ErrMemory, 62, "Memory allocation error"),
    ROW(ErrRequestDataEmpty, 63, "Request data is empty"),
    ROW(ErrIllegalRequestType, 64, "Illegal request type"),
    ROW(ErrUndefinedHttp, 65, "Undefined HTTP error"),
    ROW(ErrServerNotFound, 66, "Server was not found"),
    ROW(ErrNotFound, 67, "The requested resource could not be found"),
    ROW(ErrUnauthorized, 68, "Wrong user name or password for authentication"),
    ROW(ErrTimeout, 69, "Request Timeout Elapsed"),
    ROW(ErrBadRequest, 70, "The server cannot or will not process the request due to an apparent client error"),
    ROW(ErrEmptyReply, 71, "Service reply is empty"),
    ROW(ErrMethodNotAllowed, 72, "A request method is not supported for the requested resource"),
    ROW(ErrServerError, 73, "Internal Server Error"),
    ROW(ErrNotAcceptable, 74, "Request Not Acceptable"),
    ROW(ErrNotConnected, 75, "Connection with server has not been established"),
    ROW(ErrNetworkNotAccessible, 76, "Network Not Accessible"),
    ROW(ErrProxyAuthRequired, 77, "Proxy Authentication Required"),
    ROW(ErrForbidden, 78, "Credentials are valid but not adequate to gain access for a given resource"),
    ROW(ErrServerTimeout, 79, "The server timed out waiting for the request"),
    ROW(ErrInvalidUrl, 80, "The service url address is not valid"),
    ROW(ErrFileWrite, 81, "Could not open file for writing"),
    ROW(ErrCreateDir, 82, "Could not create directory"),
    ROW(ErrUncompress, 83, "Could not uncompress file"),
    ROW(ErrCompress, 84, "Could not create compressed file"),
    ROW(ErrDirMissing, 85, "Directory does not exist"),
    ROW(ErrFileRead, 86, "Could not open file for reading"),
    ROW(ErrRename, 87, "Could not rename folder or file"),
    ROW(ErrRemove, 88, "Could not remove folder or file"),
    ROW(ErrOpenWebPage, 89, "Could not open web page"),
    ROW(ErrNotJson, 90, "Service reply has not json format"),
    ROW(ErrParamsFileMissing, 91, "Users parameters file does not exist"),
    ROW(ErrParamsFileIncomplete, 92, "Users parameters file is not full"),
    ROW(ErrSourceFileMissing, 93, "Source file does not exist"),
    ROW(ErrMethodMismatch, 94, "Method does not match"),
    ROW(ErrInvalidUserId, 95, "Invalid user id supplied"),
    ROW(ErrUserNotFound, 96, "User not found"),
    ROW(ErrUnsupportedTenant, 97, "Unsupported Tenant"),
};

#undef ROW

// Translates every key through the message catalogue once, decoding it from the local 8-bit
// encoding; if two rows shared a code, QHash::insert would keep the later text.
QHash<int, QString> buildTable()
{
    QHash<int, QString> table;
    for (const StatusRow &row : kStatusRows)
        table.insert(row.code, QString::fromLocal8Bit(gen__nls_nlst(row.key)));
    return table;
}

} // namespace

QString statusText(int status)
{
    // The function-local static is built on the first call and, by C++ rules, exactly once even
    // when first calls race; QHash::value gives an empty QString for a status with no row.
    static const QHash<int, QString> table = buildTable();
    return table.value(status);
}

} // namespace ws
