#ifndef PARTS_RECORDS_H
#define PARTS_RECORDS_H

#include "webservices_global.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Reply records of the parts-library service. Every field starts empty, 0 or
// false and keeps that value when the reply does not carry its key.

struct WEBSERVICES_EXPORT GenCustomer
{
    QString id;
    QString name;
};

struct WEBSERVICES_EXPORT GenFindPartsResp
{
    QString id;
    QList<QPair<QString, QString>> keyValues;  // (key, value) in reply order
};

// A part found by its customer part number.
struct WEBSERVICES_EXPORT GenPartData
{
    int requests = 0;
    double lastAccess = 0.0;
    bool partExist = false;
    QString guid;
    QString cpn;
    QString mpn;
    QString manufacturer;
    QString manufacturerId;
    QString description;
};

// Candidate matches of one manufacturer name. The three lists grow together,
// one entry per match, so entry i of each belongs to match i.
struct WEBSERVICES_EXPORT ManufacturerMatches
{
    QStringList ids;
    QStringList descriptions;
    QStringList types;
};

struct WEBSERVICES_EXPORT ManufacturerValidation
{
    QString name;
    QString matchType;
    bool valid = false;
    ManufacturerMatches matches;
};

// A candidate part offered for a bill-of-materials line.
struct WEBSERVICES_EXPORT GenPossiblePart
{
    QString mpn;
    QString mcode;
    QString id;
    QString pkgName;
    QString pkgId;
    QString reason;
    QString location;
    QString status;
    bool recommended = false;
};

// The validation result of one bill-of-materials line.
struct WEBSERVICES_EXPORT GenPartValidation
{
    int id = 0;
    int parentId = 0;
    QString mpn;
    QString cpn;
    QString manufacturer;
    QString mcode;
    QString description;
    ManufacturerValidation manufValidation;
    QString type;
    QList<GenPossiblePart> possibleParts;
};

struct WEBSERVICES_EXPORT GenManufacturerAttributeDef
{
    bool readOnly = false;
    bool system = false;
    QString guid;
    QString category;
    QString name;
    QString systemName;
    QString description;
    QString legalValues;
    QString defaultValues;
    QString attributeType;
};

struct WEBSERVICES_EXPORT GenManufacturerAttribute
{
    QString guid;
    QString owner;
    QString key;
    QString value;
    GenManufacturerAttributeDef attributeDefinition;
};

struct WEBSERVICES_EXPORT GenManufacturerData
{
    double creationDate = 0.0;
    double lastChangedDate = 0.0;
    QString guid;
    QString id;
    QString description;
    QString owner;
    QString changeOwner;
    QString url;
    QString email;
    QString parent;
    QString type;
    QList<GenManufacturerAttribute> systemAttributes;
    QList<GenManufacturerAttribute> userAttributes;
};

struct WEBSERVICES_EXPORT GenManufacturerAliases
{
    QString guid;
    QString manufacturerId;
    QString type;
    QPair<QString, QString> customer;  // (id, name)
    QString name;
};

// How many entries of a bill-of-materials line's lists are taken from a reply.
namespace ws {
constexpr int kMaxManufacturerMatches = 10;
constexpr int kMaxPossibleParts = 100;
} // namespace ws

#endif // PARTS_RECORDS_H
