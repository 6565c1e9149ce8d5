#ifndef PROFILE_DATES_H
#define PROFILE_DATES_H

#include "webservices_global.h"

#include <QDateTime>
#include <QString>

// Dates of the profile replies ("UpdateDate", "UpdateFileDate") are compared
// as instants, never as texts: the service's texts differ in zone, fraction
// and separator, which orders them wrongly as strings.
namespace ws {

// The instant of an ISO 8601 date as the service writes it (zone optional,
// and UTC when absent; fraction of any length; "T" or a space between date
// and time; a date alone is its midnight). "null", empty or unparsable text
// gives an invalid QDateTime: the date is unknown.
WEBSERVICES_EXPORT QDateTime replyInstant(const QString &text);

// The later of two reply dates; invalid when both are unknown.
WEBSERVICES_EXPORT QDateTime laterInstant(const QString &a, const QString &b);

// True when serviceDate is a known instant later than localDate. An unknown
// service date never counts as newer; a known one is newer than an unknown
// local date.
WEBSERVICES_EXPORT bool isNewerThan(const QDateTime &serviceDate, const QString &localDate);

} // namespace ws

#endif // PROFILE_DATES_H
