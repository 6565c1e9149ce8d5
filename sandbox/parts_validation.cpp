/*
 * Checks bill-of-materials lines against the parts catalogue and resolves free-text manufacturer
 * names. validateBom reads every line into a Line first, then runs one LineValidator over them in
 * order, so duplicate detection and customer-used parts span the whole request while each line's
 * candidate list starts afresh. Each line first settles its manufacturer (by code, else through
 * checkManufacturer's ladder of names and aliases), then its part: customer part number, exact or
 * normalised number, the same number elsewhere, a fitting package, and finally a shared number
 * prefix. The reply is a JSON array with one object per line.
 */
#include "parts_validation.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace sandbox {
namespace parts {
namespace {

// At most this many near-name manufacturers are returned, and matchPart's prefix fallback stops
// adding candidates once a line has this many.
constexpr size_t kMaxMatches = 10;
// Hard cap on part entries per line, enforced in candidate(); explain() does not check it.
constexpr size_t kMaxCandidates = 100;
// Byte limit for line text members; longer manufacturer names are cut to this before any lookup.
constexpr size_t kMaxNameLength = 512;

// Lower-case words of letters and digits, without the legal-form words that sources add or drop at will.
std::string normalisedName(const std::string& name) {
  // These words are dropped and the rest joined without separators, so "The Foo Co., Ltd." gives
  // "foo" and "Foo-Bar GmbH" gives "foobar".
  static const std::set<std::string> kLegalForms = {"inc", "incorporated", "ltd", "limited", "llc", "gmbh", "co",
                                                    "corp", "corporation", "company", "ag", "sa", "plc", "bv", "oy",
                                                    "kk", "the"};
  std::string out, word;
  auto flush = [&] {
    if (!word.empty() && !kLegalForms.count(word)) out += word;
    word.clear();
  };
  for (char c : name) {
    // Only ASCII is lower-cased; bytes from 0x80 up stay in the word as they are, so UTF-8 letters
    // survive but compare byte for byte.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) word += c;
    else flush();
  }
  // The last word has no separator after it and would otherwise be lost.
  flush();
  return out;
}

// Levenshtein distance over bytes with one rolling row, giving up once the answer must exceed cap.
// Any result above cap only means "too far": it may be cap + 1 or the true, larger distance.
int editDistance(const std::string& a, const std::string& b, int cap) {
  // The length difference is a lower bound on the distance, so 3 against 9 bytes with cap 2 is
  // rejected without filling the table.
  if (static_cast<int>(a.size()) - static_cast<int>(b.size()) > cap ||
      static_cast<int>(b.size()) - static_cast<int>(a.size()) > cap)
    return cap + 1;
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag keeps the previous row's value at j-1 before it is overwritten: the substitution cell.
    int diag = row[0];
    row[0] = static_cast<int>(i);
    int best = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
      best = std::min(best, row[j]);
    }
    // Every cell of this row exceeds cap, and later rows only build on these, so the final
    // distance would too.
    if (best > cap) return cap + 1;
  }
  return row[b.size()];
}

// Shared aliases (no customer) are visible to everyone; a customer's alias only when that customer
// is named, compared case-insensitively.
bool aliasVisible(const ManufacturerAlias& a, const std::string& customerId) {
  return a.customerId.empty() || (!customerId.empty() && PartsCatalogue::upper(a.customerId) == PartsCatalogue::upper(customerId));
}

const char* const kNonComponents[] = {"screw", "washer", "nut", "locknut", "label", "pcb", "spacer", "bracket",
                                      "cable", "firmware", "enclosure", "knob", "fan", "clip", "spring", "rivet",
                                      "stiffener", "documents", "marking", "harness"};

// "SCREW-M3X6", "LABEL 40X20": items a board BOM carries that are not placed on the board.
std::string nonComponentReason(const std::string& mpn) {
  // Collects the leading run of ASCII letters, lower-cased; the first non-letter ends it.
  std::string word;
  size_t i = 0;
  for (; i < mpn.size(); ++i) {
    char c = mpn[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') break;
    word += c;
  }
  // A whole word only: "NUT4711" is a part number that happens to start with those letters.
  if (i < mpn.size() && std::isalnum(static_cast<unsigned char>(mpn[i]))) return std::string();
  // The reason is the list word itself: "SCREW-M3X6" gives "screw", and an all-letter number such
  // as "LABEL" matches too.
  for (const char* k : kNonComponents)
    if (word == k) return k;
  return std::string();
}

// A number is looked up only if it is at most 64 bytes of printable ASCII; tabs, newlines and
// UTF-8 bytes all fail.
bool plausibleMpn(const std::string& mpn) {
  if (mpn.size() > 64) return false;
  for (unsigned char c : mpn)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// One BOM line as read from the request; absent or null members keep these empty or zero values,
// which matching treats as not given.
struct Line {
  std::string cpn, mpn, manufacturer, mcode, cadPackage;
  long long bodyX = 0, bodyXUp = 0, bodyXLow = 0, bodyY = 0, bodyYUp = 0, bodyYLow = 0, pitch = 0, pitchTol = 0,
            leadCount = 0;
};

// Fills line from one JSON object; on the first member of the wrong kind it sets why and returns
// false. Unknown members are ignored.
bool readLine(const json::Value& v, Line& line, std::string& why) {
  if (!v.isObject()) {
    why = "each line must be an object";
    return false;
  }
  struct {
    const char* key;
    std::string* field;
  } texts[] = {{"cpn", &line.cpn},       {"mpn", &line.mpn},           {"manufacturer", &line.manufacturer},
               {"mcode", &line.mcode},   {"cadPackage", &line.cadPackage}};
  for (const auto& t : texts) {
    const json::Value* m = v.find(t.key);
    if (!m || m->isNull()) continue;
    if (!m->isString() || m->text.size() > kMaxNameLength) {
      why = std::string("line member ") + t.key + " must be a text of at most 512 bytes";
      return false;
    }
    *t.field = m->text;
  }
  struct {
    const char* key;
    long long* field;
  } numbers[] = {{"bodyX", &line.bodyX}, {"bodyXUppertol", &line.bodyXUp}, {"bodyXLowerTol", &line.bodyXLow},
                 {"bodyY", &line.bodyY}, {"bodyYUppertol", &line.bodyYUp}, {"bodyYLowerTol", &line.bodyYLow},
                 {"pitch", &line.pitch}, {"pitchTol", &line.pitchTol},     {"leadCount", &line.leadCount}};
  for (const auto& n : numbers) {
    const json::Value* m = v.find(n.key);
    if (!m || m->isNull()) continue;
    if (m->kind != json::Value::Kind::Number || m->number < -1e9 || m->number > 1e9) {
      why = std::string("line member ") + n.key + " must be a number";
      return false;
    }
    *n.field = static_cast<long long>(m->number);
  }
  return true;
}

// Tolerances are taken by magnitude, so a negative tolerance widens the band just as a positive
// one does.
bool within(long long actual, long long wanted, long long up, long long low) {
  // With no tolerance, 2000 um accepts 1900 to 2100, and 600 um accepts 550 to 650 since 30 is
  // under the floor. If only one tolerance is given, the other side allows no deviation.
  if (up <= 0 && low <= 0) up = low = std::max(50LL, wanted / 20);  // 5 %, at least 50 um
  return actual >= wanted - std::abs(low) && actual <= wanted + std::abs(up);
}

// The body may match as given or rotated by 90 degrees; pitch and lead count are checked only when
// the line gives them above zero, pitch with pitchTol on both sides.
bool packageFits(const Package& p, const Line& l) {
  bool straight = within(p.bodyX, l.bodyX, l.bodyXUp, l.bodyXLow) && within(p.bodyY, l.bodyY, l.bodyYUp, l.bodyYLow);
  bool turned = within(p.bodyY, l.bodyX, l.bodyXUp, l.bodyXLow) && within(p.bodyX, l.bodyY, l.bodyYUp, l.bodyYLow);
  if (!straight && !turned) return false;
  if (l.pitch > 0 && !within(p.pitch, l.pitch, l.pitchTol, l.pitchTol)) return false;
  return l.leadCount <= 0 || p.leadCount == l.leadCount;
}

size_t commonPrefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// seen_ and usedLocally_ last for the whole request while run resets candidates_ and count_, so
// one validator serves one request's lines in order.
class LineValidator {
 public:
  // Parts the named customer already has own numbers for are offered as "used_locally"; customer
  // ids compare exactly here, unlike aliasVisible.
  LineValidator(const PartsCatalogue& c, const BomOptions& o) : c_(c), o_(o) {
    for (const CustomerPartNumber& e : c.customerPartNumbers())
      if (!o.customerId.empty() && e.customerId == o.customerId && !e.partGuid.empty()) usedLocally_.insert(e.partGuid);
  }

  std::string run(const Line& line, int id) {
    candidates_ = json::Array();
    count_ = 0;
    int parentId = 0;
    int matched = -1;

    // The manufacturer: by identifier first, since it is unambiguous, then by name.
    ManufacturerCheck check;
    // A known code settles the manufacturer without consulting the name, even if the name
    // disagrees.
    const int byCode = line.mcode.empty() ? -1 : c_.manufacturerById(line.mcode);
    if (byCode >= 0) {
      check.matchType = "exact";
      check.valid = true;
      check.manufacturer = byCode;
      check.matches.push_back({byCode, "exact", 0});
    } else {
      // Near-name suggestions are only computed when manufacturer validation is on and matching is
      // not accurate.
      check = checkManufacturer(c_, line.manufacturer, o_.customerId, o_.validateManufacturers && !o_.accurate);
    }
    // The manufacturer stays resolved and is still used for matching; only the suggestions in the
    // reply are dropped.
    if (!o_.validateManufacturers) check.matches.clear();
    const int mfr = check.valid ? check.manufacturer : -1;

    std::string type;
    // Two lines with the same normalised number and resolved manufacturer are duplicates even if
    // one gave the code and the other the name.
    const std::string key = PartsCatalogue::normalisedMpn(line.mpn) + "|" +
                            (mfr >= 0 ? c_.manufacturers()[static_cast<size_t>(mfr)].id : PartsCatalogue::upper(line.manufacturer));
    // With an empty mpn the customer number is checked instead, so a cpn such as "SCREW-M3" is
    // rejected too.
    const std::string nonComponent = nonComponentReason(line.mpn.empty() ? line.cpn : line.mpn);
    if (!nonComponent.empty()) {
      type = "invalid";
      explain(line.mpn, nonComponent);
    } else if (line.mpn.empty()) {
      // Without an mpn only the customer's own part number can match, which needs both a cpn and a
      // named customer; a cpn without a customer gives "not_part_number".
      const int e = line.cpn.empty() || o_.customerId.empty() ? -1 : c_.customerPartNumberIndex(line.cpn, o_.customerId);
      const int p = e < 0 ? -1 : c_.partByGuid(c_.customerPartNumbers()[static_cast<size_t>(e)].partGuid);
      if (p >= 0) {
        type = "exact";
        matched = p;
        candidate(p, true, "");
      } else {
        type = "invalid";
        explain(line.mpn, line.cpn.empty() ? "no_part_number" : "not_part_number");
      }
    } else if (!plausibleMpn(line.mpn)) {
      type = "invalid";
      explain(line.mpn.substr(0, 64), "invalid_part_number");
    } else if (seen_.count(key)) {
      type = "duplicate";
      parentId = seen_[key];
    } else {
      seen_[key] = id;
      type = matchPart(line, mfr, matched);
    }
    // With a customer named, exact and extended matches lacking a cpn become "no_cpn"; the cpn
    // branch above is never affected since its cpn is non-empty.
    if (!o_.customerId.empty() && line.cpn.empty() && (type == "exact" || type == "extended")) type = "no_cpn";

    const Part* part = matched >= 0 ? &c_.parts()[static_cast<size_t>(matched)] : nullptr;
    // The resolved manufacturer's code is always reported; its name only where the line gave none.
    std::string mcode = mfr >= 0 ? c_.manufacturers()[static_cast<size_t>(mfr)].id : line.mcode;
    std::string manufacturer = line.manufacturer.empty() && mfr >= 0 ? c_.manufacturers()[static_cast<size_t>(mfr)].name
                                                                      : line.manufacturer;
    return json::Object()
        .add("id", id)
        .add("parentId", parentId)
        .addNullable("mpn", line.mpn)
        .addNullable("cpn", line.cpn)
        .addNullable("manufacturer", manufacturer)
        .addNullable("mcode", mcode)
        .addNullable("description", part ? part->description : std::string())
        .addRaw("manufacturerValidation",
                manufacturerValidationJson(c_, line.manufacturer.empty() ? line.mcode : line.manufacturer, check))
        .add("type", type)
        .addRaw("possibleParts", candidates_.str())
        .str();
  }

 private:
  // Tries in order: exact number under the resolved manufacturer, normalised number under it, the
  // number under any manufacturer, parts on a fitting package, parts sharing a prefix. Only the
  // first two set matched.
  std::string matchPart(const Line& line, int mfr, int& matched) {
    if (mfr >= 0) {
      const int exact = c_.partByMpn(line.mpn, mfr);
      if (exact >= 0) {
        matched = exact;
        candidate(exact, true, "");
        return "exact";
      }
      if (!o_.accurate) {
        for (int p : c_.partsWithMpnKey(PartsCatalogue::normalisedMpn(line.mpn))) {
          if (c_.parts()[static_cast<size_t>(p)].manufacturer == mfr) {
            matched = p;
            candidate(p, true, "");
            return "extended";
          }
        }
      }
    }
    // The number is known, but not from this manufacturer.
    std::vector<int> same = c_.partsWithMpn(line.mpn);
    // Accurate mode accepts only the number as written.
    if (same.empty() && !o_.accurate) same = c_.partsWithMpnKey(PartsCatalogue::normalisedMpn(line.mpn));
    if (!same.empty()) {
      // The number exists elsewhere; the reason tells whether the resolved manufacturer lacks it,
      // no manufacturer was given, or the given one was not recognised.
      const std::string reason = mfr >= 0 ? "unfound_part"
                                 : line.manufacturer.empty() && line.mcode.empty() ? "missing_manufacturer"
                                                                                   : "invalid_manufacturer";
      // Only a single part under an unresolved manufacturer is recommended.
      for (int p : same) candidate(p, same.size() == 1 && mfr < 0, reason);
      return "mpn";
    }
    if (!o_.accurate && (!line.cadPackage.empty() || (line.bodyX > 0 && line.bodyY > 0))) {
      std::vector<bool> fits(c_.packages().size(), false);
      bool any = false;
      // A named package overrides body geometry; a name packageByLooseName does not know fits
      // nothing, so the line falls through to the prefix search.
      const int named = line.cadPackage.empty() ? -1 : c_.packageByLooseName(line.cadPackage);
      for (size_t k = 0; k < c_.packages().size(); ++k) {
        fits[k] = line.cadPackage.empty() ? packageFits(c_.packages()[k], line) : static_cast<int>(k) == named;
        any = any || fits[k];
      }
      if (any) {
        // Parts on a fitting package, closest part numbers first.
        const std::string wanted = PartsCatalogue::normalisedMpn(line.mpn);
        std::vector<std::pair<size_t, int>> ranked;
        for (size_t i = 0; i < c_.parts().size(); ++i) {
          const Part& p = c_.parts()[i];
          if (!fits[static_cast<size_t>(p.package)] || (mfr >= 0 && p.manufacturer != mfr)) continue;
          ranked.push_back({commonPrefix(wanted, p.mpnKey), static_cast<int>(i)});
        }
        // The stable sort keeps catalogue order among equal prefix lengths; candidate() cuts the
        // list at kMaxCandidates.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const std::pair<size_t, int>& a, const std::pair<size_t, int>& b) { return a.first > b.first; });
        for (const auto& r : ranked) candidate(r.second, false, "unfound_part");
        if (!ranked.empty()) return "cad";
      }
    }
    // Nothing fits; offer numbers that start the same way.
    const std::string wanted = PartsCatalogue::normalisedMpn(line.mpn);
    // count_ is zero here, since earlier branches return once they add anything. A 7-character
    // normalised number gives a 5-character stem; numbers under 5 characters get no prefix search.
    if (!o_.accurate && wanted.size() >= 5) {
      const std::string stem = wanted.substr(0, wanted.size() - 2);
      for (size_t i = 0; i < c_.parts().size() && count_ < kMaxMatches; ++i) {
        const Part& p = c_.parts()[i];
        if ((mfr < 0 || p.manufacturer == mfr) && p.mpnKey.compare(0, stem.size(), stem) == 0)
          candidate(static_cast<int>(i), false, "unfound_part");
      }
    }
    // A "none" result thus always carries at least one entry, the reason alone if nothing else.
    if (count_ == 0) explain(line.mpn, "unfound_part");
    return "none";
  }

  // Appends one part entry unless the line already holds kMaxCandidates.
  void candidate(int index, bool recommended, std::string reason) {
    if (count_ >= kMaxCandidates) return;
    ++count_;
    const Part& p = c_.parts()[static_cast<size_t>(index)];
    const Package& pkg = c_.packages()[static_cast<size_t>(p.package)];
    std::string status = "approved", location = "vireo";
    // Temporary parts take precedence over used_locally.
    if (p.temporary) {
      // One made from a package alone has to be reviewed before anybody relies on it.
      status = p.category == kUnclassified ? "wait_for_approval" : "temporary";
      location = "site";
    } else if (usedLocally_.count(p.guid)) {
      status = "used_locally";
      location = "site";
    }
    // A part offered with a reason keeps it; only a plain match, even an exact one, gains
    // "discontinued_part" and loses its recommendation.
    if (reason.empty() && p.lifecycle == "obsolete") {
      reason = "discontinued_part";
      recommended = false;
    }
    candidates_.addRaw(json::Object()
                           .add("mpn", p.mpn)
                           .add("mcode", c_.manufacturers()[static_cast<size_t>(p.manufacturer)].id)
                           .add("id", p.guid)
                           .add("pkgName", pkg.name)
                           .add("pkgId", pkg.id)
                           .addNullable("reason", reason)
                           .add("location", location)
                           .add("status", status)
                           .add("recommended", recommended)
                           .str());
  }

  // No part to offer: one entry that only carries the reason.
  void explain(const std::string& mpn, const std::string& reason) {
    // Counts toward count_ without checking the cap; every caller reaches here with no part entry
    // added.
    ++count_;
    candidates_.addRaw(json::Object()
                           .addNullable("mpn", mpn)
                           .addRaw("mcode", "null")
                           .addRaw("id", "null")
                           .addRaw("pkgName", "null")
                           .addRaw("pkgId", "null")
                           .add("reason", reason)
                           .addRaw("location", "null")
                           .add("status", "unknown")
                           .add("recommended", false)
                           .str());
  }

  const PartsCatalogue& c_;
  const BomOptions& o_;
  std::set<std::string> usedLocally_;
  std::map<std::string, int> seen_;  // line key -> id of the first line with it
  json::Array candidates_;
  size_t count_ = 0;
};

}  // namespace

// Resolves a name in decreasing strictness, stopping at the first hit: exact name or code, an
// alias by case-insensitive name, a manufacturer's normalised name, then a visible alias's. Only
// those set valid; near names, when asked for, fill matches with "similar" suggestions and leave
// valid untouched.
ManufacturerCheck checkManufacturer(const PartsCatalogue& c, const std::string& rawName, const std::string& customerId,
                                    bool nearNames) {
  ManufacturerCheck check;
  const std::string name = rawName.substr(0, kMaxNameLength);
  const std::string wanted = normalisedName(name);
  // A name of only punctuation or legal-form words, such as "Inc.", cannot match and returns the
  // check untouched.
  if (wanted.empty()) return check;
  auto accept = [&check](int m, const char* matchType, const char* type) {
    check.matchType = matchType;
    check.valid = true;
    check.manufacturer = m;
    check.matches.push_back({m, type, 0});
    return check;
  };
  // Exact lookups use the truncated name as given, not its normalised form.
  int m = c.manufacturerByName(name);
  if (m < 0) m = c.manufacturerById(name);
  if (m >= 0) return accept(m, "exact", "exact");
  // A customer's own spelling wins over a shared one.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ManufacturerAlias& a : c.aliases()) {
      // Pass 0 takes only customer aliases and pass 1 only shared ones, so a customer's own
      // spelling wins; aliasVisible also drops other customers' aliases.
      if ((pass == 0) == a.customerId.empty() || !aliasVisible(a, customerId)) continue;
      if (PartsCatalogue::upper(a.name) == PartsCatalogue::upper(name)) return accept(c.manufacturerById(a.manufacturerId), "extended", "alias");
    }
  }
  for (size_t i = 0; i < c.manufacturers().size(); ++i)
    if (normalisedName(c.manufacturers()[i].name) == wanted) return accept(static_cast<int>(i), "extended", "exact");
  // Normalised alias matches have no customer precedence; the first visible alias in catalogue
  // order wins.
  for (const ManufacturerAlias& a : c.aliases())
    if (aliasVisible(a, customerId) && normalisedName(a.name) == wanted) return accept(c.manufacturerById(a.manufacturerId), "extended", "alias");
  if (!nearNames) return check;

  // 10 normalised characters allow 2 edits; anything under 10 allows 1.
  const int cap = std::max(1, static_cast<int>(wanted.size()) / 5);
  std::map<int, int> best;  // manufacturer -> smallest distance
  auto consider = [&](int manufacturer, const std::string& known) {
    const std::string k = normalisedName(known);
    int d = editDistance(wanted, k, cap);
    // "Quorventis" for "Quorventis Semiconductor": a leading part of the name is a likely shorthand.
    if (d > cap && wanted.size() >= 4 && k.compare(0, wanted.size(), wanted) == 0) d = cap;
    if (d > cap && k.size() >= 4 && wanted.compare(0, k.size(), k) == 0) d = cap;
    // Aliases whose manufacturer code is unknown yield -1 and are skipped.
    if (d > cap || manufacturer < 0) return;
    auto it = best.find(manufacturer);
    if (it == best.end() || it->second > d) best[manufacturer] = d;
  };
  for (size_t i = 0; i < c.manufacturers().size(); ++i) consider(static_cast<int>(i), c.manufacturers()[i].name);
  for (const ManufacturerAlias& a : c.aliases())
    if (aliasVisible(a, customerId)) consider(c.manufacturerById(a.manufacturerId), a.name);
  std::vector<ManufacturerCandidate> ranked;
  // The map yields manufacturers by index, so equal distances stay in catalogue order before the
  // cut to kMaxMatches.
  for (const auto& b : best) ranked.push_back({b.first, "similar", b.second});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ManufacturerCandidate& a, const ManufacturerCandidate& b) { return a.distance < b.distance; });
  if (ranked.size() > kMaxMatches) ranked.resize(kMaxMatches);
  check.matches = std::move(ranked);
  return check;
}

std::string manufacturerValidationJson(const PartsCatalogue& c, const std::string& name, const ManufacturerCheck& check) {
  json::Array matches;
  for (const ManufacturerCandidate& m : check.matches) {
    const Manufacturer& mf = c.manufacturers()[static_cast<size_t>(m.manufacturer)];
    matches.addRaw(json::Object().add("id", mf.id).add("description", mf.name).add("type", m.type).str());
  }
  // Clients pair these up by position: name and matchType before valid, valid before matches.
  return json::Object()
      .add("name", name)
      .add("matchType", check.matchType)
      .add("valid", check.valid)
      .addRaw("matches", matches.str())
      .str();
}

bool validateBom(const PartsCatalogue& catalogue, const json::Value& lines, const BomOptions& options,
                 std::string& reply, std::string& why) {
  if (!lines.isArray()) {
    why = "the body must be a list of lines";
    return false;
  }
  std::vector<Line> read(lines.items.size());
  for (size_t i = 0; i < lines.items.size(); ++i)
    if (!readLine(lines.items[i], read[i], why)) {
      why = "line " + std::to_string(i + 1) + ": " + why;
      return false;
    }
  LineValidator validator(catalogue, options);
  json::Array out;
  // Line ids are 1-based request positions; duplicates point back to them through parentId.
  for (size_t i = 0; i < read.size(); ++i) out.addRaw(validator.run(read[i], static_cast<int>(i) + 1));
  reply = out.str();
  return true;
}

}  // namespace parts
}  // namespace sandbox
