// DFM profiles of the collaboration service (fabnet mode): a manufacturer uploads a profile folder
// and shares it; customers list the suppliers that share profiles with them and download them.
#include "commands.h"

#include "call_memory.h"
#include "cli_progress.h"
#include "cli_session.h"
#include "profile_folder.h"

#include <adm_web_service.h>
#include <classification_sets.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Converts to the local 8-bit encoding, the same one the QFileInfo paths are built from.
std::string text(const QString &s)
{
    return s.toLocal8Bit().constData();
}

// A failed library call with the library's own message (for a refused upload it carries the
// service's reason), else the status text.
Outcome libraryFailed(const std::string &what, int status, const QString &message)
{
    // The library's message replaces the status text only when it is non-empty and says more than
    // errorStr does for that status, so the same words are never printed twice.
    Outcome o = queryFailed(what, status);
    if (!message.isEmpty() && message != AdmWebService::errorStr(status))
        o.error = what + " failed: " + std::to_string(status) + " " + text(message);
    return o;
}

// "limited+exposed": the sharing states the bits name, then whether the constraint set is exposed.
std::string permissionText(int bits)
{
    // Bits 1, 2 and 4 are sharing states and bit 8 means exposed. 10 (2|8) reads
    // "limited+exposed", 5 reads "private+public", 8 reads "unknown+exposed" and 0 reads
    // "unknown".
    std::string out;
    for (const auto &bit : {std::make_pair(1, "private"), std::make_pair(2, "limited"), std::make_pair(4, "public")})
        if (bits & bit.first)
            out += (out.empty() ? "" : "+") + std::string(bit.second);
    if (out.empty())
        out = "unknown";
    return (bits & 8) ? out + "+exposed" : out;
}

// The role defaults to customer when --view is absent, and error is set only for an unknown view.
bool parseRole(const Invocation &in, FabnetRole &role, std::string &error)
{
    const std::string view = in.value("view", "customer");
    if (view != "customer" && view != "supplier") {
        error = "--view is supplier or customer";
        return false;
    }
    role = view == "supplier" ? SupplierRole : CustomerRole;
    return true;
}

// Rows of (manufacturer, set, permission bits), sorted so that output does not follow hash order.
struct SetRow
{
    std::string manufacturer, set;
    int permission;
};

// rows is cleared only after the download succeeds, so on failure it keeps what it held. A maker
// without its own sets object gives permission 0. The sort orders by manufacturer, then set.
int supplierSets(FabnetRole role, std::vector<SetRow> &rows, QString &message)
{
    AllClassificationSets sets;
    const int status = AdmWebService::GetInstance()->downloadableSupplierList(sets, role, message);
    if (status != 0)
        return status;
    rows.clear();
    for (const QString &maker : sets.manufacturersList()) {
        const ManufacturerClassificationSets *own = sets.manufacturerClassificationSets(maker);
        for (const QString &set : sets.manufCSsList(maker))
            rows.push_back({text(maker), text(set), own ? own->classificationSetPermissions(set) : 0});
    }
    std::sort(rows.begin(), rows.end(), [](const SetRow &a, const SetRow &b) {
        return a.manufacturer != b.manufacturer ? a.manufacturer < b.manufacturer : a.set < b.set;
    });
    return 0;
}

// Keeps both the readable text and the raw bits, so scripts can test single bits.
Value permissionValue(Value record, int bits)
{
    return record.add("permission", permissionText(bits)).add("bits", Value::integer(bits));
}

// --view picks whose sets are listed: customer shows suppliers sharing with you, supplier shows
// your own.
Outcome suppliersList(Session &, const Invocation &in)
{
    FabnetRole role = CustomerRole;
    std::string error;
    if (!parseRole(in, role, error))
        return usageError("suppliers list: " + error);
    std::vector<SetRow> rows;
    QString message;
    const int status = supplierSets(role, rows, message);
    if (status != 0)
        return libraryFailed("listing the suppliers", status, message);
    Value out = Value::list();
    for (const SetRow &r : rows)
        out.push(permissionValue(Value::record().add("manufacturer", r.manufacturer).add("set", r.set), r.permission));
    return succeeded(std::move(out));
}

// The permission bits that --permission and --expose ask for; 0 when neither is given.
bool requestedPermission(const Invocation &in, int &bits, std::string &error)
{
    // --expose alone is refused. "--permission limited --expose" gives 2|8 = 10, and no
    // --permission gives 0, meaning leave the sharing state alone.
    bits = 0;
    if (!in.has("permission")) {
        if (in.has("expose")) {
            error = "--expose needs --permission (the sharing state is set together with it)";
            return false;
        }
        return true;
    }
    const std::string p = in.value("permission");
    bits = p == "private" ? 1 : p == "limited" ? 2 : p == "public" ? 4 : 0;
    if (!bits) {
        error = "--permission is private, limited or public";
        return false;
    }
    if (in.has("expose"))
        bits |= 8;
    return true;
}

// The folder to upload, found and counted before anything signs in.
struct UploadInput
{
    QString folder;  // canonical
    // How many files the folder holds, as counted before sign-in; used for the packing message and
    // the reply.
    long long files = 0;
    int wanted = 0;  // permission bits asked for
};

// Checks run in order: permission options, existence, folder type, then the file count, and an
// empty folder is refused. The result is stored in in.input as an UploadInput, which profileUpload
// reads back.
std::optional<Outcome> uploadPrepare(const Session &, Invocation &in)
{
    UploadInput input;
    std::string error;
    if (!requestedPermission(in, input.wanted, error))
        return usageError("profile upload: " + error);
    const QFileInfo dir(QString::fromLocal8Bit(in.args[0].c_str()));
    if (!dir.exists())
        return inputError("no folder " + in.args[0]);
    if (!dir.isDir())
        return inputError(in.args[0] + " is not a folder");
    input.folder = dir.canonicalFilePath();
    input.files = countFiles(input.folder);
    if (input.files == 0)
        return inputError(in.args[0] + " holds no files: nothing to upload");
    in.input = std::move(input);
    return std::nullopt;
}

Outcome profileUpload(Session &session, const Invocation &in)
{
    // any_cast on a pointer gives null for a different type, and the result is dereferenced at
    // once. The run therefore depends on uploadPrepare having stored an UploadInput, which
    // dispatch does by calling prepare first.
    const UploadInput &input = *std::any_cast<UploadInput>(&in.input);
    const QString &folder = input.folder;
    const long long files = input.files;
    const int wanted = input.wanted;
    // The library packs parent + "/" + name and names the profile after the folder.
    const QString name = QFileInfo(folder).fileName();
    const QString parent = QFileInfo(folder).absolutePath();

    AdmWebService *svc = AdmWebService::GetInstance();
    QString message;
    bool exists = false;
    // Existence is read before the upload so the reply can say created or updated, and so --update
    // can refuse a name that is not there.
    int status = svc->isSupplierUploaded(name, exists, message);
    if (status != 0)
        return libraryFailed("looking up the profile", status, message);
    if (in.has("update") && !exists)
        return queryRefused("no profile named \"" + text(name) + "\" to update (without --update it is created)");

    // Seconds of the whole call, and until the last byte reached the store (packing and transfer,
    // without the processing polls and the library's pause before the first).
    const auto start = std::chrono::steady_clock::now();
    // The memory probe and the meter are created just before the upload, so their figures cover
    // the upload call alone.
    const CallMemory memory;
    TransferMeter meter(session.progress(), "uploading", "processing");
    meter.phase("packing " + std::to_string(files) + " files");
    // The callback refers to the local meter, so it is cleared right after the call, before the
    // meter goes out of scope.
    svc->setTransferProgress([&meter](qint64 done, qint64 total) { meter.bytes(done, total); });
    status = svc->uploadSupplier(name, parent, false, message);
    svc->setTransferProgress({});
    meter.finish(status == 0);
    // seconds runs from just before packing to just after the meter finished. It excludes the
    // earlier existence lookup.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long growth = memory.peakGrowthBytes();
    if (status != 0)
        return libraryFailed("uploading " + text(name), status, message);
    // The session records the upload before the permission step, so profile status can report on
    // it even if setting the permission then fails.
    session.profileUploaded(text(name));

    Value out = Value::record();
    out.add("profile", text(name))
        .add("folder", text(folder))
        .add("files", Value::integer(files))
        .add("action", exists ? "updated" : "created")
        .add("archiveBytes", Value::integer(meter.total()))
        .add("state", "complete")
        .add("seconds", Value::number(seconds))
        .add("transferSeconds", Value::number(meter.transferSeconds()));
    if (memory.measured())
        out.add("peakGrowthBytes", Value::integer(growth));
    // The permission is changed only when --permission was given. A failure here says the upload
    // itself succeeded.
    if (wanted) {
        status = svc->setSupplierPermission(name, wanted, message);
        if (status != 0)
            return libraryFailed("uploaded " + text(name) + ", but setting its permission", status, message);
    }
    // What the service now says, not what was asked for.
    std::vector<SetRow> rows;
    // Reads back the service's own view as supplier. If no row has this set name, bits stays 0
    // ("unknown"), and if several match, the last one wins.
    status = supplierSets(SupplierRole, rows, message);
    if (status != 0)
        return libraryFailed("reading the profile back", status, message);
    int bits = 0;
    for (const SetRow &r : rows)
        if (r.set == text(name))
            bits = r.permission;
    return succeeded(permissionValue(std::move(out), bits));
}

// The company comes from the access snapshot. lastUpload is null when this session has uploaded
// nothing. A failed status lookup is reported inside the reply rather than failing the command,
// while a failed profile listing fails it.
Outcome profileStatus(Session &session, const Invocation &)
{
    AdmWebService *svc = AdmWebService::GetInstance();
    Value out = Value::record();
    out.add("company", text(accessSnapshot().manufacturerName));
    if (session.lastUpload().empty()) {
        out.add("lastUpload", Value());
    } else {
        bool complete = false;
        QString message;
        const int status = svc->getUploadStatus(QString::fromStdString(session.lastUpload()), complete, message);
        Value last = Value::record().add("profile", session.lastUpload());
        if (status == 0)
            last.add("state", complete ? "complete" : "processing");
        else
            last.add("state", "failed").add("message", text(message)).add("status", Value::integer(status));
        out.add("lastUpload", std::move(last));
    }
    std::vector<SetRow> rows;
    QString message;
    const int status = supplierSets(SupplierRole, rows, message);
    if (status != 0)
        return libraryFailed("listing the own profiles", status, message);
    Value profiles = Value::list();
    for (const SetRow &r : rows)
        profiles.push(permissionValue(Value::record().add("profile", r.set), r.permission));
    out.add("profiles", std::move(profiles));
    return succeeded(std::move(out));
}

// The role and the target folder, checked before anything signs in: a download into a file fails.
std::optional<Outcome> downloadPrepare(const Session &, Invocation &in)
{
    // The target defaults to "."; only an existing path that is not a folder is refused here.
    FabnetRole role = CustomerRole;
    std::string error;
    if (!parseRole(in, role, error))
        return usageError("profile download: " + error);
    const QFileInfo target(QString::fromLocal8Bit(in.value("to", ".").c_str()));
    if (target.exists() && !target.isDir())
        return inputError("--to " + in.value("to") + " is not a folder");
    return std::nullopt;
}

Outcome profileDownload(Session &session, const Invocation &in)
{
    // The parse result is ignored because downloadPrepare already refused a bad --view before this
    // runs.
    FabnetRole role = CustomerRole;
    std::string error;
    parseRole(in, role, error);
    const std::string supplier = in.args[0];
    std::vector<SetRow> rows;
    QString message;
    int status = supplierSets(role, rows, message);
    if (status != 0)
        return libraryFailed("listing the suppliers", status, message);
    // Sets are matched by exact supplier name and, with --set, by exact set name.
    std::vector<std::string> sets;
    for (const SetRow &r : rows)
        if (r.manufacturer == supplier && (!in.has("set") || r.set == in.value("set")))
            sets.push_back(r.set);
    // The two refusals are told apart. If the supplier appears in no row, it shares nothing with
    // you. Otherwise --set must have been given, since without it every set of a known supplier
    // would match.
    if (sets.empty()) {
        bool known = false;
        for (const SetRow &r : rows)
            known = known || r.manufacturer == supplier;
        if (!known)
            return queryRefused("no supplier \"" + supplier + "\" shares profiles with "
                            + text(accessSnapshot().manufacturerName) + " (see: suppliers list"
                            + (role == SupplierRole ? " --view supplier)" : ")"));
        return queryRefused(supplier + " has no classification set \"" + in.value("set") + "\"");
    }
    const QString target = QString::fromLocal8Bit(in.value("to", ".").c_str());
    AdmWebService *svc = AdmWebService::GetInstance();
    Value out = Value::list();
    // Sets are downloaded and unpacked one at a time. The first failure returns at once, so sets
    // already unpacked stay on disk but are left out of the reply.
    for (const std::string &set : sets) {
        QString updated, tenant;
        QByteArray bytes;
        int bits = 0;
        const auto start = std::chrono::steady_clock::now();
        const CallMemory memory;
        double transferSeconds = 0;
        {
            TransferMeter meter(session.progress(), "downloading " + set, "");
            meter.phase("asking for " + set);
            svc->setTransferProgress([&meter](qint64 done, qint64 total) { meter.bytes(done, total); });
            status = svc->downloadSupplierBinaryBuffer(QString::fromStdString(supplier), QString::fromStdString(set),
                                                       role, updated, bytes, tenant, bits, message);
            svc->setTransferProgress({});
            meter.finish(status == 0);
            transferSeconds = meter.transferSeconds();
        }
        const auto downloaded = std::chrono::steady_clock::now();
        if (status != 0)
            return libraryFailed("downloading " + set, status, message);
        QString folder;
        std::string why;
        // -1 means a local problem with the target, explained in why, and exits with ExitInput.
        // Any other nonzero value is reported as a failed query.
        status = unpackDownload(bytes, target, folder, why);
        if (status == -1)
            return inputError(set + ": " + why);
        if (status != 0)
            return queryFailed("unpacking " + set + " into " + text(target), status);
        // The whole call; until the last byte arrived; from the library's return to the folder in place.
        const auto done = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(done - start).count();
        Value record = Value::record();
        record.add("supplier", supplier)
            .add("set", set)
            .add("folder", text(QDir::cleanPath(folder)))
            .add("archiveBytes", Value::integer(bytes.size()))
            .add("updated", updated.isEmpty() ? Value() : Value::text(text(updated)))
            .add("seconds", Value::number(seconds))
            .add("transferSeconds", Value::number(transferSeconds))
            .add("unpackSeconds", Value::number(std::chrono::duration<double>(done - downloaded).count()));
        // Peak growth is added only when the probe could measure it, so the key is absent rather
        // than zero otherwise.
        if (memory.measured())
            record.add("peakGrowthBytes", Value::integer(memory.peakGrowthBytes()));
        out.push(permissionValue(std::move(record), bits));
    }
    return succeeded(std::move(out));
}

} // namespace

// Every profile command signs in to fabnet. Upload and download have prepare steps, so a bad
// folder or --view fails before any sign-in.
const std::vector<Command> &profileCommands()
{
    static const std::vector<Command> kCommands = {
        {"profile", "upload", "DIR [--update] [--permission private|limited|public] [--expose]",
         "packs the folder DIR (the archive is made in a private temporary folder and removed) as the\n"
         "      profile named after the folder, uploads it through a presigned address and polls until the\n"
         "      service has processed it. That upload creates a profile private and keeps an existing one's\n"
         "      sharing state (the constraint-set upload takes a permission, but reports no processing and\n"
         "      ignores the permission on an update), so --permission (--expose: the constraint set is\n"
         "      exposed) is set on the processed profile afterwards, and the permission the service then\n"
         "      reports is shown. --update refuses to create a profile that does not exist yet",
         {{"update", nullptr}, {"permission", "private|limited|public"}, {"expose", nullptr}}, 1, 1, SignInFabnet,
         profileUpload, uploadPrepare},
        {"profile", "status", "", "the last upload's processing state and the own profiles with their permission",
         {}, 0, 0, SignInFabnet, profileStatus},
        {"profile", "download", "SUPPLIER [--set NAME] [--to DIR] [--view customer|supplier]",
         "downloads the supplier's profiles (every set, or NAME) as a customer (supplier: your own) and\n"
         "      unpacks each into a new folder in DIR (default: here); an existing folder is never replaced",
         {{"set", "NAME"}, {"to", "DIR"}, {"view", "customer|supplier"}}, 1, 1, SignInFabnet, profileDownload,
         downloadPrepare},
        {"suppliers", "list", "[--view customer|supplier]",
         "manufacturer, classification set and permission: the suppliers sharing with you (customer) or\n"
         "      your own profiles (supplier)",
         {{"view", "customer|supplier"}}, 0, 0, SignInFabnet, suppliersList},
    };
    return kCommands;
}
