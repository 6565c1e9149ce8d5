// Manufacturer-name and bill-of-materials validation against the catalogue. Internal to the parts routes.
#ifndef SANDBOX_PARTS_VALIDATION_H
#define SANDBOX_PARTS_VALIDATION_H

#include <string>
#include <vector>

#include "json.h"
#include "parts_catalogue.h"

namespace sandbox {
namespace parts {

struct ManufacturerCandidate {
  int manufacturer;
  std::string type;  // "exact", "alias" or "similar"
  int distance;
};

struct ManufacturerCheck {
  std::string matchType = "none";  // "exact", "extended" or "none"
  bool valid = false;
  int manufacturer = -1;  // the one the name stands for, when valid
  std::vector<ManufacturerCandidate> matches;
};

// customerId: whose own aliases count besides the shared ones ("" for none). nearNames: look for
// similar names when the name is not known.
ManufacturerCheck checkManufacturer(const PartsCatalogue& catalogue, const std::string& name,
                                    const std::string& customerId, bool nearNames);
std::string manufacturerValidationJson(const PartsCatalogue& catalogue, const std::string& name,
                                       const ManufacturerCheck& check);

struct BomOptions {
  bool accurate = false;
  bool validateManufacturers = true;
  std::string customerId;  // "" when the request names no customer
};

// lines: the request body, a list of line objects. False with the reason for a 400.
bool validateBom(const PartsCatalogue& catalogue, const json::Value& lines, const BomOptions& options,
                 std::string& reply, std::string& why);

}  // namespace parts
}  // namespace sandbox

#endif
