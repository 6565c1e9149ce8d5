// Part and package searches, attribute definitions, geometry, packages by name, customer part numbers.
#include "commands.h"

#include "cli_hostmem.h"
#include "cli_session.h"
#include "search_filter.h"

#include <webservices_proxy.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


namespace {

// The third field marks --filter as one that may be repeated; readSearch reads it through
// in.values.
const std::vector<OptionSpec> kSearchOptions = {
    {"limit", "N"}, {"filter", "EXPR", true}, {"mpn", "PREFIX"}, {"mfr", "CODE"}};

// Fields.set copies each text into the filter's fields and records a failure labelled with `what`,
// so one ok() check can follow several chained sets.
webservices__search_filter textFilter(const char *name, const char *predicate, const std::string &value,
                                      Fields &fields, const char *what)
{
    webservices__search_filter f{};
    fields.set(f.name, name, what).set(f.predicate, predicate, what).set(f.value, value, what);
    return f;
}

// input.filters will point into `filters`, so the vector must not grow once readSearch has set
// that pointer.
struct Search
{
    webservices__part_pkg_search input{};
    std::vector<webservices__search_filter> filters;
};

// The part number and maker go out as filters, never as the record's own fields: the service keeps
// those fields between calls, and the plain part search cannot set them back.
bool readSearch(const Invocation &in, Search &s, std::string &error)
{
    // --limit defaults to 50 and must lie between 1 and 100000.
    if (!parseNumber(in.value("limit", "50"), "--limit", 1, 100000, s.input.resultsLimit, error))
        return false;
    Fields fields;
    if (in.has("mpn"))
        s.filters.push_back(textFilter("mpn", "startswith", in.value("mpn"), fields, "--mpn"));
    if (in.has("mfr"))
        s.filters.push_back(textFilter("mcode", "equals", in.value("mfr"), fields, "--mfr"));
    if (!fields.ok()) {
        error = fields.error();
        return false;
    }
    // Each --filter adds a filter and parses into it in place; the first one that fails to parse
    // ends the read with its error.
    for (const std::string &expr : in.values("filter")) {
        s.filters.emplace_back();
        if (!parseFilter(expr, s.filters.back(), error))
            return false;
    }
    // Set only after every filter has been added, since growing the vector could move its storage.
    s.input.filters = s.filters.data();
    s.input.num_filters = static_cast<int>(s.filters.size());
    return true;
}

// Takes ownership of the library's string so that it is released after being copied into the
// record; a null reply becomes an empty string.
Value textReply(char *text, const char *key)
{
    HostArray<char> owned(text);
    return Value::record().add(key, text ? text : "");
}

Outcome partsSearch(Session &, const Invocation &in)
{
    Search s;
    std::string error;
    if (!readSearch(in, s, error))
        return usageError(error);
    // --full ignores --fields and returns the whole records as XML.
    if (in.has("full")) {
        char *xml = nullptr;
        const int status = webservices__proxy_find_part_with_constraints_extended(&s.input, &xml);
        if (status != 0)
            return queryFailed("part search", status);
        return succeeded(textReply(xml, "xml"));
    }
    // The service answers an empty field name with its default: part number first, then maker.
    std::string first, second;
    // Splits at the first comma. "mpn,descr" gives "mpn" and "descr", "mpn" gives "mpn" and "",
    // and "" leaves both empty for the service's defaults.
    const std::string wanted = in.value("fields");
    const std::size_t comma = wanted.find(',');
    first = wanted.substr(0, comma);
    second = comma == std::string::npos ? std::string() : wanted.substr(comma + 1);
    Fields names;
    names.set(s.input.firstField, first, "--fields").set(s.input.secondField, second, "--fields");
    if (!names.ok())
        return usageError(names.error());
    webservices__part_pkg_resp r{};
    const int status = webservices__proxy_find_part(&s.input, &r);
    // Owned before the status check so the keys are released on failure too.
    HostArray<webservices__part_key> keys(r.part_keys);
    if (status != 0)
        return queryFailed("part search", status);
    // The library puts the first requested field in mpn and the second in mcode, whatever they are.
    Value out = Value::list();
    // An empty requested field is labelled with the library's own slot name, mpn or mcode. A null
    // key array yields an empty list whatever r.num says.
    for (int i = 0; i < r.num && keys.get(); ++i) {
        out.push(Value::record()
                     .add(first.empty() ? "mpn" : first, keys[i].mpn)
                     .add(second.empty() ? "mcode" : second, keys[i].mcode));
    }
    return succeeded(std::move(out));
}

Outcome packagesSearch(Session &, const Invocation &in)
{
    Search s;
    std::string error;
    if (!readSearch(in, s, error))
        return usageError(error);
    webservices__part_pkg_resp r{};
    const int status = webservices__proxy_find_package(&s.input, &r);
    // Both string arrays are taken over before the status check so they are released on every
    // path; each holds r.num entries.
    HostStrings names, guids;
    *names.out() = r.pkg_names;
    *guids.out() = r.pkg_guids;
    names.setCount(r.num);
    guids.setCount(r.num);
    if (status != 0)
        return queryFailed("package search", status);
    Value out = Value::list();
    for (int i = 0; i < names.count(); ++i)
        out.push(Value::record().add("name", names[i]).add("id", guids[i]));
    return succeeded(std::move(out));
}

// Maps JSON onto Value recursively; null and undefined become an empty Value.
Value fromJson(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return Value::boolean(v.toBool());
    case QJsonValue::Double: return Value::number(v.toDouble());
    case QJsonValue::String: return Value::text(v.toString().toStdString());
    case QJsonValue::Array: {
        Value out = Value::list();
        for (const QJsonValue &item : v.toArray())
            out.push(fromJson(item));
        return out;
    }
    case QJsonValue::Object: {
        Value out = Value::record();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.add(it.key().toStdString(), fromJson(it.value()));
        return out;
    }
    default: return Value();
    }
}

// Shared by both metadata commands. A reply that is not valid JSON is returned unparsed under
// "text" rather than as an error.
Outcome metadata(int (*call)(char **), const char *what)
{
    char *text = nullptr;
    const int status = call(&text);
    HostArray<char> owned(text);
    if (status != 0)
        return queryFailed(what, status);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text ? text : ""), &error);
    if (error.error != QJsonParseError::NoError)
        return succeeded(Value::record().add("text", text ? text : ""));
    // The top level is either an array or an object; each is converted as a whole.
    return succeeded(fromJson(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object())));
}

Outcome partsMetadata(Session &, const Invocation &)
{
    return metadata(webservices__proxy_get_part_metadata, "reading the part attributes");
}

Outcome packagesMetadata(Session &, const Invocation &)
{
    return metadata(webservices__proxy_get_package_metadata, "reading the package attributes");
}

// With --guid every argument is a guid. Otherwise splitPartRef divides it into part number and
// maker code, as in MPN@MCODE.
Outcome partsGeometry(Session &, const Invocation &in)
{
    std::vector<webservices__part_ref> refs(in.args.size());
    Fields fields;
    for (std::size_t i = 0; i < in.args.size(); ++i) {
        const std::string &a = in.args[i];
        if (in.has("guid")) {
            fields.set(refs[i].guid, a, "a guid");
            continue;
        }
        std::string mpn, mcode;
        splitPartRef(a, mpn, mcode);
        fields.set(refs[i].mpn, mpn, "an MPN").set(refs[i].mcode, mcode, "a manufacturer code");
    }
    if (!fields.ok())
        return usageError(fields.error());
    // The middle member is 1 when the refs are guids and 0 when they are part number and maker
    // pairs.
    webservices__part_refs parts{refs.data(), static_cast<unsigned char>(in.has("guid") ? 1 : 0),
                                 static_cast<int>(refs.size())};
    char *xml = nullptr;
    int length = 0;
    const int status = webservices__proxy_get_parts_geometry(&parts, &xml, &length);
    if (status != 0) {
        // Freed here only on failure; on success textReply takes ownership of the XML.
        HostArray<char> owned(xml);
        return queryFailed("reading the geometry", status);
    }
    return succeeded(textReply(xml, "xml"));
}

Outcome packagesGet(Session &, const Invocation &in)
{
    // Package names hold dots, dashes and underscores; the unit separator is in none of them.
    static const char kSeparator[] = "\x1f";
    std::string joined;
    for (const std::string &name : in.args) {
        if (name.find(kSeparator) != std::string::npos || name.empty())
            return usageError("a package name is empty or holds a control character");
        // Joins the names with the unit separator, for example "A" and "B" become "A\x1fB"; the
        // service is given the same separator to split them again.
        joined += (joined.empty() ? "" : kSeparator) + name;
    }
    char *xml = nullptr;
    const int status = webservices__proxy_get_package_by_name(joined.c_str(), kSeparator, &xml);
    HostArray<char> owned(xml);
    if (status != 0)
        return queryFailed("reading the packages", status);
    return succeeded(Value::record().add("xml", xml ? xml : ""));
}

Outcome cpnLookup(Session &session, const Invocation &in)
{
    // The customer is chosen before the lookup; a failure there is returned as it stands.
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    // Pointers into in.args, which outlive the call.
    const std::vector<const char *> names = cStrings(in.args);
    webservices__cpn_parts_resp r{};
    const int status = webservices__proxy_get_parts_by_cpn(names.data(), static_cast<int>(names.size()), &r);
    HostArray<webservices__cpn_part> parts(r.part_keys);
    if (status != 0)
        return queryFailed("customer part number lookup", status);
    Value out = Value::list();
    for (int i = 0; i < r.num && parts.get(); ++i) {
        const webservices__cpn_part &p = parts[i];
        out.push(Value::record()
                     .add("cpn", p.cpn)
                     .add("mpn", p.mpn)
                     .add("manufacturer", p.manufacturer)
                     .add("manufacturerId", p.manufacturerId)
                     .add("description", p.description)
                     .add("inLibrary", Value::boolean(p.partExist))
                     .add("guid", p.guid)
                     .add("requests", Value::integer(p.requests))
                     .add("lastAccess", isoDate(p.lastAccess)));
    }
    return succeeded(std::move(out));
}

Outcome cpnInUse(Session &session, const Invocation &in)
{
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    int used = 0;
    const int status = webservices__proxy_get_parts_by_cpn_inuse(&used);
    if (status != 0)
        return queryFailed("customer part number usage", status);
    const std::string &customer = session.customerId();
    // An empty customer id is reported as null rather than as an empty string.
    return succeeded(Value::record()
                         .add("customer", customer.empty() ? Value() : Value::text(customer))
                         .add("inUse", Value::boolean(used == 1)));
}

// Returns a copy of the shared options with the extra ones appended, leaving kSearchOptions
// unchanged.
std::vector<OptionSpec> with(std::vector<OptionSpec> options, std::initializer_list<OptionSpec> more)
{
    options.insert(options.end(), more);
    return options;
}

} // namespace

const std::vector<Command> &searchCommands()
{
    // The slot that sandbox commands fill with SignInNone holds true here. Geometry, packages get
    // and cpn lookup take 1 to 1000 arguments; the rest take none.
    static const std::vector<Command> kCommands = {
        {"parts", "search", "[--mpn PREFIX] [--mfr CODE] [--filter EXPR]... [--limit N] [--fields A,B] [--full]",
         "searches parts; --full returns whole part records (XML) instead of two fields",
         with(kSearchOptions, {{"fields", "A,B"}, {"full", nullptr}}), 0, 0, true, partsSearch},
        {"parts", "metadata", "", "the part attributes a filter may name", {}, 0, 0, true, partsMetadata},
        {"parts", "geometry", "MPN[@MCODE]... | --guid GUID...", "geometry of parts (XML)", {{"guid", nullptr}}, 1,
         1000, true, partsGeometry},
        {"packages", "search", "[--filter EXPR]... [--limit N]", "searches packages",
         {{"limit", "N"}, {"filter", "EXPR", true}}, 0, 0, true, packagesSearch},
        {"packages", "metadata", "", "the package attributes a filter may name", {}, 0, 0, true, packagesMetadata},
        {"packages", "get", "NAME|ID...", "packages by name or id (XML)", {}, 1, 1000, true, packagesGet},
        {"cpn", "lookup", "CPN... [--customer ID|NAME]", "parts known under customer part numbers",
         {{"customer", "ID|NAME"}}, 1, 1000, true, cpnLookup},
        {"cpn", "inuse", "[--customer ID|NAME]", "whether the customer's part numbers are in use",
         {{"customer", "ID|NAME"}}, 0, 0, true, cpnInUse},
    };
    return kCommands;
}
