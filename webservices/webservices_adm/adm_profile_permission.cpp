#include "adm_web_service.h"

#include "adm_profile_p.h"
#include "ws_log_p.h"

// An update through either uploadSupplier keeps the sharing state a profile
// had, and the zip-folder upload creates profiles private: this is the one
// way to share a profile that exists.
int AdmWebService::setSupplierPermission(const QString &profileName, int permission, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        int status = ws::checkPermission(permission, errorMessage);
        if (status != 0)
            return status;
        status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        bool uploaded = false;
        QString profileId, owner;
        status = findDfmProfile(mAccessData.manufacturerName, profileName, SupplierRole, uploaded, profileId, owner,
                                errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        if (!uploaded || profileId.isEmpty()) {
            errorMessage = ws::messageText(
                ADM_MSG(1618, "Classification Set was not found in the list of existing Classification Sets"));
            return ws::ErrRequestDataEmpty;
        }
        status = updateDfmProfileMetaData(profileName, profileId, permission);
        errorMessage = errorStr(status);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}
