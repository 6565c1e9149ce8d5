// Reference data of the tenant: manufacturers, aliases, customers, temporary parts.
#include "commands.h"

#include "cli_hostmem.h"
#include "cli_session.h"

#include <webservices_proxy.h>

namespace {

// The null check on the array means a list whose num is positive but whose array is missing yields
// an empty list rather than a null dereference.
Value attributes(const webservices__attribute_list &list)
{
    Value out = Value::list();
    for (int i = 0; i < list.num && list.attributes; ++i) {
        const webservices__attribute &a = list.attributes[i];
        out.push(Value::record().add("key", a.key).add("value", a.value).add("owner", a.owner));
    }
    return out;
}

// The returned arrays are placed in holders before the status is checked, so the failure return
// and the success path leave them in the same holders.
Outcome manufacturersList(Session &, const Invocation &)
{
    webservices__manufacturers_resp r{};
    const int status = webservices__proxy_get_all_manufacturers(&r);
    HostArray<webservices__manufacturer> all(r.manufacturers);
    // Each manufacturer owns its two attribute arrays.
    struct Attributes
    {
        HostArray<webservices__attribute> system, user;
    };
    // When the manufacturer array is null, no entries are made, so r.num is never used to index a
    // missing array. The output loop is bounded by the same size.
    std::vector<Attributes> owned(all.get() ? static_cast<std::size_t>(r.num) : 0);
    for (std::size_t i = 0; i < owned.size(); ++i) {
        owned[i].system.reset(all[int(i)].systemAttributes.attributes);
        owned[i].user.reset(all[int(i)].userAttributes.attributes);
    }
    if (status != 0)
        return queryFailed("listing the manufacturers", status);
    Value out = Value::list();
    for (int i = 0; i < int(owned.size()); ++i) {
        const webservices__manufacturer &m = all[i];
        out.push(Value::record()
                     .add("id", m.id)
                     .add("description", m.description)
                     .add("guid", m.guid)
                     .add("type", m.type)
                     .add("parent", m.parent)
                     .add("url", m.url)
                     .add("email", m.email)
                     .add("owner", m.owner)
                     .add("changeOwner", m.changeOwner)
                     .add("created", isoDate(m.creationDate))
                     .add("changed", isoDate(m.lastChangedDate))
                     .add("systemAttributes", attributes(m.systemAttributes))
                     .add("userAttributes", attributes(m.userAttributes)));
    }
    return succeeded(std::move(out));
}

// Each alias comes as "guid|customer id|manufacturer id|name"; the name is last, so it may hold "|".
Value aliasValue(const std::string &joined)
{
    // The first three fields are cut at bars, and everything after the third bar is the name.
    // "g1|c7|m3|A|B" gives name "A|B". Short input leaves fields empty: for "g1|c7", the second
    // search finds no bar, so from jumps to the end and both the manufacturer id and the name come
    // out empty.
    std::string part[3];
    std::size_t from = 0;
    for (std::string &p : part) {
        const std::size_t bar = joined.find('|', from);
        p = joined.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        from = bar == std::string::npos ? joined.size() : bar + 1;
    }
    return Value::record()
        .add("guid", part[0])
        .add("customerId", part[1])
        .add("manufacturerId", part[2])
        .add("name", joined.substr(from));
}

// An empty customer name is passed as null, but the customer id is always passed, possibly as an
// empty string. The count goes to the holder before the status check, as the manufacturer list
// does.
Outcome aliasesList(Session &session, const Invocation &in)
{
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    HostStrings aliases;
    int count = 0;
    const std::string &customer = session.customerName();
    const int status = webservices__proxy_get_all_aliases(customer.empty() ? nullptr : customer.c_str(),
                                                          session.customerId().c_str(), aliases.out(), &count);
    aliases.setCount(count);
    if (status != 0)
        return queryFailed("listing the aliases", status);
    Value out = Value::list();
    for (int i = 0; i < aliases.count(); ++i)
        out.push(aliasValue(aliases[i]));
    return succeeded(std::move(out));
}

// Add and update share the record; what the update leaves empty the service keeps.
Outcome editAlias(Session &session, const Invocation &in, bool add)
{
    // In a shell, the customer chosen here stays chosen for later commands, since it is kept in
    // the session.
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    // The record starts zeroed. Add takes the name from the argument. Update takes the guid from
    // the argument and the name from --name, which is empty when the option is absent.
    webservices__alias_descr alias{};
    Fields fields;
    std::string error;
    if (add)
        fields.set(alias.name, in.args[0], "the alias name");
    else
        fields.set(alias.guid, in.args[0], "the alias guid").set(alias.name, in.value("name"), "--name");
    fields.set(alias.manufacturerId, in.value("mfr"), "--mfr")
        .set(alias.customerId, session.customerId(), "the customer id")
        .set(alias.customerName, session.customerName(), "the customer name");
    if (!fields.ok())
        return usageError(fields.error());
    // --type defaults to 0 and must lie between 0 and 1000000.
    if (!parseNumber(in.value("type", "0"), "--type", 0, 1000000, alias.type, error))
        return usageError(error);
    const int status = add ? webservices__proxy_add_manufacturer_alias(&alias)
                           : webservices__proxy_update_manufacturer_alias(&alias);
    if (status != 0)
        return queryFailed(add ? "adding the alias" : "updating the alias", status);
    return succeeded(Value::record()
                         .add(add ? "added" : "updated", in.args[0])
                         .add("manufacturerId", alias.manufacturerId)
                         .add("customerId", alias.customerId));
}

Outcome aliasesAdd(Session &session, const Invocation &in)
{
    return editAlias(session, in, true);
}

Outcome aliasesUpdate(Session &session, const Invocation &in)
{
    return editAlias(session, in, false);
}

// --by defaults to "name"; the synopsis says the argument is read as a name, a guid or a type by
// that choice. An empty customer id goes to the library as null.
Outcome aliasesRemove(Session &session, const Invocation &in)
{
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    const std::string by = in.value("by", "name");
    const std::string &customer = session.customerId();
    const int status = webservices__proxy_remove_manufacturer_alias(customer.empty() ? nullptr : customer.c_str(),
                                                                    in.args[0].c_str(), by.c_str());
    if (status != 0)
        return queryFailed("removing the alias", status);
    return succeeded(Value::record().add("removed", in.args[0]).add("customerId", customer));
}

// The library fills two parallel arrays: row i pairs ids[i] with names[i], and both holders get
// the same count.
Outcome customersList(Session &, const Invocation &)
{
    HostStrings names, ids;
    int count = 0;
    const int status = webservices__proxy_get_all_customers(names.out(), ids.out(), &count);
    names.setCount(count);
    ids.setCount(count);
    if (status != 0)
        return queryFailed("listing the customers", status);
    Value out = Value::list();
    for (int i = 0; i < ids.count(); ++i)
        out.push(Value::record().add("id", ids[i]).add("name", names[i]));
    return succeeded(std::move(out));
}

// Empty ids or names are refused here, before any call. The session hears of the customer only
// after the service accepted it.
Outcome customersAdd(Session &session, const Invocation &in)
{
    const std::string &id = in.args[0], &name = in.args[1];
    if (id.empty() || name.empty())
        return usageError("customers add: the id and the name must not be empty");
    const int status = webservices__proxy_add_customer(name.c_str(), id.c_str());
    if (status != 0)
        return queryFailed("adding the customer", status);
    session.customerAdded(id, name);
    return succeeded(Value::record().add("id", id).add("name", name));
}

// Both kinds of temporary part: the record is filled from the arguments, sent, and answered alike.
template <typename Input>
Outcome makeTemporary(const Input &input, const Fields &fields,
                      int (*call)(const Input *, unsigned char *))
{
    // The caller fills the record first. Any field error found then stops the call here, so a
    // partly filled record is never sent. Only a flag of exactly 1 reads as created; any other
    // value reports false.
    if (!fields.ok())
        return usageError(fields.error());
    unsigned char made = 0;
    const int status = call(&input, &made);
    if (status != 0)
        return queryFailed("making the temporary part", status);
    return succeeded(Value::record()
                         .add("mpn", input.mpn)
                         .add("manufacturerId", input.manufacturerId)
                         .add("created", Value::boolean(made == 1)));
}

// --like is split into an MPN and a maker code. A reference without '@' gives an empty other
// manufacturer id.
Outcome temporaryPart(Session &, const Invocation &in)
{
    std::string otherMpn, otherMcode;
    splitPartRef(in.value("like"), otherMpn, otherMcode);
    webservices__temporary_part part{};
    Fields fields;
    fields.set(part.mpn, in.args[0], "the MPN")
        .set(part.manufacturerId, in.value("mfr"), "--mfr")
        .set(part.otherMpn, otherMpn, "--like")
        .set(part.otherManufacturerId, otherMcode, "--like");
    return makeTemporary(part, fields, webservices__proxy_add_temporary_by_part);
}

// Same flow as the part form, but the part is tied to the package named or numbered by --package.
Outcome temporaryPackage(Session &, const Invocation &in)
{
    webservices__temporary_package package{};
    Fields fields;
    fields.set(package.mpn, in.args[0], "the MPN")
        .set(package.manufacturerId, in.value("mfr"), "--mfr")
        .set(package.packageId, in.value("package"), "--package");
    return makeTemporary(package, fields, webservices__proxy_add_temporary_by_package);
}

} // namespace

// The true in each entry's sign-in field converts to 1, SignInTenant. Every entry here takes at
// most two positional arguments: customers add takes exactly two, and the list commands take none.
const std::vector<Command> &libraryCommands()
{
    static const std::vector<OptionSpec> kCustomer = {{"customer", "ID|NAME"}};
    static const std::vector<Command> kCommands = {
        {"manufacturers", "list", "", "every manufacturer with its attributes", {}, 0, 0, true, manufacturersList},
        {"aliases", "list", "[--customer ID|NAME]", "manufacturer aliases: the shared ones and the customer's", kCustomer,
         0, 0, true, aliasesList},
        {"aliases", "add", "NAME --mfr CODE [--type N] [--customer ID|NAME]",
         "adds an alias (the customer's own when a customer is chosen)",
         {{"mfr", "CODE", false, true}, {"type", "N"}, {"customer", "ID|NAME"}}, 1, 1, true, aliasesAdd},
        {"aliases", "update", "GUID [--name NAME] [--mfr CODE] [--type N] [--customer ID|NAME]", "changes an alias",
         {{"name", "NAME"}, {"mfr", "CODE"}, {"type", "N"}, {"customer", "ID|NAME"}}, 1, 1, true, aliasesUpdate},
        {"aliases", "remove", "NAME|GUID [--by name|guid|TYPE] [--customer ID|NAME]", "removes an alias",
         {{"by", "name|guid|TYPE"}, {"customer", "ID|NAME"}}, 1, 1, true, aliasesRemove},
        {"customers", "list", "", "the tenant's customers", {}, 0, 0, true, customersList},
        {"customers", "add", "ID NAME", "adds a customer (an existing one counts as added) and chooses it", {}, 2, 2,
         true, customersAdd},
        {"temporary", "part", "MPN --mfr CODE --like MPN[@MCODE]", "a temporary part modelled on another part",
         {{"mfr", "CODE", false, true}, {"like", "MPN[@MCODE]", false, true}}, 1, 1, true, temporaryPart},
        {"temporary", "package", "MPN --mfr CODE --package NAME|ID", "a temporary part on a package",
         {{"mfr", "CODE", false, true}, {"package", "NAME|ID", false, true}}, 1, 1, true, temporaryPackage},
    };
    return kCommands;
}
