// Attribute definitions of parts and packages and the search filters built on them. Internal to the
// parts routes.
#ifndef SANDBOX_PARTS_QUERY_H
#define SANDBOX_PARTS_QUERY_H

#include <string>
#include <vector>

#include "json.h"
#include "parts_catalogue.h"

namespace sandbox {
namespace parts {

struct AttributeDef {
  std::string name, category, type, unit, description, legalValues;  // type: "text" or "number"
};

const std::vector<AttributeDef>& partAttributes();
const std::vector<AttributeDef>& packageAttributes();
// The definitions as the metadata routes publish them (a JSON array).
std::string definitionsJson(const std::vector<AttributeDef>& defs, const std::string& owner);

// One attribute of one record: text, or a number in SI base units (NaN when it does not apply).
struct AttributeValue {
  bool numeric = false;
  std::string text;
  double number = 0;
};

AttributeValue partAttribute(const PartsCatalogue& catalogue, const Part& part, const std::string& name);
AttributeValue packageAttribute(const Package& package, const std::string& name);

struct Filter {
  std::string name, predicate, text;
  bool numeric = false;
  double value = 0, low = 0, high = 0;
};

// One element of a request's filter list; false with the reason for a 400 when it cannot be applied.
bool compileFilter(const json::Value& element, const std::vector<AttributeDef>& defs, Filter& out,
                   std::string& why);
bool compileFilters(const json::Value* list, const std::vector<AttributeDef>& defs, std::vector<Filter>& out,
                    std::string& why);
bool accepts(const Filter& filter, const AttributeValue& value);

}  // namespace parts
}  // namespace sandbox

#endif
