#ifndef STATUS_MESSAGES_H
#define STATUS_MESSAGES_H

#include "webservices_global.h"

#include <QString>

namespace ws {

// The localized text of a status, or an empty text for a status without
// one. Resolved once per process; safe from any thread.
WEBSERVICES_EXPORT QString statusText(int status);

} // namespace ws

#endif // STATUS_MESSAGES_H
