// Internal to the web-services library; not part of its API.
#ifndef WS_CONFIG_P_H
#define WS_CONFIG_P_H

#include <QString>

#include <climits>

namespace ws {

// A time-out setting in seconds as milliseconds. Text that is not a number
// gives 0; values beyond what an int of milliseconds holds are clamped, so a
// large setting means "very long", never an overflowed (negative) limit.
inline int secondsSettingToMs(const QString &text)
{
    bool ok = false;
    const qlonglong seconds = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return 0;
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    if (seconds < INT_MIN / 1000)
        return INT_MIN;
    return int(seconds * 1000);
}

} // namespace ws

#endif // WS_CONFIG_P_H
