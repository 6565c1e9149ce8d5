/*
 * Reads the library's settings from environment variables into a ServiceSettings value. Each value
 * is trimmed before use, so blank text counts as unset, and text that is missing or unreadable
 * leaves the type's default in place. The proxy is read separately and reported as complete only
 * when both credentials are present. browserCommands() turns a BROWSER-style setting into argument
 * lists ready to launch.
 */
#include "service_settings.h"

#include "retry_policy_p.h"
#include "ws_config_p.h"

#include <QProcess>

#include <algorithm>

namespace ws {

namespace {

QString text(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

// A positive whole number, or nothing.
std::optional<qint64> positive(const char *name)
{
    bool ok = false;
    // Empty text fails the conversion, so an unset variable also gives nothing.
    const qint64 value = text(name).toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

ProxySettings readProxy(bool *complete)
{
    *complete = false;
    ProxySettings proxy;
    proxy.host = text("TND_SERVICE_PROXY_HOST");
    // Without a host, the remaining proxy variables are not read and the proxy counts as
    // incomplete.
    if (proxy.host.isEmpty())
        return proxy;
    const QString port = text("TND_SERVICE_PROXY_PORT");
    if (!port.isEmpty()) {
        bool ok = false;
        const int value = port.toInt(&ok, 10);
        // A port that is not a number or lies outside 1 to 65535 ends the read here: the host is
        // kept, but complete stays false.
        if (!ok || value < 1 || value > 65535)
            return proxy;
        proxy.port = value;
    }
    proxy.user = text("TND_SERVICE_PROXY_USER");
    // A password is taken as it stands: spaces may be part of it.
    proxy.password = QString::fromLocal8Bit(qgetenv("TND_SERVICE_PROXY_PASSWORD"));
    *complete = !proxy.user.isEmpty() && !proxy.password.isEmpty();
    return proxy;
}

} // namespace

ServiceSettings ServiceSettings::fromEnvironment()
{
    ServiceSettings s;
    s.userManagementHost = text("USER_MANAGEMENT_SERVICE");
    s.tndHost = text("TND_SERVICE_HOST");
    s.fabnetM2MHost = text("FABNET_M2M_HOST");
    s.quarixHost = text("PCB_QUARIX_SERVICE_HOST");

    const QString timeout = text("TND_SERVICE_TIMEOUT");
    // Only set text is converted; unset text leaves the default time-out.
    if (!timeout.isEmpty())
        s.timeoutMs = secondsSettingToMs(timeout);

    s.proxy = readProxy(&s.proxyComplete);
    s.caFile = QString::fromLocal8Bit(qgetenv("TND_SERVICE_CA_FILE"));

    bool ok = false;
    const int retries = text("TND_SERVICE_RETRIES").toInt(&ok, 10);
    // Zero, negative values and non-numbers all keep the default; for example, 25 is capped to 10.
    if (ok && retries > 0)
        s.retries = std::min(retries, RetryPolicy::kMaxRetries);

    s.maxReplyBytes = positive("TND_SERVICE_MAX_REPLY_BYTES").value_or(kDefaultMaxReplyBytes);
    s.maxDownloadBytes = positive("TND_SERVICE_MAX_DOWNLOAD_BYTES").value_or(kDefaultMaxDownloadBytes);
    // Even an explicit setting cannot raise the limit above kLargestMaxInflatedBytes.
    s.maxInflatedBytes = std::min(positive("TND_SERVICE_MAX_INFLATED_BYTES").value_or(kDefaultMaxInflatedBytes),
                                  kLargestMaxInflatedBytes);
    if (const std::optional<qint64> interval = positive("TND_WATCHER_INTERVAL_MS"))
        s.watcherIntervalMs = int(std::min<qint64>(*interval, INT_MAX));

    s.browser = QString::fromLocal8Bit(qgetenv("BROWSER"));
    return s;
}

QVector<QStringList> browserCommands(const QString &setting, const QString &address)
{
    QVector<QStringList> commands;
    // Each colon-separated entry is a fallback command, and empty entries are dropped. For
    // example, "viewer %s:opener" with address A gives [viewer, A] and [opener, A].
    for (const QString &command : setting.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QStringList args = QProcess::splitCommand(command);
        if (args.isEmpty())
            continue;
        bool substituted = false;
        for (QString &arg : args) {
            if (arg.contains(QLatin1String("%s"))) {
                arg.replace(QLatin1String("%s"), address);
                substituted = true;
            }
        }
        // A command without a %s placeholder gets the address as its last argument.
        if (!substituted)
            args.append(address);
        commands.append(args);
    }
    return commands;
}

} // namespace ws
