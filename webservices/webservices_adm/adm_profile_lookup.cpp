/*
 * Answers whether a profile is on the service, under which owner, and whether its copy is newer,
 * and pulls the profile's metadata. findDfmProfile is the core: it fetches the set list for the
 * role and leaves the matching record in mProfileMeta (supplier) or mProfileEntry (customer).
 * getDfmProfileMetaData reads those members straight after the search, so the two must run in that
 * order with no other search in between. The public queries run inside ws::guardedCall and reset
 * their output flags first.
 */
#include "adm_web_service.h"

#include "adm_profile_p.h"
#include "classification_sets.h"
#include "profile_dates.h"
#include "profile_requests.h"
#include "ws_log_p.h"

// The match is exact and case-sensitive; because uploaded is reset first, an error leaves it
// false.
int AdmWebService::isSupplierUploaded(const QString &name, bool &uploaded, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        uploaded = false;
        QStringList names;
        const int status = downloadableSupplierList(names, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        uploaded = names.contains(name, Qt::CaseSensitive);
        return 0;
    });
}

int AdmWebService::isDfmProfileUploaded(const QString &supplierName, const QString &profileName, FabnetRole role,
                                        bool &uploaded, QString &profileId, QString &errorMessage)
{
    // The owner found by the search is dropped; only presence and id go back.
    return ws::guardedCall(errorMessage, [&]() -> int {
        QString owner;
        return findDfmProfile(supplierName, profileName, role, uploaded, profileId, owner, errorMessage);
    });
}

// ownerTenantId receives the company that owns the profile found; the
// session's own owner id is left alone.
int AdmWebService::findDfmProfile(const QString &supplierName, const QString &profileName, FabnetRole role,
                                  bool &uploaded, QString &profileId, QString &ownerTenantId, QString &errorMessage)
{
    // Reset first, so that every early return reports the profile as not uploaded.
    uploaded = false;
    AllClassificationSets sets;
    const int status = downloadableSupplierList(sets, role, errorMessage);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    if (role == SupplierRole) {
        // The name is looked up in the list under manufacturerName, which getManufacturerName
        // fills at Fabnet sign-in.
        if (!sets.manufCSsList(mAccessData.manufacturerName).contains(profileName, Qt::CaseSensitive))
            return 0;
        // Presence comes from the set list; the id comes from mManufProfiles and stays as the
        // caller passed it if no entry there carries the name.
        uploaded = true;
        ownerTenantId = mAccessData.tenantId;
        for (const DfmProfileMetaData &meta : qAsConst(mManufProfiles)) {
            // Written on each pass, and the loop stops at the match, so after a match it holds
            // that profile's metadata for getDfmProfileMetaData.
            mProfileMeta = meta;
            if (meta.dfmProfileName == profileName) {
                profileId = meta.dfmProfileId;
                break;
            }
        }
    } else if (role == CustomerRole) {
        // Only the first company with the supplier's name is searched, and its tenant id becomes
        // the owner even when the profile is not among its entries.
        for (const PermittedCompanyInfo &company : qAsConst(mPermittedCompanies)) {
            if (company.name != supplierName)
                continue;
            ownerTenantId = company.tenantId;
            for (const DfmProfileInfo &entry : company.dfmProfiles) {
                // Same pattern as the supplier branch: after a match, mProfileEntry is left at
                // that entry.
                mProfileEntry = entry;
                if (entry.dfmProfileName == profileName) {
                    profileId = entry.dfmProfileId;
                    uploaded = true;
                    break;
                }
            }
            break;
        }
    } else {
        errorMessage = ws::messageText(ADM_MSG(677, "No role indicated!"));
    }
    return 0;
}

int AdmWebService::getDfmProfileMetaData(const QString &supplierName, const QString &profileName, FabnetRole role,
                                         DfmProfileMetaData &meta, QString &ownerTenantId, QString &errorMessage)
{
    // Nothing to deliver: a failure (isKnownRole), said before anything is sent.
    if (!ws::isKnownRole(role)) {
        gen__log_write_severity(ws::LogWarning, ADM_MSG(1636, "No role indicated!"));
        errorMessage = ws::messageText(ADM_MSG(1636, "No role indicated!"));
        return ws::ErrInternal;
    }
    bool uploaded = false;
    QString profileId;
    const int status = findDfmProfile(supplierName, profileName, role, uploaded, profileId, ownerTenantId,
                                      errorMessage);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    // This covers both a name missing from the supplier's set list and a customer company without
    // the profile.
    if (!uploaded) {
        errorMessage = ws::messageText(
            ADM_MSG(1618, "Classification Set was not found in the list of existing Classification Sets"));
        return ws::ErrRequestDataEmpty;
    }
    // The customer entry is a different type, so its fields are copied into the metadata one by
    // one.
    if (role == CustomerRole) {
        meta.dfmProfileId = mProfileEntry.dfmProfileId;
        meta.dfmProfileName = mProfileEntry.dfmProfileName;
        meta.profileStatus = mProfileEntry.profileStatus;
        meta.constraintSetExpose = mProfileEntry.constraintSetExpose;
        meta.csFileName = mProfileEntry.csFileName;
        meta.updateFileDate = mProfileEntry.updateFileDate;
        meta.updateDate = mProfileEntry.updateDate;
        meta.updateBy = mProfileEntry.updateBy;
    } else {
        // A supplier gets the whole metadata record the search left behind.
        meta = mProfileMeta;
    }
    return 0;
}

int AdmWebService::isSupplierUpdated(const QString &supplierName, const QString &profileName, FabnetRole role,
                                     const QString &localDate, bool &updated, QString &errorMessage)
{
    return ws::guardedCall(errorMessage, [&]() -> int {
        // Reset first, so a failed lookup answers "not updated".
        updated = false;
        DfmProfileMetaData meta;
        QString owner;
        const int status = getDfmProfileMetaData(supplierName, profileName, role, meta, owner, errorMessage);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        // Instants, not texts: the service's dates differ in zone and fraction,
        // and a date it does not know never makes its copy newer.
        updated = ws::isNewerThan(ws::laterInstant(meta.updateDate, meta.updateFileDate), localDate);
        return 0;
    });
}

int AdmWebService::getOwnerDfmProfileMetaData(const QString &profileId, DfmProfileMetaData &meta)
{
    // The id goes into the shared request context before the metadata request; forbidden and
    // not-found each get their own log line ahead of the common status check.
    mRqstData.dfmProfileId = profileId;
    const int status = callService<GetProfileMetadataRqst>(meta);
    if (status == ws::ErrForbidden)
        gen__log_write_severity(ws::LogError, ADM_MSG(1650, "Access for a given resource ....... FORBIDDEN"));
    else if (status == ws::ErrNotFound)
        gen__log_write_severity(ws::LogError, ADM_MSG(1652, "DFM profile ....... NOT FOUND"));
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

// (profile id, profile name) of the own company's profiles, asked of the
// service each time: the name-based transfers must not act on a list of
// another kind or an old one.
int AdmWebService::ownProfilePairs(QList<QPair<QString, QString>> &pairs, QString &errorMessage)
{
    pairs.clear();
    const int status = callService<GetDfmProfilesListRqst>(pairs);
    // Set on success too, to errorStr(0).
    errorMessage = errorStr(status);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}
