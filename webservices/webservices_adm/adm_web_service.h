#ifndef ADM_WEB_SERVICE_H
#define ADM_WEB_SERVICE_H

#include "access_data.h"
#include "account_records.h"
#include "profile_records.h"
#include "session_types.h"
#include "request_data.h"
#include "webservices_global.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class AllClassificationSets;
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
    // How long a sign-in waits for the browser to come back when
    // TND_SERVICE_TIMEOUT does not say: ten minutes.
    static constexpr int kDefaultWaitTimeoutMs = 10 * 60 * 1000;

    static AdmWebService *GetInstance();
    static void freeAccessData();
    static GenAccessData mAccessData;

    // Runs f on mAccessData under the session lock: the watcher's failed
    // renewal may log out and clear it at any moment. Call without the lock.
    template <class F>
    void withAccessData(F &&f)
    {
        std::lock_guard<std::mutex> lock(mPermission);
        f(mAccessData);
    }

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

    // Supplier lists (own profiles as a supplier, permitted suppliers'
    // profiles as a customer) and profile transfer. Each signs in to Fabnet
    // first where it needs a session. Call without the session lock.
    int downloadableSupplierList(AllClassificationSets &sets, FabnetRole role, QString &errorMessage);
    int downloadableSupplierList(QStringList &profileNames, QString &errorMessage);

    // Publishes the constraint-set folder folder + "/" + csName as profile
    // profileName: updates the own profile of that name or creates it.
    // permission: 1 private, 2 limited, 4 public, + 8 constraint set exposed.
    int uploadSupplier(const QString &csName, const QString &folder, const QString &profileName, int permission,
                       QString &errorMessage);
    // Uploads the folder folder + "/" + name as a zip to the profile of that
    // name (created when absent) and waits until the service processed it.
    int uploadSupplier(const QString &name, const QString &folder, bool flag, QString &errorMessage);
    // Sets the sharing state (and the exposed flag, bit 8) of the own profile
    // profileName, which must exist: neither upload changes it on an update.
    int setSupplierPermission(const QString &profileName, int permission, QString &errorMessage);
    int isSupplierUploaded(const QString &name, bool &uploaded, QString &errorMessage);
    int isDfmProfileUploaded(const QString &supplierName, const QString &profileName, FabnetRole role,
                             bool &uploaded, QString &profileId, QString &errorMessage);
    int isSupplierUpdated(const QString &supplierName, const QString &profileName, FabnetRole role,
                          const QString &localDate, bool &updated, QString &errorMessage);
    int getUploadStatus(const QString &name, bool &complete, QString &errorMessage);
    int downloadSupplier(const QString &supplierName, const QString &profileName, FabnetRole role,
                         QString &updateDate, QString &data, QString &errorMessage);
    int downloadSupplier(const QString &name, QString &data, QString &errorMessage);
    int downloadSupplierBinaryBuffer(const QString &supplierName, const QString &profileName, FabnetRole role,
                                     QString &updateDate, QByteArray &data, QString &tenantId, int &permission,
                                     QString &errorMessage);
    int downloadSupplierBinaryBuffer(const QString &name, QByteArray &data, QString &tenantId, int &permission,
                                     QString &errorMessage);
    int downloadDefaultSupplier(QString &data, QString &errorMessage);

    // Told the progress of every profile upload and download of the service
    // (bytes to or from the service and the presigned store), on the calling
    // thread; no other query reports to it. An empty observer stops the reports.
    void setTransferProgress(ws::TransferProgress observer);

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
    // Claims the redirect port of the mode before a page is opened (kept in
    // mServer for getStateCode): 293115 when it cannot listen, and then no
    // page may be opened, since whatever holds the port would get the code.
    int openRedirectListener(ConnectionAct act, bool both);
    void closeRedirectListener();
    int getUserAccessToken(UserAccessResp &reply);
    int getUserWebKey(QString &key);
    int doLogoutImpl(bool both);
    int getCompanyInfoData(ManufacturerInfo &info);
    int getManufacturerName();
    int saveManufTenantId(const QString &tenantId);
    int openPage(const QUrl &url);

    int downloadableManufSuppliersList(AllClassificationSets &sets);
    int downloadableAllSuppliersList(const QString &companyFilter, AllClassificationSets &sets);
    int ownProfilePairs(QList<QPair<QString, QString>> &pairs, QString &errorMessage);

    int createNewDfmProfile(const QString &csName, const QString &folder, const QString &profileName,
                            int permission);
    int uploadNewDfmProfile(const QString &csName, const QString &folder, const QString &profileName,
                            int permission, QString &newId);
    int updateDfmProfile(const QString &csName, const QString &folder, const QString &profileId, int permission);
    int updateDfmProfileMetaData(const QString &profileName, const QString &profileId, int permission);
    int uploadNewSupplier(const QString &name, const QString &folder);
    int updateSupplier(const QString &name, const QString &folder, const QString &profileId);
    template <class Rqst>
    int sendUploadPhases(const QString &name, const QString &folder, const QString &profileId);
    int waitForUploadComplete(const QString &name, QString &errorMessage);

    int findDfmProfile(const QString &supplierName, const QString &profileName, FabnetRole role, bool &uploaded,
                       QString &profileId, QString &ownerTenantId, QString &errorMessage);
    int getDfmProfileMetaData(const QString &supplierName, const QString &profileName, FabnetRole role,
                              DfmProfileMetaData &meta, QString &ownerTenantId, QString &errorMessage);
    int getOwnerDfmProfileMetaData(const QString &profileId, DfmProfileMetaData &meta);
    int downloadProfile(const QString &supplierName, const QString &profileName, FabnetRole role,
                        DfmProfileMetaData &meta, QByteArray &data, QString &errorMessage);
    int downloadSupplier(const QString &name, QByteArray &data, QString &errorMessage);
    int ensureFabnetLogin(QString &errorMessage);
    template <class Rqst, class Result>
    int executeDirect(const RequestData &data, Result &result);
    // callService for one request addressed to another company's profiles:
    // ownerTenantId travels in this request's context only, the session's
    // own stays as it is.
    template <class Rqst, class Result>
    int callServiceFor(const QString &ownerTenantId, Result &result);
    // callService for an upload or download: its request is told the
    // progress observer.
    template <class Rqst, class Result>
    int callTransfer(Result &result);
    template <class Rqst, class Result>
    int sendLoop(Result &result, const QString *ownerTenantId, bool transfer);
    // data with the progress observer: the context of a transfer only, so
    // the session's context never holds it.
    RequestData transferContext(const RequestData &data) const;
    // Where a download from the presigned address is read from and stored.
    void setPresignedDownload(const QString &address, const QString &folder, const QString &fileName);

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

    // Who may touch what. "Session lock" is mPermission; "host" is the thread
    // of the host's call, one call at a time (hosts call the library
    // synchronously). The watcher thread reaches the session only through
    // doRefresh and, when a renewal fails, doLogout, both under the lock or
    // with it released for the browser round trip. mAccessData (above, a
    // static) is written under the session lock and read under it or through
    // withAccessData.

    // Host. The send loop rewrites the tokens in it under the session lock;
    // the watcher builds contexts of its own and never reads this one.
    RequestData mRqstData;
    // Session lock: the request being executed, null between requests.
    GenRestRequest *mRequest = nullptr;
    // Session lock: the last machine-token or login-page reply.
    QList<QPair<QString, QString>> mReplyPairs;
    // Host: replies and working copies of the calls that fill them.
    UploadProfileResp mUploadResp;
    QList<GenUserDescr> mUserList;
    QList<DfmProfileMetaData> mManufProfiles;
    QList<PermittedCompanyInfo> mPermittedCompanies;
    DfmProfileInfo mProfileEntry;
    DfmProfileMetaData mProfileMeta;
    ws::TransferProgress mTransferProgress;
    // Set by init(); read-only afterwards.
    int mWaitTimeout = kDefaultWaitTimeoutMs;
    QString mTenantIdFile;
    // Atomic: read by the watcher while host threads sign in and out.
    std::atomic<bool> mTenantLoggedIn{false};
    std::atomic<bool> mFabnetLoggedIn{false};
    // The redirect listener of the browser round trip in progress (host
    // sign-in and sign-out, or the watcher's logout), owned here from
    // openRedirectListener until getStateCode or closeRedirectListener ends it.
    std::unique_ptr<Server> mServer;
    // Host, before it signs in (the identification and the mode); the watcher
    // reads the mode under the session lock.
    ConnectionType mConnectionType = FabnetConnection;
    QString mHostId;
    QString mVersion;
    QString mTransportVersion;
    QString mTimeStamp;
    std::unique_ptr<ExpirationCheckThread> mExpirationThread;
    // Written and read by the library only under mWatchMutex.
    volatile bool mThreadActive = false;
    // The session lock (non-recursive). A standard mutex, so that race
    // checkers see it.
    std::mutex mPermission;

    // The watcher's state and its interruptible sleep, under mWatchMutex.
    // mWatcherRunning is true from the start until the watcher has decided to
    // end; a sign-in that finds it false starts the thread anew.
    mutable std::mutex mWatchMutex;
    std::condition_variable mWatchWake;
    bool mWakeRequested = false;
    bool mWatcherRunning = false;
    unsigned long long mWatchGeneration = 0; // counts the sign-ins that armed the watcher
    // Atomic: re-logins on the stack; one started inside another starts no further one.
    std::atomic<int> mReloginDepth{0};

    friend class ExpirationCheckThread;
};

#include "adm_call_service_p.h"

#endif // ADM_WEB_SERVICE_H
