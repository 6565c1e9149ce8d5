/*
 * Builds the parts-library, package, manufacturer and customer requests of one tenant. Each
 * constructor copies its inputs from RequestData, may set extra headers, and builds the URL
 * through setTenantUrl, which puts the encoded tenant id after the resource path. The body is
 * written later by appendTenantBody, called from CommonTenantRqst::createBody, as raw JSON pieces
 * plus the pair helpers, in body order. Replies are parsed into a result, kept raw by
 * PartsRawReplyRqst, or reduced to a flag. Every query string is built by Query, so each value is
 * percent-encoded.
 */
#include "parts_requests.h"

#include "ws_log_p.h"

using ws::urlValue;

namespace {

const char *const kParts = "parts/tenants";
const char *const kPackages = "packages/tenants";
const char *const kManufacturers = "manufacturers/tenants";

const QString kProductName = QStringLiteral("kTRX");

// A query string: "?" before the first parameter, "&" before each later one,
// every value percent-encoded so that no value can add a parameter.
class Query
{
public:
    // For example, add("a", "x y").add("b", "1&2") gives ?a=x%20y&b=1%262.
    Query &add(const char *name, const QString &value)
    {
        mText += (mText.isEmpty() ? QLatin1Char('?') : QLatin1Char('&')) + QLatin1String(name) + QLatin1Char('=')
            + urlValue(value);
        return *this;
    }
    Query &addIfSet(const char *name, const QString &value)
    {
        // An empty value adds no parameter at all, rather than an empty one.
        return value.isEmpty() ? *this : add(name, value);
    }
    const QString &text() const { return mText; }

private:
    QString mText;
};

// Customer selection of the customer-part-number queries.
QString customerQuery(const QString &customerId, const QString &customerName)
{
    // With only a customer name set, the text is ?customerName=<encoded name>. With neither set,
    // it is empty and the URL gets no query.
    return Query().addIfSet("customerId", customerId).addIfSet("customerName", customerName).text();
}

} // namespace

// ---- Shared pieces ----

PartsTenantRqst::PartsTenantRqst(const RequestData &data) : CommonTenantRqst(data)
{
}

void PartsTenantRqst::setTenantUrl(int type, const char *resource, const QStringList &tail, const QString &query)
{
    setUrl(type, Host::PartsLibrary, ws::kApiTnd, QStringList{QLatin1String(resource), urlValue(mTenantId)} + tail,
           query);
}

void PartsTenantRqst::addText(const QString &value, bool first, const char *key)
{
    // Every member written through addText is limited to kLocal8BitTextLimit bytes of the local
    // encoding.
    addJsonText(value, first, key);
}

void PartsTenantRqst::appendList(const QStringList &values)
{
    // Writes only the items, comma-separated and quoted: {"a", "b"} gives "a","b", and an empty
    // list writes nothing. Callers add the brackets.
    QByteArray out;
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"' + ws::jsonEscaped(values.at(i)).toUtf8() + '"';
    }
    appendRaw(out);
}

void PartsTenantRqst::appendFilters(const QList<GenSearchFilter> &filters)
{
    for (int i = 0; i < filters.size(); ++i) {
        const GenSearchFilter &f = filters.at(i);
        // The name is written with first set, so each later pair begins with its comma. The
        // optional members are left out when empty, while category, predicate and value are always
        // written.
        appendRaw(i > 0 ? ",{" : "{");
        addText(f.name, true, "name");
        addText(f.category, false, "category");
        if (!f.prefix.isEmpty())
            addText(f.prefix, false, "prefix");
        addText(f.predicate, false, "predicate");
        addText(f.value, false, "value");
        if (!f.betweenMaxValue.isEmpty())
            addText(f.betweenMaxValue, false, "betweenMaxValue");
        if (!f.betweenMinValue.isEmpty())
            addText(f.betweenMinValue, false, "betweenMinValue");
        appendRaw("}");
    }
}

void PartsTenantRqst::appendSearch(const GenPartSearch &search, bool withPackage)
{
    // resultsLimit is the first pair of the object, so every later pair starts with a comma;
    // callers write the enclosing braces.
    addJsonValue(int(search.resultsLimit), true, "resultsLimit");
    if (!search.manufacturerId.isEmpty())
        addText(search.manufacturerId, false, "manufacturerId");
    if (!search.mpn.isEmpty())
        addText(search.mpn, false, "mpn");
    // Only the parts search sends packageId and the fields array; the constraints search leaves
    // both out.
    if (withPackage) {
        if (!search.packageId.isEmpty())
            addText(search.packageId, false, "packageId");
        appendRaw(",\"fields\":[");
        appendList(search.fields);
        appendRaw("]");
    }
    appendRaw(",\"filters\":[");
    appendFilters(search.filters);
    appendRaw("]");
}

int PartsRawReplyRqst::processReply()
{
    const QByteArray body = mService->replyBody();
    if (body.isEmpty())
        return ws::ErrEmptyReply;
    // The body is kept unparsed for the caller, and an empty one fails.
    mReplyBody = body;
    return 0;
}

int PartsAckRqst::processReply()
{
    // Any successful exchange sets the flag; the reply body is not read.
    mResultFlag = true;
    return 0;
}

// ---- Validation ----

ManufacturerValidationRqst::ManufacturerValidationRqst(const RequestData &data)
    : ParsedRequest(data), mNames(data.names), mCustomerId(data.customerId), mCustomerName(data.customerName)
{
    // Here the customer selection goes in headers, not in the query as with the
    // customer-part-number requests.
    if (!mCustomerId.isEmpty())
        mHeaders.append({"customerId", mCustomerId});
    if (!mCustomerName.isEmpty())
        mHeaders.append({"customerName", mCustomerName});
    setTenantUrl(ManufacturerValidationType, kManufacturers, {QStringLiteral("validate")});
}

int ManufacturerValidationRqst::appendTenantBody()
{
    appendRaw("[");
    appendList(mNames);
    appendRaw("]");
    return 0;
}

int ManufacturerValidationRqst::processReply()
{
    // The parser reads at most as many root elements as names were sent.
    return parseReplyInto<ManufValidationRespParcer>(mResult, EmptyReply::Fails, mNames.size());
}

BomValidationRqst::BomValidationRqst(const RequestData &data)
    : ParsedRequest(data),
      mVersion(data.version),
      mAccurate(data.accurate),
      mValidateManufacturers(data.validateManufacturers),
      mCustomerId(data.customerId),
      mCustomerName(data.customerName),
      mBomParts(data.bomParts)
{
    // The class headers are replaced, not appended to, before the tenant headers are added.
    mHeaders = {{"Name", kProductName}, {"Version", mVersion}};
    Query query;
    // accurate is sent only when true, and validateManufacturers only when false. With accurate
    // set, manufacturer validation on and no customer, the query is ?accurate=true.
    if (mAccurate)
        query.add("accurate", QStringLiteral("true"));
    if (!mValidateManufacturers)
        query.add("validateManufacturers", QStringLiteral("false"));
    query.addIfSet("customerId", mCustomerId).addIfSet("customerName", mCustomerName);
    setTenantUrl(BomValidationType, kParts, {QStringLiteral("matches")}, query.text());
}

int BomValidationRqst::appendTenantBody()
{
    appendRaw("[");
    for (int i = 0; i < mBomParts.size(); ++i) {
        const GenBomPart &p = mBomParts.at(i);
        appendRaw(i > 0 ? ",{" : "{");
        // Each part object starts with cpn as the first pair. The nine dimensions are written as
        // whole numbers through an int cast.
        addText(p.cpn, true, "cpn");
        addText(p.mpn, false, "mpn");
        // The one member that goes through the text operation: no C-text byte limit.
        addJsonValue(p.manufacturer, false, "manufacturer");
        addText(p.mcode, false, "mcode");
        addText(p.cadPackage, false, "cadPackage");
        addJsonValue(int(p.bodyX), false, "bodyX");
        addJsonValue(int(p.bodyXUppertol), false, "bodyXUppertol");
        addJsonValue(int(p.bodyXLowerTol), false, "bodyXLowerTol");
        addJsonValue(int(p.bodyY), false, "bodyY");
        addJsonValue(int(p.bodyYUppertol), false, "bodyYUppertol");
        addJsonValue(int(p.bodyYLowerTol), false, "bodyYLowerTol");
        addJsonValue(int(p.pitch), false, "pitch");
        addJsonValue(int(p.pitchTol), false, "pitchTol");
        addJsonValue(int(p.leadCount), false, "leadCount");
        appendRaw("}");
    }
    appendRaw("]");
    return 0;
}

int BomValidationRqst::processReply()
{
    // The same limit applies here: one root element per BOM part sent.
    return parseReplyInto<PartsValidationRespParcer>(mResult, EmptyReply::Fails, mBomParts.size());
}

// ---- Metadata and geometry ----

GetPartsGeometryRqst::GetPartsGeometryRqst(const RequestData &data)
    : PartsRawReplyRqst(data), mFormat(data.format), mNames(data.names), mMpnMcodes(data.urlHeaders)
{
    mHeaders = {{"format", mFormat}};
    setTenantUrl(GetPartsGeometryType, kParts, {QStringLiteral("exactMatches")});
}

// Parts are named by guid when any guid is given, else by (mpn, mcode).
int GetPartsGeometryRqst::appendTenantBody()
{
    // With neither guids nor mpn/mcode pairs, the body is just {}.
    appendRaw("{");
    if (!mNames.isEmpty()) {
        appendRaw("\"guids\":[");
        appendList(mNames);
        appendRaw("]");
    } else if (!mMpnMcodes.isEmpty()) {
        appendRaw("\"mpnMcodes\":[");
        for (int i = 0; i < mMpnMcodes.size(); ++i) {
            appendRaw(i > 0 ? ",{" : "{");
            // Pair member second is the mcode and first is the mpn, written in that order.
            addText(mMpnMcodes.at(i).second, true, "mcode");
            addText(mMpnMcodes.at(i).first, false, "mpn");
            appendRaw("}");
        }
        appendRaw("]");
    }
    appendRaw("}");
    return 0;
}

PartMetadataRqst::PartMetadataRqst(const RequestData &data) : PartsRawReplyRqst(data)
{
    setTenantUrl(PartMetadataType, kParts, {QStringLiteral("definitions/filters")});
}

PackageMetadataRqst::PackageMetadataRqst(const RequestData &data) : PartsRawReplyRqst(data)
{
    setTenantUrl(PackageMetadataType, kPackages, {QStringLiteral("definitions/metadata")});
}

// ---- Searches ----

FindPartsRqst::FindPartsRqst(const RequestData &data) : ParsedRequest(data), mSearch(data.partSearch)
{
    setTenantUrl(FindPartsType, kParts, {QStringLiteral("fields/extendedMatches")});
}

int FindPartsRqst::appendTenantBody()
{
    appendRaw("{");
    appendSearch(mSearch, true);
    appendRaw("}");
    return 0;
}

FindPartsExtConstraintsRqst::FindPartsExtConstraintsRqst(const RequestData &data)
    : PartsRawReplyRqst(data), mSearch(data.partSearch), mFormat(data.format)
{
    // format is added only when set; with it empty, the URL has no query.
    setTenantUrl(FindPartsExtConstraintsType, kParts, {QStringLiteral("extendedMatches")},
                 Query().addIfSet("format", mFormat).text());
}

int FindPartsExtConstraintsRqst::appendTenantBody()
{
    appendRaw("{");
    appendSearch(mSearch, false);
    appendRaw("}");
    return 0;
}

FindPackagesRqst::FindPackagesRqst(const RequestData &data) : ParsedRequest(data), mSearch(data.partSearch)
{
    // resultsLimit travels in the query, and the body carries only the filters array; the rest of
    // the search is not sent.
    setTenantUrl(FindPackagesType, kPackages, {QStringLiteral("extendedMatches")},
                 Query().add("resultsLimit", QString::number(mSearch.resultsLimit)).text());
}

int FindPackagesRqst::appendTenantBody()
{
    appendRaw("[");
    appendFilters(mSearch.filters);
    appendRaw("]");
    return 0;
}

GetPackageByNameRqst::GetPackageByNameRqst(const RequestData &data)
    : PartsRawReplyRqst(data), mNames(data.names), mFormat(data.format)
{
    mHeaders = {{"Name", kProductName}};
    // format is always added, so an empty format gives ?format= in the URL.
    setTenantUrl(GetPackageByNameType, kPackages, {QStringLiteral("matches")},
                 Query().add("format", mFormat).text());
}

int GetPackageByNameRqst::appendTenantBody()
{
    appendRaw("{\"names\":[");
    appendList(mNames);
    appendRaw("]}");
    return 0;
}

GetPartsByCpnRqst::GetPartsByCpnRqst(const RequestData &data)
    : ParsedRequest(data), mNames(data.names), mCustomerId(data.customerId), mCustomerName(data.customerName)
{
    setTenantUrl(GetPartsByCpnType, kParts, {QStringLiteral("cpns/matches")},
                 customerQuery(mCustomerId, mCustomerName));
}

int GetPartsByCpnRqst::appendTenantBody()
{
    appendRaw("[");
    appendList(mNames);
    appendRaw("]");
    return 0;
}

GetPartsByCpnInUseRqst::GetPartsByCpnInUseRqst(const RequestData &data)
    : PartsFlagRqst(data), mCustomerId(data.customerId), mCustomerName(data.customerName)
{
    setTenantUrl(GetPartsByCpnInUseType, kParts, {QStringLiteral("cpns/usage")},
                 customerQuery(mCustomerId, mCustomerName));
}

int GetPartsByCpnInUseRqst::processReply()
{
    const QByteArray body = mService->replyBody();
    if (body.isEmpty())
        return ws::ErrEmptyReply;
    // The flag is true only when the body is exactly the four bytes true; a quoted "true" or a
    // trailing newline gives false.
    mResultFlag = body == "true";
    return 0;
}

// ---- Temporary parts ----

AddTemporaryByPartRqst::AddTemporaryByPartRqst(const RequestData &data)
    : PartsAckRqst(data), mParts(data.urlHeaders), mCreator(data.creator)
{
    // With fewer than two pairs no part headers are set, and execute refuses the request before
    // anything is sent. Pair first is the mpn and second is the manufacturer id.
    if (mParts.size() >= 2) {
        mHeaders = {{"mpn", mParts.at(0).first},
                    {"manufacturerId", mParts.at(0).second},
                    {"otherMpn", mParts.at(1).first},
                    {"otherManufacturerId", mParts.at(1).second}};
    }
    if (!mCreator.isEmpty())
        mHeaders.append({"creator", mCreator});
    setTenantUrl(AddTemporaryByPartType, kParts, {QStringLiteral("temporary/")});
}

int AddTemporaryByPartRqst::execute()
{
    // This is checked before the base execute, so no header, body or exchange happens for a short
    // list.
    WS_ARG_CHECK(mParts.count() >= 2, ws::ErrInternal);
    return PartsAckRqst::execute();
}

AddTemporaryByPackageRqst::AddTemporaryByPackageRqst(const RequestData &data)
    : PartsAckRqst(data), mNames(data.names), mCreator(data.creator)
{
    // names holds the mpn, manufacturer id and package id at indexes 0 to 2; with fewer entries,
    // execute refuses the request.
    if (mNames.size() >= 3) {
        mHeaders = {{"mpn", mNames.at(0)}, {"manufacturerId", mNames.at(1)}, {"packageId", mNames.at(2)}};
    }
    if (!mCreator.isEmpty())
        mHeaders.append({"creator", mCreator});
    setTenantUrl(AddTemporaryByPackageType, kParts, {QStringLiteral("temporary/")});
}

int AddTemporaryByPackageRqst::execute()
{
    WS_ARG_CHECK(mNames.count() >= 3, ws::ErrInternal);
    return PartsAckRqst::execute();
}

// ---- Manufacturers, aliases and customers ----

GetAllManufacturersRqst::GetAllManufacturersRqst(const RequestData &data) : ParsedRequest(data)
{
    setTenantUrl(GetAllManufacturersType, kManufacturers, {});
}

GetAllManufacturersAliasesRqst::GetAllManufacturersAliasesRqst(const RequestData &data)
    : ParsedRequest(data), mCustomerId(data.customerId)
{
    QStringList tail{QStringLiteral("aliases")};
    // A customer id becomes one more encoded path segment; without it, the URL ends in aliases.
    if (!mCustomerId.isEmpty())
        tail.append(urlValue(mCustomerId));
    setTenantUrl(GetAllManufacturersAliasesType, kManufacturers, tail);
}

FindAllCustomersRqst::FindAllCustomersRqst(const RequestData &data)
    : ParsedRequest(data), mFilters(data.customerFilters), mResultsLimit(data.customersResultsLimit)
{
    // Customers are addressed under the manufacturers resource, with resultsLimit always in the
    // query.
    setTenantUrl(FindAllCustomersType, kManufacturers, {QStringLiteral("customers"), QStringLiteral("extendedMatches")},
                 Query().add("resultsLimit", QString::number(mResultsLimit)).text());
}

int FindAllCustomersRqst::appendTenantBody()
{
    appendRaw("[");
    appendFilters(mFilters);
    appendRaw("]");
    return 0;
}

AddNewCustomerRqst::AddNewCustomerRqst(const RequestData &data)
    : PartsFlagRqst(data), mCustomerId(data.customerId), mCustomerName(data.customerName)
{
    setTenantUrl(AddNewCustomerType, kManufacturers, {QStringLiteral("customers")});
}

int AddNewCustomerRqst::appendTenantBody()
{
    appendRaw("{");
    // The id is written even when it is empty.
    addText(mCustomerId, true, "id");
    addText(mCustomerName, false, "name");
    appendRaw("}");
    return 0;
}

AddManufacturerAliasRqst::AddManufacturerAliasRqst(const RequestData &data)
    : PartsAckRqst(data), mAlias(data.aliasData)
{
    setTenantUrl(AddManufacturerAliasType, kManufacturers, {QStringLiteral("aliases")});
}

int AddManufacturerAliasRqst::appendTenantBody()
{
    appendRaw("{");
    addText(mAlias.guid, true, "guid");
    addText(mAlias.manufacturerId, false, "manufacturerId");
    // The service takes the alias type as a string.
    addText(QString::number(mAlias.type), false, "type");
    // The customer object appears only when an id or a name is set. When there is no id, the name
    // is first inside it, so no leading comma is written.
    if (!mAlias.customerId.isEmpty() || !mAlias.customerName.isEmpty()) {
        appendRaw(",\"customer\":{");
        if (!mAlias.customerId.isEmpty())
            addText(mAlias.customerId, true, "id");
        if (!mAlias.customerName.isEmpty())
            addText(mAlias.customerName, mAlias.customerId.isEmpty(), "name");
        appendRaw("}");
    }
    // The alias name goes through the QString operation, so it has no byte limit.
    addJsonValue(mAlias.name, false, "name");
    appendRaw("}");
    return 0;
}

UpdateManufacturerAliasRqst::UpdateManufacturerAliasRqst(const RequestData &data) : AddManufacturerAliasRqst(data)
{
    // The URL and body are the same as the add request's; only the type changes, which makes
    // methodForType pick PUT.
    mType = UpdateManufacturerAliasType;
}

RemoveManufacturerAliasRqst::RemoveManufacturerAliasRqst(const RequestData &data) : AddManufacturerAliasRqst(data)
{
    // The DELETE reuses the add request's body and URL. Its parameters are appended to the URL
    // built in the base constructor, which has no query yet, so the text starts with ?.
    mType = RemoveManufacturerAliasType;
    // idType is filled from the alias guid, and customer from the customer name only when that
    // name is set.
    mUrl += Query()
                .add("alias", mAlias.name)
                .addIfSet("customer", mAlias.customerName)
                .add("idType", mAlias.guid)
                .text();
}
