/*
 * Turns catalogue packages and parts into XML and JSON, derives pad geometry from a package's
 * outline, and gzip-compresses payloads. pads() places numbered pads around the origin from
 * layout, lead count, pitch and pad size; packageElement and packageJson both embed that list.
 * partJson and partsXml resolve a part's manufacturer and package by index and list its attributes
 * in kPartAttributes order through partAttribute, leaving out numeric values that are NaN. All
 * sizes are integer micrometres, so halving truncates.
 */
#include "parts_formats.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "json.h"
#include "parts_query.h"
#include "route_util.h"

namespace sandbox {
namespace parts {
namespace {

// The value is escaped and a leading blank is included, so calls chain straight after an element
// name.
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + route::xmlEscape(value) + "\"";
}

std::string attr(const char* name, int value) { return attr(name, std::to_string(value)); }

// Six significant digits: 4.7e-06 stays in exponent form, while 1000 prints as "1000".
std::string numberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

const char* layoutName(PadLayout layout) {
  switch (layout) {
    case PadLayout::TwoTerminal: return "two-terminal";
    case PadLayout::SingleRow: return "single-row";
    case PadLayout::DualRow: return "dual-row";
    case PadLayout::QuadRow: return "quad";
    case PadLayout::Grid: return "grid";
  }
  return "";
}

std::string padsXml(const Package& p, const std::string& indent) {
  std::string out;
  for (const Pad& pad : pads(p))
    out += indent + "<pad" + attr("number", pad.number) + attr("x", pad.x) + attr("y", pad.y) + attr("w", pad.w) +
           attr("h", pad.h) + attr("shape", pad.shape) + "/>\n";
  return out;
}

// The body rectangle is centred on the origin, e.g. bodyX 3900 gives x -1950 and w 3900.
std::string packageElement(const Package& p, const std::string& indent) {
  return indent + "<package" + attr("id", p.id) + attr("name", p.name) + attr("family", p.family) +
         attr("mountType", p.mount) + attr("layout", layoutName(p.layout)) + attr("units", "um") + attr("bodyX", p.bodyX) +
         attr("bodyY", p.bodyY) + attr("height", p.height) + attr("pitch", p.pitch) + attr("leadCount", p.leadCount) +
         ">\n" + indent + "  <body" + attr("x", -p.bodyX / 2) + attr("y", -p.bodyY / 2) + attr("w", p.bodyX) +
         attr("h", p.bodyY) + "/>\n" + padsXml(p, indent + "  ") + indent + "</package>\n";
}

// This fixed order sets the attribute order in both the JSON and the XML output.
const char* const kPartAttributes[] = {"category", "lifecycle", "rohs", "resistance", "capacitance", "inductance",
                                       "frequency", "voltage", "current", "power", "tolerance"};

}  // namespace

// leadCount is ignored for two-terminal packages, which always get exactly two pads at ±pitch/2.
std::vector<Pad> pads(const Package& p) {
  std::vector<Pad> out;
  const int n = p.leadCount;
  switch (p.layout) {
    case PadLayout::TwoTerminal:
      out.push_back({1, -p.pitch / 2, 0, p.padW, p.padH, "rect"});
      out.push_back({2, p.pitch / 2, 0, p.padW, p.padH, "rect"});
      break;
    case PadLayout::SingleRow:
      for (int i = 0; i < n; ++i)
        out.push_back({i + 1, -p.pitch * (n - 1) / 2 + i * p.pitch, 0, p.padW, p.padH, i == 0 ? "rect" : "round"});
      break;
    case PadLayout::DualRow: {
      // Pin 1 top left, counter-clockwise; an odd count puts the extra pin on the far side.
      const int near = (n + 1) / 2, far = n - near;
      // Pad centres sit half a pad height beyond the body edge, so each row's inner edge touches
      // the body.
      const int row = p.bodyY / 2 + p.padH / 2;
      for (int i = 0; i < near; ++i)
        out.push_back({i + 1, -p.pitch * (near - 1) / 2 + i * p.pitch, -row, p.padW, p.padH, "rect"});
      for (int i = 0; i < far; ++i)
        out.push_back({near + i + 1, p.pitch * (far - 1) / 2 - i * p.pitch, row, p.padW, p.padH, "rect"});
      break;
    }
    case PadLayout::QuadRow: {
      // Each side gets n / 4 pads, so a count that is not a multiple of four leaves the remainder
      // without a pad.
      const int side = n / 4;
      const int offX = p.bodyX / 2, offY = p.bodyY / 2;
      for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < side; ++i) {
          const int along = -p.pitch * (side - 1) / 2 + i * p.pitch;
          const int num = s * side + i + 1;
          // Sides go left (downward), bottom, right (upward), top, with pad centres on the body
          // edge; w and h are swapped on the left and right so pads point outward.
          if (s == 0) out.push_back({num, -offX, along, p.padH, p.padW, "rect"});
          else if (s == 1) out.push_back({num, along, offY, p.padW, p.padH, "rect"});
          else if (s == 2) out.push_back({num, offX, -along, p.padH, p.padW, "rect"});
          else out.push_back({num, -along, -offY, p.padW, p.padH, "rect"});
        }
      }
      break;
    }
    case PadLayout::Grid: {
      // The grid is square with side round(√n), e.g. 64 gives 8×8, and numbering is row by row.
      const int g = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
      for (int r = 0; r < g; ++r)
        for (int c = 0; c < g; ++c)
          out.push_back({r * g + c + 1, -p.pitch * (g - 1) / 2 + c * p.pitch, -p.pitch * (g - 1) / 2 + r * p.pitch,
                         p.padW, p.padH, "circle"});
      break;
    }
  }
  return out;
}

// windowBits 15 + 16 asks zlib for a gzip header and trailer rather than a raw zlib stream.
std::string gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  // Sizing the buffer from deflateBound lets one Z_FINISH call finish the whole stream, so there
  // is no output loop.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(produced);
  return out;
}

// With withPads the output also carries the same pad list that pads() gives the XML.
std::string packageJson(const Package& p, bool withPads) {
  json::Object o;
  o.add("id", p.id).add("name", p.name).add("family", p.family).add("mountType", p.mount);
  o.add("layout", layoutName(p.layout)).add("units", "um");
  o.add("bodyX", p.bodyX).add("bodyY", p.bodyY).add("height", p.height).add("pitch", p.pitch).add("leadCount", p.leadCount);
  if (withPads) {
    json::Array list;
    for (const Pad& pad : pads(p))
      list.addRaw(json::Object()
                      .add("number", pad.number)
                      .add("x", pad.x)
                      .add("y", pad.y)
                      .add("w", pad.w)
                      .add("h", pad.h)
                      .add("shape", pad.shape)
                      .str());
    o.addRaw("pads", list.str());
  }
  return o.str();
}

// part.manufacturer and part.package are used as indexes with no bounds check, so they must point
// at entries in the catalogue.
std::string partJson(const PartsCatalogue& catalogue, const Part& part, bool withGeometry) {
  const Manufacturer& m = catalogue.manufacturers()[static_cast<size_t>(part.manufacturer)];
  const Package& pkg = catalogue.packages()[static_cast<size_t>(part.package)];
  json::Object attributes;
  for (const char* name : kPartAttributes) {
    AttributeValue v = partAttribute(catalogue, part, name);
    // Text attributes are always written, while numeric ones are written only when they are not
    // NaN.
    if (!v.numeric) attributes.add(name, v.text);
    else if (!std::isnan(v.number)) attributes.addNumber(name, v.number);
  }
  json::Object o;
  o.add("id", part.guid).add("mpn", part.mpn).add("mcode", m.id).add("manufacturer", m.name);
  o.add("description", part.description).add("pkgId", pkg.id).add("pkgName", pkg.name);
  o.addRaw("attributes", attributes.str());
  // Only temporary parts carry a creator field.
  if (part.temporary) o.add("creator", part.creator);
  if (withGeometry) o.addRaw("package", packageJson(pkg, true));
  return o.str();
}

// Unmatched entries come after every found part; each one echoes its guid if it has one, otherwise
// its mpn and mcode.
std::string partsXml(const PartsCatalogue& catalogue, const std::vector<int>& parts, bool withGeometry,
                     const std::vector<Unmatched>& unmatched) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<parts" + attr("count", static_cast<int>(parts.size())) +
                    ">\n";
  for (int index : parts) {
    const Part& part = catalogue.parts()[static_cast<size_t>(index)];
    const Manufacturer& m = catalogue.manufacturers()[static_cast<size_t>(part.manufacturer)];
    const Package& pkg = catalogue.packages()[static_cast<size_t>(part.package)];
    out += "  <part" + attr("id", part.guid) + attr("mpn", part.mpn) + attr("mcode", m.id) +
           attr("manufacturer", m.name) + attr("pkgId", pkg.id) + attr("pkgName", pkg.name) + ">\n";
    out += "    <description>" + route::xmlEscape(part.description) + "</description>\n";
    for (const char* name : kPartAttributes) {
      AttributeValue v = partAttribute(catalogue, part, name);
      if (v.numeric && std::isnan(v.number)) continue;
      out += "    <attribute" + attr("name", name) + attr("value", v.numeric ? numberText(v.number) : v.text) + "/>\n";
    }
    if (withGeometry) out += packageElement(pkg, "    ");
    out += "  </part>\n";
  }
  for (const Unmatched& u : unmatched) {
    out += "  <unmatched";
    if (!u.guid.empty()) out += attr("guid", u.guid);
    else out += attr("mpn", u.mpn) + attr("mcode", u.mcode);
    out += "/>\n";
  }
  return out + "</parts>\n";
}

// Packages are written in the order of the given index list, which may repeat entries.
std::string packagesXml(const PartsCatalogue& catalogue, const std::vector<int>& packages) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<packages" +
                    attr("count", static_cast<int>(packages.size())) + ">\n";
  for (int index : packages) out += packageElement(catalogue.packages()[static_cast<size_t>(index)], "  ");
  return out + "</packages>\n";
}

}  // namespace parts
}  // namespace sandbox
