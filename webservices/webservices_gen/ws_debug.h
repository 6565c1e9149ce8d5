#ifndef WS_DEBUG_H
#define WS_DEBUG_H

namespace ws {

// The module-wide debug trace switch: off unless the library is built with
// WEBSERVICES_DEBUG_TRACE, and nothing changes it at run time.
#if defined(WEBSERVICES_DEBUG_TRACE)
constexpr bool kDebugTrace = true;
#else
constexpr bool kDebugTrace = false;
#endif

} // namespace ws

#endif // WS_DEBUG_H
