#ifndef PARTS_REQUESTS_H
#define PARTS_REQUESTS_H

#include "gen_rest_request.h"
#include "parts_parsers.h"
#include "request_data.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the parts-library requests share beyond the tenant headers: the URL
// shape "https://" parts host "/tnd/api/v1/" resource "/" tenant id "/" tail
// and the pieces their JSON bodies are made of.
class WEBSERVICES_EXPORT PartsTenantRqst : public CommonTenantRqst
{
protected:
    explicit PartsTenantRqst(const RequestData &data);

    // The tenant id is encoded here; values from outside in tail and query
    // come encoded by the caller.
    void setTenantUrl(int type, const char *resource, const QStringList &tail, const QString &query = QString());

    // A string member written through the C-text JSON operation, with its
    // 512-byte limit.
    void addText(const QString &value, bool first, const char *key);
    // "a","b",... with every element escaped as a JSON string.
    void appendList(const QStringList &values);
    // {filter},{filter},... of a search.
    void appendFilters(const QList<GenSearchFilter> &filters);
    // The members of a part search: "resultsLimit", then the ids that are
    // set; "packageId" and the "fields" list only when withPackage.
    void appendSearch(const GenPartSearch &search, bool withPackage);
};

template <class Parser, EmptyReply Rule>
using PartsParsedRqst = ParsedRequest<PartsTenantRqst, Parser, Rule>;

// A reply handed to the host as received (XML or JSON that the host reads).
class WEBSERVICES_EXPORT PartsRawReplyRqst : public PartsTenantRqst
{
public:
    using Result = QByteArray;
    QByteArray replyBody() const { return mReplyBody; }
    QByteArray &resultRef() { return mReplyBody; }
    int processReply() override;

protected:
    using PartsTenantRqst::PartsTenantRqst;
    QByteArray mReplyBody;
};

// A request whose result is one flag.
class WEBSERVICES_EXPORT PartsFlagRqst : public PartsTenantRqst
{
public:
    using Result = bool;
    bool resultFlag() const { return mResultFlag; }
    bool &resultRef() { return mResultFlag; }

protected:
    using PartsTenantRqst::PartsTenantRqst;
    bool mResultFlag = false;
};

// Changes that the service acknowledges with a 200 alone: the body, if any,
// is not read and the flag says the change was made.
class WEBSERVICES_EXPORT PartsAckRqst : public PartsFlagRqst
{
public:
    int processReply() override;

protected:
    using PartsFlagRqst::PartsFlagRqst;
};

// Checks manufacturer names against the tenant's manufacturers.
class WEBSERVICES_EXPORT ManufacturerValidationRqst
    : public PartsParsedRqst<ManufValidationRespParcer, EmptyReply::Fails>
{
public:
    explicit ManufacturerValidationRqst(const RequestData &data);
    int appendTenantBody() override;
    // At most one record per name sent.
    int processReply() override;

private:
    QStringList mNames;
    QString mCustomerId;
    QString mCustomerName;
};

// Geometry of parts given by guid, or else by (mpn, mcode).
class WEBSERVICES_EXPORT GetPartsGeometryRqst : public PartsRawReplyRqst
{
public:
    explicit GetPartsGeometryRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    QString mFormat;
    QStringList mNames;
    QList<QPair<QString, QString>> mMpnMcodes;
};

class WEBSERVICES_EXPORT BomValidationRqst
    : public PartsParsedRqst<PartsValidationRespParcer, EmptyReply::Fails>
{
public:
    explicit BomValidationRqst(const RequestData &data);
    int appendTenantBody() override;
    // At most one line per line sent.
    int processReply() override;

private:
    QString mVersion;
    bool mAccurate = false;
    bool mValidateManufacturers = false;
    QString mCustomerId;
    QString mCustomerName;
    QList<GenBomPart> mBomParts;
};

// Definitions of the part attributes a search may filter on.
class WEBSERVICES_EXPORT PartMetadataRqst : public PartsRawReplyRqst
{
public:
    explicit PartMetadataRqst(const RequestData &data);
};

class WEBSERVICES_EXPORT PackageMetadataRqst : public PartsRawReplyRqst
{
public:
    explicit PackageMetadataRqst(const RequestData &data);
};

class WEBSERVICES_EXPORT FindPartsRqst : public PartsParsedRqst<FindPartRespParcer, EmptyReply::Fails>
{
public:
    explicit FindPartsRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    GenPartSearch mSearch;
};

class WEBSERVICES_EXPORT FindPackagesRqst : public PartsParsedRqst<FindPackageRespParcer, EmptyReply::Fails>
{
public:
    explicit FindPackagesRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    GenPartSearch mSearch;
};

class WEBSERVICES_EXPORT GetPackageByNameRqst : public PartsRawReplyRqst
{
public:
    explicit GetPackageByNameRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    QStringList mNames;
    QString mFormat;
};

// Parts known under customer part numbers.
class WEBSERVICES_EXPORT GetPartsByCpnRqst : public PartsParsedRqst<GetPartsByCpnRespParcer, EmptyReply::Fails>
{
public:
    explicit GetPartsByCpnRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    QStringList mNames;
    QString mCustomerId;
    QString mCustomerName;
};

// Whether the customer uses customer part numbers at all; the service answers
// with the bare text true or false.
class WEBSERVICES_EXPORT GetPartsByCpnInUseRqst : public PartsFlagRqst
{
public:
    explicit GetPartsByCpnInUseRqst(const RequestData &data);
    int processReply() override;

private:
    QString mCustomerId;
    QString mCustomerName;
};

// A temporary part modelled on another part: both are named by (mpn,
// manufacturer id) in headers. Needs two pairs; fewer fail before sending.
class WEBSERVICES_EXPORT AddTemporaryByPartRqst : public PartsAckRqst
{
public:
    explicit AddTemporaryByPartRqst(const RequestData &data);
    int execute() override;

private:
    QList<QPair<QString, QString>> mParts;
    QString mCreator;
};

// A temporary part on a package: names holds mpn, manufacturer id and
// package id, in this order. Needs the three; fewer fail before sending.
class WEBSERVICES_EXPORT AddTemporaryByPackageRqst : public PartsAckRqst
{
public:
    explicit AddTemporaryByPackageRqst(const RequestData &data);
    int execute() override;

private:
    QStringList mNames;
    QString mCreator;
};

class WEBSERVICES_EXPORT GetAllManufacturersRqst
    : public PartsParsedRqst<GetAllManufacturersRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetAllManufacturersRqst(const RequestData &data);
};

// The tenant's aliases, or one customer's when a customer id is set.
class WEBSERVICES_EXPORT GetAllManufacturersAliasesRqst
    : public PartsParsedRqst<GetAllManufacturersAliasesRespParcer, EmptyReply::Succeeds>
{
public:
    explicit GetAllManufacturersAliasesRqst(const RequestData &data);

private:
    QString mCustomerId;
};

class WEBSERVICES_EXPORT FindAllCustomersRqst
    : public PartsParsedRqst<FindAllCustomersRespParcer, EmptyReply::Succeeds>
{
public:
    explicit FindAllCustomersRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    QList<GenSearchFilter> mFilters;
    qint32 mResultsLimit = 0;
};

// The service answers an existing customer with 409; the reply is not read.
class WEBSERVICES_EXPORT AddNewCustomerRqst : public PartsFlagRqst
{
public:
    explicit AddNewCustomerRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    QString mCustomerId;
    QString mCustomerName;
};

// Search of parts with constraints; the reply goes to the host as received.
class WEBSERVICES_EXPORT FindPartsExtConstraintsRqst : public PartsRawReplyRqst
{
public:
    explicit FindPartsExtConstraintsRqst(const RequestData &data);
    int appendTenantBody() override;

private:
    GenPartSearch mSearch;
    QString mFormat;
};

class WEBSERVICES_EXPORT AddManufacturerAliasRqst : public PartsAckRqst
{
public:
    explicit AddManufacturerAliasRqst(const RequestData &data);
    int appendTenantBody() override;

protected:
    GenAliasDescr mAlias;
};

class WEBSERVICES_EXPORT UpdateManufacturerAliasRqst : public AddManufacturerAliasRqst
{
public:
    explicit UpdateManufacturerAliasRqst(const RequestData &data);
};

// Removal names the alias in the query: its name, the customer's name and,
// in the guid field, the kind of identifier the name is. The DELETE carries
// no body.
class WEBSERVICES_EXPORT RemoveManufacturerAliasRqst : public AddManufacturerAliasRqst
{
public:
    explicit RemoveManufacturerAliasRqst(const RequestData &data);
};

#endif // PARTS_REQUESTS_H
