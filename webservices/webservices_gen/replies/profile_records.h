#ifndef PROFILE_RECORDS_H
#define PROFILE_RECORDS_H

#include "webservices_global.h"

#include <QList>
#include <QPair>
#include <QString>

struct WEBSERVICES_EXPORT ContactInfo
{
    QString personName;
    QString email;
    QString phoneNumber;
};

// One DFM profile as listed inside a company record.
struct WEBSERVICES_EXPORT DfmProfileInfo
{
    QString dfmProfileId;
    QString dfmProfileName;
    QString additionalInformation;
    QString profileStatus;
    QString csFileName;
    bool isFileUploaded = false;
    bool isNew = false;
    QString updateFileDate;
    QString updateDate;
    QString updateBy;
    bool constraintSetExpose = false;
    ContactInfo contact;  // no reply fills it
};

// The signed-in manufacturer's company profile.
struct WEBSERVICES_EXPORT ManufacturerInfo
{
    QString companyType;
    QString name;
    QString tenantId;
    QString websiteUrl;
    QString aboutUs;
    QString base64Logo;  // as received
    ContactInfo contactPerson;
    QList<DfmProfileInfo> dfmProfiles;
    QString country;
    QString logoUpdateDate;
    bool prototype = false;
    bool lowMed = false;
    bool massProduction = false;
    bool hdi = false;
    bool multilayer = false;
    bool icSubstrate = false;
    bool flexRigidFlex = false;
    // Which members the service sends in these three objects is not settled
    // yet; until then they stay empty.
    QString oemInfo;
    QString pcbAssemblyInfo;
    QString pcbDesignHouseInfo;
    bool isOem = false;
    bool isPcbAssembly = false;
    bool isPcbDesignHouse = false;
    bool isPcbFabrication = false;
};

// A company whose DFM profiles the signed-in user may download.
struct WEBSERVICES_EXPORT PermittedCompanyInfo
{
    QString name;
    QString tenantId;
    QList<DfmProfileInfo> dfmProfiles;
};

// Metadata of one DFM profile.
struct WEBSERVICES_EXPORT DfmProfileMetaData
{
    QString dfmProfileId;
    QString dfmProfileName;
    QString profileStatus;
    bool constraintSetExpose = false;
    QString csFileName;
    QString updateFileDate;
    QString updateDate;
    QString updateBy;
};

// The ticket of a profile upload: where to put the archive, with which
// headers, and which profile the service will process it as.
struct WEBSERVICES_EXPORT UploadProfileResp
{
    QString presignedUrl;
    QList<QPair<QString, QString>> urlHeaders;
    QString manufacturerTenantId;
    QString dfmProfileId;
};

#endif // PROFILE_RECORDS_H
