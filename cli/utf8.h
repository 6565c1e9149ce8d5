// UTF-8 for the command line's texts: one judge of well-formed sequences (for JSON output and for input
// files) and the encoder that converted input uses.
#ifndef CLI_UTF8_H
#define CLI_UTF8_H

#include <cstddef>
#include <string>

// Length of the well-formed UTF-8 sequence at s[i], or 0 (overlong forms, surrogates and values past
// U+10FFFF are not well-formed).
std::size_t utf8Length(const std::string &s, std::size_t i);

// Appends code point `c` (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string &out, char32_t c);

#endif // CLI_UTF8_H
