/*
 * Pulls the service's reason out of the library's HTTP error log lines. Once observe is registered
 * as the log observer, it passes each ERROR line to serviceReasonOf and keeps the latest non-empty
 * reason in gReason under gMutex. forgetServiceReason clears that value and lastServiceReason
 * reads it. A line without a reason leaves the earlier reason in place.
 */
#include "service_reason.h"

#include <gen_host.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <mutex>

namespace {

std::mutex gMutex;
std::string gReason;

// The library's line for an HTTP error: `HTTP error: 409. Service error message: "<body>"`.
constexpr char kMarker[] = "Service error message: \"";
constexpr int kMaxReasonChars = 200;

// Whatever the service sent is shown on one terminal line: no control characters, bounded.
std::string printable(const QString &text)
{
    QString out;
    // simplified folds runs of whitespace, newlines included, into single spaces; other
    // non-printable characters become spaces, and past 200 characters the text is cut and marked
    // with "...".
    for (const QChar c : text.simplified()) {
        if (out.size() >= kMaxReasonChars) {
            out += QStringLiteral("...");
            break;
        }
        out += c.isPrint() ? c : QLatin1Char(' ');
    }
    return out.trimmed().toLocal8Bit().toStdString();
}

void observe(const char *kind, int, const char *text, void *)
{
    if (!kind || !text || std::string(kind) != "ERROR")
        return;
    const std::string reason = serviceReasonOf(text);
    if (reason.empty())
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    gReason = reason;
}

} // namespace

std::string serviceReasonOf(const std::string &logLine)
{
    const size_t start = logLine.find(kMarker);
    if (start == std::string::npos)
        return {};
    // For a line ending in `message: "{"error":"name taken"}"` plus a newline, the newline and the
    // closing quote are dropped, leaving the JSON body, and the result is "name taken".
    std::string body = logLine.substr(start + sizeof kMarker - 1);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    if (!body.empty() && body.back() == '"')
        body.pop_back();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // Keys are tried in this order; a JSON object with none of them as a non-blank string
        // gives "" and does not fall through to the plain-text case.
        for (const char *key : {"message", "error", "detail", "reason"}) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isString() && !v.toString().trimmed().isEmpty())
                return printable(v.toString());
        }
        return {};
    }
    // A short plain-text body is a reason too; a page of HTML or a binary body is not.
    const QString plain = QString::fromUtf8(body.data(), int(body.size())).trimmed();
    if (plain.isEmpty() || plain.size() > kMaxReasonChars || plain.startsWith(QLatin1Char('<')) ||
        plain.startsWith(QLatin1Char('{')) || plain.startsWith(QLatin1Char('[')) || plain.contains(QChar::ReplacementCharacter))
        return {};
    return printable(plain);
}

void watchServiceReasons()
{
    gen__log_set_observer(&observe, nullptr);
}

void forgetServiceReason()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gReason.clear();
}

std::string lastServiceReason()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gReason;
}
