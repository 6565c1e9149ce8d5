/*
 * Defines the attributes that part and package searches may filter on. It reads one attribute of a
 * record, as text or as a number in SI base units, and turns a request's filter objects into
 * Filter values that accepts() then tests. A route first calls compileFilters with the definition
 * list of the records it searches. Each Filter keeps the canonical attribute name, a lower-case
 * predicate, and either the lower-cased text or the value scaled by its unit prefix. accepts then
 * compares a record's AttributeValue with it, ignoring ASCII case for text and allowing a 1e-9
 * relative tolerance for numbers. definitionsJson publishes the same definitions, so the names a
 * client sees are the ones compileFilter accepts.
 */
#include "parts_query.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace sandbox {
namespace parts {
namespace {

// Marks a number that does not apply. partAttribute and packageAttribute return it for values a
// record lacks, and accepts lets it match only notequals.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lower-cases ASCII letters only. Other bytes, including multi-byte UTF-8, pass unchanged, so
// case-insensitive matching covers ASCII letters alone.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A filter value is a decimal number; anything else in a numeric filter is the client's mistake.
bool toNumber(const std::string& text, double& out) {
  // The 64-byte cap bounds the text handed to strtod. The parse must consume the whole text, so
  // "12abc" or "1.5 " fail, and inf or nan fail isfinite although strtod reads them. Example:
  // "4.7" gives 4.7 and true.
  if (text.empty() || text.size() > 64) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

// Maps a unit prefix to its power of ten. The empty prefix gives 1, so a filter without a prefix
// uses its value as given. The lookup is case-sensitive: "m" is 1e-3 and "M" is 1e6, while "k" and
// "K" both give 1e3. Any prefix not listed returns false, which compileFilter reports as an
// unknown prefix.
bool prefixScale(const std::string& prefix, double& scale) {
  static const struct {
    const char* prefix;
    double scale;
  } kPrefixes[] = {{"", 1},     {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6}, {"\xC2\xB5", 1e-6}, {"m", 1e-3},
                   {"k", 1e3},  {"K", 1e3},   {"M", 1e6},  {"G", 1e9}};
  for (const auto& p : kPrefixes) {
    if (prefix == p.prefix) {
      scale = p.scale;
      return true;
    }
  }
  return false;
}

// Predicate names are in the lower case that compileFilter produces. definitionsJson publishes
// them in camel case, and lowering the request's predicate makes the two agree.
const char* const kTextPredicates[] = {"equals", "notequals", "contains", "startswith", "endswith"};
const char* const kNumberPredicates[] = {"equals",       "notequals",   "lessthan", "lessorequal",
                                         "greaterthan", "greaterorequal", "between"};

// Linear search over a fixed array of C strings; the array length comes from the reference type,
// so no count is passed.
template <size_t N>
bool oneOf(const std::string& s, const char* const (&list)[N]) {
  for (const char* item : list)
    if (s == item) return true;
  return false;
}

// Numbers that went through a prefix carry rounding noise; 1e-9 relative is far below any real step.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// Package dimensions are stored as integer micrometres, and this gives metres, the unit the
// definitions declare. Example: 1600 becomes 0.0016.
double micro(int um) { return um * 1e-6; }

// Reads an optional filter member as text. Absent or null gives an empty string, and a JSON number
// gives its source text, so value 4.7 and "4.7" behave alike. Any other kind clears ok. The caller
// checks ok once after reading every member, so one bad member fails the whole filter.
std::string memberText(const json::Value& object, const char* name, bool& ok) {
  const json::Value* v = object.find(name);
  if (!v || v->isNull()) return std::string();
  if (v->kind == json::Value::Kind::Number) return v->text;
  if (!v->isString()) ok = false;
  return v->text;
}

}  // namespace

// Built once on first call and returned by reference for the life of the program. Their order
// fixes the numbering of the guids that definitionsJson assigns. Numeric attributes are compared
// in the unit shown, so filter values are scaled from their prefix into that unit.
const std::vector<AttributeDef>& partAttributes() {
  static const std::vector<AttributeDef> kDefs = {
      {"mpn", "general", "text", "", "Manufacturer part number", ""},
      {"mcode", "general", "text", "", "Manufacturer identifier", ""},
      {"manufacturer", "general", "text", "", "Manufacturer name", ""},
      {"description", "general", "text", "", "Short description", ""},
      {"category", "general", "text", "", "Component category",
       "Resistor,Capacitor,Inductor,Diode,Transistor,IC,Connector,Crystal,LED,Fuse"},
      {"lifecycle", "general", "text", "", "Production status", "active,nrnd,obsolete,temporary"},
      {"rohs", "general", "text", "", "RoHS compliant", "yes,no"},
      {"resistance", "electrical", "number", "Ohm", "Nominal resistance", ""},
      {"capacitance", "electrical", "number", "F", "Nominal capacitance", ""},
      {"inductance", "electrical", "number", "H", "Nominal inductance", ""},
      {"frequency", "electrical", "number", "Hz", "Nominal frequency", ""},
      {"voltage", "electrical", "number", "V", "Rated or supply voltage", ""},
      {"current", "electrical", "number", "A", "Rated current", ""},
      {"power", "electrical", "number", "W", "Rated power", ""},
      {"tolerance", "electrical", "number", "%", "Tolerance", ""},
      {"package", "mechanical", "text", "", "Package name", ""},
      {"packageId", "mechanical", "text", "", "Package identifier", ""},
      {"mountType", "mechanical", "text", "", "Mounting", "SMD,THT"},
      {"bodyX", "mechanical", "number", "m", "Body length", ""},
      {"bodyY", "mechanical", "number", "m", "Body width", ""},
      {"height", "mechanical", "number", "m", "Seated height", ""},
      {"pitch", "mechanical", "number", "m", "Lead pitch", ""},
      {"leadCount", "mechanical", "number", "", "Number of leads", ""},
  };
  return kDefs;
}

// Package records expose name, id and family plus the same mechanical attributes as parts;
// packageAttribute reads each of these names.
const std::vector<AttributeDef>& packageAttributes() {
  static const std::vector<AttributeDef> kDefs = {
      {"name", "general", "text", "", "Package name", ""},
      {"id", "general", "text", "", "Package identifier", ""},
      {"family", "general", "text", "", "Package family",
       "CHIP,SOD-123,SOD-323,SOD-523,SMA,SMB,SMC,SOT,TO,CRYSTAL,SOIC,TSSOP,QFN,QFP,BGA,DIP,HEADER"},
      {"mountType", "mechanical", "text", "", "Mounting", "SMD,THT"},
      {"bodyX", "mechanical", "number", "m", "Body length", ""},
      {"bodyY", "mechanical", "number", "m", "Body width", ""},
      {"height", "mechanical", "number", "m", "Seated height", ""},
      {"pitch", "mechanical", "number", "m", "Lead pitch", ""},
      {"leadCount", "mechanical", "number", "", "Number of leads", ""},
  };
  return kDefs;
}

// Builds one metadata object per definition. Its guid comes from the owner and the 1-based
// position: owner "part" with the third definition gives "part-attr-003". systemName is
// owner.name, and the predicate list matches the type. Unit prefixes are offered only to numeric
// attributes that have a unit, so leadCount gets an empty list.
std::string definitionsJson(const std::vector<AttributeDef>& defs, const std::string& owner) {
  json::Array out;
  for (size_t i = 0; i < defs.size(); ++i) {
    const AttributeDef& d = defs[i];
    char guid[40];
    // %03zu pads to three digits. snprintf keeps the result within the 40-byte buffer whatever the
    // owner's length, truncating if needed.
    std::snprintf(guid, sizeof guid, "%s-attr-%03zu", owner.c_str(), i + 1);
    json::Array predicates;
    if (d.type == "number") {
      for (const char* p : {"equals", "notEquals", "lessThan", "lessOrEqual", "greaterThan", "greaterOrEqual", "between"})
        predicates.add(p);
    } else {
      for (const char* p : {"equals", "notEquals", "contains", "startsWith", "endsWith"}) predicates.add(p);
    }
    out.addRaw(json::Object()
                   .add("guid", guid)
                   .add("category", d.category)
                   .add("name", d.name)
                   .add("systemName", owner + "." + d.name)
                   .add("description", d.description)
                   .add("legalValues", d.legalValues)
                   .add("defaultValues", "")
                   .add("attributeType", d.type)
                   .add("unit", d.unit)
                   .addRaw("prefixes", d.type == "number" && !d.unit.empty() ? R"(["p","n","u","m","","k","M","G"])" : "[]")
                   .addRaw("predicates", predicates.str())
                   .add("readOnly", true)
                   .add("system", true)
                   .str());
  }
  return out.str();
}

// Text attributes return with numeric false. Every other name is treated as numeric, and a name
// not listed yields NaN, which accepts treats as an absent value. Both "id" and "packageId" give
// the package id, so part searches reach it through partAttribute's fallback.
AttributeValue packageAttribute(const Package& p, const std::string& name) {
  AttributeValue v;
  if (name == "name") v.text = p.name;
  else if (name == "id" || name == "packageId") v.text = p.id;
  else if (name == "family") v.text = p.family;
  else if (name == "mountType") v.text = p.mount;
  else {
    v.numeric = true;
    if (name == "bodyX") v.number = micro(p.bodyX);
    else if (name == "bodyY") v.number = micro(p.bodyY);
    else if (name == "height") v.number = micro(p.height);
    else if (name == "pitch") v.number = micro(p.pitch);
    else if (name == "leadCount") v.number = p.leadCount;
    else v.number = kNaN;
  }
  return v;
}

// Indexes manufacturers and packages by the part's stored positions, so part.manufacturer and
// part.package must be valid indexes into the catalogue. Resistance, capacitance and inductance
// all read part.value and are NaN unless the category matches, so a capacitor never satisfies a
// resistance filter. Names not handled here, such as bodyX or mountType, fall through to the
// part's package.
AttributeValue partAttribute(const PartsCatalogue& catalogue, const Part& part, const std::string& name) {
  const Manufacturer& m = catalogue.manufacturers()[static_cast<size_t>(part.manufacturer)];
  const Package& pkg = catalogue.packages()[static_cast<size_t>(part.package)];
  AttributeValue v;
  auto number = [&v](double x) {
    v.numeric = true;
    v.number = x;
  };
  // A temporary part reports lifecycle "temporary" whatever lifecycle it stores.
  if (name == "mpn") v.text = part.mpn;
  else if (name == "mcode") v.text = m.id;
  else if (name == "manufacturer") v.text = m.name;
  else if (name == "description") v.text = part.description;
  else if (name == "category") v.text = part.category;
  else if (name == "lifecycle") v.text = part.temporary ? "temporary" : part.lifecycle;
  else if (name == "rohs") v.text = part.rohs ? "yes" : "no";
  else if (name == "guid" || name == "id") v.text = part.guid;
  else if (name == "package") v.text = pkg.name;
  else if (name == "resistance") number(part.category == "Resistor" ? part.value : kNaN);
  else if (name == "capacitance") number(part.category == "Capacitor" ? part.value : kNaN);
  else if (name == "inductance") number(part.category == "Inductor" ? part.value : kNaN);
  else if (name == "frequency") number(part.frequency);
  else if (name == "voltage") number(part.voltage);
  else if (name == "current") number(part.current);
  else if (name == "power") number(part.power);
  else if (name == "tolerance") number(part.tolerance);
  else return packageAttribute(pkg, name);
  return v;
}

// Checks run in a fixed order, and the first failure sets why and returns false: member kinds,
// attribute name, category, predicate against the attribute type, unit prefix, then the numbers.
// The name match ignores case, and the last matching definition wins. out is reset only once the
// attribute is known, so an earlier failure leaves it untouched.
bool compileFilter(const json::Value& element, const std::vector<AttributeDef>& defs, Filter& out,
                   std::string& why) {
  if (!element.isObject()) {
    why = "a filter must be an object";
    return false;
  }
  bool ok = true;
  const std::string name = memberText(element, "name", ok);
  const std::string category = memberText(element, "category", ok);
  const std::string prefix = memberText(element, "prefix", ok);
  const std::string predicate = lower(memberText(element, "predicate", ok));
  const std::string value = memberText(element, "value", ok);
  const std::string high = memberText(element, "betweenMaxValue", ok);
  const std::string low = memberText(element, "betweenMinValue", ok);
  if (!ok) {
    why = "filter members are texts";
    return false;
  }
  const AttributeDef* def = nullptr;
  for (const AttributeDef& d : defs)
    if (lower(d.name) == lower(name)) def = &d;
  if (!def) {
    why = "unknown attribute '" + name + "'";
    return false;
  }
  // An empty category skips this check; otherwise the lowered category must equal the definition's
  // category exactly.
  if (!category.empty() && lower(category) != def->category) {
    why = "attribute '" + def->name + "' is not in category '" + category + "'";
    return false;
  }
  // A missing predicate means equals.
  out = Filter();
  out.name = def->name;
  out.predicate = predicate.empty() ? "equals" : predicate;
  out.numeric = def->type == "number";
  // Text filters keep only the lower-cased value and ignore prefix and between bounds; accepts
  // lowers the record's text the same way.
  if (!out.numeric) {
    if (!oneOf(out.predicate, kTextPredicates)) {
      why = "predicate '" + predicate + "' does not apply to text attribute '" + def->name + "'";
      return false;
    }
    out.text = lower(value);
    return true;
  }
  if (!oneOf(out.predicate, kNumberPredicates)) {
    why = "predicate '" + predicate + "' does not apply to numeric attribute '" + def->name + "'";
    return false;
  }
  // Example: value "10" with prefix "u" on capacitance becomes 1e-5 farad.
  double scale = 1;
  if (!prefixScale(prefix, scale)) {
    why = "unknown unit prefix '" + prefix + "'";
    return false;
  }
  // between uses only the two bounds and ignores value. Both bounds are scaled by the same prefix
  // before they are compared, so equal bounds are allowed and select a single value.
  if (out.predicate == "between") {
    if (!toNumber(low, out.low) || !toNumber(high, out.high)) {
      why = "between needs numeric betweenMinValue and betweenMaxValue";
      return false;
    }
    out.low *= scale;
    out.high *= scale;
    if (out.low > out.high) {
      why = "betweenMinValue is greater than betweenMaxValue";
      return false;
    }
    return true;
  }
  if (!toNumber(value, out.value)) {
    why = "value of '" + def->name + "' must be a number";
    return false;
  }
  out.value *= scale;
  return true;
}

// A null or absent list compiles to no filters, so every record passes. The cap of 64 bounds the
// work of accepts, which runs once per filter per record. On failure out keeps the filters
// compiled before the bad one; callers use why and discard out.
bool compileFilters(const json::Value* list, const std::vector<AttributeDef>& defs, std::vector<Filter>& out,
                    std::string& why) {
  out.clear();
  if (!list || list->isNull()) return true;
  if (!list->isArray()) {
    why = "filters must be a list";
    return false;
  }
  if (list->items.size() > 64) {
    why = "at most 64 filters";
    return false;
  }
  for (const json::Value& element : list->items) {
    Filter f;
    if (!compileFilter(element, defs, f, why)) return false;
    out.push_back(std::move(f));
  }
  return true;
}

// The final text return handles endswith, the only text predicate left after compileFilter.
// Example: startswith "rc" accepts "RC0603FR-07". Numeric predicates treat values within near() as
// equal, so lessthan excludes, and lessorequal includes, a value that differs only by rounding.
bool accepts(const Filter& f, const AttributeValue& v) {
  if (!f.numeric) {
    const std::string t = lower(v.text);
    if (f.predicate == "equals") return t == f.text;
    if (f.predicate == "notequals") return t != f.text;
    if (f.predicate == "contains") return t.find(f.text) != std::string::npos;
    // compare clamps its length, so a text shorter than the prefix compares unequal rather than
    // throwing.
    if (f.predicate == "startswith") return t.compare(0, f.text.size(), f.text) == 0;
    return t.size() >= f.text.size() && t.compare(t.size() - f.text.size(), f.text.size(), f.text) == 0;
  }
  const double x = v.number;
  if (!v.numeric || std::isnan(x)) return f.predicate == "notequals";  // absent values match nothing else
  if (f.predicate == "equals") return near(x, f.value);
  if (f.predicate == "notequals") return !near(x, f.value);
  if (f.predicate == "lessthan") return x < f.value && !near(x, f.value);
  if (f.predicate == "lessorequal") return x <= f.value || near(x, f.value);
  if (f.predicate == "greaterthan") return x > f.value && !near(x, f.value);
  if (f.predicate == "greaterorequal") return x >= f.value || near(x, f.value);
  // The remaining predicate is between, inclusive at both ends within the same tolerance.
  return (x >= f.low || near(x, f.low)) && (x <= f.high || near(x, f.high));
}

}  // namespace parts
}  // namespace sandbox
