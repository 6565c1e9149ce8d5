/*
 * Turns the service's date texts into UTC instants so they can be compared; laterInstant and
 * isNewerThan both go through replyInstant, and an unknown date is an invalid QDateTime rather
 * than text.
 */
#include "profile_dates.h"

#include <QRegularExpression>

namespace ws {

QDateTime replyInstant(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("null"))
        return QDateTime();
    // "2024-01-02 10:00:00" is the same instant as "2024-01-02T10:00:00".
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    // Fractions beyond milliseconds are cut to them: Qt reads at most three digits.
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // With "10:00:00.1234567Z" the capture keeps ".123", giving "10:00:00.123Z".
    t.replace(longFraction, QStringLiteral("\\1"));
    QDateTime instant = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!instant.isValid())
        return QDateTime();
    // A text without a zone parses as local time; relabelling it UTC, rather than converting it,
    // keeps the clock reading as written.
    if (instant.timeSpec() == Qt::LocalTime)
        instant.setTimeSpec(Qt::UTC);
    return instant.toUTC();
}

QDateTime laterInstant(const QString &a, const QString &b)
{
    const QDateTime first = replyInstant(a);
    const QDateTime second = replyInstant(b);
    if (!first.isValid())
        return second;
    if (!second.isValid())
        return first;
    return first < second ? second : first;
}

bool isNewerThan(const QDateTime &serviceDate, const QString &localDate)
{
    if (!serviceDate.isValid())
        return false;
    const QDateTime local = replyInstant(localDate);
    return !local.isValid() || local < serviceDate;
}

} // namespace ws
