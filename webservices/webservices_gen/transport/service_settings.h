#ifndef SERVICE_SETTINGS_H
#define SERVICE_SETTINGS_H

#include "webservices_global.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <climits>
#include <optional>

struct ProxySettings
{
    QString user;
    QString password;
    QString host;
    int port = 80;
};

namespace ws {

// Every setting the library takes from its environment, read and checked in
// one place. Read anew where a change of the environment is meant to count
// (each exchange, each sign-in, each watcher start), as hosts and tests
// expect; empty variables count as unset. Defaults are filled in, so a
// reader never decides one itself.
struct WEBSERVICES_EXPORT ServiceSettings
{
    static constexpr qint64 kDefaultMaxReplyBytes = qint64(512) * 1024 * 1024;
    static constexpr qint64 kDefaultMaxDownloadBytes = qint64(4) * 1024 * 1024 * 1024;
    // Geometry of a large board stays far below it.
    static constexpr qint64 kDefaultMaxInflatedBytes = qint64(256) * 1024 * 1024;
    // The host receives an inflated length as an int, with the NUL on top.
    static constexpr qint64 kLargestMaxInflatedBytes = qint64(INT_MAX) - 1;

    // Service hosts (USER_MANAGEMENT_SERVICE, TND_SERVICE_HOST,
    // FABNET_M2M_HOST, PCB_QUARIX_SERVICE_HOST); empty keeps the built-in one.
    QString userManagementHost;
    QString tndHost;
    QString fabnetM2MHost;
    QString quarixHost;

    // TND_SERVICE_TIMEOUT in milliseconds (set in seconds); unset leaves each
    // wait its own default. Text that is not a number gives 0.
    std::optional<int> timeoutMs;

    // TND_SERVICE_PROXY_{HOST,PORT,USER,PASSWORD}: used only when complete
    // and the port (if given) is a number from 1.
    ProxySettings proxy;
    bool proxyComplete = false;

    QString caFile;                 // TND_SERVICE_CA_FILE
    int retries = 0;                // TND_SERVICE_RETRIES, 0..RetryPolicy::kMaxRetries
    qint64 maxReplyBytes = kDefaultMaxReplyBytes;         // TND_SERVICE_MAX_REPLY_BYTES
    qint64 maxDownloadBytes = kDefaultMaxDownloadBytes;   // TND_SERVICE_MAX_DOWNLOAD_BYTES
    qint64 maxInflatedBytes = kDefaultMaxInflatedBytes;   // TND_SERVICE_MAX_INFLATED_BYTES
    std::optional<int> watcherIntervalMs;                 // TND_WATCHER_INTERVAL_MS, from 1
    QString browser;                // BROWSER

    static ServiceSettings fromEnvironment();
};

// The BROWSER convention, for the library and the command line alike:
// commands separated by ':', "%s" in an argument replaced by the address,
// else the address appended as the last argument. Each command is split into
// program and arguments the way a shell would quote, but no shell runs.
// Commands that are empty after splitting are left out.
WEBSERVICES_EXPORT QVector<QStringList> browserCommands(const QString &setting, const QString &address);

} // namespace ws

#endif // SERVICE_SETTINGS_H
