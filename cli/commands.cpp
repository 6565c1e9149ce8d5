/*
 * Holds the dispatcher that both the command line and the shell use, and small helpers for the
 * command families. runCommand clears the service reason, calls dispatch inside a catch-all, and
 * prints the resulting Outcome. dispatch looks the words up across the family tables, parses
 * options, checks argument counts and required options, and runs the optional prepare step. Only
 * then does it sign in as the command needs and run it. The Outcome helpers fix the exit code, and
 * queryFailed also keeps the library status, which printOutcome adds to the JSON error.
 */
#include "commands.h"

#include "cli_session.h"

#include "service_reason.h"

#include <adm_web_service.h>
#include <webservices_proxy.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>

Outcome succeeded(Value result)
{
    Outcome o;
    o.result = std::move(result);
    return o;
}

Outcome failed(ExitCode exit, std::string message)
{
    Outcome o;
    o.exit = exit;
    o.error = std::move(message);
    return o;
}

Outcome usageError(std::string message)
{
    return failed(ExitUsage, std::move(message));
}

Outcome inputError(std::string message)
{
    return failed(ExitInput, std::move(message));
}

Outcome internalError(std::string message)
{
    return failed(ExitInternal, std::move(message));
}

Outcome queryRefused(std::string message)
{
    return failed(ExitQuery, std::move(message));
}

// A status S with library text T and a service reason R reads "S T (service: R)". When the library
// has no text and no reason was kept, only "S" remains.
std::string statusWords(int status)
{
    const std::string text = webservices__proxy_status_text(status);
    std::string out = std::to_string(status) + (text.empty() ? "" : " " + text);
    const std::string reason = lastServiceReason();
    if (!reason.empty())
        out += " (service: " + reason + ")";
    return out;
}

Outcome queryFailed(const std::string &what, int status)
{
    Outcome o;
    o.exit = ExitQuery;
    o.status = status;
    o.error = what + " failed: " + statusWords(status);
    return o;
}

// Returns nothing both when --customer is absent and when choosing it worked, so the caller goes
// on. useCustomer's -1 means the session refused and put its own words in error. Any other nonzero
// value is a library status.
std::optional<Outcome> chooseCustomer(Session &session, const Invocation &in)
{
    if (!in.has("customer"))
        return std::nullopt;
    std::string error;
    const int status = session.useCustomer(in.value("customer"), error);
    if (status == -1)
        return queryRefused(error);
    if (status != 0)
        return queryFailed("choosing the customer", status);
    return std::nullopt;
}

// The milliseconds are cut to whole seconds before formatting: 1500 ms becomes second 1, and the
// 500 ms are dropped. Zero and negative values give a null Value. gmtime_r is the POSIX
// thread-safe form of gmtime.
Value isoDate(double ms)
{
    if (ms <= 0)
        return Value();
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return Value::text(buf);
}

// Each pointer borrows the buffer of a string in texts, so texts must stay unchanged and alive
// while the array is in use.
std::vector<const char *> cStrings(const std::vector<std::string> &texts)
{
    std::vector<const char *> out;
    for (const std::string &t : texts)
        out.push_back(t.c_str());
    return out;
}

// Splits at the last '@', so "AB@C@X1" gives MPN "AB@C" and code "X1". A ref with no '@' gives the
// whole text as MPN and an empty code, because substr(0, npos) takes everything.
void splitPartRef(const std::string &ref, std::string &mpn, std::string &mcode)
{
    const std::size_t at = ref.rfind('@');
    mpn = ref.substr(0, at);
    mcode = at == std::string::npos ? std::string() : ref.substr(at + 1);
}

// Gathers pointers into the family tables, which are returned by reference. The family order here
// is the order of help and of lookup.
std::vector<const Command *> allCommands()
{
    std::vector<const Command *> all;
    for (const auto *family : {&searchCommands(), &validationCommands(), &libraryCommands(), &profileCommands(),
                               &accountCommands(), &sandboxCommands()})
        for (const Command &c : *family)
            all.push_back(&c);
    return all;
}

namespace {

std::string nameOf(const Command &c)
{
    return *c.verb ? std::string(c.family) + " " + c.verb : std::string(c.family);
}

// Returns the first entry that matches, in allCommands order. A one-word entry (empty verb)
// matches on the family alone and consumes one word. Any other entry needs the second word to
// equal its verb and consumes two. used is set only on a match.
const Command *find(const std::vector<std::string> &words, std::size_t &used)
{
    for (const Command *c : allCommands()) {
        if (words.empty() || words[0] != c->family)
            continue;
        if (!*c->verb) {
            used = 1;
            return c;
        }
        if (words.size() > 1 && words[1] == c->verb) {
            used = 2;
            return c;
        }
    }
    return nullptr;
}

} // namespace

// Text output comes from toText as is, while JSON gets a trailing newline. An error becomes
// {"error":{"exit":...,"message":...}} plus "status" only when it is nonzero. stdout is flushed so
// results and stderr messages keep their order in a shell session.
int printOutcome(const Outcome &o, bool json)
{
    if (o.exit == ExitOk) {
        const std::string text = json ? toJson(o.result) + "\n" : toText(o.result);
        std::fputs(text.c_str(), stdout);
    } else {
        std::fprintf(stderr, "wsctl: %s\n", o.error.c_str());
        // Scripts reading JSON lines get one line per command, failures included.
        if (json) {
            Value error = Value::record();
            error.add("exit", Value::integer(o.exit)).add("message", o.error);
            if (o.status)
                error.add("status", Value::integer(o.status));
            std::printf("%s\n", toJson(Value::record().add("error", std::move(error))).c_str());
        }
    }
    std::fflush(stdout);
    return o.exit;
}

namespace {

// json is passed by reference so that a usage error found after the command is known is printed as
// JSON when the command line asked for it.
Outcome dispatch(Session &session, const std::vector<std::string> &words, bool &json)
{
    std::size_t used = 0;
    const Command *c = find(words, used);
    if (!c) {
        // The family is known but the verb is not, so this lists that family's verbs. For example,
        // "aliases frob" yields "aliases: expected one of list, add, update, remove".
        std::string known;
        for (const Command *k : allCommands())
            if (!words.empty() && words[0] == k->family)
                known += std::string(known.empty() ? "" : ", ") + k->verb;
        if (!known.empty())
            return usageError(words[0] + ": expected one of " + known);
        return usageError("unknown command \"" + (words.empty() ? std::string() : words[0]) + "\" (try: help)");
    }
    Invocation in;
    std::string error;
    // rest holds the words after the command name: one word for a one-word command, two otherwise.
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
    // A script that asked for JSON gets its usage errors as JSON too.
    json = json || std::find(rest.begin(), rest.end(), "--json") != rest.end();
    if (!parseInvocation(rest, c->options, in, error))
        return usageError(nameOf(*c) + ": " + error);
    json = json || in.json;
    // Counts positional arguments first, then requires every option marked required. Either
    // shortfall prints the command's synopsis.
    bool complete = in.args.size() >= c->minArgs && in.args.size() <= c->maxArgs;
    for (const OptionSpec &o : c->options)
        complete = complete && (!o.required || in.has(o.name));
    if (!complete)
        return usageError("usage: " + nameOf(*c) + " " + c->synopsis);
    // Tenant-only commands are refused in a fabnet-only session before any sign-in is tried.
    if (c->needsSignIn == SignInTenant && session.fabnetOnly())
        return usageError("the parts-library commands work in tenant mode only");
    // prepare runs before sign-in, so a bad input file costs no round trip to the service.
    if (c->prepare)
        if (auto failed = c->prepare(session, in))
            return *failed;
    if (c->needsSignIn != SignInNone) {
        const int status = session.signIn(c->needsSignIn == SignInFabnet);
        if (status != 0) {
            Outcome o = queryFailed("sign-in", status);
            // A failed sign-in exits with ExitFailed rather than the ExitQuery that queryFailed
            // sets, which keeps it apart from failed queries.
            o.exit = ExitFailed;
            return o;
        }
    }
    return c->run(session, in);
}

} // namespace

// The service reason is cleared first so that statusWords cannot report a reason left over from an
// earlier command in the same shell. Any exception becomes an ExitInternal outcome and is printed
// like any other failure.
int runCommand(Session &session, const std::vector<std::string> &words, bool defaultJson)
{
    bool json = defaultJson;
    Outcome o;
    // A command that runs out of memory or meets an unexpected error ends with a message, and a shell
    // session goes on (and signs out at its end).
    forgetServiceReason();
    try {
        o = dispatch(session, words, json);
    } catch (const std::bad_alloc &) {
        o = internalError("out of memory");
    } catch (const std::exception &e) {
        o = internalError(std::string("unexpected error: ") + e.what());
    } catch (...) {
        o = internalError("unexpected error");
    }
    return printOutcome(o, json);
}

// Two lines per command: the name and synopsis, then the summary indented six spaces. Multi-line
// summaries continue with "\n      ", so they stay aligned. The result fills the %s in the shell
// help text.
std::string commandHelp()
{
    std::string out;
    for (const Command *c : allCommands()) {
        const std::string head = "  " + nameOf(*c) + (*c->synopsis ? " " : "") + c->synopsis;
        out += head + "\n      " + c->summary + "\n";
    }
    return out;
}
