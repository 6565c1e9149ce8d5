// Internal to the web-services library; not part of its API.
#ifndef WS_CONFIG_P_H
#define WS_CONFIG_P_H

#include <QString>

#include <climits>

namespace ws {

// A time-out setting in seconds as milliseconds, never negative: text that
// is not a number, 0 and a negative number all give 0, which every wait
// reads as no time-out. Values beyond what an int of milliseconds holds are
// clamped, so a large setting means "very long", never an overflowed limit.
inline int secondsSettingToMs(const QString &text)
{
    bool ok = false;
    const qlonglong seconds = text.trimmed().toLongLong(&ok, 10);
    if (!ok || seconds <= 0)
        return 0;
    if (seconds > INT_MAX / 1000)
        return INT_MAX;
    return int(seconds * 1000);
}

} // namespace ws

#endif // WS_CONFIG_P_H
