// The retry policy's decisions: which outcomes earn another attempt, how long
// to wait before it, and what TND_SERVICE_RETRIES asks for.
#include "retry_policy_p.h"

#include "env_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Error = QNetworkReply::NetworkError;

// Builds one attempt's outcome from an HTTP status (0 where no reply head arrived, as in the
// connection rows), a network error and whether the attempt timed out; final and restart keep
// whatever ws::AttemptOutcome starts them at unless a caller sets them afterwards.
ws::AttemptOutcome outcome(int httpStatus, Error error = QNetworkReply::NoError, bool timedOut = false)
{
    ws::AttemptOutcome o;
    o.httpStatus = httpStatus;
    o.error = error;
    o.timedOut = timedOut;
    return o;
}

TEST(RetryPolicyTest, OnlyTransientFaultsEarnAnotherAttempt)
{
    struct Row
    {
        const char *what;
        ws::AttemptOutcome outcome;
        bool transient;
    };
    // The same outcome as the "connection refused" row except for final, so the pair shows that
    // final alone turns a transient fault into one not retried.
    ws::AttemptOutcome refused = outcome(0, QNetworkReply::ConnectionRefusedError);
    refused.final = true;
    // A resume the server would not continue: this side ended the reply, and
    // the next attempt starts from zero.
    ws::AttemptOutcome resumeRefused = outcome(206, QNetworkReply::OperationCanceledError);
    // Final like refused, yet the table expects it transient: with restart set, the attempt is
    // retried from zero despite final.
    resumeRefused.final = true;
    resumeRefused.restart = true;
    const Row rows[] = {
        {"connection refused", outcome(0, QNetworkReply::ConnectionRefusedError), true},
        {"connection reset", outcome(0, QNetworkReply::RemoteHostClosedError), true},
        {"time-out of the attempt", outcome(0, QNetworkReply::OperationCanceledError, true), true},
        {"head stalled after 200", outcome(200, QNetworkReply::OperationCanceledError, true), true},
        {"body cut after 200", outcome(200, QNetworkReply::RemoteHostClosedError), true},
        {"range cut after 206", outcome(206, QNetworkReply::RemoteHostClosedError), true},
        {"408", outcome(408, QNetworkReply::ProtocolUnknownError), true},
        {"429", outcome(429, QNetworkReply::UnknownContentError), true},
        {"502", outcome(502, QNetworkReply::UnknownServerError), true},
        {"503", outcome(503, QNetworkReply::ServiceUnavailableError), true},
        {"504", outcome(504, QNetworkReply::UnknownServerError), true},
        {"certificate or handshake", outcome(0, QNetworkReply::SslHandshakeFailedError), false},
        {"proxy refused the credentials", outcome(0, QNetworkReply::ProxyAuthenticationRequiredError), false},
        {"complete 200", outcome(200), false},
        {"400", outcome(400, QNetworkReply::ProtocolInvalidOperationError), false},
        {"401", outcome(401, QNetworkReply::AuthenticationRequiredError), false},
        {"403", outcome(403, QNetworkReply::ContentAccessDenied), false},
        {"404", outcome(404, QNetworkReply::ContentNotFoundError), false},
        {"409", outcome(409, QNetworkReply::ContentConflictError), false},
        {"500", outcome(500, QNetworkReply::InternalServerError), false},
        {"a reply this side refused (over its bound)", refused, false},
        {"a resume the server would not continue", resumeRefused, true},
    };
    // Each row is checked on its own, and its text names the failing case in the test output.
    for (const Row &row : rows)
        EXPECT_EQ(ws::isTransient(row.outcome), row.transient) << row.what;
}

TEST(RetryPolicyTest, RetryAfterReadsSecondsAndHttpDates)
{
    // A fixed UTC clock makes HTTP dates exact delays: 10:00:05 GMT against 10:00:00 gives 5000
    // ms.
    const QDateTime now(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);
    struct Row
    {
        const char *value;
        qint64 ms;
    };
    // -1 stands for a value that yields no delay at all (empty, negative, a word, a date not in
    // GMT), unlike 0, which means retry at once.
    const Row rows[] = {
        {"1", 1000},
        {" 120 ", 120000},
        {"0", 0},
        {"Sun, 13 Dec 2026 10:00:05 GMT", 5000},
        {"Sun, 13 Dec 2026 09:00:00 GMT", 0},  // past: now
        {"", -1},
        {"-3", -1},
        {"soon", -1},
        {"Sun, 13 Dec 2026 10:00:05 CET", -1},  // not an HTTP date
        {"99999999999", 24LL * 3600 * 1000},   // a day at most
    };
    for (const Row &row : rows)
        EXPECT_EQ(ws::retryAfterMs(row.value, now), row.ms) << row.value;
}

TEST(RetryPolicyTest, PausesGrowWithFullJitterUpToTheCap)
{
    ws::RetryPolicy policy;
    policy.attempts = 8;
    // The ceiling doubles from the first delay and stops at the cap.
    const int ceilings[] = {500, 1000, 2000, 4000, 8000, 8000, 8000};
    // The third argument -1 is "no Retry-After"; the fourth is the jitter fraction of the ceiling,
    // so attempt 3 with 0.5 gives 2000 / 2 = 1000 ms and 0.0 always gives 0.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        EXPECT_EQ(ws::retryDelayMs(policy, attempt, -1, 0.0), 0) << attempt;
        EXPECT_EQ(ws::retryDelayMs(policy, attempt, -1, 0.5), ceilings[attempt - 1] / 2) << attempt;
        EXPECT_LE(ws::retryDelayMs(policy, attempt, -1, 0.999999), ceilings[attempt - 1]) << attempt;
    }
    // A server's Retry-After wins over the jitter, up to the cap.
    EXPECT_EQ(ws::retryDelayMs(policy, 1, 1000, 0.0), 1000);
    // 60000 ms asked by the server is cut to the 8000 ms cap.
    EXPECT_EQ(ws::retryDelayMs(policy, 1, 60000, 0.0), 8000);
    // A Retry-After of 0 gives 0 even with 0.9 jitter, so the server's value replaces the jitter
    // rather than adding to it.
    EXPECT_EQ(ws::retryDelayMs(policy, 3, 0, 0.9), 0);
}

TEST(RetryPolicyTest, SettingCountsTheAttemptsAfterTheFirst)
{
    struct Row
    {
        const char *value;  // nullptr: unset
        int attempts;
    };
    // The setting counts retries, so attempts is one more: "2" gives 3, " 3 " with spaces gives 4;
    // unset, 0, negative or non-numeric values leave the single first attempt, and "1000" is held
    // to 11.
    const Row rows[] = {
        {nullptr, 1}, {"0", 1}, {"2", 3}, {" 3 ", 4}, {"-1", 1}, {"two", 1}, {"1000", 11},
    };
    for (const Row &row : rows) {
        // A guard scoped to each row, so the variable set or unset here belongs to this row's
        // check only.
        EnvGuard env;
        if (row.value)
            env.set("TND_SERVICE_RETRIES", row.value);
        else
            env.unset("TND_SERVICE_RETRIES");
        EXPECT_EQ(ws::RetryPolicy::fromSettings().attempts, row.attempts) << (row.value ? row.value : "unset");
    }
}

} // namespace
