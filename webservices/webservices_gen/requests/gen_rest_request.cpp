/*
 * Runs the shared life of a web-service request. It builds a URL from a host kind and path
 * segments, collects headers, writes a raw or JSON body and performs one exchange through the
 * owned HttpRestService. execute keeps a fixed order: address and header checks, createBody, the
 * exchange under a retry policy chosen by idempotent, then processReply. Subclasses override the
 * body and reply steps. The JSON helpers append text straight into the executor's body, so callers
 * write pieces in body order and supply braces, brackets and the first flag themselves.
 */
#include "gen_rest_request.h"

#include "request_data.h"
#include "ws_log_p.h"

#include <QUrl>

#include <cstdio>

namespace ws {

const char *const kApiVez = "vez/api/v1";
const char *const kApiTnd = "tnd/api/v1";
const char *const kApiUsers = "tndservices/rest/users";

// QUrl::toPercentEncoding leaves only letters, digits and -._~ unchanged, so "a/b c" becomes
// "a%2Fb%20c" and a value cannot add a path segment or a query parameter.
QString urlValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

namespace {

// The escaped form of one character (a surrogate pair counts as one).
QString escapedUnit(const QString &value, int &i)
{
    // i is taken by reference: for a surrogate pair it is moved onto the low half, so the caller's
    // loop step passes over the whole pair.
    const QChar c = value.at(i);
    switch (c.unicode()) {
    case '"': return QStringLiteral("\\\"");
    case '\\': return QStringLiteral("\\\\");
    case '\b': return QStringLiteral("\\b");
    case '\f': return QStringLiteral("\\f");
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c.unicode() < 0x20)
        return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
        ++i;
        // Both halves are returned together, so the limited writer never cuts between them.
        return value.mid(i - 1, 2);
    }
    return QString(c);
}

} // namespace

QString jsonEscaped(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    for (int i = 0; i < value.size(); ++i) {
        // Most characters stand for themselves: no text built per character.
        const QChar c = value.at(i);
        if (c.unicode() >= 0x20 && c != QLatin1Char('"') && c != QLatin1Char('\\'))
            out += c;
        else
            out += escapedUnit(value, i);
    }
    return out;
}

// Escapes value and keeps whole escapes and characters within limit bytes of
// the local 8-bit encoding; false when it had to cut.
static bool jsonEscapedLimited(const QString &value, int limit, QByteArray &out)
{
    // When false is returned, out keeps whatever fit: the prefix of whole units up to the limit.
    out.clear();
    for (int i = 0; i < value.size(); ++i) {
        // Printable ASCII is one byte in the local encoding as in every other.
        const ushort c = value.at(i).unicode();
        // With limit 512, a 600-character ASCII value keeps its first 512 characters and returns
        // false. A value whose next escape, such as \n, would end at byte 513 stops just before
        // that escape.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            if (out.size() + 1 > limit)
                return false;
            out += char(c);
            continue;
        }
        // Everything else is measured after conversion, because a non-ASCII character or a
        // surrogate pair may take several local bytes.
        const QByteArray unit = escapedUnit(value, i).toLocal8Bit();
        if (out.size() + unit.size() > limit)
            return false;
        out += unit;
    }
    return true;
}

int presignedAddressStatus(const QString &url)
{
    // Transfers carry profiles and signatures: never in clear, never to an
    // address whose port or host a missing scheme rule would make up.
    const QUrl parsed(url, QUrl::TolerantMode);
    // Validity, the exact scheme https and a non-empty host are all required; a relative address
    // such as "/upload" has no scheme and is refused.
    if (parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty())
        return StatusOk;
    // Only the scheme and host are logged, never the path or query.
    gen__log_write("ERROR", GEN_MSG(724, "Transfer address refused: scheme \"%s\", host \"%s\" (https and a host required)\n"),
                   parsed.scheme().toLocal8Bit().constData(), parsed.host().toLocal8Bit().constData());
    return ErrInvalidUrl;
}

} // namespace ws

GenRestRequest::GenRestRequest()
{
    mService = new HttpRestService;
}

GenRestRequest::~GenRestRequest()
{
    if (WS_PTR_SET(mService))
        delete mService;
}

void GenRestRequest::statusCheck(const char *file, int line)
{
    gen__log_status_check(file, line);
}

// Types not listed fall to POST, for example GetM2MAccessTokenType and BomValidationType. Only
// UploadNewProfileType depends on the upload flag, giving PUT when it is set and POST otherwise.
int GenRestRequest::methodForType(int type, bool uploadFlag)
{
    switch (type) {
    case GetDownloadUrlType:
    case GetDfmProfileType:
    case GetDfmProfilesListType:
    case GetProfileStatusType:
    case AuthorizeLoginPageType:
    case GetUserAccessTokenType:
    case PartMetadataType:
    case PackageMetadataType:
    case GetPartsByCpnInUseType:
    case GetAllManufacturersType:
    case GetAllManufacturersAliasesType:
    case GetUserDataType:
    case GetProfileMetadataType:
    case GetCompanyInfoType:
    case GetPermittedCompaniesType:
    case UserLogOutType:
        return HttpRestService::Get;
    case UploadNewProfileType:
        return uploadFlag ? HttpRestService::Put : HttpRestService::Post;
    case UpdateProfileType:
    case UpdateManufacturerAliasType:
        return HttpRestService::Put;
    case RemoveManufacturerAliasType:
        return HttpRestService::Delete;
    case UpdateProfileMetadataType:
        return HttpRestService::Patch;
    default:
        return HttpRestService::Post;
    }
}

bool GenRestRequest::idempotent() const
{
    // A PUT whose address was not set through setPresignedUrl runs once, and so does every POST,
    // PATCH or DELETE.
    switch (methodForType(mType, uploadFlag())) {
    case HttpRestService::Get:
        // The steps of a sign-in and sign-out are never repeated on their
        // own: the session decides what a failed one means.
        switch (mType) {
        case AuthorizeLoginPageType:
        case GetUserAccessTokenType:
        case GetUserDataType:
        case UserLogOutType:
            return false;
        default:
            return true;
        }
    case HttpRestService::Put:
        // The same bytes to the same presigned object.
        return mPresigned && uploadFlag();
    default:
        return false;
    }
}

int GenRestRequest::execute()
{
    // An address and header values are checked before anything reaches the
    // network: a request without an address would pre-connect to no host.
    WS_ARG_CHECK(mUrl.count(), ws::ErrRequestDataEmpty);
    // A presigned address refused in setPresignedUrl stops here, before headers are checked or any
    // body is written. Each later step runs only while the status is still 0.
    int status = mAddressStatus;
    if (status == 0)
        status = checkHeaders();
    if (status == 0)
        status = createBody();
    if (status == 0) {
        // prepareRequest is handed over as a callback rather than called here, so the executor
        // itself triggers the setting of headers and URL.
        const ws::RetryPolicy policy = idempotent() ? ws::RetryPolicy::fromSettings() : ws::RetryPolicy::once();
        status = mService->exchange(methodForType(mType, uploadFlag()), policy, true,
                                    [this] { return prepareRequest(); });
    }
    if (status == 0)
        status = processReply();
    // A body read from a file is done with, whatever the outcome.
    mService->releaseBody();
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int GenRestRequest::prepareRequest()
{
    // Headers are set in headers() order. The first refused one ends preparation with its status
    // and leaves the URL unset.
    const HeaderList list = headers();
    for (const auto &header : list) {
        const int status = setHeader(header.first, header.second);
        if (status != 0)
            return status;
    }
    WS_ARG_CHECK(mUrl.count(), ws::ErrRequestDataEmpty);
    // The URL is parsed again here, so an address that QUrl rejects fails with ErrInvalidUrl even
    // after setUrl built it.
    const QUrl url(mUrl, QUrl::TolerantMode);
    if (!url.isValid())
        return ws::ErrInvalidUrl;
    mService->request().setUrl(url);

    // The debug trace prints every header but masks the values whose names isSecretName reports.
    if (ws::kDebugTrace) {
        const QList<QByteArray> names = mService->request().rawHeaderList();
        std::printf("Request header (%d items):\n", int(names.size()));
        for (const QByteArray &name : names) {
            const QByteArray value = mService->request().rawHeader(name);
            std::printf("%s = %s\n", name.constData(),
                        (ws::isSecretName(name) ? ws::redacted(value) : value).constData());
        }
    }
    return 0;
}

int GenRestRequest::createBody()
{
    // The base body is mBodyBytes, written unchanged.
    const int status = appendBody(QString());
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int GenRestRequest::appendBody(const QString &)
{
    appendRaw(mBodyBytes);
    return 0;
}

int GenRestRequest::processReply()
{
    return 0;
}

void GenRestRequest::setUrl(int type, Host host, const char *apiRoot, const QStringList &segments,
                            const QString &query)
{
    mType = type;
    QString hostName;
    // The host name comes from the executor's setting for each host kind; Current reuses whatever
    // host the executor already holds.
    switch (host) {
    case Host::UserManagement: hostName = mService->userMgmtHost(); break;
    case Host::PartsLibrary: hostName = mService->tndHost(); break;
    case Host::MachineToMachine: hostName = mService->fabnetM2MHost(); break;
    case Host::DfmProfile: hostName = mService->quarixHost(); break;
    case Host::Current: hostName = mService->host(); break;
    }
    mUrl = QLatin1String("https://") + hostName + QLatin1Char('/') + QLatin1String(apiRoot) + QLatin1Char('/')
        + segments.join(QLatin1Char('/')) + query;
    // The executor keeps the chosen host as its current one, and Host::Current reads it back.
    mService->host() = hostName;
}

void GenRestRequest::setPresignedUrl(int type, const QString &url)
{
    mType = type;
    mUrl = url;
    mPresigned = true;
    // An empty address is not judged here; it is left to the emptiness check at the start of
    // execute.
    mAddressStatus = url.isEmpty() ? ws::StatusOk : ws::presignedAddressStatus(url);
    const QUrl parsed(url, QUrl::TolerantMode);
    QString host = parsed.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (parsed.port() != -1)
        host += QLatin1Char(':') + QString::number(parsed.port());
    mService->host() = host;
}

void GenRestRequest::addJsonText(const QString &value, bool first, const char *key)
{
    // A QString is routed through the local 8-bit operation so that its byte limit applies.
    const QByteArray local = value.toLocal8Bit();
    addJsonValue(local.constData(), first, key);
}

static bool headerValueAllowed(const char *name, const QByteArray &value)
{
    // A CR or LF in a value could end the header line and start another, so such a value is
    // refused.
    if (!value.contains('\r') && !value.contains('\n'))
        return true;
    WS_REPORT_CHECK("header value without CR or LF");
    gen__log_write("ERROR", GEN_MSG(720, "Header \"%s\" refused: its value holds a line break\n"), name);
    return false;
}

int GenRestRequest::checkHeaders() const
{
    const HeaderList list = headers();
    for (const auto &header : list) {
        // Each value is checked as the same local 8-bit bytes that setHeader sends later.
        if (!headerValueAllowed(header.first, header.second.toLocal8Bit()))
            return ws::ErrInternal;
    }
    return 0;
}

int GenRestRequest::setHeader(const char *name, const QString &value)
{
    const QByteArray bytes = value.toLocal8Bit();
    if (!headerValueAllowed(name, bytes))
        return ws::ErrInternal;
    mService->setHeader(name, bytes.constData());
    return 0;
}

void GenRestRequest::appendRaw(const QByteArray &bytes)
{
    mService->appendBody(bytes);
}

void GenRestRequest::addJsonPair(const QString &valueText, bool first, const QString &key)
{
    QByteArray out;
    if (!first)
        out += ',';
    // Only the key is escaped and valueText is written as it stands, so callers pass finished
    // JSON. The value 3 under key n, with first false, appends ,"n":3.
    out += '"' + ws::jsonEscaped(key).toUtf8() + "\":" + valueText.toUtf8();
    appendRaw(out);
}

void GenRestRequest::addJsonValue(const QString &value, bool first, const char *key)
{
    addJsonPair(QLatin1Char('"') + ws::jsonEscaped(value) + QLatin1Char('"'), first, QString::fromUtf8(key));
}

void GenRestRequest::addJsonValue(const char *value, bool first, const char *key)
{
    const int len = kLocal8BitTextLimit;
    QByteArray ba;
    // A null value is reported and written as an empty string. A value over kLocal8BitTextLimit is
    // reported and written cut at its last whole escape or character.
    if (!WS_PTR_SET(value)) {
        WS_REPORT_CHECK("((ullong)(str) > 1000) && ((ullong)(utf8CharStr) > 1000)");
    } else if (!ws::jsonEscapedLimited(QString::fromLocal8Bit(value), len, ba)) {
        WS_REPORT_CHECK("((ba.data())?(int)strlen(ba.data()):0) <= (len)");
    }
    addJsonPair(QLatin1Char('"') + QString::fromLocal8Bit(ba) + QLatin1Char('"'), first, QString::fromUtf8(key));
}

void GenRestRequest::addJsonValue(int value, bool first, const char *key)
{
    addJsonPair(QString::number(value), first, QString::fromUtf8(key));
}

void GenRestRequest::addJsonValue(double value, bool first, const char *key)
{
    // Six significant digits are kept: 1234567.0 is written as 1.23457e+06.
    addJsonPair(QString::number(value, 'g', 6), first, QString::fromUtf8(key));
}

void GenRestRequest::addJsonValue(bool value, bool first, const char *key)
{
    addJsonPair(value ? QStringLiteral("true") : QStringLiteral("false"), first, QString::fromUtf8(key));
}

CommonTenantRqst::CommonTenantRqst(const RequestData &data)
    : mTenantId(data.ownerTenantId), mHostId(data.hostId), mCorrelationId(data.correlationId)
{
    mToken = data.accessToken;
}

HeaderList CommonTenantRqst::headers() const
{
    HeaderList list = mHeaders;
    // mHeaders come first, then Content-Type, the bearer token and hostid, and last the
    // correlation id, only when it is set.
    list += HeaderList{{"Content-Type", ws::kJsonType}, bearer(mToken), {"hostid", mHostId}};
    if (!mCorrelationId.isEmpty())
        list.append({"X-Correlation-Id", mCorrelationId});
    return list;
}

int CommonTenantRqst::createBody()
{
    // Replaces the base body step, so tenant requests write their body through appendTenantBody
    // and never through mBodyBytes. Without an override the body is empty.
    const int status = appendTenantBody();
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int CommonTenantRqst::appendTenantBody()
{
    return 0;
}
