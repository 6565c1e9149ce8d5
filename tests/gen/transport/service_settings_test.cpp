// The environment as the library reads it: one reading for every setting.
#include "retry_policy_p.h"
#include "service_settings.h"

#include "env_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Every variable that settingsOf clears before a reading, so that no value from the process
// environment or from an earlier row leaks into a case.
const char *const kVariables[] = {
    "USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST", "PCB_QUARIX_SERVICE_HOST",
    "TND_SERVICE_TIMEOUT", "TND_SERVICE_PROXY_HOST", "TND_SERVICE_PROXY_PORT", "TND_SERVICE_PROXY_USER",
    "TND_SERVICE_PROXY_PASSWORD", "TND_SERVICE_CA_FILE", "TND_SERVICE_RETRIES", "TND_SERVICE_MAX_REPLY_BYTES",
    "TND_SERVICE_MAX_DOWNLOAD_BYTES", "TND_SERVICE_MAX_INFLATED_BYTES", "TND_WATCHER_INTERVAL_MS", "BROWSER",
};

// Reads the settings from an environment holding only the given variables.
ws::ServiceSettings settingsOf(EnvGuard &env, const std::vector<std::pair<const char *, const char *>> &values)
{
    // Clearing comes before setting, so a row's own values win and every listed variable the row
    // does not name reads as unset.
    for (const char *name : kVariables)
        env.unset(name);
    // An empty string is set as a value, not skipped; this is how the rows tell an empty variable
    // from an unset one.
    for (const auto &value : values)
        env.set(value.first, value.second);
    // The settings are read only after the environment is prepared, so they reflect exactly the
    // variables named in values.
    return ws::ServiceSettings::fromEnvironment();
}

// With all variables unset, hosts and browser are empty, the optional time-out and watcher
// interval hold no value, the proxy is incomplete, retries are 0, and each byte limit takes its
// class default.
TEST(ServiceSettingsTest, NothingSetGivesEveryDefault)
{
    EnvGuard env;
    // An empty list still runs the clearing loop in settingsOf, so this really is the all-unset
    // case.
    const ws::ServiceSettings s = settingsOf(env, {});
    EXPECT_TRUE(s.userManagementHost.isEmpty());
    EXPECT_TRUE(s.tndHost.isEmpty());
    EXPECT_FALSE(s.timeoutMs.has_value());
    EXPECT_FALSE(s.proxyComplete);
    EXPECT_EQ(s.retries, 0);
    EXPECT_EQ(s.maxReplyBytes, ws::ServiceSettings::kDefaultMaxReplyBytes);
    EXPECT_EQ(s.maxDownloadBytes, ws::ServiceSettings::kDefaultMaxDownloadBytes);
    EXPECT_EQ(s.maxInflatedBytes, ws::ServiceSettings::kDefaultMaxInflatedBytes);
    EXPECT_FALSE(s.watcherIntervalMs.has_value());
    EXPECT_TRUE(s.browser.isEmpty());
}

// Each row sets only its own variables and checks one field; the rest is covered by the all-unset
// test above.
TEST(ServiceSettingsTest, EachValueIsReadAndCheckedOnce)
{
    using Check = std::function<bool(const ws::ServiceSettings &)>;
    // A row pairs the variables to set with a predicate on the settings read from them; name only
    // labels a failure.
    struct Row
    {
        const char *name;
        std::vector<std::pair<const char *, const char *>> values;
        Check check;
    };
    // Worked cases: " 7 " is trimmed and read as seconds, giving 7000 ms. "soon" gives a value of
    // 0, while "" gives no value. "99999999999" seconds clamps to INT_MAX milliseconds instead of
    // overflowing.
    const Row rows[] = {
        {"host trimmed", {{"TND_SERVICE_HOST", " parts.example:8443 "}},
         [](const ws::ServiceSettings &s) { return s.tndHost == QLatin1String("parts.example:8443"); }},
        {"empty host is unset", {{"USER_MANAGEMENT_SERVICE", ""}},
         [](const ws::ServiceSettings &s) { return s.userManagementHost.isEmpty(); }},
        {"time-out in seconds", {{"TND_SERVICE_TIMEOUT", " 7 "}},
         [](const ws::ServiceSettings &s) { return s.timeoutMs == 7000; }},
        // Every user of the setting now agrees: empty is unset (the session's waits took it as 0 before).
        {"empty time-out is unset", {{"TND_SERVICE_TIMEOUT", ""}},
         [](const ws::ServiceSettings &s) { return !s.timeoutMs.has_value(); }},
        {"time-out not a number", {{"TND_SERVICE_TIMEOUT", "soon"}},
         [](const ws::ServiceSettings &s) { return s.timeoutMs == 0; }},
        {"huge time-out clamped", {{"TND_SERVICE_TIMEOUT", "99999999999"}},
         [](const ws::ServiceSettings &s) { return s.timeoutMs == INT_MAX; }},
        {"proxy complete, default port",
         {{"TND_SERVICE_PROXY_HOST", "proxy.lan"}, {"TND_SERVICE_PROXY_USER", "u"}, {"TND_SERVICE_PROXY_PASSWORD", " p w "}},
         [](const ws::ServiceSettings &s) {
             // The password keeps its spaces, unlike hosts, which are trimmed, and a missing port
             // gives 80. The rows below show a port of 0, 65616 or "80x" leaves the proxy
             // incomplete.
             return s.proxyComplete && s.proxy.port == 80 && s.proxy.password == QLatin1String(" p w ");
         }},
        {"proxy without a password",
         {{"TND_SERVICE_PROXY_HOST", "proxy.lan"}, {"TND_SERVICE_PROXY_USER", "u"}},
         [](const ws::ServiceSettings &s) { return !s.proxyComplete; }},
        {"proxy port read",
         {{"TND_SERVICE_PROXY_HOST", "p"}, {"TND_SERVICE_PROXY_PORT", "3128"}, {"TND_SERVICE_PROXY_USER", "u"},
          {"TND_SERVICE_PROXY_PASSWORD", "x"}},
         [](const ws::ServiceSettings &s) { return s.proxyComplete && s.proxy.port == 3128; }},
        {"proxy port zero",
         {{"TND_SERVICE_PROXY_HOST", "p"}, {"TND_SERVICE_PROXY_PORT", "0"}, {"TND_SERVICE_PROXY_USER", "u"},
          {"TND_SERVICE_PROXY_PASSWORD", "x"}},
         [](const ws::ServiceSettings &s) { return !s.proxyComplete; }},
        // Would have wrapped into another port as a 16-bit number.
        {"proxy port past 65535",
         {{"TND_SERVICE_PROXY_HOST", "p"}, {"TND_SERVICE_PROXY_PORT", "65616"}, {"TND_SERVICE_PROXY_USER", "u"},
          {"TND_SERVICE_PROXY_PASSWORD", "x"}},
         [](const ws::ServiceSettings &s) { return !s.proxyComplete; }},
        {"proxy port with letters",
         {{"TND_SERVICE_PROXY_HOST", "p"}, {"TND_SERVICE_PROXY_PORT", "80x"}, {"TND_SERVICE_PROXY_USER", "u"},
          {"TND_SERVICE_PROXY_PASSWORD", "x"}},
         [](const ws::ServiceSettings &s) { return !s.proxyComplete; }},
        {"retries capped", {{"TND_SERVICE_RETRIES", "50"}},
         [](const ws::ServiceSettings &s) { return s.retries == ws::RetryPolicy::kMaxRetries; }},
        {"negative retries", {{"TND_SERVICE_RETRIES", "-2"}}, [](const ws::ServiceSettings &s) { return s.retries == 0; }},
        {"reply limit", {{"TND_SERVICE_MAX_REPLY_BYTES", "1000"}},
         [](const ws::ServiceSettings &s) { return s.maxReplyBytes == 1000; }},
        {"reply limit zero keeps the default", {{"TND_SERVICE_MAX_REPLY_BYTES", "0"}},
         [](const ws::ServiceSettings &s) { return s.maxReplyBytes == ws::ServiceSettings::kDefaultMaxReplyBytes; }},
        {"download limit not a number", {{"TND_SERVICE_MAX_DOWNLOAD_BYTES", "4G"}},
         [](const ws::ServiceSettings &s) {
             // A value that is not a number, such as "4G", falls back to the default limit; the
             // rest of the reading still goes ahead.
             return s.maxDownloadBytes == ws::ServiceSettings::kDefaultMaxDownloadBytes;
         }},
        {"inflated limit clamped to what a host can receive", {{"TND_SERVICE_MAX_INFLATED_BYTES", "9999999999"}},
         [](const ws::ServiceSettings &s) {
             // 9999999999 is above kLargestMaxInflatedBytes, so it is lowered to that bound
             // instead of being refused.
             return s.maxInflatedBytes == ws::ServiceSettings::kLargestMaxInflatedBytes;
         }},
        {"watcher interval", {{"TND_WATCHER_INTERVAL_MS", "250"}},
         [](const ws::ServiceSettings &s) { return s.watcherIntervalMs == 250; }},
        {"watcher interval zero is unset", {{"TND_WATCHER_INTERVAL_MS", "0"}},
         [](const ws::ServiceSettings &s) { return !s.watcherIntervalMs.has_value(); }},
    };
    // Each row gets a fresh EnvGuard, so one row's variables cannot reach the next.
    for (const Row &row : rows) {
        EnvGuard env;
        // The row name is streamed into the failure message, because the predicate alone only
        // reports false.
        EXPECT_TRUE(row.check(settingsOf(env, row.values))) << row.name;
    }
}

// Each colon-separated part of the setting becomes one command, and empty or blank parts are
// dropped. A quoted program path keeps its space. A "%s" inside an argument is replaced by the
// address; without one, the address is appended as the last argument.
TEST(ServiceSettingsTest, BrowserCommandsFollowTheConvention)
{
    // The address holds "?" and "&", and the rows expect it back unchanged as a single list
    // element.
    const QString address = QStringLiteral("https://login.example/?a=1&b=2");
    struct Row
    {
        const char *setting;
        QVector<QStringList> commands;
    };
    // An empty setting yields no command at all, not an empty one.
    const Row rows[] = {
        {"", {}},
        {"firefox", {{"firefox", address}}},
        {"firefox:chromium --new-window", {{"firefox", address}, {"chromium", "--new-window", address}}},
        {"open --url=%s --quiet", {{"open", "--url=" + address, "--quiet"}}},
        {"\"/opt/My Browser/run\" -x", {{"/opt/My Browser/run", "-x", address}}},
        {"::firefox:  :", {{"firefox", address}}},
        // The address is one argument whatever it holds; nothing is left to a shell.
        {"echo;rm", {{"echo;rm", address}}},
    };
    // The setting is converted from UTF-8 before parsing. QStringList comparison checks both the
    // order of the arguments and how they are split.
    for (const Row &row : rows)
        EXPECT_EQ(ws::browserCommands(QString::fromUtf8(row.setting), address), row.commands) << row.setting;
}

} // namespace
