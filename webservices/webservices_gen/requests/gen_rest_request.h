#ifndef GEN_REST_REQUEST_H
#define GEN_REST_REQUEST_H

#include "http_rest_service.h"
#include "ws_status.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

struct RequestData;

// The integer kind of every request class; it also selects the HTTP method.
enum RequestType {
    GetDownloadUrlType = 0,
    GetDfmProfileType = 1,
    GetDfmProfilesListType = 2,
    UploadNewProfileType = 3,
    UpdateProfileType = 4,
    GetProfileStatusType = 5,
    AuthorizeLoginPageType = 6,
    GetM2MAccessTokenType = 7,
    GetUserAccessTokenType = 8,
    ManufacturerValidationType = 9,
    GetPartsGeometryType = 10,
    BomValidationType = 11,
    PartMetadataType = 12,
    PackageMetadataType = 13,
    FindPartsType = 14,
    FindPackagesType = 15,
    GetPackageByNameType = 16,
    GetPartsByCpnType = 17,
    GetPartsByCpnInUseType = 18,
    AddTemporaryByPartType = 19,
    AddTemporaryByPackageType = 20,
    GetAllManufacturersType = 21,
    GetAllManufacturersAliasesType = 22,
    FindPartsExtConstraintsType = 23,
    AddManufacturerAliasType = 24,
    UpdateManufacturerAliasType = 25,
    GetUserDataType = 26,
    RemoveManufacturerAliasType = 27,
    RefreshUserAccessType = 28,
    UpdateProfileMetadataType = 29,
    GetProfileMetadataType = 30,
    GetCompanyInfoType = 31,
    GetPermittedCompaniesType = 32,
    UserLogOutType = 33,
    FindAllCustomersType = 34,
    AddNewCustomerType = 35
};

using HeaderList = QList<QPair<const char *, QString>>;

namespace ws {
// The one check of an address handed out by a service for a transfer: 0 when
// it is https with a host, otherwise 293120 (logged without its query, which
// is a signature). Nothing may be packed, connected or sent for a refused one.
WEBSERVICES_EXPORT int presignedAddressStatus(const QString &url);
} // namespace ws

// What a 200 reply with an empty body means for a request class.
enum class EmptyReply { Fails, Succeeds };

// One call of a web service. Its constructor copies what it needs from the
// request context and sets URL, headers and body; it is run once with
// execute(), its result read through an accessor, then deleted. A request and
// its executor are built, run and deleted on one thread.
class WEBSERVICES_EXPORT GenRestRequest : public QObject
{
    Q_OBJECT
public:
    ~GenRestRequest() override;

    virtual int execute();
    virtual int prepareRequest();
    virtual int createBody();
    virtual int appendBody(const QString &text);
    virtual int processReply();

    int type() const { return mType; }
    const QString &url() const { return mUrl; }
    HttpRestService *service() const { return mService; }

    // The HTTP method of a request type; type 3 depends on the upload flag.
    static int methodForType(int type, bool uploadFlag);

    // JSON text operations: each appends one "key":value pair to the body.
    void addJsonPair(const QString &valueText, bool first, const QString &key);
    void addJsonValue(const QString &value, bool first, const char *key);
    void addJsonValue(const char *value, bool first, const char *key);
    void addJsonValue(int value, bool first, const char *key);
    void addJsonValue(double value, bool first, const char *key);
    void addJsonValue(bool value, bool first, const char *key);

protected:
    GenRestRequest();

    enum class Host { UserManagement, PartsLibrary, MachineToMachine, DfmProfile, Current };

    // Sets mType, mUrl = "https://" host "/" apiRoot "/" segments... query, and
    // the executor's current host. Segments and query must already be encoded.
    void setUrl(int type, Host host, const char *apiRoot, const QStringList &segments,
                const QString &query = QString());

    // A request sent to an address handed out by a service (a presigned
    // storage address): the URL goes exactly as received and the pre-connect
    // goes to that address's own host and port. An address that is not https
    // or has no host makes execute() fail with 293120 before createBody.
    void setPresignedUrl(int type, const QString &url);

    // The longest text, in bytes, that the local 8-bit JSON operation writes.
    static constexpr int kLocal8BitTextLimit = 512;

    // A text member written through the local 8-bit JSON operation, with its
    // kLocal8BitTextLimit.
    void addJsonText(const QString &value, bool first, const char *key);

    // The headers of the request, in the order they are sent; prepareRequest
    // sets them before the URL.
    virtual HeaderList headers() const { return mHeaders; }

    // Sets a raw header; a value holding CR or LF is refused (293101) so that
    // nothing outside input supplies can add a header or end the head early.
    int setHeader(const char *name, const QString &value);
    int checkHeaders() const;
    static QPair<const char *, QString> bearer(const QString &token)
    {
        return {"Authorization", QLatin1String("Bearer ") + token};
    }

    void appendRaw(const QByteArray &bytes);

    // What a class sets in its constructor: its headers in order and, for the
    // classes that send one, a body written unchanged by appendBody.
    HeaderList mHeaders;
    QByteArray mBodyBytes;

    // The upload flag of type 3 requests.
    virtual bool uploadFlag() const { return false; }

    // The verdict of setPresignedUrl on its address (0 for service addresses).
    int mAddressStatus = 0;
    bool mPresigned = false;

    // True when the exchange may be tried again after a transient fault
    // (TND_SERVICE_RETRIES): a GET that is no sign-in or sign-out step, and
    // the PUT of an archive to a presigned address.
    bool idempotent() const;

    // Runs Parser on the kept reply body into result (common shape of
    // processReply), reading at most maxElements elements of its root
    // (negative: all).
    template <class Parser>
    int parseReplyInto(typename Parser::Result &result, EmptyReply emptyRule, int maxElements = -1)
    {
        const QByteArray body = mService->replyBody();
        if (body.isEmpty())
            return emptyRule == EmptyReply::Fails ? ws::ErrEmptyReply : ws::StatusOk;
        Parser parser;
        parser.limitElements(maxElements);
        const int status = parser.parseReply(body, result);
        if (status != 0)
            statusCheck(__FILE__, __LINE__);
        return status;
    }
    static void statusCheck(const char *file, int line);

    HttpRestService *mService = nullptr;
    QString mToken;
    int mType = -1;
    QString mUrl;
    QString mName;
};

// A request whose reply is parsed by Parser into a result member.
template <class Base, class Parser, EmptyReply Rule>
class ParsedRequest : public Base
{
public:
    using Result = typename Parser::Result;
    Result result() const { return mResult; }
    Result &resultRef() { return mResult; }

    int processReply() override { return this->template parseReplyInto<Parser>(mResult, Rule); }

protected:
    using Base::Base;
    Result mResult{};
};

// Base of the parts-library requests: tenant headers and tenant body.
class WEBSERVICES_EXPORT CommonTenantRqst : public GenRestRequest
{
    Q_OBJECT
public:
    int createBody() override;
    virtual int appendTenantBody();

protected:
    explicit CommonTenantRqst(const RequestData &data);
    // The class's own headers (mHeaders), then the tenant headers.
    HeaderList headers() const override;

    QString mTenantId;
    QString mHostId;
    QString mCorrelationId;
};

namespace ws {
// Percent-encoding of a value placed in a URL path segment or query value.
WEBSERVICES_EXPORT QString urlValue(const QString &value);
// RFC 8259 string escaping (without the surrounding quotes).
WEBSERVICES_EXPORT QString jsonEscaped(const QString &value);
inline const QString kJsonType = QStringLiteral("application/json");
extern const char *const kApiVez;
extern const char *const kApiTnd;
extern const char *const kApiUsers;
} // namespace ws

#endif // GEN_REST_REQUEST_H
