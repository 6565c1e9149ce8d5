#include "profile_transfer_steps.h"

#include "request_data.h"
#include "ws_log_p.h"
#include "ws_status.h"

namespace ws {

namespace {

// Stand-in until the packaging module is linked in: the transfer fails
// before anything is sent or stored.
int notConnected()
{
    WS_REPORT_CHECK("profile packaging connected");
    return ErrInternal;
}

} // namespace

// CONNECT: packProfileFolder of the profile packaging.
PackStep packProfileStep()
{
    return [](const RequestData &, QString &) { return notConnected(); };
}

// CONNECT: packCsFolder of the profile packaging.
PackStep packCsStep()
{
    return [](const RequestData &, QString &) { return notConnected(); };
}

// CONNECT: storeDownloadedProfile of the profile packaging, called as the
// profile request (it unpacks tar archives).
StoreStep requestStoreStep()
{
    return [](QByteArray &, const QString &, const QString &, const QString &) { return notConnected(); };
}

// CONNECT: storeDownloadedProfile of the profile packaging, called as the
// file downloader.
StoreStep downloaderStoreStep()
{
    return [](QByteArray &, const QString &, const QString &, const QString &) { return notConnected(); };
}

QString downloadRoot()
{
    const char *tmp = gen__vireo_get_tmp();
    QString root = WS_PTR_SET(tmp) ? QString::fromLocal8Bit(tmp) : QString();
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return root;
}

} // namespace ws
