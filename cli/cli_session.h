#ifndef CLI_SESSION_H
#define CLI_SESSION_H

#include <access_data.h>
#include <webservices_proxy.h>

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace sandbox {
class Server;
class StateFolder;
}

// Opens the pages the library asks for. Against the embedded sandbox it plays
// the browser itself (on a thread, so the library's call returns at once as
// with a real browser); otherwise it prints the address and hands it to the
// system's browser.
class PageOpener : public QObject
{
    Q_OBJECT
public:
    PageOpener(bool automatic, std::string caFile, std::FILE *progress);
    ~PageOpener() override;

public slots:
    void open(const QUrl &url);

private:
    bool mAutomatic;
    std::string mCaFile;
    std::FILE *mProgress;
};

struct GlobalOptions
{
    bool fabnet = false;
    bool browser = false;
    bool json = false;
    std::string timeout = "120";
    std::uint64_t maxInputBytes = 0;  // the bound on an input file's size
    int retries = -1;                 // --retries; -1 when not given
};

// Further attempts of an idempotent exchange after a transient fault, unless --retries or the user's
// TND_SERVICE_RETRIES says otherwise.
constexpr int kDefaultRetries = 2;

// The session's access data as one consistent copy: the library's token watcher writes it under the
// session lock, so it is read under that lock too.
GenAccessData accessSnapshot();

// The service a run of wsctl talks to and its one sign-in: the embedded sandbox when no host is
// configured, a tenant sign-in through the flat API on first use, and the customer that later
// queries are made for.
class Session
{
public:
    Session(const GlobalOptions &options, std::FILE *progress);
    ~Session();

    // False when the sandbox was needed and could not start; startError() then says why.
    bool startService();
    const std::string &startError() const { return mStartError; }
    bool usesSandbox() const { return mSandbox != nullptr; }
    sandbox::Server *sandboxServer() const { return mSandbox.get(); }

    // The embedded sandbox keeps its DFM-profile content between runs in a folder of the user's own
    // (WSCTL_SANDBOX_STATE, else $XDG_STATE_HOME/vireo/wsctl-sandbox, else
    // ~/.local/state/vireo/wsctl-sandbox); WSCTL_SANDBOX_STATE set empty or to "none" keeps nothing.
    // startService() takes the folder for the run (waiting up to --timeout for another run to end)
    // and loads it; saveState() writes what changed.
    bool embeddedSandbox() const { return mEmbedded; }
    const std::string &stateDir() const { return mStateDir; }  // "" when nothing is kept
    sandbox::StateFolder *stateFolder() const { return mState.get(); }  // while this run holds it
    int timeoutSeconds() const;
    // False, with a line on standard error, when what changed could not be written.
    bool saveState();
    std::FILE *progress() const { return mProgress; }
    const GlobalOptions &options() const { return mOptions; }

    // Signs in once per mode (tenant: the parts library; fabnet: the DFM-profile service) and makes that
    // mode the one later library calls use; a mode signed in already returns 0 at once. Status of the
    // library.
    int signIn(bool fabnet = false);
    // Closes every open session (the library signs both modes out together).
    int signOut();
    bool signedIn() const { return mTenantSignedIn || mFabnetSignedIn; }
    bool fabnetOnly() const { return mOptions.fabnet; }

    // The embedded sandbox's account that sign-ins use from now on (a seeded company's tenant id); signs
    // out first when another account is signed in. False with `error` with a real service or an unknown
    // company.
    bool chooseAccount(const std::string &tenant, std::string &error);
    // The tenant id the embedded sandbox signs in; "" with a real service.
    std::string account() const;

    const webservices__connect_data &connectData();

    // The service keeps the customer of the last customer-scoped call and sends it with the part-number
    // and validation queries that follow; it is set only as a side effect of listing that customer's
    // aliases. So a customer is chosen once, by id or name, and stays chosen for the session.
    // Returns a library status, or -1 with `error` when no customer answers to `key`.
    int useCustomer(const std::string &key, std::string &error);
    // After a customer was added the service holds that one.
    void customerAdded(const std::string &id, const std::string &name);
    const std::string &customerId() const { return mCustomerId; }
    // The profile this session uploaded last (the library follows its processing); "" when none.
    void profileUploaded(const std::string &name) { mLastUpload = name; }
    const std::string &lastUpload() const { return mLastUpload; }
    const std::string &customerName() const { return mCustomerName; }

private:
    GlobalOptions mOptions;
    std::FILE *mProgress;
    bool mEmbedded = false;
    std::string mStateDir;
    std::string mStartError;
    std::unique_ptr<sandbox::StateFolder> mState;  // before mSandbox: the sandbox stops before the lock goes
    std::unique_ptr<sandbox::Server> mSandbox;
    std::unique_ptr<PageOpener> mOpener;
    bool mTenantSignedIn = false;
    bool mFabnetSignedIn = false;
    std::string mCustomerId, mCustomerName;
    std::string mLastUpload;
    webservices__connect_data mConnect{};
};

#endif // CLI_SESSION_H
