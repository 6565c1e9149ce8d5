/*
 * Keeps secrets and raw host-library failures out of log lines and host statuses. redacted
 * shortens a secret to a prefix and its length, and isSecretName picks the header and key names
 * that need this. withoutUrlSecrets trims each URL found in free text, and tableStatus maps
 * negative results to a table code with a warning.
 */
#include "ws_log_p.h"

#include <QRegularExpression>

namespace ws {

QByteArray redacted(const QByteArray &secret)
{
    if (secret.isEmpty())
        return QByteArray("<empty>");
    // An 8-byte secret "abcdefgh" is written as "abcd...(8 bytes)".
    return secret.left(4) + "...(" + QByteArray::number(secret.size()) + " bytes)";
}

bool isSecretName(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    // Only "authorization" and "key" must match the whole name; the other words count anywhere in
    // it, case ignored.
    return lower == "authorization" || lower.contains("token") || lower.contains("password")
        || lower.contains("secret") || lower == "key";
}

QByteArray withoutUrlSecrets(const QString &text)
{
    // Queries carry authorization codes and presigned signatures, user info
    // carries passwords: a URL in a log line keeps scheme, host and path only.
    QString out;
    out.reserve(text.size());
    int from = 0;
    for (;;) {
        const int marker = text.indexOf(QLatin1String("://"), from);
        if (marker < 0)
            break;
        int end = marker + 3;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('"')
               && text.at(end) != QLatin1Char('\''))
            ++end;
        QString url = text.mid(marker + 3, end - marker - 3);
        const int cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        if (cut >= 0)
            url.truncate(cut);
        const int slash = url.indexOf(QLatin1Char('/'));
        // The '@' is looked for only before the first '/', so "u:p@host/a?x=1" comes out as
        // "host/a".
        const int at = url.lastIndexOf(QLatin1Char('@'), slash < 0 ? -1 : slash);
        if (at >= 0 && (slash < 0 || at < slash))
            url.remove(0, at + 1);
        out += text.mid(from, marker + 3 - from);
        out += url;
        from = end;
    }
    out += text.mid(from);
    return out.toLocal8Bit();
}

int tableStatus(int status, int nearest, const QByteArray &what)
{
    if (status >= 0)
        return status;
    gen__log_write("WARNING", "%s: host library status %d, reported as %d\n", what.constData(), status, nearest);
    return nearest;
}

} // namespace ws
