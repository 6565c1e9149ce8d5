#ifndef REQUEST_DATA_H
#define REQUEST_DATA_H

#include "webservices_global.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// Request-side records of the parts-library queries.
struct WEBSERVICES_EXPORT GenSearchFilter
{
    QString name;
    QString category;
    QString prefix;
    QString predicate;
    QString value;
    QString betweenMaxValue;
    QString betweenMinValue;
};

struct WEBSERVICES_EXPORT GenPartSearch
{
    qint32 resultsLimit = 0;
    QString manufacturerId;
    QString mpn;
    QString packageId;
    QStringList fields;
    QList<GenSearchFilter> filters;
};

struct WEBSERVICES_EXPORT GenAliasDescr
{
    QString guid;
    QString name;
    QString manufacturerId;
    QString customerName;
    QString customerId;
    qint32 type = 0;
};

struct WEBSERVICES_EXPORT GenBomPart
{
    QString reserved;  // read by no request
    QString cpn;
    QString mpn;
    QString manufacturer;
    QString mcode;
    QString description;
    QString cadPackage;
    qint32 bodyX = 0;
    qint32 bodyXUppertol = 0;
    qint32 bodyXLowerTol = 0;
    qint32 bodyY = 0;
    qint32 bodyYUppertol = 0;
    qint32 bodyYLowerTol = 0;
    qint32 pitch = 0;
    qint32 pitchTol = 0;
    qint32 leadCount = 0;
};

using StrPairList = QList<QPair<QString, QString>>;

namespace ws {
// Observer of a transfer's progress: bytes done and bytes in all (-1 while
// the total is unknown). Called on the transferring thread, during the
// transfer.
using TransferProgress = std::function<void(qint64 bytesDone, qint64 bytesTotal)>;
} // namespace ws

// The request context: every request object copies what it needs from it in
// its constructor, so a field is written before the request that reads it is
// built. A plain copyable value.
struct WEBSERVICES_EXPORT RequestData
{
    QString accessToken;
    QString presignedUrl;
    QString filePath;
    QString csFileName;
    QString tenantId;
    QString ownerTenantId;
    QString dfmProfileId;
    QString dfmProfileName;
    QString permission;        // "_Private", "_Limited" or "_Public"
    QString downloadTenantId;
    QString contentType;
    QString uploadFileName;
    QString m2mToken;
    QString loginApplication;  // "TND" in tenant mode, "adm_sa" in Fabnet mode
    QString spareText1;
    QString spareText2;
    QString authCode;
    QString hostId;
    QString version;
    QString transportVersion;
    QString timeStamp;
    QString format;
    QString customerId;
    QString customerName;
    QString correlationId;
    QString creator;
    QString userId;
    QString spareText3;
    QString companyFilter;

    QStringList names;
    StrPairList urlHeaders;
    QList<GenBomPart> bomParts;
    GenPartSearch partSearch;
    GenAliasDescr aliasData;
    QStringList spareList;
    QList<GenSearchFilter> customerFilters;

    char requestFlag = 0;
    bool accurate = false;
    bool validateManufacturers = false;
    qint32 downloadTimeout = 0;
    qint32 customersResultsLimit = 0;

    // Optional: told the progress of the profile uploads and downloads built
    // from this context (the bytes sent to or read from a presigned address).
    ws::TransferProgress transferProgress;
};

#endif // REQUEST_DATA_H
