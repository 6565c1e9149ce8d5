/*
 * Provides the pack steps, the store steps and the download root used by profile transfers. The
 * two store steps differ only in the caller tag passed to storeDownloadedProfile. That tag decides
 * whether tar or gz archives are unpacked (profile request only) and which numbered log messages
 * are written.
 */
#include "profile_transfer_steps.h"

#include "profile_packaging.h"
#include "request_data.h"
#include "ws_log_p.h"
#include "ws_status.h"

namespace ws {

PackStep packProfileStep()
{
    return packProfileFolder;
}

PackStep packCsStep()
{
    return packCsFolder;
}

// The profile request unpacks tar archives; the file downloader keeps them.
StoreStep requestStoreStep()
{
    return [](QByteArray &data, const QString &root, const QString &folder, const QString &name) {
        return storeDownloadedProfile(data, root, folder, name, ProfileStoreCaller::ProfileRequest);
    };
}

StoreStep downloaderStoreStep()
{
    return [](QByteArray &data, const QString &root, const QString &folder, const QString &name) {
        return storeDownloadedProfile(data, root, folder, name, ProfileStoreCaller::FileDownloader);
    };
}

QString downloadRoot()
{
    return profileDownloadRoot();
}

} // namespace ws
