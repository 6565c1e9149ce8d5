#ifndef ACCESS_DATA_H
#define ACCESS_DATA_H

#include "webservices_global.h"

#include <QString>

// Access data of the signed-in user. Expiry instants are decimal seconds
// since 1970-01-01 UTC, kept as text.
struct WEBSERVICES_EXPORT GenAccessData
{
    QString tenantId;
    QString ownerTenantId;
    QString tenantAccessToken;
    QString fabnetAccessToken;
    QString tenantHostId;
    QString tenantQueryHostId;
    QString tenantM2MToken;
    QString fabnetM2MToken;
    QString userId;
    QString tenantTokenExpiry;
    QString fabnetTokenExpiry;
    QString tenantM2MExpiry;
    QString fabnetM2MExpiry;
    QString idToken;
    QString manufacturerName;
};

#endif // ACCESS_DATA_H
