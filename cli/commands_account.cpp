// Choosing who is signed in, inside a shell: one embedded sandbox keeps its state in memory for the
// whole session, so a profile one company uploads can be downloaded by another.
#include "commands.h"

#include "cli_session.h"

#include <adm_web_service.h>

namespace {

// The mode defaults to fabnet when the session is fabnet-only, else to tenant, and tenant is
// refused in a fabnet-only session. --account is chosen before signing in, so this sign-in already
// uses it. The reply is read from the access snapshot after the sign-in. It adds the company only
// in fabnet mode and the account only when the sandbox is used.
Outcome signin(Session &session, const Invocation &in)
{
    const std::string mode = in.value("mode", session.fabnetOnly() ? "fabnet" : "tenant");
    if (mode != "tenant" && mode != "fabnet")
        return usageError("signin: --mode is tenant or fabnet");
    if (mode == "tenant" && session.fabnetOnly())
        return usageError("signin: the session was started with --mode fabnet");
    std::string error;
    if (in.has("account") && !session.chooseAccount(in.value("account"), error))
        return usageError("signin: " + error);
    const int status = session.signIn(mode == "fabnet");
    if (status != 0) {
        Outcome o = queryFailed("sign-in", status);
        o.exit = ExitFailed;
        return o;
    }
    const GenAccessData a = accessSnapshot();
    Value out = Value::record();
    out.add("mode", mode).add("tenant", a.tenantId.toStdString());
    if (mode == "fabnet")
        out.add("company", a.manufacturerName.toLocal8Bit().constData());
    if (session.usesSandbox())
        out.add("account", session.account());
    return succeeded(std::move(out));
}

// Whether a session was open is read before signing out, so signedOut is false when there was
// nothing to end. A failed sign-out exits with ExitFailed, like a failed sign-in.
Outcome signout(Session &session, const Invocation &)
{
    const bool was = session.signedIn();
    const int status = session.signOut();
    if (status != 0) {
        Outcome o = queryFailed("sign-out", status);
        o.exit = ExitFailed;
        return o;
    }
    return succeeded(Value::record().add("signedOut", Value::boolean(was)));
}

} // namespace

// Both commands use SignInNone because they handle signing in and out themselves; neither takes
// positional arguments.
const std::vector<Command> &accountCommands()
{
    static const std::vector<Command> kCommands = {
        {"signin", "", "[--mode tenant|fabnet] [--account TENANT]",
         "(shell) signs in now, as the account TENANT of the embedded sandbox when given (signing out\n"
         "      the one signed in); later commands sign in by themselves as that account",
         {{"mode", "tenant|fabnet"}, {"account", "TENANT"}}, 0, 0, SignInNone, signin},
        {"signout", "", "", "(shell) signs out of every open session", {}, 0, 0, SignInNone, signout},
    };
    return kCommands;
}
