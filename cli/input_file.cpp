/*
 * Reads an input file whole up to a byte limit and turns its bytes into checked UTF-8 text, or
 * fails with an error naming the reason and, for faults inside the text, the line. readTextFile
 * opens the path, refuses folders and regular files already over the limit, reads to the end while
 * holding the limit, and hands the bytes to decodeText. decodeText refuses workbooks and UTF-32
 * first, converts UTF-16 found by byte order mark or by where its NUL bytes fall, drops a UTF-8
 * byte order mark and ends with checkUtf8 over the result. parseSize and sizeText read and print
 * the limit.
 */
#include "input_file.h"

#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appended to every over-the-limit message so the user learns which option or variable lifts the
// bound.
const char kRaiseLimit[] = "(--max-input-size or WSCTL_MAX_INPUT_SIZE raise it)";
const char kSaveAsUtf8[] = "save it as UTF-8 text (in a spreadsheet program: \"CSV UTF-8\")";

std::string at(int line)
{
    return "line " + std::to_string(line) + ": ";
}

// The explicit length keeps magic strings that hold NUL bytes whole; input shorter than n never
// matches.
bool startsWith(const std::string &bytes, const char *magic, std::size_t n)
{
    return bytes.size() >= n && bytes.compare(0, n, magic, n) == 0;
}

// The explicit length keeps the NULs inside the UTF-16 stream names as part of the needle.
bool holds(const std::string &bytes, const char *what, std::size_t n)
{
    return bytes.find(std::string(what, n)) != std::string::npos;
}

// Workbooks saved under a .csv name. A zip names its entries in clear text and an OLE compound file
// its streams in UTF-16, so the workbook part is found without unpacking anything.
bool isDocument(const std::string &bytes, std::string &error)
{
    const char kExport[] = ", not text: export it from the spreadsheet program as CSV (UTF-8)";
    if (startsWith(bytes, "PK\x03\x04", 4)) {
        if (holds(bytes, "xl/", 3))
            error = std::string("is a spreadsheet workbook (.xlsx)") + kExport;
        else if (holds(bytes, "opendocument.spreadsheet", 24))
            error = std::string("is a spreadsheet workbook (.ods)") + kExport;
        else
            error = "is a zip archive, not text";
        return true;
    }
    if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        if (holds(bytes, "W\0o\0r\0k\0b\0o\0o\0k\0", 16) || holds(bytes, "B\0o\0o\0k\0", 8))
            error = std::string("is a spreadsheet workbook (.xls)") + kExport;
        else
            error = "is an office document in a binary format, not text";
        return true;
    }
    return false;
}

// Spreadsheets on Windows save "Unicode text" as UTF-16, often without a byte order mark; mostly
// ASCII text then has a NUL in every other byte, on the side that tells the byte order.
bool looksLikeUtf16(const std::string &bytes, bool &littleEndian)
{
    // An odd size cannot be whole UTF-16 units, so such a file falls through to the UTF-8 check
    // instead.
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    std::size_t zerosEven = 0, zerosOdd = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] == '\0')
            ++(i % 2 ? zerosOdd : zerosEven);
    const std::size_t units = n / 2;
    // Little endian when at least half the units have a NUL in the odd byte and the even bytes
    // hold fewer than an eighth as many. E.g. "A\0B\0": n 4, units 2, zerosOdd 2, zerosEven 0, so
    // 4 >= 2 and 0 < 2 give true.
    if (zerosOdd * 2 >= units && zerosEven * 8 < zerosOdd) {
        littleEndian = true;
        return true;
    }
    // The mirror case: "\0A\0B" puts the NULs in even bytes and is read big endian.
    if (zerosEven * 2 >= units && zerosOdd * 8 < zerosEven) {
        littleEndian = false;
        return true;
    }
    return false;
}

bool fromUtf16(const std::string &bytes, std::size_t from, bool littleEndian, std::string &text, std::string &error)
{
    // Reached with a byte order mark even for odd sizes, since only the guessing path excludes
    // them.
    if ((bytes.size() - from) % 2 != 0) {
        error = "is UTF-16 text with an odd number of bytes: the file is cut short or damaged";
        return false;
    }
    text.clear();
    text.reserve(bytes.size() - from);
    int line = 1;
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        // Both bytes are widened as unsigned, so a byte above 0x7F cannot sign-extend into the
        // unit.
        return static_cast<char32_t>(littleEndian ? a | b << 8 : a << 8 | b);
    };
    for (std::size_t i = from; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate followed by a low one forms one code point; i + 3 < size makes sure the
        // second unit exists. E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i
        // then skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            error = at(line) + "not valid UTF-16 (a lone surrogate): " + kSaveAsUtf8;
            return false;
        }
        if (c == '\n')
            ++line;
        appendUtf8(text, c);
    }
    return true;
}

// A NUL cuts a C text short (the library would send "A" for "A\0B"); a byte that is not UTF-8 is
// some other code page, which the service would receive as U+FFFD.
bool checkUtf8(const std::string &text, std::string &error)
{
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\0') {
            error = at(line) + "holds a NUL byte: the file is not text (or text in UTF-32: " + kSaveAsUtf8 + ")";
            return false;
        }
        if (c == '\n')
            ++line;
        // utf8Length returning 0 marks a byte that does not start a valid sequence; otherwise i
        // jumps over the whole sequence, so continuation bytes are never looked at alone.
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
            error = at(line) + "the file is not UTF-8 text (byte " + hex + "; a Windows or Latin-1 code page?): "
                    + kSaveAsUtf8;
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace

bool parseSize(const std::string &text, std::uint64_t &bytes)
{
    std::size_t digits = 0;
    std::uint64_t v = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        // Stops before v * 10 plus the next digit could wrap past 64 bits.
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<unsigned>(text[digits] - '0');
    }
    const std::string unit = text.substr(digits);
    unsigned shift = 0;
    // Only k or K, M and G are known, all powers of 1024; "32m" and "32 M" are refused.
    if (unit == "k" || unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (!unit.empty())
        return false;
    // Refuses a missing number ("k"), zero, and a value the shift would push past 64 bits. E.g.
    // "512k" gives 512 << 10 = 524288; bytes is written only on success.
    if (digits == 0 || v == 0 || v > (UINT64_MAX >> shift))
        return false;
    bytes = v << shift;
    return true;
}

std::string sizeText(std::uint64_t bytes)
{
    const char *units[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    // Divides down to GiB at most; larger values stay in GiB.
    for (; v >= 1024 && u < 2; ++u)
        v /= 1024;
    char buf[32];
    // A whole value prints without decimals, else with one: 1536 gives "1.5 KiB", 33554432 gives
    // "32 MiB".
    std::snprintf(buf, sizeof buf, v == static_cast<double>(static_cast<std::uint64_t>(v)) ? "%.0f %s" : "%.1f %s",
                  v, units[u]);
    return buf;
}

bool decodeText(std::string bytes, std::string &text, std::string &error)
{
    // Runs first so a workbook gets its own message rather than a NUL-byte or encoding error.
    if (isDocument(bytes, error))
        return false;
    // Must come before the UTF-16 mark test, since the little-endian UTF-32 mark begins with the
    // same two bytes as the UTF-16 one.
    if (startsWith(bytes, "\xFF\xFE\0\0", 4) || startsWith(bytes, "\0\0\xFE\xFF", 4)) {
        error = std::string("is UTF-32 text: ") + kSaveAsUtf8;
        return false;
    }
    bool littleEndian = true;
    if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) {
        // The first byte of the mark gives the order; conversion starts after the 2-byte mark.
        if (!fromUtf16(bytes, 2, bytes[0] == '\xFF', text, error))
            return false;
    } else if (looksLikeUtf16(bytes, littleEndian)) {
        if (!fromUtf16(bytes, 0, littleEndian, text, error))
            return false;
    } else {
        // Anything else is taken as UTF-8 as it stands, moved out of the by-value parameter.
        text = std::move(bytes);
    }
    if (startsWith(text, "\xEF\xBB\xBF", 3))
        text.erase(0, 3);
    return checkUtf8(text, error);
}

bool readTextFile(const std::string &path, std::uint64_t maxBytes, std::string &text, std::string &error)
{
    // O_CLOEXEC keeps the descriptor out of processes started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below, the error paths included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder, not a file";
        return false;
    }
    const std::string over = "over the " + sizeText(maxBytes) + " limit for input files " + kRaiseLimit;
    // Only a regular file's size is used up front; e.g. 41943040 bytes against a 32 MiB limit
    // reads "is 40 MiB (41943040 bytes), over the 32 MiB limit ...".
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        error = "is " + sizeText(size) + (size < 1024 ? ", " : " (" + std::to_string(size) + " bytes), ") + over;
        return false;
    }
    // Read to the end, not to the size stat gave: a pipe has none and a file may grow meanwhile.
    std::string bytes;
    if (S_ISREG(st.st_mode))
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        // Checked before each chunk is appended, so a pipe or a growing file never holds more than
        // the limit in memory.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            error = "is " + over;
            return false;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return decodeText(std::move(bytes), text, error);
}
