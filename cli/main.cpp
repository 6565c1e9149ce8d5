// wsctl: signs in to the web services and queries the parts library through the flat C API, one
// command per run or many in one session (shell). With no service host configured it runs against
// the embedded sandbox.
#include "cli_args.h"
#include "cli_session.h"
#include "cli_shell.h"
#include "commands.h"
#include "input_file.h"
#include "service_reason.h"

#include <account_requests.h>
#include <adm_web_service.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Split in two so printUsage can put the command list from commandHelp between the global options
// and the notes on filters and files.
const char kUsageHead[] =
    "usage: wsctl [--mode tenant|fabnet] [--account TENANT] [--browser] [--timeout SECONDS] [--json]\n"
    "             [--max-input-size SIZE] [--retries N] [COMMAND ...]\n"
    "\n"
    "Without a command (or with \"signin\"): signs in through the browser, shows who is signed in, and\n"
    "signs out. With a command: signs in where the command needs it (the parts library in tenant mode,\n"
    "the DFM-profile service in fabnet mode), runs it and signs out.\n"
    "\n"
    "  --mode MODE        tenant (parts-library service, default) or fabnet (DFM collaboration service;\n"
    "                     sign-in check; with a command, the profile and supplier commands only)\n"
    "  --account TENANT   embedded sandbox only: sign in as that seeded company's account (default\n"
    "                     tenant-0001, the manufacturer; tenant-0101 is a customer it shares with)\n"
    "  --browser          open the sign-in page in your browser (BROWSER, else xdg-open) instead of\n"
    "                     completing it automatically; needed for real services\n"
    "  --timeout SECONDS  how long to wait for each request and for the browser (default 120)\n"
    "  --json             print results as JSON (one line per command), errors as {\"error\":...}\n"
    "  --max-input-size SIZE\n"
    "                     refuse input files (BOMs, shell scripts) larger than SIZE: bytes, or with k, M,\n"
    "                     G (powers of 1024); default WSCTL_MAX_INPUT_SIZE, else 32M\n"
    "  --retries N        try a request that can safely be repeated (a read, a download, the upload of\n"
    "                     an archive) up to N more times after a transient fault (no answer, a cut\n"
    "                     transfer, 408, 429, 502, 503, 504), pausing up to 0.5 s, 1 s, 2 s ... (8 s at\n"
    "                     most) between tries; N is 0 (off) to 10. Default TND_SERVICE_RETRIES, else 2\n"
    "  -h, --help         this text\n"
    "  --version          show the version and exit\n"
    "\n"
    "Commands:\n"
    "  signin             sign in, show the user, sign out\n"
    "  shell [FILE]       run commands in one session: interactively at a terminal, else one a line\n"
    "                     from FILE or standard input\n";

const char kUsageTail[] =
    "\n"
    "Filters (--filter, repeatable): NAME<op>VALUE with op = != < <= > >= ~ (contains) ^= (starts with)\n"
    "$= (ends with), or NAME=LOW..HIGH; numbers may end in a unit prefix p n u m k M G (values are SI\n"
    "base units: metres, ohms, farads ...). E.g. --filter 'resistance>=4.7k' --filter 'pitch=0.4m..0.65m'.\n"
    "A customer chosen with --customer (or added) stays chosen for later commands of a shell session.\n"
    "\n"
    "BOM CSV: a header row; columns found by name, ignoring case and punctuation: MPN (Manufacturer Part\n"
    "Number, Mfr PN), Manufacturer (Mfr, Mfg, Vendor), CPN (Part Number, Internal PN), Mcode\n"
    "(Manufacturer Code), Description, Package (Footprint, Case), Body X/Y (Length/Width) with Upper/Lower\n"
    "Tol, Pitch, Pitch Tol, Lead Count (Pins). Lengths in mm unless the header says (um) or (mil); in a\n"
    "file separated by \";\" or tabs a decimal comma is read too (0,5). Other columns are ignored. Input\n"
    "files are UTF-8 (a byte order mark is skipped) or UTF-16 (read and converted); other code pages,\n"
    "NUL bytes and spreadsheet workbooks are refused with the line or the reason. A file is read and\n"
    "checked before anything signs in. The service validates at most 1000 lines per request: a longer BOM\n"
    "goes in several requests of one session, and every result names the line of the file it came from.\n"
    "\n"
    "With USER_MANAGEMENT_SERVICE unset, an embedded sandbox service with a seeded parts library is\n"
    "started on 127.0.0.1 and the service hosts point at it. Exit codes: 0 success, 1 sign-in or sign-out\n"
    "failed, 2 usage error, 3 the sandbox could not start, 4 a query failed (the service or library\n"
    "refused it), 5 an input file could not be read or holds a bad value, or an output file (--report,\n"
    "--csv) cannot be written there, 6 wsctl itself failed (out of memory, an unexpected error). A shell\n"
    "session exits with the code of its last failed command.\n"
    "\n"
    "The embedded sandbox keeps its DFM-profile content (profiles uploaded or changed, their archives,\n"
    "sharing and processing state) between runs, per user, in WSCTL_SANDBOX_STATE, else\n"
    "$XDG_STATE_HOME/vireo/wsctl-sandbox, else ~/.local/state/vireo/wsctl-sandbox (a folder of mode 0700;\n"
    "one that is a link, another user's or writable by others is refused). WSCTL_SANDBOX_STATE=none (or\n"
    "empty) keeps nothing. One run uses the state at a time: another waits up to --timeout seconds for it.\n"
    "A damaged or foreign state file is reported and the run starts from the seeded content. Sign-ins and\n"
    "the parts library are not kept. \"sandbox status\" shows it, \"sandbox reset\" forgets it.\n";

// Goes to stdout when help was asked for and to stderr after a usage error.
void printUsage(std::FILE *to)
{
    std::fputs(kUsageHead, to);
    std::fputs(commandHelp().c_str(), to);
    std::fputs(kUsageTail, to);
}

// False on a usage error; `error` then says what was wrong where the usage alone would not.
bool parseGlobal(int argc, char **argv, GlobalOptions &o, bool &help, bool &version, std::string &account,
                 std::vector<std::string> &words, std::string &error)
{
    // Options are read only up to the first word that does not start with '-'; from there on
    // everything, later dashes included, belongs to the command.
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--browser") {
            o.browser = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string mode = argv[++i];
            // A mode other than the two is a usage error with no extra message; only --retries
            // fills error.
            if (mode != "tenant" && mode != "fabnet")
                return false;
            o.fabnet = mode == "fabnet";
        } else if (arg == "--account" && i + 1 < argc) {
            account = argv[++i];
        } else if (arg == "--max-input-size" && i + 1 < argc) {
            // A bad size ("0", "32 M", "1T") is a usage error; a good one overrides the limit
            // already taken from the environment.
            if (!parseSize(argv[++i], o.maxInputBytes))
                return false;
        } else if (arg == "--retries" && i + 1 < argc) {
            // Digits only: strtol would take a sign or leading blanks as well.
            const std::string n = argv[++i];
            const bool digits = n.find_first_not_of("0123456789") == std::string::npos;
            // Whatever parseNumber wrote is replaced by one message covering a non-digit and an
            // out-of-range value alike, e.g. "-1" or "11".
            if (!digits || !parseNumber(n, "--retries", 0, 10, o.retries, error)) {
                error = "--retries must be a whole number from 0 to 10, not \"" + n + "\"";
                return false;
            }
        } else if (arg == "--timeout" && i + 1 < argc) {
            // The timeout stays text; only an empty value or one with a non-digit is refused here,
            // so "0" passes.
            o.timeout = argv[++i];
            if (o.timeout.empty() || o.timeout.find_first_not_of("0123456789") != std::string::npos)
                return false;
        } else {
            return false;
        }
    }
    // The remaining arguments become the command words, possibly none.
    words.assign(argv + i, argv + argc);
    return true;
}

// The library's message when it says more than the status text, else the status in words.
int report(const char *step, int status, const QString &message)
{
    const std::string words = statusWords(status);
    // The numeric status and the library's message are printed only when that message adds to the
    // generic text for the status; otherwise statusWords says it. Every call returns ExitFailed.
    if (!message.isEmpty() && message != AdmWebService::errorStr(status))
        std::fprintf(stderr, "wsctl: %s failed: %d %s\n", step, status, message.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "wsctl: %s failed: %s\n", step, words.c_str());
    return ExitFailed;
}

// The sign-in check: whichever mode, through the session service, with the user it reads back.
// Progress goes to `progress`; with --json the result is one JSON line on stdout.
int signInCheck(const GlobalOptions &options, std::FILE *progress)
{
    AdmWebService *svc = AdmWebService::GetInstance();
    // The mode and this program's identity are set on the shared service instance before doLogin,
    // the first request.
    svc->connectionType() = options.fabnet ? FabnetConnection : TenantConnection;
    svc->hostId() = QStringLiteral("wsctl");
    svc->version() = QStringLiteral(WSCTL_VERSION);
    svc->transportVersion() = QStringLiteral("1");
    svc->timeStamp() = QStringLiteral(__DATE__);

    std::fprintf(progress, "signing in (%s mode); waiting for the browser to come back to the application ...\n",
                 options.fabnet ? "fabnet" : "tenant");
    std::fflush(progress);
    bool loggedIn = false;
    QString webKey, message;
    // A failed sign-in returns at once, with nothing to sign out.
    int status = svc->doLogin(loggedIn, webKey, message);
    if (status != 0)
        return report("sign-in", status, message);

    const GenAccessData a = accessSnapshot();
    QList<GenUserDescr> users;
    // The user id from the access snapshot taken after sign-in selects whose data the user request
    // reads.
    svc->rqstData().userId = a.userId;
    status = svc->callService<GetUserDataRqst>(users);
    if (status != 0)
        return report("reading the user", status, QString());
    auto text = [](const QString &s) { return std::string(s.toLocal8Bit().constData()); };
    // The --json record is built alongside the text lines; user details appear only when the
    // service returned a user, and only the first is used.
    Value who = Value::record();
    who.add("mode", options.fabnet ? "fabnet" : "tenant");
    if (!users.isEmpty())
        who.add("user", Value::record()
                            .add("firstName", text(users[0].firstName))
                            .add("lastName", text(users[0].lastName))
                            .add("email", text(users[0].email)));
    who.add("userId", text(a.userId)).add("tenant", text(a.tenantId));
    if (options.fabnet)
        who.add("company", text(a.manufacturerName));
    std::fprintf(progress, "signed in:\n");
    if (!users.isEmpty())
        std::fprintf(progress, "  user     %s %s <%s>\n", text(users[0].firstName).c_str(),
                     text(users[0].lastName).c_str(), text(users[0].email).c_str());
    std::fprintf(progress, "  user id  %s\n", text(a.userId).c_str());
    std::fprintf(progress, "  tenant   %s\n", text(a.tenantId).c_str());
    if (options.fabnet)
        std::fprintf(progress, "  company  %s\n", text(a.manufacturerName).c_str());

    std::fprintf(progress, "signing out ...\n");
    std::fflush(progress);
    bool loggedOut = false;
    status = svc->doLogout(loggedOut, message);
    if (status != 0)
        return report("sign-out", status, message);
    std::fprintf(progress, "signed out\n");
    // The JSON line is written only after sign-out succeeded and carries signedOut: true; a failed
    // sign-out leaves just the error on stderr.
    if (options.json)
        std::printf("%s\n", toJson(who.add("signedOut", Value::boolean(true))).c_str());
    return ExitOk;
}

int runShellFrom(Session &session, const std::vector<std::string> &words, bool json)
{
    // words[0] is "shell" and a second word names the script; more words are a usage error, which
    // run follows with the shell's usage line.
    if (words.size() > 2)
        return ExitUsage;
    if (words.size() == 2) {
        std::string text, error;
        // The whole script is read and checked against the input limit before any command in it
        // runs; a bad file gives an input-error outcome with the path before the reason.
        if (!readTextFile(words[1], session.options().maxInputBytes, text, error))
            return printOutcome(inputError(words[1] + ": " + error), json);
        std::istringstream file(std::move(text));
        // A script is never run as interactive, whatever standard input is.
        return runShell(session, file, false, json);
    }
    // Standard input is treated as interactive only when it is a terminal; piped commands are read
    // one a line.
    return runShell(session, std::cin, isatty(STDIN_FILENO) != 0, json);
}

// The bound on input files: the environment's, else the default; --max-input-size overrides both.
bool inputLimitFromEnvironment(GlobalOptions &options)
{
    const char *env = std::getenv("WSCTL_MAX_INPUT_SIZE");
    // The default is set first so it stands when the variable is unset or empty.
    options.maxInputBytes = kDefaultInputLimit;
    // An empty variable counts as unset; parseSize leaves the default in place when it fails.
    if (!env || !*env || parseSize(env, options.maxInputBytes))
        return true;
    // A malformed value ends the run with a usage exit instead of silently falling back to the
    // default.
    std::fprintf(stderr, "wsctl: WSCTL_MAX_INPUT_SIZE is \"%s\": expected a size such as 32M\n", env);
    return false;
}

int run(int argc, char **argv)
{
    GlobalOptions options;
    // Read before the arguments so --max-input-size, parsed next, can override it.
    if (!inputLimitFromEnvironment(options))
        return ExitUsage;
    bool help = false;
    bool version = false;
    std::string account;
    std::vector<std::string> words;
    std::string error;
    // Help and version are acted on only after the whole line parsed, so "--help --bogus" is still
    // a usage error.
    if (!parseGlobal(argc, argv, options, help, version, account, words, error)) {
        if (!error.empty())
            std::fprintf(stderr, "wsctl: %s\n", error.c_str());
        printUsage(stderr);
        return ExitUsage;
    }
    // Help wins over --version when both are given; the command word "help" works like the flag.
    if (help || (!words.empty() && words[0] == "help")) {
        printUsage(stdout);
        return ExitOk;
    }
    if (version) {
        std::printf("wsctl %s\n", WSCTL_VERSION);
        return ExitOk;
    }
    // No command or "signin" means the sign-in check; any other first word is a command for a
    // session.
    const bool checkOnly = words.empty() || words[0] == "signin";

    QCoreApplication app(argc, argv);
    watchServiceReasons();
    // Qt takes on the user's locale; numbers on the command line, in files and in JSON are read and
    // written with a decimal point whatever it is (a German locale made "0.4m" no number and "1,5" JSON).
    std::setlocale(LC_NUMERIC, "C");
    // Results go to standard output; what the session does on the way goes to standard error, so that
    // output stays clean for scripts.
    Session session(options, checkOnly && !options.json ? stdout : stderr);
    // The saved state of the embedded sandbox is looked at or removed without starting it.
    if (!words.empty() && words[0] == "sandbox")
        return runCommand(session, words, options.json);
    // Every path from here needs the service; when it cannot start, the session's own reason is
    // shown if it has one, and the exit code is ExitSandbox.
    if (!session.startService()) {
        std::fprintf(stderr, "wsctl: %s\n", session.startError().empty() ? "the sandbox service could not start"
                                                                         : session.startError().c_str());
        return ExitSandbox;
    }
    std::string accountError;
    // --account is applied only after the service started; a name the session refuses is a usage
    // error.
    if (!account.empty() && !session.chooseAccount(account, accountError)) {
        std::fprintf(stderr, "wsctl: %s\n", accountError.c_str());
        return ExitUsage;
    }
    // signInCheck signs out by itself, so this path skips the session's signOut and saveState
    // below; "signin" followed by more words is a usage error.
    if (checkOnly)
        return words.size() > 1 ? ExitUsage : signInCheck(options, session.progress());

    // "shell" runs many commands in this one session; any other first word runs as a single
    // command.
    int code = words[0] == "shell" ? runShellFrom(session, words, options.json)
                                   : runCommand(session, words, options.json);
    if (code == ExitUsage && words[0] == "shell" && words.size() > 2)
        std::fprintf(stderr, "usage: wsctl shell [FILE]\n");
    forgetServiceReason();
    // Sign-out and saving the state run whatever the command returned; their failures replace the
    // code only when the command succeeded, so an earlier failure keeps its own exit code.
    const int status = session.signOut();
    if (status != 0) {
        std::fprintf(stderr, "wsctl: sign-out failed: %s\n", statusWords(status).c_str());
        if (code == ExitOk)
            code = ExitFailed;
    }
    // A state that cannot be saved turns a successful run into ExitInternal.
    if (!session.saveState() && code == ExitOk)
        code = ExitInternal;
    return code;
}

} // namespace

// Whatever goes wrong ends with a message and an exit code, never an abort.
int main(int argc, char **argv)
{
    // run's own exit codes pass straight through; ExitInternal below is reached only after an
    // exception.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("wsctl: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wsctl: unexpected error: %s\n", e.what());
    } catch (...) {
        std::fputs("wsctl: unexpected error\n", stderr);
    }
    return ExitInternal;
}
