/*
 * Builds a seeded, repeatable parts library and answers lookups on it. The constructor draws every
 * random choice from one 64-bit state_ through mix, in a fixed order. Manufacturers and their
 * aliases come first, then packages, then parts that pick both, then customers whose part numbers
 * point at parts. The same seed therefore gives the same catalogue, and any added or moved draw
 * changes everything after it. Each generator fills upper-cased lookup maps as it goes, and
 * fingerprint hashes the result so that a change in generation can be noticed.
 */
#include "parts_catalogue.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace sandbox {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Dates are spread backwards from a fixed instant so that they do not change from run to run.
const double kEpochMs = 1767225600000.0;  // 2026-01-01T00:00:00Z
const double kDayMs = 86400000.0;

// Adds a fixed odd step to the state, then scrambles the sum with two xor-shift and multiply
// rounds, so consecutive calls give unrelated 64-bit values from one counter.
uint64_t mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Maps a draw onto 0 to n-1 by remainder; n of zero or less gives 0 without drawing, so the
// sequence does not advance.
int below(uint64_t& state, int n) { return n <= 0 ? 0 : static_cast<int>(mix(state) % static_cast<uint64_t>(n)); }

// The vector must not be empty.
template <typename T>
const T& pick(uint64_t& state, const std::vector<T>& from) {
  return from[static_cast<size_t>(below(state, static_cast<int>(from.size())))];
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Every argument is passed as double, so counts print with %.0f, e.g. format("SOIC-%.0f", 8) gives
// "SOIC-8"; output past 95 characters is cut.
std::string format(const char* fmt, double a, double b = 0, double c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// "10k", "4.7u": the value in engineering notation with an SI prefix.
std::string si(double v) {
  // Takes the first prefix, from G downwards, whose scale the value reaches, and rounds to two
  // decimals: 4700 gives "4.7k", 2.2e-11 gives "22p", and 0.3 gives "300m". The 0.999 factor keeps
  // a product that lands just under a scale, such as 1e-12 built by multiplication, on that
  // prefix. Values below a pico, including zero and negatives, give "0".
  static const struct {
    double scale;
    const char* prefix;
  } kPrefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}};
  for (const auto& p : kPrefixes) {
    if (v >= p.scale * 0.999) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g%s", std::round(v / p.scale * 100) / 100, p.prefix);
      return buf;
    }
  }
  return "0";
}

const std::vector<double> kE12 = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};

// With low 1 and decades 7, drawing 4.7 and then 3 gives 4.7 * 1 * 1000 = 4700.
double series(uint64_t& state, double low, int decades) {
  return pick(state, kE12) * low * std::pow(10.0, below(state, decades));
}

}  // namespace

std::string PartsCatalogue::upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Strips at most one packaging suffix, the first in the list that matches, and only when more than
// two characters stay before it. It then keeps A to Z, 0 to 9 and bytes from 0x80. For example,
// "lm358/reel" becomes "LM358/REEL" and then "LM358", while "ab-t" keeps its suffix and becomes
// "ABT".
std::string PartsCatalogue::normalisedMpn(const std::string& mpn) {
  std::string u = upper(mpn);
  static const char* const kPackaging[] = {"-TR", "/TR", "-REEL", "/REEL", "-T", "#PBF", "-ND", "-CT"};
  for (const char* suffix : kPackaging) {
    std::string s = suffix;
    if (u.size() > s.size() + 2 && u.compare(u.size() - s.size(), s.size(), s) == 0) {
      u.resize(u.size() - s.size());
      break;
    }
  }
  std::string out;
  for (char c : u)
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) out += c;
  return out;
}

// The four generators run in dependency order, and that order also fixes which draws each one
// receives.
PartsCatalogue::PartsCatalogue(uint64_t seed) : state_(seed) {
  generateManufacturers();
  generatePackages();
  generateParts();
  generateCustomers();
}

// Two draws printed as 32 lower-case hex digits; the lookups upper-case guids, so either case
// finds them.
std::string PartsCatalogue::newGuid() {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(mix(state_)),
                static_cast<unsigned long long>(mix(state_)));
  return buf;
}

void PartsCatalogue::generateManufacturers() {
  // Syllables chosen to give names no real company carries.
  const std::vector<std::string> heads = {"Quor", "Vel", "Brix", "Zam", "Tor", "Ysk", "Drav", "Oml",
                                          "Kest", "Phar", "Glim", "Nux", "Wend", "Thal"};
  const std::vector<std::string> joins = {"a", "e", "i", "o", "u"};
  const std::vector<std::string> tails = {"ventis", "lorn", "thek", "drix", "marro", "quell",
                                          "sofen", "brath", "nyx", "velde", "strom", "kavi"};
  const std::vector<std::string> kinds = {"Semiconductor", "Electronics", "Components", "Microsystems",
                                          "Passives", "Devices", "Circuits", "Interconnect", "Power"};
  const std::vector<std::string> short_ = {"Semi", "Elec", "Comp", "Micro", "Pass", "Dev", "Circ", "Conn", "Pwr"};
  const std::vector<std::string> countries = {"Utopia", "Arcadia", "Lilliput", "Ruritania", "Norland", "Sudmark"};
  const std::vector<std::string> categories = {"Resistor", "Capacitor", "Inductor", "Diode", "Transistor",
                                               "IC", "Connector", "Crystal", "LED", "Fuse"};
  // Stems must be unique. A repeated stem is dropped after its three draws, and the loop goes on
  // until 60 manufacturers exist.
  std::set<std::string> stems;
  while (manufacturers_.size() < 60) {
    std::string stem = pick(state_, heads) + pick(state_, joins) + pick(state_, tails);
    if (!stems.insert(stem).second) continue;
    const int kind = below(state_, static_cast<int>(kinds.size()));
    Manufacturer m;
    m.guid = newGuid();
    m.name = stem + " " + kinds[static_cast<size_t>(kind)];
    // The id is the stem's first three and last two letters upper-cased, so "Quor" + "a" +
    // "ventis" gives "QUOIS". While that id is taken, 2, 3 and so on are appended;
    // manufacturerById sees every earlier manufacturer through manufacturerIds_.
    std::string id = upper(stem.substr(0, 3)) + upper(stem.substr(stem.size() - 2));
    for (int n = 2; manufacturerById(id) >= 0; ++n) id = upper(stem.substr(0, 3)) + upper(stem.substr(stem.size() - 2)) + std::to_string(n);
    m.id = id;
    m.url = "https://" + lower(stem) + ".example";
    m.email = "parts@" + lower(stem) + ".example";
    m.country = pick(state_, countries);
    // created lies 2000 to 4999 days before the fixed instant, and changed 0 to 1899 days after
    // created, so changed never precedes created.
    m.created = kEpochMs - (2000 + below(state_, 3000)) * kDayMs;
    m.changed = m.created + below(state_, 1900) * kDayMs;
    // A few are divisions of an earlier manufacturer.
    if (manufacturers_.size() > 10 && below(state_, 8) == 0) m.parent = manufacturers_[static_cast<size_t>(below(state_, 10))].id;
    // Two to four distinct categories, kept sorted by the set.
    const int nCat = 2 + below(state_, 3);
    std::set<std::string> chosen;
    while (static_cast<int>(chosen.size()) < nCat) chosen.insert(pick(state_, categories));
    m.categories.assign(chosen.begin(), chosen.end());
    const int index = static_cast<int>(manufacturers_.size());
    // Both maps key on upper-cased text and hold the index this manufacturer gets when it is
    // pushed below.
    manufacturerIds_[upper(m.id)] = index;
    manufacturerNames_[upper(m.name)] = index;

    // Two aliases of type "0" with no customer: the bare stem, and the stem with the short form of
    // its kind, e.g. "Quoraventis Semi" for Semiconductor.
    aliases_.push_back({newGuid(), m.id, "0", "", stem});
    aliases_.push_back({newGuid(), m.id, "0", "", stem + " " + short_[static_cast<size_t>(kind)]});
    // Some carry the name of a company they took over.
    if (below(state_, 3) == 0) {
      std::string former = pick(state_, heads) + pick(state_, joins) + pick(state_, tails);
      // The former name is skipped only when it matches a stem chosen so far, so a later
      // manufacturer may still take that stem.
      if (!stems.count(former)) aliases_.push_back({newGuid(), m.id, "1", "", former + " Labs"});
    }
    manufacturers_.push_back(std::move(m));
  }
}

void PartsCatalogue::generatePackages() {
  // Dimensions arrive as decimals and are stored as rounded integers in thousandths, so 1.25
  // becomes 1250. Id and name both go into packageKeys_ upper-cased, pointing to the same index.
  auto add = [this](const std::string& name, const std::string& family, const std::string& mount, PadLayout layout,
                    double bx, double by, double h, double pitch, int leads, double pw, double ph) {
    Package p;
    p.id = newGuid();
    p.name = name;
    p.family = family;
    p.mount = mount;
    p.layout = layout;
    p.bodyX = static_cast<int>(std::lround(bx * 1000));
    p.bodyY = static_cast<int>(std::lround(by * 1000));
    p.height = static_cast<int>(std::lround(h * 1000));
    p.pitch = static_cast<int>(std::lround(pitch * 1000));
    p.leadCount = leads;
    p.padW = static_cast<int>(std::lround(pw * 1000));
    p.padH = static_cast<int>(std::lround(ph * 1000));
    packageKeys_[upper(p.id)] = static_cast<int>(packages_.size());
    packageKeys_[upper(p.name)] = static_cast<int>(packages_.size());
    packages_.push_back(std::move(p));
  };
  const struct {
    const char* code;
    double x, y, h;
  } chips[] = {{"0201", 0.6, 0.3, 0.3},  {"0402", 1.0, 0.5, 0.35}, {"0603", 1.6, 0.8, 0.45}, {"0805", 2.0, 1.25, 0.6},
               {"1206", 3.2, 1.6, 0.6},  {"1210", 3.2, 2.5, 0.6},  {"2010", 5.0, 2.5, 0.6},  {"2512", 6.3, 3.2, 0.6}};
  // The pitch is 0.8 of the chip length, and the pads are fixed fractions of length and width. The
  // family is "CHIP", and parts later cut names after "CHIP-" to get the size code.
  for (const auto& c : chips)
    add(std::string("CHIP-") + c.code, "CHIP", "SMD", PadLayout::TwoTerminal, c.x, c.y, c.h, c.x * 0.8, 2, c.x * 0.35,
        c.y * 1.1);
  const struct {
    const char* name;
    double x, y, h;
  } twos[] = {{"SOD-123", 2.7, 1.6, 1.1}, {"SOD-323", 1.7, 1.25, 0.9}, {"SOD-523", 1.2, 0.8, 0.6},
              {"SMA", 4.3, 2.6, 2.1},     {"SMB", 4.3, 3.6, 2.1},      {"SMC", 6.9, 5.9, 2.1}};
  // Each of these is a family of its own, named as the package, which is why the diode family list
  // names them one by one.
  for (const auto& t : twos)
    add(t.name, t.name, "SMD", PadLayout::TwoTerminal, t.x, t.y, t.h, t.x * 0.9, 2, t.x * 0.3, t.y * 0.7);
  add("SOT-23", "SOT", "SMD", PadLayout::DualRow, 2.9, 1.3, 1.0, 0.95, 3, 0.6, 0.7);
  add("SOT-23-5", "SOT", "SMD", PadLayout::DualRow, 2.9, 1.6, 1.1, 0.95, 5, 0.6, 1.0);
  add("SOT-23-6", "SOT", "SMD", PadLayout::DualRow, 2.9, 1.6, 1.1, 0.95, 6, 0.6, 1.0);
  add("SOT-89", "SOT", "SMD", PadLayout::DualRow, 4.5, 2.5, 1.5, 1.5, 3, 0.8, 1.2);
  add("SOT-223", "SOT", "SMD", PadLayout::DualRow, 6.5, 3.5, 1.7, 2.3, 4, 1.0, 2.0);
  add("TO-252", "TO", "SMD", PadLayout::DualRow, 6.6, 6.1, 2.3, 2.28, 3, 1.2, 2.2);
  add("TO-263", "TO", "SMD", PadLayout::DualRow, 10.2, 9.2, 4.5, 2.54, 3, 1.5, 3.5);
  add("TO-220-3", "TO", "THT", PadLayout::SingleRow, 10.0, 4.5, 15.0, 2.54, 3, 1.8, 1.8);
  add("TO-92", "TO", "THT", PadLayout::SingleRow, 4.8, 3.8, 4.8, 1.27, 3, 1.0, 1.0);
  add("HC-49", "CRYSTAL", "THT", PadLayout::SingleRow, 11.0, 4.6, 3.5, 4.88, 2, 1.4, 1.4);
  for (const auto& x : {std::make_pair(2.0, 1.6), std::make_pair(2.5, 2.0), std::make_pair(3.2, 2.5), std::make_pair(5.0, 3.2)})
    add(format("CRYSTAL-SMD_%.1fx%.1fmm", x.first, x.second), "CRYSTAL", "SMD", PadLayout::QuadRow, x.first, x.second,
        0.8, x.first * 0.6, 4, x.first * 0.3, x.second * 0.35);
  // Body length grows with the lead count: for 8 leads it is 1.27 * 8 / 2 + 0.45 = 5.53, giving
  // the name "SOIC-8_3.9x5.5mm_P1.27mm".
  for (int n : {8, 14, 16})
    add(format("SOIC-%.0f_3.9x%.1fmm_P1.27mm", n, 1.27 * n / 2 + 0.45), "SOIC", "SMD", PadLayout::DualRow, 1.27 * n / 2 + 0.45,
        3.9, 1.75, 1.27, n, 0.6, 1.5);
  for (int n : {16, 18, 20, 24, 28})
    add(format("SOIC-%.0f_7.5x%.1fmm_P1.27mm", n, 1.27 * n / 2 + 0.1), "SOIC", "SMD", PadLayout::DualRow, 1.27 * n / 2 + 0.1,
        7.5, 2.65, 1.27, n, 0.6, 2.0);
  for (int n : {8, 14, 16, 20, 24, 28, 38})
    add(format("TSSOP-%.0f_4.4x%.1fmm_P0.65mm", n, 0.65 * n / 2 + 0.4), "TSSOP", "SMD", PadLayout::DualRow, 0.65 * n / 2 + 0.4,
        4.4, 1.2, 0.65, n, 0.4, 1.5);
  for (int n : {8, 10, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 68, 72, 80}) {
    for (double size : {2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0}) {
      for (double pitch : {0.4, 0.5, 0.65}) {
        // Each side carries n/4 pads, so span runs from the first pad centre to the last. A size
        // is kept only when it exceeds span by 0.8 to 2.2. For example, 16 pads at pitch 0.5 give
        // a span of 1.5, which fits size 3.0 but not 2.0 or 4.0.
        double span = pitch * (n / 4 - 1);
        if (n % 4 == 0 && span <= size - 0.8 && span >= size - 2.2)
          add(format("QFN-%.0f_%.1fx%.1fmm", n, size, size) + format("_P%.2fmm", pitch), "QFN", "SMD", PadLayout::QuadRow,
              size, size, 0.9, pitch, n, pitch * 0.5, 0.8);
      }
    }
  }
  for (int n : {32, 44, 48, 64, 80, 100, 128, 144, 176, 208}) {
    for (double pitch : {0.4, 0.5, 0.65, 0.8}) {
      // Pads per side times pitch, plus 1, rounded up to an even size: 32 pads at 0.8 give 7.4 and
      // then 8, and at 0.4 give 4.2 and then 6. Bodies outside 5 to 28 are skipped.
      double body = std::ceil((pitch * (n / 4) + 1.0) / 2) * 2;
      if (body >= 5 && body <= 28)
        add(format("LQFP-%.0f_%.0fx%.0fmm", n, body, body) + format("_P%.2fmm", pitch), "QFP", "SMD", PadLayout::QuadRow,
            body, body, 1.6, pitch, n, pitch * 0.55, 1.5);
    }
  }
  for (int grid = 6; grid <= 30; grid += 2) {
    for (double pitch : {0.5, 0.65, 0.8, 1.0, 1.27}) {
      // Grid 6 at pitch 0.5 gives 3.0 + 0.5, rounded up to 4; the lead count is the grid squared.
      double body = std::ceil(pitch * grid + 0.5);
      if (body <= 40)
        add(format("BGA-%.0f_%.1fx%.1fmm", grid * grid, body, body) + format("_P%.2fmm", pitch), "BGA", "SMD",
            PadLayout::Grid, body, body, 1.2, pitch, grid * grid, pitch * 0.5, pitch * 0.5);
    }
  }
  for (int n = 4; n <= 40; n += 2) {
    // Keeps 4, 6 and 8 leads, then only multiples of four up to 40.
    if (n % 4 == 0 || n <= 8)
      add(format("DIP-%.0f_W7.62mm", n), "DIP", "THT", PadLayout::DualRow, 2.54 * n / 2, 6.35, 3.3, 2.54, n, 1.6, 1.6);
  }
  // %02.0f zero-pads the count, so 2 pins give "PinHeader_1x02_P2.54mm".
  for (int n = 2; n <= 40; ++n)
    add(format("PinHeader_1x%02.0f_P2.54mm", n), "HEADER", "THT", PadLayout::SingleRow, 2.54 * n, 2.54, 8.5, 2.54, n, 1.7, 1.7);
  for (int n = 2; n <= 40; ++n)
    add(format("PinHeader_2x%02.0f_P2.54mm", n), "HEADER", "THT", PadLayout::DualRow, 2.54 * n, 5.08, 8.5, 2.54, 2 * n, 1.7,
        1.7);
  for (int n = 2; n <= 20; ++n)
    add(format("PinHeader_2x%02.0f_P1.27mm", n), "HEADER", "SMD", PadLayout::DualRow, 1.27 * n, 3.4, 4.0, 1.27, 2 * n, 0.7,
        2.0);
}

void PartsCatalogue::generateParts() {
  // Which package families fit which category.
  std::map<std::string, std::vector<int>> byFamily;
  // Package indices grouped by family in package order; candidates for a part are gathered from
  // the families its category allows.
  for (size_t i = 0; i < packages_.size(); ++i) byFamily[packages_[i].family].push_back(static_cast<int>(i));
  // The remaining category, IC, gets the last list.
  auto familyOf = [&](const std::string& category) -> std::vector<std::string> {
    if (category == "Resistor" || category == "Capacitor" || category == "Inductor" || category == "LED" ||
        category == "Fuse")
      return {"CHIP"};
    if (category == "Diode") return {"SOD-123", "SOD-323", "SOD-523", "SMA", "SMB", "SMC", "SOT"};
    if (category == "Transistor") return {"SOT", "TO"};
    if (category == "Crystal") return {"CRYSTAL"};
    if (category == "Connector") return {"HEADER"};
    return {"SOIC", "TSSOP", "QFN", "QFP", "BGA", "DIP", "SOT"};
  };
  const std::vector<std::string> icKinds = {"MCU",     "OPAMP", "LDO",   "BUCK CONV", "ADC",          "DAC",
                                            "CAN XCVR", "EEPROM", "FLASH", "LOGIC",     "GATE DRIVER", "RTC"};
  const std::vector<double> voltages = {6.3, 10, 16, 25, 50, 100};
  const std::vector<double> tolerances = {0.1, 1, 5};
  const std::vector<std::string> packaging = {"", "", "", "-TR", "T", ""};
  std::set<std::pair<int, std::string>> taken;  // (manufacturer, upper mpn)

  // Runs until kPartCount parts exist. A draw that repeats a (manufacturer, upper-cased part
  // number) pair is discarded and drawn again.
  while (static_cast<int>(parts_.size()) < kPartCount) {
    // One in thirty is a second source: an existing part number under another maker.
    if (parts_.size() > 100 && below(state_, 30) == 0) {
      const Part& orig = parts_[static_cast<size_t>(below(state_, static_cast<int>(parts_.size())))];
      int m = below(state_, static_cast<int>(manufacturers_.size()));
      // Skipped when the drawn maker is the original's or already has that number. The copy keeps
      // every field except guid, maker and lifecycle, which is reset to active.
      if (m == orig.manufacturer || !taken.insert({m, upper(orig.mpn)}).second) continue;
      Part p = orig;
      p.guid = newGuid();
      p.manufacturer = m;
      p.lifecycle = "active";
      parts_.push_back(std::move(p));
      indexPart(static_cast<int>(parts_.size()) - 1);
      continue;
    }
    Part p;
    p.guid = newGuid();
    p.manufacturer = below(state_, static_cast<int>(manufacturers_.size()));
    const Manufacturer& m = manufacturers_[static_cast<size_t>(p.manufacturer)];
    p.category = pick(state_, m.categories);
    std::vector<int> candidates;
    for (const std::string& f : familyOf(p.category)) {
      auto it = byFamily.find(f);
      if (it != byFamily.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
    p.package = pick(state_, candidates);
    const Package& pkg = packages_[static_cast<size_t>(p.package)];
    // NaN marks a rating the category does not have; fingerprint hashes it as "nan".
    p.value = p.voltage = p.current = p.tolerance = p.power = p.frequency = kNaN;
    const int life = below(state_, 20);
    // Of 20 outcomes, 17 give active, 2 nrnd and 1 obsolete; rohs is false one time in 25.
    p.lifecycle = life < 17 ? "active" : life < 19 ? "nrnd" : "obsolete";
    p.rohs = below(state_, 25) != 0;
    // For chip packages the size code is what follows "CHIP-", e.g. "0603"; other packages use the
    // full name.
    const std::string size = pkg.family == "CHIP" ? pkg.name.substr(5) : pkg.name;
    std::string code;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", below(state_, 10000));
    if (p.category == "Resistor") {
      p.value = series(state_, 1, 7);
      p.tolerance = pick(state_, tolerances);
      // bodyX is in thousandths, so 1206 and larger chips get 0.25 W, 0603 and 0805 get 0.1 W, and
      // smaller ones 0.063 W. A typical description is "RES 4.7k Ohm 5% 0.1W 0603", with code
      // "R06" plus four digits.
      p.power = pkg.bodyX >= 3000 ? 0.25 : pkg.bodyX >= 1600 ? 0.1 : 0.063;
      p.description = "RES " + si(p.value) + " Ohm " + format("%g%% ", p.tolerance) + format("%gW ", p.power) + size;
      code = "R" + size.substr(0, 2) + digits;
    } else if (p.category == "Capacitor") {
      // From 1p across eight decades, so at most 8.2 * 1e-12 * 1e7.
      p.value = series(state_, 1e-12, 8);
      p.voltage = pick(state_, voltages);
      p.tolerance = below(state_, 2) ? 10 : 20;
      p.description = "CAP CER " + si(p.value) + "F " + format("%gV ", p.voltage) + "X7R " + size;
      code = "C" + size.substr(0, 2) + digits;
    } else if (p.category == "Inductor") {
      p.value = series(state_, 1e-9, 5);
      // 0.1 to 3.0 A in steps of 0.1, printed through si, so 0.3 reads "300mA".
      p.current = 0.1 * (1 + below(state_, 30));
      p.tolerance = 20;
      p.description = "IND " + si(p.value) + "H " + si(p.current) + "A " + size;
      code = "L" + size.substr(0, 2) + digits;
    } else if (p.category == "Diode") {
      p.voltage = pick(state_, std::vector<double>{30, 40, 60, 100, 400, 600});
      p.current = pick(state_, std::vector<double>{0.2, 1, 2, 3});
      p.description = std::string(below(state_, 2) ? "DIODE SCHOTTKY " : "DIODE GEN PURP ") + format("%gV ", p.voltage) +
                      si(p.current) + "A " + size;
      code = "D" + std::string(digits);
    } else if (p.category == "Transistor") {
      p.voltage = pick(state_, std::vector<double>{20, 30, 40, 60, 100});
      p.current = pick(state_, std::vector<double>{0.2, 0.5, 2, 5, 10});
      p.description = std::string(below(state_, 2) ? "MOSFET N-CH " : "TRANS NPN ") + format("%gV ", p.voltage) +
                      si(p.current) + "A " + size;
      code = "T" + std::string(digits);
    } else if (p.category == "Crystal") {
      p.frequency = pick(state_, std::vector<double>{8e6, 12e6, 16e6, 20e6, 24e6, 25e6, 32e6, 48e6});
      p.description = "CRYSTAL " + si(p.frequency) + "Hz 20PPM " + size;
      code = "X" + std::string(digits);
    } else if (p.category == "Connector") {
      // pitch is in thousandths, so 2.54 mm headers get 3 A and 1.27 mm headers 1 A.
      p.current = pkg.pitch >= 2000 ? 3 : 1;
      p.voltage = 250;
      p.description = "CONN HEADER " + size;
      code = "H" + std::to_string(pkg.leadCount) + digits;
    } else if (p.category == "LED") {
      p.voltage = pick(state_, std::vector<double>{1.8, 2.0, 2.1, 3.0, 3.2});
      p.description = std::string("LED ") + pick(state_, std::vector<std::string>{"RED ", "GREEN ", "BLUE ", "WHITE ", "AMBER "}) +
                      size;
      code = "LD" + size.substr(0, 2) + digits;
    } else if (p.category == "Fuse") {
      p.current = pick(state_, std::vector<double>{0.5, 1, 2, 3, 5});
      p.voltage = 32;
      p.description = "FUSE " + si(p.current) + "A 32V FAST " + size;
      code = "F" + size.substr(0, 2) + digits;
    } else {
      p.voltage = pick(state_, std::vector<double>{1.8, 3.3, 5});
      const std::string& kind = pick(state_, icKinds);
      // The description takes the package name up to its first '_', e.g. "QFN-16", and the code
      // starts with the kind's first two letters, as "MC" for "MCU".
      p.description = "IC " + kind + " " + pkg.name.substr(0, pkg.name.find('_'));
      code = std::string(1, kind[0]) + std::string(1, kind[1]) + digits;
    }
    // The number is the maker id's first two letters, then the code, one letter and an optional
    // suffix. "QU" + "R060042" + "C" + "-TR" gives "QUR060042C-TR", whose normalised key is
    // "QUR060042C".
    p.mpn = m.id.substr(0, 2) + code + std::string(1, static_cast<char>('A' + below(state_, 26))) + pick(state_, packaging);
    if (!taken.insert({p.manufacturer, upper(p.mpn)}).second) continue;
    parts_.push_back(std::move(p));
    indexPart(static_cast<int>(parts_.size()) - 1);
  }
}

void PartsCatalogue::generateCustomers() {
  const struct {
    const char* id;
    const char* name;
    const char* prefix;
  } seeded[] = {{"CUST-1001", "Harrowgate Avionics", "HGA"},     {"CUST-1002", "Pellmoor Medical Systems", "PMS"},
                {"CUST-1003", "Tindale Rail Controls", "TRC"},   {"CUST-1004", "Ostvik Marine Instruments", "OMI"},
                {"CUST-1005", "Carrowby Industrial Drives", "CID"}, {"CUST-1006", "Wendmark Test Equipment", "WTE"}};
  // Each of the six customers gets up to three aliases of type "2", named prefix plus a maker id
  // such as "HGA-QUOIS"; a name that customer already has is skipped.
  for (size_t c = 0; c < sizeof seeded / sizeof seeded[0]; ++c) {
    customers_.push_back({seeded[c].id, seeded[c].name});
    // Their own spellings of a few manufacturer names.
    for (int k = 0; k < 3; ++k) {
      const Manufacturer& m = manufacturers_[static_cast<size_t>(below(state_, static_cast<int>(manufacturers_.size())))];
      const std::string name = std::string(seeded[c].prefix) + "-" + m.id;
      if (aliasByName(name, seeded[c].id) < 0) aliases_.push_back({newGuid(), m.id, "2", seeded[c].id, name});
    }
    if (c + 1 == sizeof seeded / sizeof seeded[0]) break;  // the last one has no part numbers yet
    // 150 to 399 numbers per customer, rising by 1 to 40 each time from a start between 100000 and
    // 100999, so none repeats within a customer.
    const int count = 150 + below(state_, 250);
    int number = 100000 + below(state_, 1000);
    for (int k = 0; k < count; ++k) {
      number += 1 + below(state_, 40);
      CustomerPartNumber e;
      e.cpn = std::string(seeded[c].prefix) + "-" + std::to_string(number);
      e.customerId = seeded[c].id;
      const Part& p = parts_[static_cast<size_t>(below(state_, static_cast<int>(parts_.size())))];
      const Manufacturer& m = manufacturers_[static_cast<size_t>(p.manufacturer)];
      e.mpn = p.mpn;
      e.manufacturerId = m.id;
      e.description = p.description;
      // A few name parts the library never had.
      if (below(state_, 25) == 0) {
        // These keep the drawn part's manufacturer id but get no partGuid.
        e.mpn = "OLD-" + std::to_string(number);
        e.description = "LEGACY ITEM";
      } else {
        e.partGuid = p.guid;
      }
      // One in four has no requests and a lastAccess of 0. The others have 1 to 500 requests and a
      // last access up to 399 days before the fixed instant.
      e.requests = below(state_, 4) == 0 ? 0 : 1 + below(state_, 500);
      e.lastAccess = e.requests ? kEpochMs - below(state_, 400) * kDayMs : 0;
      cpns_.push_back(std::move(e));
    }
  }
}

// Keeps the lookup maps in step with parts_, so every append to parts_ must be followed by this
// call. The number and key maps hold lists because second sources share a part number.
void PartsCatalogue::indexPart(int index) {
  Part& p = parts_[static_cast<size_t>(index)];
  p.mpnKey = normalisedMpn(p.mpn);
  partGuids_[upper(p.guid)] = index;
  mpnIndex_[upper(p.mpn)].push_back(index);
  mpnKeyIndex_[p.mpnKey].push_back(index);
}

// Returns the new index; the part is found by guid, number and normalised key like the seeded
// ones.
int PartsCatalogue::addPart(Part part) {
  parts_.push_back(std::move(part));
  indexPart(static_cast<int>(parts_.size()) - 1);
  return static_cast<int>(parts_.size()) - 1;
}

// Each lookup returns an index into its vector, or -1 when nothing matches.
int PartsCatalogue::manufacturerById(const std::string& id) const {
  auto it = manufacturerIds_.find(upper(id));
  return it == manufacturerIds_.end() ? -1 : it->second;
}

int PartsCatalogue::manufacturerByName(const std::string& name) const {
  auto it = manufacturerNames_.find(upper(name));
  return it == manufacturerNames_.end() ? -1 : it->second;
}

int PartsCatalogue::packageByIdOrName(const std::string& key) const {
  auto it = packageKeys_.find(upper(key));
  return it == packageKeys_.end() ? -1 : it->second;
}

// Trims spaces and tabs, tries an exact id or name, then looks for a unique name that continues
// the key with '_'. "soic-8" finds "SOIC-8_3.9x5.5mm_P1.27mm", while "SOIC-16" matches two bodies
// and gives -1, as does a blank key.
int PartsCatalogue::packageByLooseName(const std::string& key) const {
  const size_t b = key.find_first_not_of(" \t");
  if (b == std::string::npos) return -1;
  const std::string k = upper(key.substr(b, key.find_last_not_of(" \t") - b + 1));
  const int exact = packageByIdOrName(k);
  if (exact >= 0) return exact;
  int found = -1;
  for (size_t i = 0; i < packages_.size(); ++i) {
    const std::string name = upper(packages_[i].name);
    if (name.size() > k.size() && name.compare(0, k.size(), k) == 0 && name[k.size()] == '_') {
      if (found >= 0) return -1;  // ambiguous
      found = static_cast<int>(i);
    }
  }
  return found;
}

int PartsCatalogue::partByGuid(const std::string& guid) const {
  auto it = partGuids_.find(upper(guid));
  return it == partGuids_.end() ? -1 : it->second;
}

const std::vector<int>& PartsCatalogue::partsWithMpn(const std::string& mpn) const {
  // An absent number gives a shared empty vector, so the result can always be iterated.
  static const std::vector<int> kNone;
  auto it = mpnIndex_.find(upper(mpn));
  return it == mpnIndex_.end() ? kNone : it->second;
}

const std::vector<int>& PartsCatalogue::partsWithMpnKey(const std::string& key) const {
  static const std::vector<int> kNone;
  // The key is not normalised here; it must already be in normalisedMpn form to match.
  auto it = mpnKeyIndex_.find(key);
  return it == mpnKeyIndex_.end() ? kNone : it->second;
}

int PartsCatalogue::partByMpn(const std::string& mpn, int manufacturer) const {
  for (int i : partsWithMpn(mpn))
    if (parts_[static_cast<size_t>(i)].manufacturer == manufacturer) return i;
  return -1;
}

int PartsCatalogue::customerById(const std::string& id) const {
  for (size_t i = 0; i < customers_.size(); ++i)
    if (upper(customers_[i].id) == upper(id)) return static_cast<int>(i);
  return -1;
}

int PartsCatalogue::customerByName(const std::string& name) const {
  for (size_t i = 0; i < customers_.size(); ++i)
    if (upper(customers_[i].name) == upper(name)) return static_cast<int>(i);
  return -1;
}

int PartsCatalogue::aliasByGuid(const std::string& guid) const {
  for (size_t i = 0; i < aliases_.size(); ++i)
    if (upper(aliases_[i].guid) == upper(guid)) return static_cast<int>(i);
  return -1;
}

int PartsCatalogue::aliasByName(const std::string& name, const std::string& customerId) const {
  for (size_t i = 0; i < aliases_.size(); ++i)
    if (upper(aliases_[i].name) == upper(name) && upper(aliases_[i].customerId) == upper(customerId))
      return static_cast<int>(i);
  return -1;
}

// An empty customerId matches any customer; otherwise the id is compared exactly, without case
// folding.
int PartsCatalogue::customerPartNumberIndex(const std::string& cpn, const std::string& customerId) const {
  for (size_t i = 0; i < cpns_.size(); ++i)
    if (upper(cpns_[i].cpn) == upper(cpn) && (customerId.empty() || cpns_[i].customerId == customerId))
      return static_cast<int>(i);
  return -1;
}

void PartsCatalogue::addAlias(const ManufacturerAlias& alias) { aliases_.push_back(alias); }

// Erasing shifts every later alias down by one, so indices found earlier are stale afterwards.
void PartsCatalogue::removeAlias(int index) { aliases_.erase(aliases_.begin() + index); }

void PartsCatalogue::addCustomer(const Customer& customer) { customers_.push_back(customer); }

// Hashes byte by byte with xor then multiply, and closes each text with 0xFF so that "ab","c" and
// "a","bc" differ. Numbers go through %.17g, so the exact double counts. Only the listed fields,
// in container order, take part.
uint64_t PartsCatalogue::fingerprint() const {
  uint64_t h = 1469598103934665603ULL;
  auto text = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    h = (h ^ 0xFF) * 1099511628211ULL;
  };
  auto number = [&text](double v) { text(std::isnan(v) ? "nan" : format("%.17g", v)); };
  for (const auto& m : manufacturers_) {
    text(m.guid), text(m.id), text(m.name), text(m.parent), text(m.country), number(m.created), number(m.changed);
  }
  for (const auto& a : aliases_) text(a.guid), text(a.manufacturerId), text(a.type), text(a.customerId), text(a.name);
  for (const auto& c : customers_) text(c.id), text(c.name);
  for (const auto& p : packages_) {
    text(p.id), text(p.name);
    number(p.bodyX), number(p.bodyY), number(p.pitch), number(p.leadCount);
  }
  for (const auto& p : parts_) {
    text(p.guid), text(p.mpn), text(p.description), text(p.lifecycle), number(p.manufacturer), number(p.package);
    number(p.value), number(p.voltage), number(p.current), number(p.tolerance);
  }
  for (const auto& e : cpns_) text(e.cpn), text(e.partGuid), text(e.mpn), number(e.requests), number(e.lastAccess);
  return h;
}

}  // namespace sandbox
