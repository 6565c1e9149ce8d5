/*
 * A Session is constructed, then startService is called, then come sign-ins and the choice of
 * customer. startService starts the embedded sandbox when no host is configured, taking and
 * loading its state folder and pointing the library's host and CA variables at it, and in every
 * successful case it installs a PageOpener for web addresses. signIn, signOut, chooseAccount and
 * useCustomer keep the per-mode sign-in flags and the chosen customer in step with what the
 * library holds. saveState writes the sandbox's profiles back to the folder.
 */
#include "cli_session.h"

#include "cli_hostmem.h"

#include <adm_web_service.h>
#include <sandbox.h>
#include <service_settings.h>
#include <state_folder.h>
#include <user_agent.h>

#include <QDesktopServices>
#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <thread>

PageOpener::PageOpener(bool automatic, std::string caFile, std::FILE *progress)
    : mAutomatic(automatic), mCaFile(std::move(caFile)), mProgress(progress)
{
    // With this object registered for both schemes, QDesktopServices::openUrl calls for web
    // addresses reach open instead of the desktop; the destructor removes the handlers again.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

PageOpener::~PageOpener()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void PageOpener::open(const QUrl &url)
{
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    // The page address may carry a one-time code: show it without its query.
    std::fprintf(mProgress, "  opening %s ...\n", url.toString(QUrl::RemoveQuery).toStdString().c_str());
    std::fflush(mProgress);
    if (mAutomatic) {
        // The address and CA file are captured by value because the detached thread outlives this
        // call; an empty result from browse counts as a failure and is reported on stderr.
        std::thread([address, ca = mCaFile] {
            std::string error;
            if (sandbox::browse(address, ca, 15000, &error).empty())
                std::fprintf(stderr, "  the automatic browser failed: %s\n", error.c_str());
        }).detach();
        return;
    }
    // The library's reading of BROWSER, then the desktop's opener.
    QVector<QStringList> commands = ws::browserCommands(ws::ServiceSettings::fromEnvironment().browser,
                                                        QString::fromStdString(address));
    commands.append(QStringList{QStringLiteral("xdg-open"), QString::fromStdString(address)});
    // args is a copy, so takeFirst can split off the program name; the first command that starts
    // ends the search, and the address is printed for the user only when none started.
    for (QStringList args : commands) {
        const QString program = args.takeFirst();
        if (QProcess::startDetached(program, args))
            return;
    }
    std::fprintf(mProgress, "  could not start a browser: open this address yourself:\n  %s\n", address.c_str());
}

GenAccessData accessSnapshot()
{
    GenAccessData copy;
    // Without a service instance, the default-constructed data is returned.
    if (AdmWebService *svc = AdmWebService::GetInstance())
        svc->withAccessData([&copy](const GenAccessData &a) { copy = a; });
    return copy;
}

Session::Session(const GlobalOptions &options, std::FILE *progress) : mOptions(options), mProgress(progress)
{
    // Decided before startService() points the service hosts at the sandbox.
    mEmbedded = ws::ServiceSettings::fromEnvironment().userManagementHost.isEmpty();
    // When unset, the default folder is used; when set to "" or "none", mStateDir stays empty and
    // nothing is kept; any other value is made absolute and normalized, and is kept as given if
    // that fails. From /home/u, "./st/../s" becomes "/home/u/s".
    const char *state = std::getenv("WSCTL_SANDBOX_STATE");
    if (!state) {
        mStateDir = sandbox::StateFolder::defaultDir("wsctl-sandbox");
    } else if (*state && std::string(state) != "none") {
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::absolute(state, ec);
        mStateDir = ec ? std::string(state) : dir.lexically_normal().string();
    }
}

// Seven or more digits give 999999 seconds: "120" gives 120, "1234567" gives 999999.
int Session::timeoutSeconds() const
{
    // Digits only (parseGlobal); a long one is capped rather than overflowing.
    return mOptions.timeout.size() > 6 ? 999999 : std::atoi(mOptions.timeout.c_str());
}

bool Session::saveState()
{
    // With no state folder or no sandbox there is nothing to write, and that counts as success.
    if (!mState || !mSandbox)
        return true;
    std::string why;
    if (mState->save(mSandbox->backend().profiles(), why))
        return true;
    std::fprintf(stderr, "wsctl: the sandbox state could not be saved: %s\n", why.c_str());
    return false;
}

Session::~Session() = default;

bool Session::startService()
{
    // The last argument 0 leaves a TND_SERVICE_TIMEOUT the user already set. For retries:
    // --retries 0 writes "0"; with no option and the variable unset, it writes "2"; with no option
    // and the variable set, the variable is left alone.
    setenv("TND_SERVICE_TIMEOUT", mOptions.timeout.c_str(), 0);
    // The library reads its retry policy from the environment: --retries wins, then the user's own
    // setting, then wsctl's default (the library's own is a single attempt).
    if (mOptions.retries >= 0 || qgetenv("TND_SERVICE_RETRIES").isEmpty())
        setenv("TND_SERVICE_RETRIES", std::to_string(mOptions.retries >= 0 ? mOptions.retries : kDefaultRetries).c_str(), 1);
    std::string caFile;
    if (mEmbedded) {
        if (!mStateDir.empty()) {
            // One run at a time uses the state: a second one waits for the first to end.
            mState = std::make_unique<sandbox::StateFolder>(mStateDir);
            std::string why;
            if (!mState->usable(true, why)) {
                mStartError = "the sandbox state folder is refused: " + why
                              + " (WSCTL_SANDBOX_STATE=none runs without keeping state)";
                mState.reset();
                // On refusal the folder object is dropped and the service does not start; the
                // message tells the user how to run without state.
                return false;
            }
            const auto waiting = [this] {
                std::fprintf(mProgress, "waiting for another wsctl run that uses the sandbox state in %s ...\n",
                             mStateDir.c_str());
                std::fflush(mProgress);
            };
            // The wait is bounded by --timeout in milliseconds, and the callback passed in prints
            // the waiting notice.
            if (!mState->lock(true, timeoutSeconds() * 1000, why, waiting)) {
                mStartError = why + " (--timeout sets how long to wait)";
                mState.reset();
                return false;
            }
        }
        mSandbox = std::make_unique<sandbox::Server>();
        if (mState) {
            std::string why;
            // A failed load is only reported, and the sandbox then runs on its seeded profiles.
            if (!mState->load(mSandbox->backend().profiles(), why))
                std::fprintf(stderr, "wsctl: %s; starting from the seeded state\n", why.c_str());
        }
        // Sign-in completes automatically unless --browser asks for a real browser.
        mSandbox->backend().setAutoLogin(!mOptions.browser);
        if (!mSandbox->start()) {
            mSandbox.reset();
            return false;
        }
        // Every service host variable points at the sandbox, and its CA file goes to the library,
        // overwriting any values the user set.
        const std::string host = mSandbox->hostPort();
        for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST",
                                 "PCB_QUARIX_SERVICE_HOST"})
            setenv(name, host.c_str(), 1);
        caFile = mSandbox->caFile();
        setenv("TND_SERVICE_CA_FILE", caFile.c_str(), 1);
        std::fprintf(mProgress, "sandbox service on https://%s (%s%s)\n", host.c_str(),
                     mState ? "state kept in " : "state not kept", mState ? mStateDir.c_str() : "");
    }
    // The opener plays the browser only for the sandbox without --browser; with a real service
    // caFile stays empty.
    mOpener = std::make_unique<PageOpener>(mSandbox && !mOptions.browser, caFile, mProgress);
    return true;
}

const webservices__connect_data &Session::connectData()
{
    // The fields are C pointers, and customerName points into mCustomerName, so it is refreshed on
    // every call to follow the customer chosen since.
    mConnect.hostId = "wsctl";
    mConnect.queryHostId = "wsctl";
    mConnect.version = WSCTL_VERSION;
    mConnect.requestVersion = "1";
    mConnect.transportVersion = "1";
    mConnect.timeStamp = __DATE__ " " __TIME__;
    mConnect.customerName = mCustomerName.c_str();
    return mConnect;
}

int Session::signIn(bool fabnet)
{
    // The library sends each request with the tokens of the mode it is in.
    webservices__proxy_set_connection_type(fabnet ? WEBSERVICES__CONNECTION_FABNET : WEBSERVICES__CONNECTION_TENANT);
    // The connection type was set before this check, so asking for a mode that is already signed
    // in still switches later calls to it.
    bool &signedIn = fabnet ? mFabnetSignedIn : mTenantSignedIn;
    if (signedIn)
        return 0;
    std::fprintf(mProgress, "signing in (%s mode%s); waiting for the browser to come back to the application ...\n",
                 fabnet ? "fabnet" : "tenant", mSandbox ? (", account " + account()).c_str() : "");
    std::fflush(mProgress);
    const int status = webservices__proxy_login(fabnet ? WEBSERVICES__CONNECTION_FABNET : WEBSERVICES__CONNECTION_TENANT,
                                                &connectData());
    // Only status 0 marks the mode as signed in; a failed attempt is tried again on the next call.
    signedIn = status == 0;
    return status;
}

int Session::signOut()
{
    if (!signedIn())
        return 0;
    // Both flags are cleared together, and they are cleared even when the logout call returns an
    // error status.
    mTenantSignedIn = mFabnetSignedIn = false;
    // The customer chosen belongs to the tenant that signed in.
    mCustomerId.clear();
    mCustomerName.clear();
    mLastUpload.clear();
    return webservices__proxy_logout();
}

bool Session::chooseAccount(const std::string &tenant, std::string &error)
{
    if (!mSandbox) {
        error = "--account works with the embedded sandbox only; a real service signs in whoever uses the browser";
        return false;
    }
    // Choosing the current account does nothing and keeps any sign-in.
    if (tenant == account())
        return true;
    if (signedIn()) {
        const int status = signOut();
        if (status != 0) {
            error = "signing out failed: " + std::to_string(status);
            return false;
        }
    }
    if (!mSandbox->backend().setSignInAccount(tenant)) {
        error = "no seeded company has the account \"" + tenant + "\"";
        return false;
    }
    return true;
}

std::string Session::account() const
{
    return mSandbox ? mSandbox->backend().signInAccount().tenantId : std::string();
}

int Session::useCustomer(const std::string &key, std::string &error)
{
    // A customer already chosen is matched by id or name, ignoring case, without asking the
    // service.
    if (!mCustomerId.empty() && (strcasecmp(key.c_str(), mCustomerId.c_str()) == 0
                                 || strcasecmp(key.c_str(), mCustomerName.c_str()) == 0))
        return 0;
    HostStrings names, ids;
    int count = 0;
    // The holders free the lists when they go out of scope, including on the early returns below,
    // so both counts are set before the status is checked.
    int status = webservices__proxy_get_all_customers(names.out(), ids.out(), &count);
    names.setCount(count);
    ids.setCount(count);
    if (status != 0)
        return status;
    // Ids are searched before names, so a key that is one customer's id and another customer's
    // name picks the id match.
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (strcasecmp(key.c_str(), ids[i]) == 0)
            found = i;
    for (int i = 0; i < count && found < 0; ++i)
        if (strcasecmp(key.c_str(), names[i]) == 0)
            found = i;
    if (found < 0) {
        error = "no customer has the id or name \"" + key + "\" (see: customers list)";
        return -1;
    }
    const std::string id = ids[found], name = names[found];
    HostStrings aliases;
    int aliasCount = 0;
    // The aliases themselves are never read; only when this call succeeds is the customer
    // recorded.
    status = webservices__proxy_get_all_aliases(name.c_str(), id.c_str(), aliases.out(), &aliasCount);
    aliases.setCount(aliasCount);
    if (status != 0)
        return status;
    customerAdded(id, name);
    return 0;
}

void Session::customerAdded(const std::string &id, const std::string &name)
{
    mCustomerId = id;
    mCustomerName = name;
}
