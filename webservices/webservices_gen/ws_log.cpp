#include "ws_log_p.h"

namespace ws {

QByteArray redacted(const QByteArray &secret)
{
    if (secret.isEmpty())
        return QByteArray("<empty>");
    return secret.left(4) + "...(" + QByteArray::number(secret.size()) + " bytes)";
}

bool isSecretName(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower == "authorization" || lower.contains("token") || lower.contains("password")
        || lower.contains("secret") || lower == "key";
}

} // namespace ws
