#ifndef ACCOUNT_RECORDS_H
#define ACCOUNT_RECORDS_H

#include "webservices_global.h"

#include <QString>
#include <QStringList>

// Token reply of the code exchange and of the refresh.
struct WEBSERVICES_EXPORT UserAccessResp
{
    QStringList roles;
    QString tenantId;
    QString userId;
    QString accessToken;
    QString idToken;
    QString expiresIn;   // absolute expiry instant, decimal seconds, as sent
};

struct WEBSERVICES_EXPORT GenUserLogout
{
    QString redirectUrl;
    QString additionalProp1;
    QString additionalProp2;
    QString additionalProp3;
};

struct WEBSERVICES_EXPORT GenUserDescr
{
    QString firstName;
    QString lastName;
    QString email;
    QStringList roles;
    QString source;
    QString tenantId;
    QString userId;
};

#endif // ACCOUNT_RECORDS_H
