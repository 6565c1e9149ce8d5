// The files wsctl reads (BOMs, shell scripts): read whole up to a bound, recognised by content and
// turned into UTF-8 text, so that a wrong file is refused with a reason before anything signs in.
// Plain C++; no Qt.
#ifndef CLI_INPUT_FILE_H
#define CLI_INPUT_FILE_H

#include <cstdint>
#include <string>

// The bound on an input file's size unless --max-input-size or WSCTL_MAX_INPUT_SIZE says otherwise:
// a BOM of many thousand lines is far below it.
constexpr std::uint64_t kDefaultInputLimit = 32u << 20;

// "1048576", "512k", "32M", "1G" (powers of 1024); false for anything else or 0.
bool parseSize(const std::string &text, std::uint64_t &bytes);
// "32 MiB", "1.5 KiB", "700 bytes".
std::string sizeText(std::uint64_t bytes);

// Reads the file at `path` whole as UTF-8 text: UTF-16 (with or without a byte order mark) is
// converted, a UTF-8 byte order mark dropped. False with `error` (it does not repeat the path) for a
// missing, unreadable or over-large file, a folder, a spreadsheet or other binary file, a NUL byte
// or a line that is not UTF-8; errors in the text name the line.
bool readTextFile(const std::string &path, std::uint64_t maxBytes, std::string &text, std::string &error);

// The content checks of readTextFile on bytes already read.
bool decodeText(std::string bytes, std::string &text, std::string &error);

#endif // CLI_INPUT_FILE_H
