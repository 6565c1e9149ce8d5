/*
 * Status codes the library returns to its hosts: 0 for success, and every failure a fixed number
 * from 293101 upward.
 */
#ifndef WS_STATUS_H
#define WS_STATUS_H

// Status codes returned by every operation of the library (0 = success).
namespace ws {

enum Status : int {
    StatusOk = 0,
    // ErrInternal and ErrMemory are also what ws::guarded returns for a thrown exception and for
    // an exhausted allocation.
    ErrInternal = 293101,
    ErrMemory = 293102,
    ErrRequestDataEmpty = 293103,
    ErrIllegalRequestType = 293104,
    ErrUndefinedHttp = 293105,
    ErrServerNotFound = 293106,
    ErrNotFound = 293107,
    ErrUnauthorized = 293108,
    ErrTimeout = 293109,
    ErrBadRequest = 293110,
    ErrEmptyReply = 293111,
    ErrMethodNotAllowed = 293112,
    ErrServerError = 293113,
    ErrNotAcceptable = 293114,
    ErrNotConnected = 293115,
    ErrNetworkNotAccessible = 293116,
    ErrProxyAuthRequired = 293117,
    ErrForbidden = 293118,
    ErrServerTimeout = 293119,
    ErrInvalidUrl = 293120,
    ErrFileWrite = 293121,
    ErrCreateDir = 293122,
    ErrUncompress = 293123,
    ErrCompress = 293124,
    ErrDirMissing = 293125,
    ErrFileRead = 293126,
    ErrRename = 293127,
    ErrRemove = 293128,
    ErrOpenWebPage = 293129,
    ErrNotJson = 293130,
    ErrParamsFileMissing = 293131,
    ErrParamsFileIncomplete = 293132,
    ErrSourceFileMissing = 293133,
    ErrMethodMismatch = 293134,
    ErrConflict = 293135,
    // The numbering jumps from 293135 to 293143 here and again to 293148; each code keeps its
    // explicit value.
    ErrInvalidUserId = 293143,
    ErrUserNotFound = 293144,
    ErrUnsupportedTenant = 293148
};

} // namespace ws

#endif // WS_STATUS_H
