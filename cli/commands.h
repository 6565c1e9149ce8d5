// The commands of wsctl. Each one reads its arguments into the flat API's input records, makes one
// library call (through the session that signed in) and turns the C records it gets back into a Value;
// printing is the dispatcher's.
#ifndef CLI_COMMANDS_H
#define CLI_COMMANDS_H

#include "cli_args.h"
#include "cli_fields.h"
#include "cli_output.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

class Session;

// Exit codes; the help text lists them.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,    // sign-in or sign-out failed
    ExitUsage = 2,     // the command line (or a shell line) is wrong
    ExitSandbox = 3,   // the embedded sandbox could not start
    ExitQuery = 4,     // the service or the library refused or failed a query
    ExitInput = 5,     // an input file could not be read or holds a bad value; an output file cannot be written
    ExitInternal = 6,  // wsctl itself failed: out of memory or an unexpected error
};

struct Outcome
{
    int exit = ExitOk;
    Value result;
    std::string error;   // for people; with exit != ExitOk
    int status = 0;      // the library's status when a query failed
};

Outcome succeeded(Value result);
Outcome failed(ExitCode exit, std::string message);
Outcome usageError(std::string message);
Outcome inputError(std::string message);
Outcome internalError(std::string message);
// A query that worked but found nothing to act on (no such customer, supplier or profile).
Outcome queryRefused(std::string message);
// A status in words: the code, the library's text for it, and the service's own reason for its latest
// refusal when the reply gave one.
std::string statusWords(int status);

// A failed library call: its status and its text.
Outcome queryFailed(const std::string &what, int status);

// Which session a command signs in to before it runs (true in a table means tenant).
enum SignInNeed : int { SignInNone = 0, SignInTenant = 1, SignInFabnet = 2 };

struct Command
{
    const char *family;    // first word ("parts")
    const char *verb;      // second word ("search"); "" for a one-word command
    const char *synopsis;  // arguments and options, for help
    const char *summary;
    std::vector<OptionSpec> options;
    std::size_t minArgs, maxArgs;
    int needsSignIn;  // a SignInNeed
    Outcome (*run)(Session &, const Invocation &);
    // Reads and checks the command's input files before any sign-in, so that a wrong file fails at
    // once; what it read goes to `Invocation::input`. Nothing when null.
    std::optional<Outcome> (*prepare)(const Session &, Invocation &) = nullptr;
};

const std::vector<Command> &searchCommands();      // parts, packages, customer part numbers
const std::vector<Command> &validationCommands();  // manufacturer names, BOMs
const std::vector<Command> &libraryCommands();     // manufacturers, aliases, customers, temporary parts
const std::vector<Command> &profileCommands();     // DFM profiles and supplier lists
const std::vector<Command> &accountCommands();     // signin and signout inside a shell
const std::vector<Command> &sandboxCommands();     // the embedded sandbox's saved state

// Every command, in the order help lists them.
std::vector<const Command *> allCommands();

// Finds the command that `words` names, parses the rest and runs it. `defaultJson` comes from the
// global --json. Prints the result (stdout) or the error (stderr; as JSON on stdout too with --json)
// and returns the exit code.
int runCommand(Session &session, const std::vector<std::string> &words, bool defaultJson);

// Prints a result to stdout or an error to stderr (and, with json, as {"error":...} to stdout);
// returns its exit code.
int printOutcome(const Outcome &o, bool json);

std::string commandHelp();

// The service's epoch milliseconds as an ISO 8601 UTC instant; null when unknown (0).
Value isoDate(double ms);

// The C string array the flat API takes for a list of names; valid while `texts` lives.
std::vector<const char *> cStrings(const std::vector<std::string> &texts);

// "MPN@MCODE" (the maker code may be left out; part numbers may hold "@", maker codes do not).
void splitPartRef(const std::string &ref, std::string &mpn, std::string &mcode);

// "--customer" of a customer-scoped command: selects it, or says why it could not.
std::optional<Outcome> chooseCustomer(Session &session, const Invocation &in);

#endif // CLI_COMMANDS_H
