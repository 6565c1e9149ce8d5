#ifndef ADM_WEB_SERVICE_H
#define ADM_WEB_SERVICE_H

#include "access_data.h"
#include "account_records.h"
#include "session_types.h"
#include "request_data.h"
#include "webservices_global.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class ExpirationCheckThread;
class GenRestRequest;
class Server;
class QUrl;
struct ManufacturerInfo;

// The process-wide session: connection mode, the host's identification, the
// signed-in user's tokens, the request context every request is built from,
// and the watcher thread that renews tokens. Obtained with GetInstance(); the
// library never deletes it.
class WEBSERVICES_EXPORT AdmWebService : public QObject
{
public:
    static AdmWebService *GetInstance();
    static void freeAccessData();
    static GenAccessData mAccessData;

    RequestData &rqstData() { return mRqstData; }
    RequestData getRqstData() const { return mRqstData; }
    ConnectionType &connectionType() { return mConnectionType; }
    QString &hostId() { return mHostId; }
    QString &version() { return mVersion; }
    QString &transportVersion() { return mTransportVersion; }
    QString &timeStamp() { return mTimeStamp; }
    volatile bool &threadActivityFlag() { return mThreadActive; }
    int waitTimeout() const { return mWaitTimeout; }
    const QString &tenantIdFile() const { return mTenantIdFile; }
    const QList<GenUserDescr> &userList() const { return mUserList; }

    bool getLoginStatus() const;
    void clearConnectStatus();

    // Sign-in and sign-out through the system browser. Blocks the caller for
    // the whole browser round trip. Call without the session lock: both take
    // it themselves around their writes of the session state.
    int doLogin(bool &loggedIn, QString &userWebKey, QString &errorMessage);
    int doLogout(bool &loggedOut, QString &errorMessage);
    int getManufTenantId(QString &tenantId, QString &errorMessage);
    int setFabnetUserParams(const QString &name, const QString &key, const QString &tenantId,
                            QString &errorMessage);

    // The session lock (non-recursive): serialises every request sent through
    // callService and every renewal.
    void askPermission();
    void releasePermission();
    // Sleeps up to seconds; logout and destruction of the service wake it early.
    void expirationThreadSleep(int seconds);
    // Renews the tokens of the current mode that expire within 600 s. Call
    // with the session lock held.
    int doRefresh();

    // The send loop: renews tokens, builds Rqst from the request context,
    // executes it, and signs in again once on a 401. Call without the lock.
    template <class Rqst, class Result>
    int callService(Result &result);

    // The localized text of a status (empty for a status without one).
    static QString errorStr(int status);

    // True while the token watcher serves a session (from the sign-in that
    // started it until it decides to end).
    bool isThreadRunning() const;

private:
    AdmWebService();
    ~AdmWebService() override;
    void init();

    int getM2MId();
    int getPcbM2MId();
    int getTndM2MId();
    int openLoginPage();
    int getStateCode(ConnectionAct act, bool both);
    int getUserAccessToken(UserAccessResp &reply);
    int getUserWebKey(QString &key);
    int doLogoutImpl(bool both);
    int getCompanyInfoData(ManufacturerInfo &info);
    int getManufacturerName();
    int saveManufTenantId(const QString &tenantId);
    int openPage(const QUrl &url);
    template <class Rqst, class Result>
    int executeDirect(const RequestData &data, Result &result);

    // Watcher control, under mWatchMutex.
    void startWatcher();
    void stopWatcher();
    bool watcherSleep(int ms);
    bool watcherShouldEnd();
    unsigned long long watcherGeneration() const;
    void watcherForciblyEnded(unsigned long long generation);

    int writeEncryptedBuffer(const QString &path, QByteArray &data);
    int readEncryptedBuffer(const QString &path, QByteArray &data);
    int encryptString(const QString &text, QString &encrypted);
    int createEncryptedTimestamp(QString &encrypted);

    static AdmWebService *mAdmWebService;

    RequestData mRqstData;
    GenRestRequest *mRequest = nullptr;
    QList<QPair<QString, QString>> mReplyPairs;
    QList<GenUserDescr> mUserList;
    int mWaitTimeout = 600000;
    // Read by the watcher while host threads sign in and out.
    std::atomic<bool> mTenantLoggedIn{false};
    std::atomic<bool> mFabnetLoggedIn{false};
    QString mTenantIdFile;
    Server *mServer = nullptr;
    ConnectionType mConnectionType = FabnetConnection;
    QString mHostId;
    QString mVersion;
    QString mTransportVersion;
    QString mTimeStamp;
    ExpirationCheckThread *mExpirationThread = nullptr;
    // Written and read by the library only under mWatchMutex.
    volatile bool mThreadActive = false;
    // A standard mutex, so that race checkers see the session lock.
    std::mutex *mPermission = nullptr;

    // The watcher's state and its interruptible sleep. mWatcherRunning is
    // true from the start until the watcher has decided to end; a sign-in
    // that finds it false starts the thread anew.
    mutable std::mutex mWatchMutex;
    std::condition_variable mWatchWake;
    bool mWakeRequested = false;
    bool mWatcherRunning = false;
    unsigned long long mWatchGeneration = 0; // counts the sign-ins that armed the watcher
    // Re-logins on the stack: one started inside another starts no further one.
    std::atomic<int> mReloginDepth{0};

    friend class ExpirationCheckThread;
};

#include "adm_call_service_p.h"

#endif // ADM_WEB_SERVICE_H
