#include "gen_host.h"

#include <string>

namespace {

bool isControl(unsigned char c)
{
  return c < 32 || c == 127;
}

char upper(char c)
{
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Windows opens its devices under these names in every folder, whatever
// follows the first dot: a file "nul.txt" written there is lost, "con.cfg"
// reads the console.
bool isReservedDevice(const std::string &name)
{
  std::string stem = name.substr(0, name.find('.'));
  // Spaces before the extension are dropped as well: "nul .txt" is NUL.
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char &c : stem)
    c = upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
    return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
    return false;
  const std::string digit = stem.substr(3);
  // COM1-COM9, and the superscript digits one to three in UTF-8.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2"
         || digit == "\xc2\xb3";
}

} // namespace

extern "C" int gen__fs_plain_name(const char *name, size_t length)
{
  if (!name || length == 0)
    return 0;
  const std::string text(name, length);
  if (text == "." || text == "..")
    return 0;
  for (const char c : text) {
    if (c == '/' || c == '\\' || c == ':' || isControl(static_cast<unsigned char>(c)))
      return 0;
  }
  // The hosts' file system drops a trailing dot or space: "name." would be
  // written as "name", another file's name.
  if (text.back() == '.' || text.back() == ' ')
    return 0;
  return isReservedDevice(text) ? 0 : 1;
}
