/*
 * Resolves message keys to localized text from an optional catalogue file named by
 * GEN_NLS_CATALOGUE. gen__nls_nlst splits a key into module, number and default text, asks lookup
 * for catalogue text, and interns whichever text it gets. lookup stats the file on each call and
 * reloads the single process-wide Catalogue under its mutex whenever the path, size, inode or
 * modification time differ, so edits take effect without a restart. Numbers are normalized both
 * when the catalogue is loaded and when it is looked up.
 */
#include "gen_host.h"
#include "host_internal.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

const char kSep[] = "@$@#";
constexpr size_t kSepLen = sizeof kSep - 1;

std::string trim(const std::string &s)
{
  // Only spaces, tabs and carriage returns are trimmed.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "007" and "7" name the same message.
std::string normal_number(const std::string &s)
{
  std::string t = trim(s);
  // Text that is not all digits is kept as trimmed. "007" becomes "7", and "000" becomes "0".
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
    return t;
  size_t nz = t.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : t.substr(nz);
}

std::string unescape(const std::string &s)
{
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'n' || c == 't' || c == '\\') {
        out += c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct Catalogue {
  std::string path;
  struct timespec mtime {};
  // -1 never matches a real size, so the first lookup always loads.
  off_t size = -1;
  ino_t inode = 0;
  std::map<std::string, std::string> texts;  // "module\tnumber" -> text
};

std::mutex &catalogue_mutex()
{
  static std::mutex *m = new std::mutex;
  return *m;
}

Catalogue &catalogue()
{
  static Catalogue *c = new Catalogue;
  return *c;
}

void load(Catalogue &cat, const std::string &path, const struct stat &st)
{
  cat.path = path;
  cat.mtime = st.st_mtim;
  cat.size = st.st_size;
  cat.inode = st.st_ino;
  // The texts are cleared before reading. An unreadable file leaves an empty catalogue but records
  // its stat data, so it is not read again until it changes.
  cat.texts.clear();
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    // A line needs two tabs. The text is everything after the second tab, tabs included, and a
    // later line with the same module and number replaces an earlier one.
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos)
      continue;
    std::string module = trim(line.substr(0, t1));
    std::string number = normal_number(line.substr(t1 + 1, t2 - t1 - 1));
    cat.texts[module + '\t' + number] = unescape(line.substr(t2 + 1));
  }
}

// Catalogue text for module/number, re-reading the file when it changed.
bool lookup(const std::string &module, const std::string &number, std::string &text)
{
  std::string path = hostlib::env("GEN_NLS_CATALOGUE");
  if (path.empty())
    return false;
  struct stat st;
  // A missing file gives false and leaves the cached catalogue untouched.
  if (::stat(path.c_str(), &st) != 0)
    return false;
  std::lock_guard<std::mutex> lock(catalogue_mutex());
  Catalogue &cat = catalogue();
  if (cat.path != path || cat.size != st.st_size || cat.inode != st.st_ino ||
      cat.mtime.tv_sec != st.st_mtim.tv_sec || cat.mtime.tv_nsec != st.st_mtim.tv_nsec)
    load(cat, path, st);
  auto it = cat.texts.find(module + '\t' + normal_number(number));
  // An empty catalogue text counts as missing, so the key's default text is used.
  if (it == cat.texts.end() || it->second.empty())
    return false;
  text = it->second;
  return true;
}

} // namespace

extern "C" {

const char *gen__nls_nlst(const char *key)
{
  // Null and any text not starting with the separator are returned unchanged.
  if (!key || std::strncmp(key, kSep, kSepLen) != 0)
    return key;
  try {
    // Fields: "" | module | GENERAL | number | default text (may itself hold separators).
    const std::string rest(key + kSepLen);
    // For "@$@#mod@$@#GENERAL@$@#007@$@#Disk %s full", the module is "mod", the number "007" and
    // the default text "Disk %s full". The third field is skipped, not checked.
    size_t s1 = rest.find(kSep);
    size_t s2 = s1 == std::string::npos ? s1 : rest.find(kSep, s1 + kSepLen);
    size_t s3 = s2 == std::string::npos ? s2 : rest.find(kSep, s2 + kSepLen);
    if (s3 == std::string::npos)
      return key;
    std::string module = trim(rest.substr(0, s1));
    std::string number = rest.substr(s2 + kSepLen, s3 - s2 - kSepLen);
    std::string text;
    if (!lookup(module, number, text))
      text = rest.substr(s3 + kSepLen);
    // Interned so the returned pointer stays valid for the rest of the process.
    return hostlib::intern(text);
  } catch (...) {
    // A failed allocation returns the key itself rather than null.
    return key;
  }
}

} // extern "C"
