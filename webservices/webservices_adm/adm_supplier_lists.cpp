/*
 * Lists the classification sets the signed-in company can download, and signs in to the DFM
 * service when needed. The role picks the source: a supplier sees its own company's profiles, and
 * a customer sees those of the permitted companies. Each profile is added to the caller's sets
 * with permission bits worked out for that role. The fetched lists are kept in the service
 * (mManufProfiles, mPermittedCompanies), replacing the previous ones on each success.
 */
#include "adm_web_service.h"

#include "adm_profile_p.h"

#include "classification_sets.h"
#include "profile_requests.h"
#include "ws_log_p.h"

int AdmWebService::ensureFabnetLogin(QString &errorMessage)
{
    // Nothing is sent while a Fabnet sign-in is active, and the key that doLogin returns is not
    // kept.
    if (mFabnetLoggedIn)
        return 0;
    bool loggedIn = false;
    QString key;
    const int status = doLogin(loggedIn, key, errorMessage);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int AdmWebService::downloadableSupplierList(AllClassificationSets &sets, FabnetRole role, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        int status = ensureFabnetLogin(errorMessage);
        if (status != 0)
            return status;
        if (role == SupplierRole) {
            status = downloadableManufSuppliersList(sets);
        } else if (role == CustomerRole) {
            status = downloadableAllSuppliersList(QStringLiteral("publiclimitedpeertopeer"), sets);
        } else {
            errorMessage = ws::messageText(ADM_MSG(394, "No role indicated!"));
            return 0;
        }
        errorMessage = errorStr(status);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}

// Sends no sign-in: the host's session is used as it is.
int AdmWebService::downloadableSupplierList(QStringList &profileNames, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        QList<DfmProfileMetaData> profiles;
        // Unlike the role-based list, here a 404 is a failure, and profileNames is left as the
        // caller passed it.
        const int status = callService<GetManufDfmProfilesListRqst>(profiles);
        errorMessage = errorStr(status);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        mManufProfiles = profiles;
        profileNames.clear();
        for (const DfmProfileMetaData &profile : qAsConst(mManufProfiles))
            profileNames.append(profile.dfmProfileName);
        return 0;
    });
}

int AdmWebService::downloadableManufSuppliersList(AllClassificationSets &sets)
{
    QList<DfmProfileMetaData> profiles;
    const int status = callService<GetManufDfmProfilesListRqst>(profiles);
    // A 404 becomes an empty list, so the sets are cleared and the call succeeds.
    if (status == ws::ErrNotFound) {
        // The service answers a company without profiles with 404.
        gen__log_write_severity(ws::LogTrace, ADM_MSG(410, "DFM profiles ....... NOT AVAILABLE"));
        profiles.clear();
    } else if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    mManufProfiles = profiles;
    sets.clear();
    // Seen by its owner, a peer-to-peer profile with its constraint set exposed gets bits 9 here
    // (private 1 plus exposed 8).
    for (const DfmProfileMetaData &profile : qAsConst(mManufProfiles))
        sets.addClassificationSet(mAccessData.manufacturerName, profile.dfmProfileName,
                                  ws::profilePermission(profile.profileStatus, profile.constraintSetExpose,
                                                        SupplierRole));
    return 0;
}

int AdmWebService::downloadableAllSuppliersList(const QString &companyFilter, AllClassificationSets &sets)
{
    mRqstData.companyFilter = companyFilter;
    QList<PermittedCompanyInfo> companies;
    const int status = callService<GetPermittedCompaniesRqst>(companies);
    // Here 400 and 403 are only logged, and then they fail through the branch below with their own
    // status.
    if (status == ws::ErrBadRequest)
        gen__log_write_severity(ws::LogError, ADM_MSG(444, "Request header ....... INVALID"));
    else if (status == ws::ErrForbidden)
        gen__log_write_severity(ws::LogError, ADM_MSG(446, "Access for a given resource ....... FORBIDDEN"));
    if (status == ws::ErrNotFound) {
        gen__log_write_severity(ws::LogTrace, ADM_MSG(448, "List of permitted companies ....... EMPTY"));
        companies.clear();
    } else if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    mPermittedCompanies = companies;
    sets.clear();
    // Each profile is filed under the company that shares it; for a customer, a peer-to-peer
    // profile that is not exposed gets bit 2, limited.
    for (const PermittedCompanyInfo &company : qAsConst(mPermittedCompanies))
        for (const DfmProfileInfo &profile : company.dfmProfiles)
            sets.addClassificationSet(company.name, profile.dfmProfileName,
                                      ws::profilePermission(profile.profileStatus, profile.constraintSetExpose,
                                                            CustomerRole));
    return 0;
}
