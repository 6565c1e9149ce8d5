// Internal to the web-services library; not part of its API.
#ifndef ADM_PROFILE_P_H
#define ADM_PROFILE_P_H

#include "adm_web_service.h"
#include "profile_packaging_p.h"
#include "session_types.h"
#include "ws_log_p.h"
#include "ws_status.h"

#include <gen_host.h>

#include <QList>
#include <QPair>
#include <QString>

#include <new>

namespace ws {

// Permission bits: 1 private, 2 limited, 4 public, 8 constraint set exposed.
enum ProfilePermission { PermPrivate = 1, PermLimited = 2, PermPublic = 4, PermExposed = 8 };

// The bits of a profile's sharing state as the role sees it. A peer-to-peer
// profile is limited for the customers it is shared with and private for its
// owner; an unknown state gives no bit, an invalid role none either.
inline int profilePermission(const QString &status, bool exposed, FabnetRole role)
{
    int bits = 0;
    if (status == QLatin1String("_Private"))
        bits = PermPrivate;
    else if (status == QLatin1String("_PeerToPeer"))
        bits = role == CustomerRole ? PermLimited : PermPrivate;
    else if (status == QLatin1String("_Limited"))
        bits = PermLimited;
    else if (status == QLatin1String("_Public"))
        bits = PermPublic;
    return exposed ? bits | PermExposed : bits;
}

// "No role indicated!" (a FabnetRole that is neither SupplierRole nor
// CustomerRole), one rule by kind of operation: one that answers a question
// (the supplier lists, isDfmProfileUploaded) says so with status 0 and
// nothing found; one that must deliver a profile or its data (downloads,
// metadata, isSupplierUpdated) fails with 293101 before anything is sent,
// since an empty result would read as a success.
inline bool isKnownRole(FabnetRole role)
{
    return role == SupplierRole || role == CustomerRole;
}

inline void logInvalidPermission()
{
    gen__log_write_severity(ws::LogError, ADM_MSG(866, "Supplied permission ....... INVALID"));
}

// Refuses a permission that names no sharing state; checked before anything
// is sent, so that no profile is changed and left without a valid one.
inline int checkPermission(int permission, QString &errorMessage)
{
    if (permission & (PermPrivate | PermLimited | PermPublic))
        return 0;
    logInvalidPermission();
    errorMessage = AdmWebService::errorStr(ErrInternal);
    return ErrInternal;
}

// A name of the host's that becomes a file or folder name (the folder to
// pack, the name a download is stored under): checked before anything is
// sent, 293101 when it is no plain name.
inline int checkHostName(const QString &name, QString &errorMessage)
{
    const int status = packaging::checkHostName(name);
    if (status != 0)
        errorMessage = AdmWebService::errorStr(status);
    return status;
}

// The id paired with name in (profile id, profile name) pairs; empty when
// no profile has that name.
inline QString profileIdNamed(const QList<QPair<QString, QString>> &pairs, const QString &name)
{
    for (const auto &pair : pairs) {
        if (pair.second == name)
            return pair.first;
    }
    return QString();
}

// The exception barrier of the exported members (ws::guarded): nothing
// thrown inside crosses into the host; it becomes a status and its text.
template <class F>
int guardedCall(QString &errorMessage, F &&body) noexcept
{
    bool thrown = false;
    const int status = ws::guarded(std::forward<F>(body), &thrown);
    if (thrown) {
        try {
            errorMessage = AdmWebService::errorStr(status);
        } catch (...) {
        }
    }
    return status;
}

// The localized text of a message key, for error-message out-parameters.
inline QString messageText(const char *key)
{
    return QString::fromLocal8Bit(gen__nls_nlst(key));
}

} // namespace ws

#endif // ADM_PROFILE_P_H
