// wsctl: signs in to the web services, shows who is signed in, and signs out.
// With no service host configured it runs against the embedded sandbox.
#include "cli_session.h"

#include <account_requests.h>
#include <adm_web_service.h>
#include <sandbox.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitSandbox = 3 };

const char *const kUsage =
    "usage: wsctl [--mode tenant|fabnet] [--browser] [--timeout SECONDS]\n"
    "\n"
    "Signs in through the browser, shows who is signed in, and signs out.\n"
    "\n"
    "  --mode MODE        tenant (parts-library service, default) or fabnet (DFM collaboration service)\n"
    "  --browser          open the sign-in page in your browser (BROWSER, else xdg-open) instead of\n"
    "                     completing it automatically; needed for real services\n"
    "  --timeout SECONDS  how long to wait for each request and for the browser (default 120)\n"
    "  -h, --help         this text\n"
    "\n"
    "With USER_MANAGEMENT_SERVICE unset, an embedded sandbox service is started on 127.0.0.1 and the\n"
    "service hosts point at it. Exit codes: 0 success, 1 sign-in or sign-out failed, 2 usage error,\n"
    "3 the sandbox could not start.\n";

struct Options
{
    ConnectionType mode = TenantConnection;
    bool browser = false;
    std::string timeout = "120";
};

bool parse(int argc, char **argv, Options &o, bool &help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--browser") {
            o.browser = true;
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string mode = argv[++i];
            if (mode == "tenant")
                o.mode = TenantConnection;
            else if (mode == "fabnet")
                o.mode = FabnetConnection;
            else
                return false;
        } else if (arg == "--timeout" && i + 1 < argc) {
            o.timeout = argv[++i];
            if (o.timeout.empty() || o.timeout.find_first_not_of("0123456789") != std::string::npos)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int report(const char *step, int status, const QString &message)
{
    std::fprintf(stderr, "wsctl: %s failed: %d %s\n", step, status, message.toLocal8Bit().constData());
    return ExitFailed;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    bool help = false;
    if (!parse(argc, argv, options, help)) {
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }

    QCoreApplication app(argc, argv);
    setenv("TND_SERVICE_TIMEOUT", options.timeout.c_str(), 0);

    std::unique_ptr<sandbox::Server> sandboxServer;
    std::string caFile;
    if (qgetenv("USER_MANAGEMENT_SERVICE").isEmpty()) {
        sandboxServer = std::make_unique<sandbox::Server>();
        sandboxServer->backend().setAutoLogin(!options.browser);
        if (!sandboxServer->start()) {
            std::fprintf(stderr, "wsctl: the sandbox service could not start\n");
            return ExitSandbox;
        }
        const std::string host = sandboxServer->hostPort();
        for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST",
                                 "PCB_QUARIX_SERVICE_HOST"})
            setenv(name, host.c_str(), 1);
        caFile = sandboxServer->caFile();
        setenv("TND_SERVICE_CA_FILE", caFile.c_str(), 1);
        std::printf("sandbox service on https://%s\n", host.c_str());
    }
    const bool automatic = sandboxServer && !options.browser;
    PageOpener opener(automatic, caFile);

    AdmWebService *svc = AdmWebService::GetInstance();
    svc->connectionType() = options.mode;
    svc->hostId() = QStringLiteral("wsctl");
    svc->version() = QStringLiteral(WSCTL_VERSION);
    svc->transportVersion() = QStringLiteral("1");
    svc->timeStamp() = QStringLiteral(__DATE__);
    const char *modeName = options.mode == TenantConnection ? "tenant" : "fabnet";

    std::printf("signing in (%s mode); waiting for the browser to come back to the application ...\n", modeName);
    std::fflush(stdout);
    bool loggedIn = false;
    QString webKey, message;
    int status = svc->doLogin(loggedIn, webKey, message);
    if (status != 0)
        return report("sign-in", status, message);

    const GenAccessData &a = AdmWebService::mAccessData;
    QList<GenUserDescr> users;
    svc->rqstData().userId = a.userId;
    status = svc->callService<GetUserDataRqst>(users);
    if (status != 0)
        return report("reading the user", status, AdmWebService::errorStr(status));
    std::printf("signed in:\n");
    if (!users.isEmpty())
        std::printf("  user     %s %s <%s>\n", users[0].firstName.toLocal8Bit().constData(),
                    users[0].lastName.toLocal8Bit().constData(), users[0].email.toLocal8Bit().constData());
    std::printf("  user id  %s\n", a.userId.toLocal8Bit().constData());
    std::printf("  tenant   %s\n", a.tenantId.toLocal8Bit().constData());
    if (options.mode == FabnetConnection)
        std::printf("  company  %s\n", a.manufacturerName.toLocal8Bit().constData());

    std::printf("signing out ...\n");
    std::fflush(stdout);
    bool loggedOut = false;
    status = svc->doLogout(loggedOut, message);
    if (status != 0)
        return report("sign-out", status, message);
    std::printf("signed out\n");
    return ExitOk;
}
