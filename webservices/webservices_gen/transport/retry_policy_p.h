// Internal to the web-services library; not part of its API.
#ifndef RETRY_POLICY_P_H
#define RETRY_POLICY_P_H

#include "webservices_global.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>

namespace ws {

// How often an idempotent exchange is tried and how long to wait between
// tries. One attempt unless TND_SERVICE_RETRIES asks for more.
struct WEBSERVICES_EXPORT RetryPolicy
{
    static constexpr int kMaxRetries = 10;
    static constexpr int kFirstDelayMs = 500;
    static constexpr int kMaxDelayMs = 8000;

    int attempts = 1;
    int firstDelayMs = kFirstDelayMs;
    int maxDelayMs = kMaxDelayMs;

    // TND_SERVICE_RETRIES: further attempts after the first, 0 to
    // kMaxRetries; text that is no number, or below 0, means none.
    static RetryPolicy fromSettings();
    static RetryPolicy once() { return RetryPolicy(); }
};

// What one attempt ended with, as far as deciding on another one goes.
struct AttemptOutcome
{
    int httpStatus = 0;  // 0: no HTTP status arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
    // The attempt itself refused to go on (a body over its bound, a full
    // disk, a bad preconnection answer): trying again cannot help.
    bool final = false;
    // The server would not continue a cut download (another version, a
    // range that is not the rest, 412): the next attempt starts from zero.
    bool restart = false;
    QByteArray retryAfter;  // the reply's Retry-After header, if any
};

// True for the faults worth another attempt: no HTTP status at all (refused,
// reset, cut, the attempt's time-out), 408, 429, 502, 503 and 504, and a
// resume the server refused. Never for a certificate or handshake failure,
// a proxy that refused the credentials, or a reply this side ended.
WEBSERVICES_EXPORT bool isTransient(const AttemptOutcome &outcome);

// A Retry-After value in milliseconds from now: delay seconds or an HTTP
// date; -1 when absent or unreadable. A date in the past gives 0.
WEBSERVICES_EXPORT qint64 retryAfterMs(const QByteArray &value, const QDateTime &nowUtc);

// The pause before attempt failedAttempt + 1: full jitter over
// min(maxDelay, firstDelay * 2^(failedAttempt - 1)), with random in [0, 1);
// a Retry-After wins, up to maxDelay.
WEBSERVICES_EXPORT int retryDelayMs(const RetryPolicy &policy, int failedAttempt, qint64 retryAfter, double random);

// A short description of the outcome for the retry's log line.
WEBSERVICES_EXPORT QByteArray describe(const AttemptOutcome &outcome);

} // namespace ws

#endif // RETRY_POLICY_P_H
