/*
 * Decides whether a failed attempt is worth another try and how long to wait first. fromSettings()
 * gives the number of attempts, isTransient() classifies an AttemptOutcome, retryAfterMs() reads a
 * server's Retry-After header, and retryDelayMs() turns these into a pause using capped
 * exponential backoff with full jitter. describe() produces the text for the retry's log line.
 */
#include "retry_policy_p.h"

#include "service_settings.h"

#include <QLocale>

#include <algorithm>

namespace ws {

RetryPolicy RetryPolicy::fromSettings()
{
    RetryPolicy policy;
    // retries is 0 to kMaxRetries, so attempts is 1 to 11.
    policy.attempts = 1 + ServiceSettings::fromEnvironment().retries;
    return policy;
}

bool isTransient(const AttemptOutcome &outcome)
{
    // A refused resume is checked before final, so it always earns another attempt that starts
    // from zero.
    if (outcome.restart)
        return true;
    if (outcome.final)
        return false;
    switch (outcome.httpStatus) {
    // No status line: the decision falls to the time-out and network-error checks below.
    case 0:
        break;
    case 408:
    case 429:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        // A status line arrived. A body cut short after a 200 or 206 head
        // counts as a cut transfer; any other status is the peer's answer.
        return (outcome.httpStatus == 200 || outcome.httpStatus == 206) && outcome.error != QNetworkReply::NoError;
    }
    if (outcome.timedOut)
        return true;
    switch (outcome.error) {
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return false;
    default:
        return true;
    }
}

qint64 retryAfterMs(const QByteArray &value, const QDateTime &nowUtc)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok, 10);
    // Delay seconds, capped at one day: "120" gives 120000, "-5" gives -1. Text such as "1.5"
    // fails here and then fails as a date, giving -1.
    if (ok)
        return seconds < 0 ? -1 : std::min<qlonglong>(seconds, 24 * 3600) * 1000;
    // IMF-fixdate, the form every current server sends.
    const QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    QDateTime utc = when;
    // The text names GMT, so the parsed fields are read as UTC rather than as local time.
    utc.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, nowUtc.msecsTo(utc));
}

int retryDelayMs(const RetryPolicy &policy, int failedAttempt, qint64 retryAfter, double random)
{
    if (retryAfter >= 0)
        return int(std::min<qint64>(retryAfter, policy.maxDelayMs));
    qint64 ceiling = policy.firstDelayMs;
    // Doubling stops once the ceiling reaches maxDelayMs, so a large failedAttempt cannot
    // overflow. With 500 and 8000: attempt 3 gives 2000, so random 0.5 waits 1000; attempt 6 or
    // later gives 8000.
    for (int i = 1; i < failedAttempt && ceiling < policy.maxDelayMs; ++i)
        ceiling *= 2;
    ceiling = std::min<qint64>(ceiling, policy.maxDelayMs);
    return int(std::clamp(random, 0.0, 1.0) * double(ceiling));
}

QByteArray describe(const AttemptOutcome &outcome)
{
    // A time-out is named first, even when a status or error was also recorded.
    if (outcome.timedOut)
        return "no answer within the time-out";
    if (outcome.httpStatus != 0 && outcome.error == QNetworkReply::NoError)
        return "HTTP " + QByteArray::number(outcome.httpStatus);
    if (outcome.httpStatus != 0)
        return "HTTP " + QByteArray::number(outcome.httpStatus) + ", transfer cut (network error "
            + QByteArray::number(int(outcome.error)) + ")";
    return "no HTTP status (network error " + QByteArray::number(int(outcome.error)) + ")";
}

} // namespace ws
