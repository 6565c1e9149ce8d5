// Routes of the parts-library content service. Every reply the clients accept is a 200; the statuses a
// real service gives instead: 400 malformed request, 401 token, 404 unknown tenant/record, 405 wrong
// method, 409 limit exceeded or record already there, 413 body too large.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json.h"
#include "parts_formats.h"
#include "parts_query.h"
#include "parts_service.h"
#include "parts_validation.h"
#include "route_util.h"

namespace sandbox {
namespace {

using route::error;
using route::jsonReply;
using route::queryParam;

// Every path the service owns starts with this root. owns() and dispatch() cut it off using sizeof
// minus the terminating NUL.
const char kApiRoot[] = "/tnd/api/v1/";

// Wall-clock milliseconds since the epoch, stored as lastAccess of customer part numbers.
double nowMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Wraps the gzip member in a 200 reply. The content type jsonReply sets is then replaced with the
// gzip one.
Reply gzipReply(const std::string& xml) {
  Reply r = jsonReply(200, parts::gzip(xml));
  // Deliberately no Content-Encoding: the client inflates the body itself and must get the gzip bytes.
  r.contentType = "application/gzip";
  return r;
}

// Formats numbers for field answers. %.6g keeps six significant digits, so 4700 prints as 4700 and
// 1e-5 as 1e-05. NaN, an attribute that does not apply, prints as empty text.
std::string numberText(double v) {
  if (std::isnan(v)) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Letters and digits only, upper case: how part numbers are compared as prefixes.
std::string alnumUpper(const std::string& s) {
  // Example: "rc0603-fr/07" becomes "RC0603FR07", so punctuation and case never decide a prefix
  // match.
  std::string out;
  for (char c : PartsCatalogue::upper(s))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// A text member that may be absent or null; false when it is something else.
bool optionalText(const json::Value& object, const char* name, std::string& out) {
  // out keeps its previous value when the member is absent or null, so callers set any default
  // there first.
  const json::Value* v = object.find(name);
  if (!v || v->isNull()) return true;
  if (!v->isString()) return false;
  out = v->text;
  return true;
}

// Appends to out without clearing it. A non-string item fails the whole list and leaves out
// holding the items read before it.
bool stringList(const json::Value& v, std::vector<std::string>& out) {
  if (!v.isArray()) return false;
  for (const json::Value& item : v.items) {
    if (!item.isString()) return false;
    out.push_back(item.text);
  }
  return true;
}

// resultsLimit in a body (a number, or a text holding one) or in a query.
bool parseLimit(const std::string& text, int& out) {
  // Allows only plain digits, nine at most, so atoi cannot overflow; signs, spaces and fractions
  // fail. The result must lie in 1..kMaxResultsLimit, so "0" fails. Example: "25" gives 25 and
  // true.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return out >= 1 && out <= PartsService::kMaxResultsLimit;
}

bool bodyLimit(const json::Value& body, int& out) {
  // A JSON number arrives as its source text, so 10 and "10" behave alike, while 10.0 or 1e1 fail
  // the digit check.
  const json::Value* v = body.find("resultsLimit");
  if (!v) return false;
  if (v->kind == json::Value::Kind::Number || v->isString()) return parseLimit(v->text, out);
  return false;
}

// The 409 carries how many records matched, so the client can narrow its filters or raise the
// limit.
Reply limitExceeded(size_t found, int limit) {
  return jsonReply(409, json::Object()
                            .add("error", "required limit of results exceeded")
                            .add("found", static_cast<long long>(found))
                            .add("resultsLimit", limit)
                            .str());
}

// The id/name searches (customers, packages): every record that passes all filters, as [{"id","name"}]
// in catalogue order, or 409 when more than the limit pass. valueOf(record, attribute) reads one attribute.
template <class Records, class ValueOf>
Reply idNameSearch(const Records& records, const std::vector<parts::Filter>& filters, int limit, ValueOf valueOf) {
  // Pointers into records stay valid because records is not changed during the search.
  std::vector<const typename Records::value_type*> found;
  for (const auto& r : records) {
    bool ok = true;
    for (size_t k = 0; ok && k < filters.size(); ++k) ok = parts::accepts(filters[k], valueOf(r, filters[k].name));
    if (ok) found.push_back(&r);
  }
  // The limit is checked only after every record is scanned, so found in the 409 is the full
  // count.
  if (found.size() > static_cast<size_t>(limit)) return limitExceeded(found.size(), limit);
  json::Array out;
  for (const auto* r : found) out.addRaw(json::Object().add("id", r->id).add("name", r->name).str());
  return jsonReply(200, out.str());
}

Reply tooMany(const char* what) {
  return error(409, std::string("at most ") + std::to_string(PartsService::kMaxListItems) + " " + what + " per request");
}

// The customer object appears only for customer-scoped aliases. Its name is empty when the
// customer id no longer resolves.
std::string aliasJson(const PartsCatalogue& c, const ManufacturerAlias& a) {
  json::Object o;
  o.add("guid", a.guid).add("manufacturerId", a.manufacturerId).add("type", a.type);
  if (!a.customerId.empty()) {
    const int k = c.customerById(a.customerId);
    o.addRaw("customer", json::Object()
                             .add("id", a.customerId)
                             .add("name", k >= 0 ? c.customers()[static_cast<size_t>(k)].name : std::string())
                             .str());
  }
  return o.add("name", a.name).str();
}

// Attribute guids join the first 24 characters of the manufacturer guid with the key, so they are
// the same on every call. Every fourth manufacturer by catalogue position, starting with the
// first, carries a tenant attribute "preferred".
std::string manufacturerJson(const PartsCatalogue& c, size_t index) {
  const Manufacturer& m = c.manufacturers()[index];
  auto attribute = [&m](const char* key, const std::string& value, const char* owner) {
    return json::Object().add("guid", m.guid.substr(0, 24) + key).add("owner", owner).add("key", key).add("value", value).str();
  };
  std::string categories;
  for (const std::string& k : m.categories) categories += (categories.empty() ? "" : ",") + k;
  json::Array system, user;
  system.addRaw(attribute("country", m.country, "system")).addRaw(attribute("categories", categories, "system"));
  if (index % 4 == 0) user.addRaw(attribute("preferred", "yes", "tenant"));
  return json::Object()
      .addNumber("creationDate", m.created)
      .addNumber("lastChangedDate", m.changed)
      .add("guid", m.guid)
      .add("id", m.id)
      .add("description", m.name)
      .add("owner", "system")
      .add("changeOwner", "system")
      .add("url", m.url)
      .add("email", m.email)
      .add("parent", m.parent)
      .add("type", "manufacturer")
      .addRaw("systemAttributes", system.str())
      .addRaw("userAttributes", user.str())
      .str();
}

// The customer a query or header pair names: by id when it is known, else by name. Clients keep the id
// of an earlier call next to a name from elsewhere, so the two need not agree. -1: none named, -2: named
// but unknown.
int namedCustomer(const PartsCatalogue& c, const std::string& id, const std::string& name) {
  // Example: an unknown id with a known name gives that name's index; an unknown id with an empty
  // or unknown name gives -2.
  if (id.empty() && name.empty()) return -1;
  int k = id.empty() ? -1 : c.customerById(id);
  if (k < 0 && !name.empty()) k = c.customerByName(name);
  return k < 0 ? -2 : k;
}

// Absent query parameters stay empty and count as not named.
int queryCustomer(const PartsCatalogue& c, const std::string& query) {
  std::string id, name;
  queryParam(query, "customerId", id);
  queryParam(query, "customerName", name);
  return namedCustomer(c, id, name);
}

// Holds the state one route works on: the request, the catalogue, and the body once parseBody has
// run. The catalogue is mutable and used under the mutex that dispatch holds for the whole call.
struct Call {
  const JournalEntry& request;
  PartsCatalogue& catalogue;
  json::Value body;

  // Parses the body as JSON; false leaves the 400 in `reply`.
  bool parseBody(Reply& reply) {
    if (json::parse(request.body, body)) return true;
    reply = error(400, "the body is not valid JSON");
    return false;
  }
  // Index -1 (no customer named) maps to the empty id, which the routes use as no customer scope.
  std::string customerIdOf(int k) const {
    return k >= 0 ? catalogue.customers()[static_cast<size_t>(k)].id : std::string();
  }
};

// ---- manufacturers, aliases, customers ----

Reply allManufacturers(Call& call) {
  json::Array out;
  for (size_t i = 0; i < call.catalogue.manufacturers().size(); ++i) out.addRaw(manufacturerJson(call.catalogue, i));
  return jsonReply(200, out.str());
}

// Every name gets one result entry, in request order. A named but unknown customer is a 404 before
// any name is checked; with no customer named, names are checked without a customer scope.
Reply validateManufacturers(Call& call) {
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  std::vector<std::string> names;
  if (!stringList(call.body, names)) return error(400, "the body must be a list of manufacturer names");
  if (names.size() > PartsService::kMaxListItems) return tooMany("names");
  const int k = namedCustomer(call.catalogue, call.request.header("customerId"), call.request.header("customerName"));
  if (k == -2) return error(404, "unknown customer");
  json::Array out;
  for (const std::string& name : names) {
    parts::ManufacturerCheck check = parts::checkManufacturer(call.catalogue, name, call.customerIdOf(k), true);
    out.addRaw(parts::manufacturerValidationJson(call.catalogue, name, check));
  }
  return jsonReply(200, out.str());
}

// Without a customer every alias is listed. With one, global aliases (empty customerId) and that
// customer's own aliases are listed, but not those of other customers.
Reply listAliases(Call& call, const std::string& customerId) {
  std::string scope;
  if (!customerId.empty()) {
    const int k = call.catalogue.customerById(customerId);
    if (k < 0) return error(404, "unknown customer");
    scope = call.customerIdOf(k);
  }
  json::Array out;
  for (const ManufacturerAlias& a : call.catalogue.aliases())
    if (scope.empty() || a.customerId.empty() || a.customerId == scope) out.addRaw(aliasJson(call.catalogue, a));
  return jsonReply(200, out.str());
}

// Reads the alias body shared by add and update. `customer` is -1 when the body names none.
bool readAlias(Call& call, ManufacturerAlias& a, bool& hasCustomer, int& customer, Reply& reply) {
  // guid, manufacturerId and name stay empty when absent, which addAlias and updateAlias read as
  // not given. type may be a JSON number or text; any other non-null kind becomes "?" so that it
  // fails the decimal check below.
  if (!call.parseBody(reply)) return false;
  const json::Value& b = call.body;
  std::string type;
  if (!b.isObject() || !optionalText(b, "guid", a.guid) || !optionalText(b, "manufacturerId", a.manufacturerId) ||
      !optionalText(b, "name", a.name)) {
    reply = error(400, "an alias is an object with text members guid, manufacturerId, type and name");
    return false;
  }
  if (const json::Value* t = b.find("type")) {
    if (t->isString() || t->kind == json::Value::Kind::Number) type = t->text;
    else if (!t->isNull()) type = "?";
  }
  // "0" is accepted on its own because parseLimit rejects zero. An absent type is stored as "0".
  // Example: type 3 is stored as "3".
  int typeNumber = 0;
  if (!type.empty() && !parseLimit(type, typeNumber) && type != "0") {
    reply = error(400, "type must be a decimal number");
    return false;
  }
  a.type = type.empty() ? "0" : type;
  if (a.name.size() > 64) {
    reply = error(400, "alias names have at most 64 bytes");
    return false;
  }
  // hasCustomer tells updateAlias whether to change the scope. A customer object with both id and
  // name empty yields -1, which moves the alias to global scope.
  const json::Value* c = b.find("customer");
  hasCustomer = c && !c->isNull();
  customer = -1;
  if (hasCustomer) {
    std::string id, name;
    if (!c->isObject() || !optionalText(*c, "id", id) || !optionalText(*c, "name", name)) {
      reply = error(400, "customer must be an object with id and name");
      return false;
    }
    customer = namedCustomer(call.catalogue, id, name);
    if (customer == -2) {
      reply = error(404, "unknown customer");
      return false;
    }
  }
  return true;
}

// Another alias, or a manufacturer, already answers to this name where the alias would apply.
bool nameTaken(const PartsCatalogue& c, const std::string& name, const std::string& customerId, int except) {
  // A name that is also a manufacturer's name or id counts as taken in every scope. except is the
  // alias's own index during an update, so keeping its own name is no clash.
  if (c.manufacturerByName(name) >= 0 || c.manufacturerById(name) >= 0) return true;
  const int other = c.aliasByName(name, customerId);
  return other >= 0 && other != except;
}

// Checks run in order: body, name, manufacturer, guid clash, name clash. The stored manufacturerId
// is the catalogue's own id for the manufacturer found. A missing guid is generated only after
// every check passes, so a refused request adds nothing.
Reply addAlias(Call& call) {
  ManufacturerAlias a;
  bool hasCustomer;
  int customer;
  Reply reply;
  if (!readAlias(call, a, hasCustomer, customer, reply)) return reply;
  if (a.name.empty()) return error(400, "the alias needs a name");
  if (a.manufacturerId.empty()) return error(400, "the alias needs a manufacturerId");
  const int m = call.catalogue.manufacturerById(a.manufacturerId);
  if (m < 0) return error(404, "unknown manufacturer " + a.manufacturerId);
  a.manufacturerId = call.catalogue.manufacturers()[static_cast<size_t>(m)].id;
  a.customerId = call.customerIdOf(customer);
  if (!a.guid.empty() && call.catalogue.aliasByGuid(a.guid) >= 0) return error(409, "an alias with this guid exists");
  if (nameTaken(call.catalogue, a.name, a.customerId, -1)) return error(409, "the alias name is already in use");
  if (a.guid.empty()) a.guid = call.catalogue.newGuid();
  call.catalogue.addAlias(a);
  return jsonReply(200, aliasJson(call.catalogue, a));
}

// Only members the body gives change the stored alias. An empty manufacturerId or name keeps the
// old value, and the scope changes only when a customer member is present. The merged alias is
// checked for a name clash before it replaces the stored one.
Reply updateAlias(Call& call) {
  ManufacturerAlias in;
  bool hasCustomer;
  int customer;
  Reply reply;
  if (!readAlias(call, in, hasCustomer, customer, reply)) return reply;
  if (in.guid.empty()) return error(400, "the alias to update is named by its guid");
  const int index = call.catalogue.aliasByGuid(in.guid);
  if (index < 0) return error(404, "unknown alias " + in.guid);
  ManufacturerAlias a = call.catalogue.alias(index);
  if (!in.manufacturerId.empty()) {
    const int m = call.catalogue.manufacturerById(in.manufacturerId);
    if (m < 0) return error(404, "unknown manufacturer " + in.manufacturerId);
    a.manufacturerId = call.catalogue.manufacturers()[static_cast<size_t>(m)].id;
  }
  if (!in.name.empty()) a.name = in.name;
  // Presence is tested on the body because readAlias has already turned a null or missing type
  // into "0"; a null type therefore resets it to "0".
  if (call.body.find("type")) a.type = in.type;
  if (hasCustomer) a.customerId = call.customerIdOf(customer);
  if (nameTaken(call.catalogue, a.name, a.customerId, index)) return error(409, "the alias name is already in use");
  call.catalogue.alias(index) = a;
  return jsonReply(200, aliasJson(call.catalogue, a));
}

// The query parameters alias, customer and idType pick one alias. An empty idType or NAME looks it
// up by name, GUID or ID by guid, and a decimal type by name plus that type.
Reply removeAlias(Call& call) {
  std::string alias, customer, idType;
  queryParam(call.request.query, "alias", alias);
  queryParam(call.request.query, "customer", customer);
  queryParam(call.request.query, "idType", idType);
  if (alias.empty()) return error(400, "name the alias to remove");
  // The alias is named by its guid, by its name, or by its name and type (idType then holds the type).
  const std::string kind = PartsCatalogue::upper(idType);
  int type = 0;
  // Upper-casing leaves digits unchanged, so kind can be compared with the stored type text
  // directly.
  const bool byType = kind == "0" || parseLimit(kind, type);
  if (!kind.empty() && kind != "NAME" && kind != "GUID" && kind != "ID" && !byType)
    return error(400, "idType is name, guid or an alias type");
  std::string scope;
  if (!customer.empty()) {
    // The customer parameter may hold a name or an id, tried in that order. Without one, only
    // global aliases match.
    int k = call.catalogue.customerByName(customer);
    if (k < 0) k = call.catalogue.customerById(customer);
    if (k < 0) return error(404, "unknown customer");
    scope = call.customerIdOf(k);
  }
  int index = -1;
  if (kind == "GUID" || kind == "ID") {
    index = call.catalogue.aliasByGuid(alias);
    // A guid that belongs to a different scope is treated as unknown, so removal stays within the
    // named customer's scope or the global one.
    if (index >= 0 && call.catalogue.aliases()[static_cast<size_t>(index)].customerId != scope) index = -1;
  } else {
    index = call.catalogue.aliasByName(alias, scope);
    if (index >= 0 && byType && call.catalogue.aliases()[static_cast<size_t>(index)].type != kind) index = -1;
  }
  if (index < 0) return error(404, "no such alias");
  // The guid is read before removal so that the reply can name the removed alias.
  const std::string guid = call.catalogue.aliases()[static_cast<size_t>(index)].guid;
  call.catalogue.removeAlias(index);
  return jsonReply(200, json::Object().add("removed", guid).str());
}

// resultsLimit comes from the query here. The body itself is the filter list, and a null body
// means no filters, so every customer passes, up to the limit.
Reply findCustomers(Call& call) {
  std::string limitText;
  int limit = 0;
  if (!queryParam(call.request.query, "resultsLimit", limitText) || !parseLimit(limitText, limit))
    return error(400, "resultsLimit must be a number from 1 to " + std::to_string(PartsService::kMaxResultsLimit));
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  // Customers have only these two text attributes, so compileFilter rejects any numeric predicate
  // against them.
  static const std::vector<parts::AttributeDef> kDefs = {{"id", "general", "text", "", "Customer identifier", ""},
                                                         {"name", "general", "text", "", "Customer name", ""}};
  std::vector<parts::Filter> filters;
  std::string why;
  if (!parts::compileFilters(&call.body, kDefs, filters, why)) return error(400, why);
  return idNameSearch(call.catalogue.customers(), filters, limit, [](const Customer& c, const std::string& name) {
    parts::AttributeValue v;
    v.text = name == "id" ? c.id : c.name;
    return v;
  });
}

// id and name are both required and must be unique in the catalogue; they are capped at 64 and 256
// bytes.
Reply addCustomer(Call& call) {
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  Customer c;
  if (!call.body.isObject() || !optionalText(call.body, "id", c.id) || !optionalText(call.body, "name", c.name) ||
      c.id.empty() || c.name.empty() || c.id.size() > 64 || c.name.size() > 256)
    return error(400, "a customer is an object with a non-empty id and name");
  if (call.catalogue.customerById(c.id) >= 0) return error(409, "a customer with this id exists");
  if (call.catalogue.customerByName(c.name) >= 0) return error(409, "a customer with this name exists");
  call.catalogue.addCustomer(c);
  return jsonReply(200, json::Object().add("id", c.id).add("name", c.name).str());
}

// ---- parts and packages ----

Reply definitions(const std::vector<parts::AttributeDef>& defs, const char* owner) {
  return jsonReply(200, parts::definitionsJson(defs, owner));
}

// Matches of the part searches, in catalogue order. False leaves the 400 in `reply`.
bool searchParts(Call& call, std::vector<int>& found, int& limit, Reply& reply) {
  // The body gives an optional manufacturerId, mpn prefix and packageId, plus filters, and must
  // give resultsLimit. A part must match the manufacturer and package, then the mpn prefix after
  // alnumUpper on both sides, then every filter. Example: mpn "rc-0603" selects parts whose
  // normalised number starts with RC0603.
  const json::Value& b = call.body;
  std::string manufacturerId, mpn, packageId, why;
  if (!b.isObject() || !optionalText(b, "manufacturerId", manufacturerId) || !optionalText(b, "mpn", mpn) ||
      !optionalText(b, "packageId", packageId)) {
    reply = error(400, "a search is an object with resultsLimit, texts manufacturerId, mpn, packageId and filters");
    return false;
  }
  if (!bodyLimit(b, limit)) {
    reply = error(400, "resultsLimit must be a number from 1 to " + std::to_string(PartsService::kMaxResultsLimit));
    return false;
  }
  std::vector<parts::Filter> filters;
  if (!parts::compileFilters(b.find("filters"), parts::partAttributes(), filters, why)) {
    reply = error(400, why);
    return false;
  }
  const PartsCatalogue& c = call.catalogue;
  // An unknown manufacturer or package is not an error of the search: it simply matches nothing.
  const int m = manufacturerId.empty() ? -1 : c.manufacturerById(manufacturerId);
  const int pkg = packageId.empty() ? -1 : c.packageByIdOrName(packageId);
  // Returning true with found empty makes the caller answer 200 with an empty list.
  if ((!manufacturerId.empty() && m < 0) || (!packageId.empty() && pkg < 0)) return true;
  const std::string prefix = alnumUpper(mpn);
  for (size_t i = 0; i < c.parts().size(); ++i) {
    const Part& p = c.parts()[i];
    if ((m >= 0 && p.manufacturer != m) || (pkg >= 0 && p.package != pkg)) continue;
    if (!prefix.empty() && alnumUpper(p.mpn).compare(0, prefix.size(), prefix) != 0) continue;
    bool ok = true;
    for (size_t k = 0; ok && k < filters.size(); ++k) ok = parts::accepts(filters[k], parts::partAttribute(c, p, filters[k].name));
    if (ok) found.push_back(static_cast<int>(i));
  }
  return true;
}

// fields optionally chooses the attributes each answer lists. They are validated before the
// search, so an unknown field is a 400 even when nothing would match.
Reply findParts(Call& call) {
  Reply reply;
  if (!call.parseBody(reply)) return reply;
  std::vector<std::string> fields;
  if (call.body.isObject()) {
    const json::Value* f = call.body.find("fields");
    if (f && !f->isNull() && (!stringList(*f, fields) || fields.size() > 16))
      return error(400, "fields is a list of at most 16 attribute names");
  }
  // The client always sends two names, empty when it wants the defaults: part number, then maker.
  // Answers carry the key as the client spelled it; the attribute is found ignoring case.
  std::vector<std::string> attributes(fields.size());
  // An empty name at position 0 or 1 becomes mpn or mcode; an empty name further on stays empty
  // and is skipped in the answer. ID and GUID map to the part's guid, and the definitions loop
  // cannot override that because no definition has those names.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) fields[i] = i == 0 ? "mpn" : i == 1 ? "mcode" : "";
    const std::string wanted = PartsCatalogue::upper(fields[i]);
    if (wanted == "ID" || wanted == "GUID") attributes[i] = "guid";
    for (const parts::AttributeDef& d : parts::partAttributes())
      if (PartsCatalogue::upper(d.name) == wanted) attributes[i] = d.name;
    if (!fields[i].empty() && attributes[i].empty()) return error(400, "unknown field '" + fields[i] + "'");
  }
  // A missing fields member gives the default pair mpn and mcode.
  if (fields.empty()) fields = attributes = {"mpn", "mcode"};
  std::vector<int> found;
  int limit = 0;
  if (!searchParts(call, found, limit, reply)) return reply;
  if (found.size() > static_cast<size_t>(limit)) return limitExceeded(found.size(), limit);
  json::Array out;
  for (int index : found) {
    const Part& p = call.catalogue.parts()[static_cast<size_t>(index)];
    json::Array kv;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].empty()) continue;
      parts::AttributeValue v = parts::partAttribute(call.catalogue, p, attributes[i]);
      // Numbers go through numberText, so an absent number gives an empty value.
      kv.addRaw(json::Object().add("key", fields[i]).add("value", v.numeric ? numberText(v.number) : v.text).str());
    }
    out.addRaw(json::Object().add("id", p.guid).addRaw("keyValues", kv.str()).str());
  }
  return jsonReply(200, out.str());
}

// "xml" (gzip), "json" or none (JSON); anything else is a request the service cannot serve.
bool replyFormat(const std::string& format, bool& xml) {
  // Example: "Xml" sets xml and returns true; "csv" returns false, which callers answer with 400.
  const std::string f = PartsCatalogue::upper(format);
  xml = f == "XML";
  return f.empty() || f == "XML" || f == "JSON";
}

// The format comes from the query. XML answers hold the matched part records without geometry,
// gzip-compressed; JSON answers list the same records through partJson.
Reply findPartsExtended(Call& call) {
  std::string format;
  bool xml;
  queryParam(call.request.query, "format", format);
  if (!replyFormat(format, xml)) return error(400, "unknown format '" + format + "'");
  Reply reply;
  if (!call.parseBody(reply)) return reply;
  std::vector<int> found;
  int limit = 0;
  if (!searchParts(call, found, limit, reply)) return reply;
  if (found.size() > static_cast<size_t>(limit)) return limitExceeded(found.size(), limit);
  // A search names no specific parts, so the unmatched list is empty.
  if (xml) return gzipReply(parts::partsXml(call.catalogue, found, false, {}));
  json::Array out;
  for (int index : found) out.addRaw(parts::partJson(call.catalogue, call.catalogue.parts()[static_cast<size_t>(index)], false));
  return jsonReply(200, out.str());
}

Reply findPackages(Call& call) {
  std::string limitText;
  int limit = 0;
  if (!queryParam(call.request.query, "resultsLimit", limitText) || !parseLimit(limitText, limit))
    return error(400, "resultsLimit must be a number from 1 to " + std::to_string(PartsService::kMaxResultsLimit));
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  std::vector<parts::Filter> filters;
  std::string why;
  if (!parts::compileFilters(&call.body, parts::packageAttributes(), filters, why)) return error(400, why);
  return idNameSearch(call.catalogue.packages(), filters, limit,
                      [](const Package& p, const std::string& name) { return parts::packageAttribute(p, name); });
}

// The fixed Name header value is required before anything else. Each name must resolve through
// packageByLooseName, and a single unknown name fails the whole request with 404, unlike geometry,
// which reports unmatched parts.
Reply packagesByName(Call& call) {
  if (call.request.header("Name") != "kTRX") return error(400, "missing or wrong Name header");
  std::string format;
  bool xml;
  queryParam(call.request.query, "format", format);
  if (!replyFormat(format, xml)) return error(400, "unknown format '" + format + "'");
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  std::vector<std::string> names;
  const json::Value* list = call.body.isObject() ? call.body.find("names") : nullptr;
  if (!list || !stringList(*list, names) || names.empty()) return error(400, "the body must be {\"names\":[...]}");
  if (names.size() > PartsService::kMaxListItems) return tooMany("names");
  std::vector<int> found;
  for (const std::string& n : names) {
    // Names made only of spaces or tabs are rejected here rather than passed to the loose lookup.
    if (n.find_first_not_of(" \t") == std::string::npos) return error(400, "an empty package name");
    const int k = call.catalogue.packageByLooseName(n);
    if (k < 0) return error(404, "unknown package '" + n + "'");
    found.push_back(k);
  }
  if (xml) return gzipReply(parts::packagesXml(call.catalogue, found));
  json::Array out;
  // JSON answers include the pads of each package.
  for (int k : found) out.addRaw(parts::packageJson(call.catalogue.packages()[static_cast<size_t>(k)], true));
  return jsonReply(200, out.str());
}

// The format comes from a header here. guids take precedence: when that member is present and not
// null, mpnMcodes is ignored. Unknown guids or pairs are collected as Unmatched and reported
// beside the parts found, and the request fails only when nothing is found.
Reply geometry(Call& call) {
  bool xml;
  const std::string format = call.request.header("format");
  if (!replyFormat(format, xml)) return error(400, "unknown format '" + format + "'");
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  const json::Value& b = call.body;
  const json::Value* guids = b.isObject() ? b.find("guids") : nullptr;
  const json::Value* pairs = b.isObject() ? b.find("mpnMcodes") : nullptr;
  const PartsCatalogue& c = call.catalogue;
  std::vector<int> found;
  std::vector<parts::Unmatched> unmatched;
  if (guids && !guids->isNull()) {
    std::vector<std::string> list;
    if (!stringList(*guids, list)) return error(400, "guids is a list of texts");
    if (list.size() > PartsService::kMaxListItems) return tooMany("parts");
    for (const std::string& g : list) {
      const int p = c.partByGuid(g);
      if (p >= 0) found.push_back(p);
      else unmatched.push_back({g, "", ""});
    }
  } else if (pairs && !pairs->isNull()) {
    if (!pairs->isArray()) return error(400, "mpnMcodes is a list");
    if (pairs->items.size() > PartsService::kMaxListItems) return tooMany("parts");
    for (const json::Value& item : pairs->items) {
      std::string mpn, mcode;
      if (!item.isObject() || !optionalText(item, "mpn", mpn) || !optionalText(item, "mcode", mcode) || mpn.empty())
        return error(400, "each of mpnMcodes is {\"mcode\":...,\"mpn\":...} with a part number");
      int p = -1;
      if (mcode.empty()) {
        const std::vector<int>& same = c.partsWithMpn(mpn);
        if (same.size() == 1) p = same[0];  // without a maker only an unambiguous number matches
      } else {
        // With an mcode, an unknown manufacturer id leaves the pair unmatched instead of failing
        // the request.
        const int m = c.manufacturerById(mcode);
        p = m < 0 ? -1 : c.partByMpn(mpn, m);
      }
      if (p >= 0) found.push_back(p);
      else unmatched.push_back({"", mpn, mcode});
    }
  }
  // Both lists are empty when neither member was given or the given list was empty.
  if (found.empty() && unmatched.empty()) return error(400, "name parts by guids or by mpnMcodes");
  if (found.empty()) return error(404, "none of the parts is known");
  if (xml) return gzipReply(parts::partsXml(c, found, true, unmatched));
  // Unmatched entries echo how they were named: by guid, or by the mpn and mcode pair.
  json::Array list, missing;
  for (int p : found) list.addRaw(parts::partJson(c, c.parts()[static_cast<size_t>(p)], true));
  for (const parts::Unmatched& u : unmatched)
    missing.addRaw(u.guid.empty() ? json::Object().add("mpn", u.mpn).add("mcode", u.mcode).str()
                                  : json::Object().add("guid", u.guid).str());
  return jsonReply(200, json::Object().addRaw("parts", list.str()).addRaw("unmatched", missing.str()).str());
}

// An absent parameter takes fallback. Only the exact texts true and false are accepted, so "TRUE"
// or "1" leaves a 400 in reply.
bool flag(const std::string& query, const char* name, bool fallback, bool& out, Reply& reply) {
  std::string v;
  out = fallback;
  if (!queryParam(query, name, v)) return true;
  if (v == "true" || v == "false") {
    out = v == "true";
    return true;
  }
  reply = error(400, std::string(name) + " is true or false");
  return false;
}

// Flags and customer are checked before the body is parsed; accurate defaults to false and
// validateManufacturers to true. The line cap applies only when the body is an array. Any other
// shape goes to validateBom, whose refusal reason becomes the 400.
Reply bomValidation(Call& call) {
  if (call.request.header("Name") != "kTRX") return error(400, "missing or wrong Name header");
  parts::BomOptions options;
  Reply reply;
  if (!flag(call.request.query, "accurate", false, options.accurate, reply) ||
      !flag(call.request.query, "validateManufacturers", true, options.validateManufacturers, reply))
    return reply;
  const int k = queryCustomer(call.catalogue, call.request.query);
  if (k == -2) return error(404, "unknown customer");
  options.customerId = call.customerIdOf(k);
  if (!call.parseBody(reply)) return reply;
  if (call.body.isArray() && call.body.items.size() > PartsService::kMaxListItems) return tooMany("lines");
  std::string out, why;
  if (!parts::validateBom(call.catalogue, call.body, options, out, why)) return error(400, why);
  return jsonReply(200, out);
}

// partExist is true only when the stored part guid still resolves in the catalogue. The
// manufacturer name is empty when its id does not resolve.
std::string cpnJson(const PartsCatalogue& c, const CustomerPartNumber& e) {
  const int m = c.manufacturerById(e.manufacturerId);
  return json::Object()
      .add("requests", e.requests)
      .addNumber("lastAccess", e.lastAccess)
      .add("partExist", !e.partGuid.empty() && c.partByGuid(e.partGuid) >= 0)
      .add("guid", e.partGuid)
      .add("cpn", e.cpn)
      .add("mpn", e.mpn)
      .add("manufacturer", m >= 0 ? c.manufacturers()[static_cast<size_t>(m)].name : std::string())
      .add("manufacturerId", e.manufacturerId)
      .add("description", e.description)
      .str();
}

// Unknown or empty numbers are skipped, so the answer may be shorter than the request; it keeps
// request order. Each entry found is updated in place: its request count rises, and lastAccess
// gets one timestamp taken for the whole call.
Reply partsByCpn(Call& call) {
  const int k = queryCustomer(call.catalogue, call.request.query);
  if (k == -2) return error(404, "unknown customer");
  Reply bad;
  if (!call.parseBody(bad)) return bad;
  std::vector<std::string> cpns;
  if (!stringList(call.body, cpns)) return error(400, "the body must be a list of customer part numbers");
  if (cpns.size() > PartsService::kMaxListItems) return tooMany("part numbers");
  json::Array out;
  const double now = nowMs();
  for (const std::string& cpn : cpns) {
    const int e = cpn.empty() ? -1 : call.catalogue.customerPartNumberIndex(cpn, call.customerIdOf(k));
    if (e < 0) continue;  // numbers nobody registered are simply not matched
    CustomerPartNumber& entry = call.catalogue.customerPartNumber(e);
    // Every lookup counts as a use of the number.
    ++entry.requests;
    entry.lastAccess = now;
    out.addRaw(cpnJson(call.catalogue, entry));
  }
  return jsonReply(200, out.str());
}

// Answers true when any customer part number in scope has been requested; with no customer named,
// every number counts. The body is a bare JSON true or false.
Reply cpnUsage(Call& call) {
  const int k = queryCustomer(call.catalogue, call.request.query);
  if (k == -2) return error(404, "unknown customer");
  const std::string scope = call.customerIdOf(k);
  bool used = false;
  for (const CustomerPartNumber& e : call.catalogue.customerPartNumbers())
    used = used || ((scope.empty() || e.customerId == scope) && e.requests > 0);
  return jsonReply(200, used ? "true" : "false");
}

// Builds a temporary part from headers. It is either a bare part in a named package with every
// electrical value NaN, or a copy of an existing part (otherMpn, optionally with
// otherManufacturerId). Either way it then gets its own guid, number and maker. packageId wins
// when both are given.
Reply temporaryPart(Call& call) {
  const JournalEntry& r = call.request;
  PartsCatalogue& c = call.catalogue;
  const std::string mpn = r.header("mpn"), manufacturerId = r.header("manufacturerId");
  const bool byPackage = r.hasHeader("packageId");
  if (!byPackage && !r.hasHeader("otherMpn")) return error(400, "name a packageId or another part (otherMpn)");
  if (mpn.empty() || manufacturerId.empty()) return error(400, "mpn and manufacturerId are required");
  if (mpn.size() > 64) return error(400, "part numbers have at most 64 bytes");
  const int m = c.manufacturerById(manufacturerId);
  if (m < 0) return error(404, "unknown manufacturer " + manufacturerId);
  Part p;
  if (byPackage) {
    const int pkg = c.packageByLooseName(r.header("packageId"));
    if (pkg < 0) return error(404, "unknown package '" + r.header("packageId") + "'");
    p.package = pkg;
    p.category = kUnclassified;
    p.description = "TEMPORARY PART " + c.packages()[static_cast<size_t>(pkg)].name;
    // NaN marks these values as absent, so numeric filters other than notequals never match the
    // new part.
    p.value = p.voltage = p.current = p.tolerance = p.power = p.frequency = std::nan("");
  } else {
    const std::string otherMpn = r.header("otherMpn"), otherMfr = r.header("otherManufacturerId");
    int other = -1;
    if (otherMfr.empty()) {
      const std::vector<int>& same = c.partsWithMpn(otherMpn);
      // Without otherManufacturerId, the number must belong to exactly one part across all makers.
      if (same.size() == 1) other = same[0];
    } else {
      const int om = c.manufacturerById(otherMfr);
      other = om < 0 ? -1 : c.partByMpn(otherMpn, om);
    }
    if (other < 0) return error(404, "unknown part " + otherMpn);
    p = c.parts()[static_cast<size_t>(other)];
  }
  // The clash check uses the new maker and number, after the template part has been chosen.
  if (c.partByMpn(mpn, m) >= 0) return error(409, "the part exists");
  p.guid = c.newGuid();
  p.mpn = mpn;
  p.manufacturer = m;
  p.lifecycle = "temporary";
  p.temporary = true;
  p.creator = r.header("creator");
  // The reply reads from the stored record at the index addPart returns.
  const int index = c.addPart(p);
  const Part& added = c.parts()[static_cast<size_t>(index)];
  return jsonReply(200, json::Object()
                            .add("id", added.guid)
                            .add("mpn", added.mpn)
                            .add("manufacturerId", c.manufacturers()[static_cast<size_t>(m)].id)
                            .add("packageId", c.packages()[static_cast<size_t>(added.package)].id)
                            .add("status", "temporary")
                            .str());
}

}  // namespace

// One row of the routing table: method, the first path segment, and the segments after the tenant,
// matched exactly.
struct PartsService::Route {
  const char* method;
  const char* resource;
  std::vector<std::string> tail;
  Reply (*run)(Call&);
};

// The token check decides for each request whether its bearer may use this tenant's library.
PartsService::PartsService(std::string tenantId, TokenCheck acceptsUserToken)
    : tenantId_(std::move(tenantId)), acceptsUserToken_(std::move(acceptsUserToken)) {}

// Matches the API root prefix only; tenant and route checks happen in dispatch.
bool PartsService::owns(const std::string& path) {
  return path.compare(0, sizeof kApiRoot - 1, kApiRoot) == 0;
}

// Returns by value a copy taken under the mutex, so the caller can read it without holding the
// lock.
PartsCatalogue PartsService::catalogue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seededLocked();
}

// Creates the catalogue on first use. Both callers hold mutex_ when they call it.
PartsCatalogue& PartsService::seededLocked() const {
  if (!catalogue_) catalogue_.reset(new PartsCatalogue);
  return *catalogue_;
}

// dispatch makes every check; handle only turns an exception into a 500 and adds the correlation
// header.
Reply PartsService::handle(const JournalEntry& request) {
  Reply reply;
  try {
    reply = dispatch(request);
  } catch (...) {  // e.g. bad_alloc; the service must keep running
    reply = error(500, "internal error");
  }
  // Echoed so that a client can tie a reply, or a failure in the service's logs, to its request.
  const std::string correlation = request.header("X-Correlation-Id");
  // The value is echoed only when it is short and free of CR and LF, so it cannot spill into
  // further header lines.
  if (!correlation.empty() && correlation.size() <= 256 && correlation.find_first_of("\r\n") == std::string::npos)
    reply.headers.push_back(Header{"X-Correlation-Id", correlation});
  return reply;
}

// Checks run in a fixed order, and the first one that fails answers: path shape, route match,
// token, tenant, body size, content type. An unknown path is a 404, and a known path with another
// method is a 405. Only after all checks is the mutex taken, so every route runs with exclusive
// access to the catalogue.
Reply PartsService::dispatch(const JournalEntry& request) {
  // No two rows share resource, tail and method, so each request picks at most one row. The
  // lambdas capture nothing, so they convert to the plain function pointer run.
  static const std::vector<Route> kRoutes = {
      {"GET", "manufacturers", {}, allManufacturers},
      {"POST", "manufacturers", {"validate"}, validateManufacturers},
      {"GET", "manufacturers", {"aliases"}, [](Call& c) { return listAliases(c, std::string()); }},
      {"POST", "manufacturers", {"aliases"}, addAlias},
      {"PUT", "manufacturers", {"aliases"}, updateAlias},
      {"DELETE", "manufacturers", {"aliases"}, removeAlias},
      {"POST", "manufacturers", {"customers", "extendedMatches"}, findCustomers},
      {"POST", "manufacturers", {"customers"}, addCustomer},
      {"POST", "parts", {"exactMatches"}, geometry},
      {"POST", "parts", {"matches"}, bomValidation},
      {"GET", "parts", {"definitions", "filters"}, [](Call&) { return definitions(parts::partAttributes(), "part"); }},
      {"GET", "packages", {"definitions", "metadata"},
       [](Call&) { return definitions(parts::packageAttributes(), "package"); }},
      {"POST", "parts", {"fields", "extendedMatches"}, findParts},
      {"POST", "parts", {"extendedMatches"}, findPartsExtended},
      {"POST", "packages", {"extendedMatches"}, findPackages},
      {"POST", "packages", {"matches"}, packagesByName},
      {"POST", "parts", {"cpns", "matches"}, partsByCpn},
      {"GET", "parts", {"cpns", "usage"}, cpnUsage},
      {"POST", "parts", {"temporary"}, temporaryPart},
  };

  std::vector<std::string> s = route::segments(request.path.substr(sizeof kApiRoot - 1));
  // "<resource>/tenants/<tenant>/<tail...>"; "temporary/" ends in a slash.
  if (s.size() > 3 && s.back().empty()) s.pop_back();
  // The tenant segment must be non-empty. Its value is compared with tenantId_ only after the
  // token check.
  if (s.size() < 3 || s[1] != "tenants" || s[2].empty()) return error(404, "not found");
  std::vector<std::string> tail(s.begin() + 3, s.end());
  std::string aliasCustomer;
  // A GET of manufacturers/tenants/<tenant>/aliases/<customer> carries a customer id as its last
  // segment. That segment is removed so the path matches the aliases row, and listAliases then
  // gets the id.
  if (s[0] == "manufacturers" && tail.size() == 2 && tail[0] == "aliases" && request.method == "GET") {
    aliasCustomer = tail[1];
    tail.pop_back();
  }
  const Route* found = nullptr;
  bool pathKnown = false;
  for (const Route& r : kRoutes) {
    // pathKnown separates an unknown path (404) from a known path requested with another method
    // (405).
    if (s[0] != r.resource || tail != r.tail) continue;
    pathKnown = true;
    if (request.method == r.method) found = &r;
  }
  if (!pathKnown) return error(404, "not found");
  if (!found) return error(405, "method not allowed");

  // The token is checked after the route match, so unknown paths answer 404 even without a token.
  switch (acceptsUserToken_(route::bearer(request))) {
    case TokenVerdict::Refused: return error(401, "unauthorized");
    case TokenVerdict::OtherUser: return error(403, "not adequate: the parts library is another company's");
    case TokenVerdict::OwnUser: break;
  }
  if (s[2] != tenantId_) return error(404, "unknown tenant");
  if (request.body.size() > kMaxBody) return error(413, "body too large");
  const std::string type = request.header("Content-Type");
  // Only a non-empty body with a declared Content-Type is checked. The 16-character prefix test
  // lets parameters such as charset follow the type.
  if (!request.body.empty() && !type.empty() && type.compare(0, 16, "application/json") != 0)
    return error(400, "Content-Type must be application/json");

  std::lock_guard<std::mutex> lock(mutex_);
  // The call keeps the catalogue reference only within this scope, while the lock is held.
  Call call{request, seededLocked(), json::Value()};
  if (!aliasCustomer.empty()) return listAliases(call, aliasCustomer);
  return found->run(call);
}

}  // namespace sandbox
