// The embedded sandbox's state between runs: where it lives, what it holds beyond the seeded content,
// and starting over. Neither command signs in, and outside a shell neither starts the sandbox.
#include "commands.h"

#include "cli_session.h"

#include <backend.h>
#include <sandbox.h>
#include <state_folder.h>

#include <set>
#include <sys/stat.h>

namespace {

// Returns nothing when the session runs the embedded sandbox, so callers write `if (auto refused =
// ...)` and go on; otherwise it returns a usage error that names the verb, for example "sandbox
// reset: a service is configured ...".
std::optional<Outcome> embeddedOnly(const Session &session, const char *verb)
{
    if (session.embeddedSandbox())
        return std::nullopt;
    return usageError(std::string("sandbox ") + verb
                      + ": a service is configured (USER_MANAGEMENT_SERVICE); the sandbox state belongs to the "
                        "embedded sandbox, which runs only without one");
}

// The answer when the state folder setting is empty; reset adds "reset": false to this same
// record.
Value notKept()
{
    return Value::record()
        .add("state", "not kept (WSCTL_SANDBOX_STATE is empty or none): every run starts from the seeded content")
        .add("kept", Value::boolean(false));
}

// What the saved state holds beside the seeded content a fresh sandbox starts from.
void describe(const sandbox::ProfileService &service, Value &out)
{
    // Compares the live catalogue with a fresh one seeded from the first company's tenant, name,
    // contact and email, so the catalogue must hold at least one company.
    const sandbox::ProfileCatalogue now = service.catalogue();
    const sandbox::Company &own = now.companies().front();
    const sandbox::ProfileCatalogue seed(own.tenantId, own.name, own.contactName, own.email);
    // A profile counts as added when the seed has no profile with its owner and id, and as changed
    // when its file key, sharing, exposure or name differs. Removed counts seeded ids missing from
    // the live catalogue, matched by id alone.
    long long added = 0, changed = 0, removed = 0;
    std::set<std::string> ids;
    for (const sandbox::DfmProfile &p : now.profiles()) {
        ids.insert(p.id);
        const sandbox::DfmProfile *was = seed.profile(p.owner, p.id);
        if (!was)
            ++added;
        else if (was->fileKey != p.fileKey || was->sharing != p.sharing || was->expose != p.expose
                 || was->name != p.name)
            ++changed;
    }
    for (const sandbox::DfmProfile &p : seed.profiles())
        removed += ids.count(p.id) == 0;
    bool permits = false;
    // Becomes true as soon as any live company's permissions differ from those of the same tenant
    // in the seed.
    for (const sandbox::Company &c : now.companies())
        permits = permits || seed.company(c.tenantId)->permits != c.permits;
    // Asks saveState for its archives only to report how many there are and their total size in
    // bytes.
    std::vector<sandbox::ProfileService::Archive> archives;
    service.saveState(&archives);
    long long bytes = 0;
    for (const auto &a : archives)
        bytes += static_cast<long long>(a.bytes.size());
    out.add("profiles", Value::integer(static_cast<long long>(now.profiles().size())))
        .add("addedBeyondSeed", Value::integer(added))
        .add("seededChanged", Value::integer(changed))
        .add("seededRemoved", Value::integer(removed))
        .add("permissionsChanged", Value::boolean(permits))
        .add("archivesKept", Value::integer(static_cast<long long>(archives.size())))
        .add("archiveBytes", Value::integer(bytes));
}

// The modification time of state.json, turned into milliseconds for isoDate; a null Value when
// that file cannot be stat'ed.
Value savedAt(const std::string &dir)
{
    struct stat st;
    if (::stat((dir + "/state.json").c_str(), &st) != 0)
        return Value();
    return isoDate(static_cast<double>(st.st_mtime) * 1000);
}

// Reports the folder, whether a state is saved and when, and then what it holds. A lock held by
// another run, or a state that cannot be read, is still a success, with an "inUse" or "unreadable"
// note.
Outcome status(Session &session, const Invocation &)
{
    if (auto refused = embeddedOnly(session, "status"))
        return *refused;
    if (session.stateDir().empty())
        return succeeded(notKept());
    Value out = Value::record();
    out.add("state", session.stateDir()).add("kept", Value::boolean(true));
    // In a shell this run holds the folder already; otherwise it is read under a shared lock.
    sandbox::StateFolder *held = session.stateFolder();
    sandbox::StateFolder own(session.stateDir());
    // Both paths read through `folder`; `own` is built even when a shell's folder is used.
    sandbox::StateFolder &folder = held ? *held : own;
    std::string why;
    if (!held) {
        struct stat st;
        // A folder that does not exist is simply "not saved"; only an existing one is checked for
        // usability.
        if (::lstat(session.stateDir().c_str(), &st) != 0)
            return succeeded(out.add("saved", Value::boolean(false)));
        if (!own.usable(false, why))
            return failed(ExitSandbox, "the sandbox state folder is refused: " + why);
    }
    if (!folder.exists())
        return succeeded(out.add("saved", Value::boolean(false)));
    out.add("saved", Value::boolean(true)).add("savedAt", savedAt(session.stateDir()));
    // Takes a shared lock and waits at most 2000 ms; reset passes its timeout to the same
    // parameter as seconds times 1000.
    if (!held && !own.lock(false, 2000, why))
        return succeeded(out.add("inUse", "another wsctl run is using it; ask again when it has ended"));
    sandbox::Backend scratch;  // a seeded service to read the state into; nothing listens
    // A second StateFolder on the same path loads the state into the scratch backend's profiles,
    // which describe then compares with the seed.
    sandbox::StateFolder reader(session.stateDir());
    if (!reader.load(scratch.profiles(), why))
        return succeeded(out.add("unreadable", why + "; the next run starts from the seeded state"));
    describe(scratch.profiles(), out);
    return succeeded(std::move(out));
}

// Removes the saved state. "reset" is true only if something was there, so resetting twice reports
// false the second time.
Outcome reset(Session &session, const Invocation &)
{
    if (auto refused = embeddedOnly(session, "reset"))
        return *refused;
    if (session.stateDir().empty())
        return succeeded(notKept().add("reset", Value::boolean(false)));
    std::string why;
    sandbox::StateFolder *held = session.stateFolder();
    if (held) {
        // A shell: its sandbox starts over too.
        if (!held->remove(why))
            return failed(ExitSandbox, "the sandbox state could not be removed: " + why);
        // After the removal, reloads the running shell sandbox's profiles from the emptied folder
        // so that the shell goes on from the seeded content.
        held->load(session.sandboxServer()->backend().profiles(), why);
        return succeeded(Value::record().add("state", session.stateDir()).add("reset", Value::boolean(true)));
    }
    struct stat st;
    // A missing folder has nothing to reset and is not checked or locked.
    if (::lstat(session.stateDir().c_str(), &st) != 0)
        return succeeded(Value::record().add("state", session.stateDir()).add("reset", Value::boolean(false)));
    sandbox::StateFolder folder(session.stateDir());
    if (!folder.usable(false, why))
        return failed(ExitSandbox, "the sandbox state folder is refused: " + why);
    // Passed to lock, which can call it to tell the user on the progress stream that this run is
    // waiting for another one.
    const auto waiting = [&session] {
        std::fprintf(session.progress(), "waiting for another wsctl run that uses the sandbox state in %s ...\n",
                     session.stateDir().c_str());
        std::fflush(session.progress());
    };
    // Takes an exclusive lock and waits up to --timeout seconds, for example 30 becomes 30000 ms.
    // Removal happens only while this lock is held.
    if (!folder.lock(true, session.timeoutSeconds() * 1000, why, waiting))
        return failed(ExitSandbox, why + " (--timeout sets how long to wait)");
    // Checked before removal, because afterwards the folder always reads as empty.
    const bool had = folder.exists();
    if (!folder.remove(why))
        return failed(ExitSandbox, "the sandbox state could not be removed: " + why);
    return succeeded(Value::record().add("state", session.stateDir()).add("reset", Value::boolean(had)));
}

} // namespace

const std::vector<Command> &sandboxCommands()
{
    // Both commands take no arguments (0, 0) and sign nobody in (SignInNone).
    static const std::vector<Command> kCommands = {
        {"sandbox", "status", "",
         "where the embedded sandbox keeps its state between runs, and what it holds beyond the seeded\n"
         "      content (profiles uploaded, changed or removed, archives kept); signs nobody in",
         {}, 0, 0, SignInNone, status},
        {"sandbox", "reset", "",
         "forgets the embedded sandbox's saved state: the next run (or this shell) starts from the\n"
         "      seeded content; signs nobody in",
         {}, 0, 0, SignInNone, reset},
    };
    return kCommands;
}
