// Seeded content of the offline parts library: manufacturers with aliases, packages with geometry,
// parts, customers and their customer part numbers. Generated from a fixed seed, so two catalogues built
// with the same seed are identical and tests can rely on what a fresh service holds. Not thread-safe:
// the parts routes serialise access.
#ifndef SANDBOX_PARTS_CATALOGUE_H
#define SANDBOX_PARTS_CATALOGUE_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sandbox {

struct Manufacturer {
  std::string guid, id, name, url, email, parent, country;
  double created = 0, changed = 0;  // epoch milliseconds
  std::vector<std::string> categories;
};

// customerId "" is an alias every customer sees.
struct ManufacturerAlias {
  std::string guid, manufacturerId, type, customerId, name;
};

struct Customer {
  std::string id, name;
};

// How the pads of a package are laid out; decides the geometry we draw.
enum class PadLayout { TwoTerminal, SingleRow, DualRow, QuadRow, Grid };

// Dimensions in micrometres.
struct Package {
  std::string id, name, family, mount;  // mount: "SMD" or "THT"
  PadLayout layout = PadLayout::TwoTerminal;
  int bodyX = 0, bodyY = 0, height = 0, pitch = 0, leadCount = 0;
  int padW = 0, padH = 0;
};

// Category of a temporary part made from a package alone: nothing is known of it beyond its outline.
constexpr char kUnclassified[] = "Unclassified";

struct Part {
  std::string guid, mpn, category, description, lifecycle, creator;
  std::string mpnKey;    // normalisedMpn(mpn), kept because validation compares it against every part
  int manufacturer = 0;  // index into manufacturers()
  int package = 0;       // index into packages()
  // Electrical values in SI base units; NaN where the category has no such value.
  double value, voltage, current, tolerance, power, frequency;
  bool rohs = true;
  bool temporary = false;
};

struct CustomerPartNumber {
  std::string cpn, customerId;
  std::string partGuid;  // "" when the part it names is not in the library
  std::string mpn, manufacturerId, description;
  int requests = 0;
  double lastAccess = 0;  // epoch milliseconds
};

class PartsCatalogue {
 public:
  static constexpr uint64_t kDefaultSeed = 0x5EEDC0DE2026ULL;
  static constexpr int kPartCount = 20000;

  explicit PartsCatalogue(uint64_t seed = kDefaultSeed);

  const std::vector<Manufacturer>& manufacturers() const { return manufacturers_; }
  const std::vector<ManufacturerAlias>& aliases() const { return aliases_; }
  const std::vector<Customer>& customers() const { return customers_; }
  const std::vector<Package>& packages() const { return packages_; }
  const std::vector<Part>& parts() const { return parts_; }
  const std::vector<CustomerPartNumber>& customerPartNumbers() const { return cpns_; }

  // Lookups; -1 when absent. Identifiers and names compare case-insensitively.
  int manufacturerById(const std::string& id) const;
  int manufacturerByName(const std::string& name) const;
  int packageByIdOrName(const std::string& key) const;
  // Also takes the short form of a name ("SOIC-8" for "SOIC-8_3.9x4.9mm_P1.27mm") when only one
  // package carries it; surrounding blanks are ignored.
  int packageByLooseName(const std::string& key) const;
  int partByGuid(const std::string& guid) const;
  int partByMpn(const std::string& mpn, int manufacturer) const;   // exact mpn, ignoring case
  const std::vector<int>& partsWithMpn(const std::string& mpn) const;        // exact, ignoring case
  const std::vector<int>& partsWithMpnKey(const std::string& key) const;     // by normalisedMpn()
  int customerById(const std::string& id) const;
  int customerByName(const std::string& name) const;
  int aliasByGuid(const std::string& guid) const;
  // An alias named `name` in the scope of customerId ("" = the shared ones).
  int aliasByName(const std::string& name, const std::string& customerId) const;

  // Changes that live as long as the service.
  void addAlias(const ManufacturerAlias& alias);
  ManufacturerAlias& alias(int index) { return aliases_[static_cast<size_t>(index)]; }
  void removeAlias(int index);
  void addCustomer(const Customer& customer);
  int addPart(Part part);  // indexes it; the caller has checked for duplicates
  CustomerPartNumber& customerPartNumber(int index) { return cpns_[static_cast<size_t>(index)]; }
  int customerPartNumberIndex(const std::string& cpn, const std::string& customerId) const;  // "": any

  std::string newGuid();  // fresh identifier from the catalogue's own sequence

  // Order-sensitive digest of the whole content; equal digests mean equal catalogues.
  uint64_t fingerprint() const;

  // Upper case without separators and without a trailing packaging code ("-TR", "/REEL", ...), so that
  // spellings of one part number from different sources meet.
  static std::string normalisedMpn(const std::string& mpn);
  static std::string upper(const std::string& s);

 private:
  void generateManufacturers();
  void generatePackages();
  void generateParts();
  void generateCustomers();
  void indexPart(int index);

  uint64_t state_;
  std::vector<Manufacturer> manufacturers_;
  std::vector<ManufacturerAlias> aliases_;
  std::vector<Customer> customers_;
  std::vector<Package> packages_;
  std::vector<Part> parts_;
  std::vector<CustomerPartNumber> cpns_;

  std::unordered_map<std::string, int> manufacturerIds_, manufacturerNames_, packageKeys_, partGuids_;
  std::unordered_map<std::string, std::vector<int>> mpnIndex_, mpnKeyIndex_;
};

}  // namespace sandbox

#endif
