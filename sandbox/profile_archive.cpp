/*
 * Builds profile archives and checks uploaded ones. zip and tar turn name/data entries into bytes
 * with fixed timestamps and modes, so the same entries give the same archive. inspect picks zip,
 * gzip-wrapped tar or plain tar from the leading bytes, then hands the bytes to inspectZip or
 * inspectTar. Both share the entry and inflation caps, the unsafeName rule and the fail helper.
 * Each verdict comes back as an Inspection, because inspect also turns any exception raised while
 * reading into an error.
 */
#include "profile_archive.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sandbox {
namespace archive {
namespace {

// Caps the zip central-directory count and the number of tar headers. Tar metadata headers (pax,
// long name) count toward this cap too.
constexpr size_t kMaxEntries = 10000;
// Caps each zip entry's declared size, the running total of declared sizes, and the whole inflated
// gzip stream alike.
constexpr size_t kMaxInflated = 64 * 1024 * 1024;

// Appends low byte first: 0x0314 becomes bytes 0x14, 0x03. le32 is two le16 calls, low half first.
void le16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
// The readers index without bounds checks, so every caller checks the byte range before reading.
uint32_t rd16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8);
}
uint32_t rd32(const std::string& s, size_t at) { return rd16(s, at) | (rd16(s, at + 2) << 16); }
uint64_t rd64(const std::string& s, size_t at) { return rd32(s, at) | (static_cast<uint64_t>(rd32(s, at + 4)) << 32); }

// Standard zlib CRC-32, started from zlib's initial value, as stored in zip headers.
uint32_t crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size())));
}

// Names a processing step must never unpack: absolute, drive-qualified, backslashed or climbing out.
bool unsafeName(const std::string& name) {
  // Rejects empty names, a leading '/', any backslash and any ':' anywhere in the name, before
  // looking at segments.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
    return true;
  // Walks '/'-separated segments and flags one that is exactly "..". For "a/../b" the segments are
  // "a" and then "..", so it returns true. "a..b" passes. The `<=` lets a trailing empty segment
  // ("a/") be checked harmlessly.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Inflates one deflate stream (raw or gzip, by windowBits) whole; false on any error, a cut stream or
// more than `limit` bytes of output.
bool inflateAll(const std::string& in, int windowBits, size_t limit, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char buf[16384];
  // Runs while inflate makes progress and output stays within limit. Output can overshoot limit by
  // up to one buffer before the loop stops, and the final check catches that.
  while (rc == Z_OK && out.size() <= limit) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Z_BUF_ERROR with no input left means the stream ended early. Breaking here leaves rc short
    // of Z_STREAM_END, so the result is false.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Success needs a complete stream; for zip, limit is the declared size, so any extra output
  // fails.
  return rc == Z_STREAM_END && out.size() <= limit;
}

// An error verdict keeps the format and leaves files at 0.
Inspection fail(const std::string& format, const std::string& why) {
  Inspection r;
  r.format = format;
  r.error = why;
  return r;
}

Inspection inspectZip(const std::string& z) {
  const size_t n = z.size();
  // 22 bytes is the smallest end-of-central-directory record.
  if (n < 22) return fail("zip", "the zip archive is truncated");
  size_t eocd = std::string::npos;
  // The record may be followed by a comment of up to 65535 bytes. The search runs backwards from
  // n-22 down to lowest, so the last signature wins.
  const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  for (size_t at = n - 22 + 1; at-- > lowest;)
    if (z.compare(at, 4, "PK\x05\x06", 4) == 0) {
      eocd = at;
      break;
    }
  if (eocd == std::string::npos) return fail("zip", "the zip archive has no central directory");
  // Total entry count sits at offset 10 and the directory offset at 16 of the record.
  uint64_t count = rd16(z, eocd + 10), cdOffset = rd32(z, eocd + 16);
  // A saturated count or offset means zip64. The locator sits 20 bytes before the record, and the
  // zip64 record's offset is at locator+8. That record must have 56 bytes, with count at +32 and
  // directory offset at +48.
  if ((count == 0xFFFF || cdOffset == 0xFFFFFFFF) && eocd >= 20 && z.compare(eocd - 20, 4, "PK\x06\x07", 4) == 0) {
    const uint64_t rec = rd64(z, eocd - 20 + 8);
    if (rec + 56 > n || z.compare(rec, 4, "PK\x06\x06", 4) != 0) return fail("zip", "the zip64 directory is damaged");
    count = rd64(z, rec + 32);
    cdOffset = rd64(z, rec + 48);
  }
  if (count > kMaxEntries) return fail("zip", "the archive holds too many entries");
  Inspection result;
  result.format = "zip";
  size_t at = cdOffset, inflatedTotal = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each central header is at least 46 fixed bytes before its name, extra field and comment.
    if (at + 46 > n || z.compare(at, 4, "PK\x01\x02", 4) != 0) return fail("zip", "the central directory is damaged");
    // Flag bit 0 marks encryption. sum is the stored CRC-32 checked against the content later.
    const uint32_t flags = rd16(z, at + 8), method = rd16(z, at + 10), sum = rd32(z, at + 16);
    uint64_t csize = rd32(z, at + 20), usize = rd32(z, at + 24), local = rd32(z, at + 42);
    const size_t nameLen = rd16(z, at + 28), extraLen = rd16(z, at + 30), commentLen = rd16(z, at + 32);
    if (at + 46 + nameLen + extraLen + commentLen > n) return fail("zip", "the central directory is damaged");
    const std::string name = z.substr(at + 46, nameLen);
    // Sizes that did not fit 32 bits live in the zip64 extra field, in this order.
    for (size_t e = at + 46 + nameLen; e + 4 <= at + 46 + nameLen + extraLen;) {
      const uint32_t id = rd16(z, e), len = rd16(z, e + 2);
      // A field that would run past the extra area ends the scan, keeping the 32-bit values.
      if (e + 4 + len > at + 46 + nameLen + extraLen) break;
      if (id == 1) {
        size_t f = e + 4;
        // Only saturated values appear, in this order, so f advances only past those present. If
        // only local is saturated, the first 8 bytes are the local offset.
        if (usize == 0xFFFFFFFF && f + 8 <= e + 4 + len) usize = rd64(z, f), f += 8;
        if (csize == 0xFFFFFFFF && f + 8 <= e + 4 + len) csize = rd64(z, f), f += 8;
        if (local == 0xFFFFFFFF && f + 8 <= e + 4 + len) local = rd64(z, f);
      }
      e += 4 + len;
    }
    at += 46 + nameLen + extraLen + commentLen;
    if (unsafeName(name)) return fail("zip", "unsafe entry name '" + name + "'");
    if (flags & 1) return fail("zip", "encrypted entries are not accepted");
    // Folder entries still pass the name and encryption checks, but carry no data and are not
    // counted.
    if (name.back() == '/') continue;
    if (local + 30 > n || z.compare(local, 4, "PK\x03\x04", 4) != 0) return fail("zip", "a local header is damaged");
    // Data starts after the 30-byte local header plus the local header's own name and extra
    // lengths, which can differ from the central ones.
    const uint64_t data = local + 30 + rd16(z, local + 26) + rd16(z, local + 28);
    // Written as csize > n - data so the sum cannot overflow.
    if (data > n || csize > n - data) return fail("zip", "the zip archive is truncated");
    inflatedTotal += usize;
    // Declared sizes are checked before any inflation. inflateAll is then limited to usize, so an
    // entry cannot produce more than it declares.
    if (usize > kMaxInflated || inflatedTotal > kMaxInflated) return fail("zip", "the archive unpacks too large");
    std::string content;
    if (method == 0) {
      if (csize != usize) return fail("zip", "entry '" + name + "' has inconsistent sizes");
      content = z.substr(data, csize);
    } else if (method == 8) {
      // -15 selects raw deflate; output must match usize exactly.
      if (!inflateAll(z.substr(data, csize), -15, usize, content) || content.size() != usize)
        return fail("zip", "entry '" + name + "' is corrupt");
    } else {
      return fail("zip", "entry '" + name + "' uses an unsupported compression method");
    }
    // The CRC is taken over the stored or inflated bytes, so damage in either path shows here.
    if (crc(content) != sum) return fail("zip", "entry '" + name + "' fails its checksum");
    ++result.files;
  }
  // An archive holding only folders fails.
  if (result.files == 0) return fail("zip", "the archive holds no file");
  return result;
}

// A set high bit means base-256: the rest is a big-endian number. Otherwise the value is leading
// spaces, octal digits, then only spaces or NULs; "0000644\0" gives 420. ok is only ever cleared,
// so callers start it at true.
uint64_t octal(const std::string& s, size_t at, size_t len, bool& ok) {
  if (static_cast<unsigned char>(s[at]) & 0x80) {  // base-256, for sizes past 8 GiB
    uint64_t v = static_cast<unsigned char>(s[at]) & 0x7F;
    for (size_t i = 1; i < len; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < len && s[at + i] == ' ') ++i;
  for (; i < len && s[at + i] >= '0' && s[at + i] <= '7'; ++i) v = v * 8 + static_cast<uint64_t>(s[at + i] - '0');
  for (; i < len; ++i)
    if (s[at + i] != ' ' && s[at + i] != '\0') ok = false;
  return v;
}

// Cuts at the first NUL; a field filling its whole width with no NUL keeps all len bytes.
std::string field(const std::string& s, size_t at, size_t len) {
  std::string f = s.substr(at, len);
  return f.substr(0, f.find('\0'));
}

// Value of the "path" record of a pax extended header ("<len> path=<value>\n" records).
std::string paxPath(const std::string& records) {
  // Each record's length counts itself and its newline. "16 path=abc/def\n" has len 16, and rec =
  // substr(3, 16-2-2) = "path=abc/def", giving "abc/def".
  size_t at = 0;
  while (at < records.size()) {
    size_t space = records.find(' ', at);
    if (space == std::string::npos) break;
    const size_t len = static_cast<size_t>(std::strtoul(records.substr(at, space - at).c_str(), nullptr, 10));
    // A zero or overrunning length ends the scan with an empty result, so the next header keeps
    // its own name.
    if (len == 0 || at + len > records.size()) break;
    const std::string rec = records.substr(space + 1, at + len - space - 2);
    if (rec.compare(0, 5, "path=") == 0) return rec.substr(5);
    at += len;
  }
  return std::string();
}

Inspection inspectTar(const std::string& t, const std::string& format) {
  Inspection result;
  result.format = format;
  std::string longName;
  size_t at = 0, entries = 0;
  // Headers are 512-byte blocks. The first all-zero block is taken as the end of the archive.
  while (at + 512 <= t.size()) {
    const std::string block = t.substr(at, 512);
    if (block.find_first_not_of('\0') == std::string::npos) break;
    bool ok = true;
    const uint64_t stored = octal(block, 148, 8, ok);
    uint64_t sum = 0;
    // The checksum adds every header byte, counting its own 8-byte field as spaces (8 × 32 = 256).
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : static_cast<unsigned char>(block[i]);
    if (!ok || stored != sum) return fail(format, "a tar header fails its checksum");
    const uint64_t size = octal(block, 124, 12, ok);
    // Data is padded to whole blocks: size 1000 gives 1024, size 0 gives 0.
    const uint64_t padded = (size + 511) / 512 * 512;
    // The loop guarantees at + 512 <= t.size(), so the subtraction cannot wrap.
    if (!ok || padded > t.size() - at - 512) return fail(format, "the tar archive is truncated");
    if (++entries > kMaxEntries) return fail(format, "the archive holds too many entries");
    const char type = block[156];
    const std::string data = t.substr(at + 512, size);
    at += 512 + padded;
    // A pax path or GNU long name applies only to the next real header. continue skips the name
    // rules for the metadata header itself.
    if (type == 'x' || type == 'L') {
      longName = type == 'x' ? paxPath(data) : field(data, 0, data.size());
      continue;
    }
    // Global pax headers are skipped without touching a pending long name.
    if (type == 'g') continue;
    std::string name = field(block, 0, 100);
    // For ustar headers a non-empty 155-byte prefix at 345 is joined to the name with '/'.
    if (block.compare(257, 5, "ustar") == 0 && !field(block, 345, 155).empty()) name = field(block, 345, 155) + "/" + name;
    if (!longName.empty()) name = longName;
    longName.clear();
    if (unsafeName(name)) return fail(format, "unsafe entry name '" + name + "'");
    // Hard and symbolic link targets (field at 157) must pass the same name rules as entry names.
    if ((type == '1' || type == '2') && unsafeName(field(block, 157, 100)))
      return fail(format, "entry '" + name + "' links outside the archive");
    // Only regular-file types count; folders, links and other types are checked but not counted.
    if (type == '0' || type == '\0' || type == '7') ++result.files;
  }
  // Leftover bytes shorter than a block fail. Ending exactly at the data's end without zero blocks
  // is accepted.
  if (at + 512 > t.size() && at != t.size()) return fail(format, "the tar archive is truncated");
  if (entries == 0 || result.files == 0) return fail(format, "the archive holds no file");
  return result;
}

// Names longer than 99 bytes are cut to 99 so a NUL remains. Numeric fields are octal. The
// checksum is summed with its field as spaces, then written as six digits and a NUL, leaving the
// field's last space.
void tarHeader(std::string& out, const std::string& name, size_t size, bool dir) {
  char h[512];
  std::memset(h, 0, sizeof h);
  std::memcpy(h, name.data(), name.size() < 100 ? name.size() : 99);
  std::snprintf(h + 100, 8, "%07o", dir ? 0755u : 0644u);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(size));
  std::snprintf(h + 136, 12, "%011lo", 1767225600ul);  // 2026-01-01: seeds never depend on the clock
  std::memset(h + 148, ' ', 8);
  h[156] = dir ? '5' : '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  out.append(h, sizeof h);
}

}  // namespace

// Writes stored entries only, so both sizes equal the data size. Each local header's offset is
// recorded before it is written. Central headers collect in directory, which is appended after all
// data, followed by the end record.
std::string zip(const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size()), sum = crc(e.data);
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    // Local and central headers share these fields in this order, so one lambda writes both.
    auto common = [&](std::string& h) {
      le16(h, 20);  // version needed
      le16(h, 0x0800);  // names are UTF-8
      le16(h, 0);  // stored
      le16(h, 0);  // time
      // DOS date packing: years since 1980 from bit 9, month in bits 5–8, day in bits 0–4.
      le16(h, (2026 - 1980) << 9 | 1 << 5 | 1);  // 2026-01-01
      le32(h, sum);
      le32(h, size);
      le32(h, size);
      le16(h, static_cast<uint32_t>(e.name.size()));
      le16(h, 0);
    };
    out += std::string("PK\x03\x04", 4);
    common(out);
    out += e.name;
    out += e.data;
    directory += std::string("PK\x01\x02", 4);
    le16(directory, 0x0314);  // made by: unix
    common(directory);
    le16(directory, 0);  // comment
    le16(directory, 0);  // disk
    le16(directory, 0);  // internal attributes
    // The upper 16 bits of the external attributes carry the Unix mode: 040755 for folders,
    // 0100644 for files.
    le32(directory, (e.name.back() == '/' ? 040755u : 0100644u) << 16);
    le32(directory, offset);
    directory += e.name;
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += directory;
  out += std::string("PK\x05\x06", 4);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<uint32_t>(entries.size()));
  le16(out, static_cast<uint32_t>(entries.size()));
  le32(out, static_cast<uint32_t>(directory.size()));
  le32(out, cdOffset);
  le16(out, 0);
  return out;
}

// Folders get a header with size 0 and no data. A 700-byte file is followed by 324 zero bytes to
// fill its block, and two zero blocks end the archive.
std::string tar(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    const bool dir = e.name.back() == '/';
    tarHeader(out, e.name, dir ? 0 : e.data.size(), dir);
    if (dir) continue;
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// Zip is recognised by a local-header or end-record signature at offset 0, the latter covering an
// empty zip. Gzip is recognised by its two magic bytes. Plain tar is recognised only when the
// first block's checksum holds.
Inspection inspect(const std::string& bytes) {
  try {
    if (bytes.size() >= 4 && (bytes.compare(0, 4, "PK\x03\x04", 4) == 0 || bytes.compare(0, 4, "PK\x05\x06", 4) == 0))
      return inspectZip(bytes);
    if (bytes.size() >= 2 && bytes.compare(0, 2, "\x1f\x8b", 2) == 0) {
      std::string plain;
      // 15 + 16 makes zlib expect a gzip wrapper. Output past kMaxInflated is reported as too
      // large rather than corrupt.
      if (!inflateAll(bytes, 15 + 16, kMaxInflated, plain))
        return fail("tar.gz", plain.size() > kMaxInflated ? "the archive unpacks too large"
                                                          : "the gzip stream is corrupt or truncated");
      return inspectTar(plain, "tar.gz");
    }
    if (bytes.size() >= 512) {
      bool ok = true;
      const uint64_t stored = octal(bytes, 148, 8, ok);
      uint64_t sum = 0;
      for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : static_cast<unsigned char>(bytes[i]);
      if (ok && stored == sum) return inspectTar(bytes, "tar");
    }
    return fail("", "not a zip or tar archive");
  } catch (...) {
    return fail("", "the archive cannot be read");
  }
}

// Any other format, including "", maps to the tar type.
std::string contentType(const std::string& format) {
  if (format == "zip") return "application/zip";
  if (format == "tar.gz") return "application/gzip";
  return "application/x-tar";
}

}  // namespace archive
}  // namespace sandbox
