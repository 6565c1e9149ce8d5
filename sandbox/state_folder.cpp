/*
 * Keeps the sandbox profile service's state in a private folder across runs. state.json holds a
 * format marker, a version, the save time, the profiles document and a list of archives, whose
 * bytes live under archives/ in files named by their SHA-256 hex. A lock file taken with flock
 * coordinates processes: save() and remove() work only after lock() has taken it exclusively.
 * load() validates everything, reseeds the service when the file is missing or bad before loading,
 * and remembers the saved form so that save() skips unchanged state. Each write goes through a
 * temporary file, fsync and rename, so readers see whole files.
 */
#include "state_folder.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "presigned_store.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

// Marker load() requires in the "format" field.
const char kFormat[] = "vireo-sandbox-state";
const char kStateFile[] = "state.json";
const char kArchives[] = "archives";
const char kLockFile[] = "lock";

// Lowercase hex, two characters per byte (a byte 0xa7 gives "a7"), so 64 characters for SHA-256;
// "" when hashing fails.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Accepts only names save() makes: 64 lowercase hex digits, so a name holding '/' or '.' from an
// edited state file is rejected before it is joined to a path.
bool archiveName(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// HOME counts only when absolute; otherwise the password entry's home is used, and "" when neither
// is absolute.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/')
    return found->pw_dir;
  return std::string();
}

// Private: a directory, not a link, ours, writable by nobody else (the library's download-root rule).
bool privateDir(const std::string& path, std::string& why) {
  // lstat, so a link is judged as itself and not by what it points to.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  // Only the first failing check is reported.
  if (S_ISLNK(st.st_mode)) why = path + " is a link";
  else if (!S_ISDIR(st.st_mode)) why = path + " is no folder";
  else if (st.st_uid != ::getuid()) why = path + " belongs to another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = path + " may be written by other users";
  return why.empty();
}

// Reads a regular file (never through a link) of at most `max` bytes.
bool readFile(const std::string& path, size_t max, std::string& out, std::string& why) {
  // O_NOFOLLOW makes the open fail when the last path part is a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // The size is checked before reading and again while reading, since the file can grow between
  // fstat and read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) <= max;
  if (!ok) why = path + " is no regular file, or larger than " + std::to_string(max) + " bytes";
  out.clear();
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<size_t>(n) > max) {
      why = path + ": cannot be read whole";
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so that `path`
// holds the old content or the new, never a part.
bool writeAtomically(const std::string& path, const std::string& bytes, std::string& why) {
  // The temporary file sits in the same folder so the rename stays within one filesystem; the
  // process id keeps runs apart.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // a leftover of a run that died with this process id
  // O_EXCL with O_NOFOLLOW creates a fresh file and refuses one or a link already there.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, and a failed close also counts as failure.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    why = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

// Flushing the folder makes creations and renames in it durable; failures are ignored.
void syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// XDG_STATE_HOME counts only when absolute; "" when no home folder is found either.
std::string StateFolder::defaultDir(const std::string& name) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/vireo/" + name;
  const std::string home = homeDir();
  return home.empty() ? std::string() : home + "/.local/state/vireo/" + name;
}

// Trailing slashes are dropped but "/" stays; "/a/b//" becomes "/a/b".
StateFolder::StateFolder(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

StateFolder::~StateFolder() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing releases the lock
}

bool StateFolder::usable(bool create, std::string& why) const {
  why.clear();
  if (dir_.empty() || dir_[0] != '/') {
    why = "the state folder \"" + dir_ + "\" is no absolute path";
    return false;
  }
  struct stat st;
  // Creation happens only when the folder is missing; one that exists in any form is only checked.
  if (create && ::lstat(dir_.c_str(), &st) != 0 && errno == ENOENT) {
    // Missing parents and the folder itself are made for this user alone.
    std::string path;
    for (const auto& part : fs::path(dir_)) {
      // Builds each prefix in turn, so "/a/b" makes "/", "/a", "/a/b"; existing ones fail with
      // EEXIST, are accepted and keep their modes.
      path = part == "/" ? "/" : (path == "/" ? "/" : path + "/") + part.string();
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  // The folder is checked whether it was just made or already there.
  return privateDir(dir_, why);
}

bool StateFolder::exists() const {
  struct stat st;
  // lstat, so a link in place of state.json counts as existing; readFile then refuses it.
  return ::lstat((dir_ + "/" + kStateFile).c_str(), &st) == 0;
}

bool StateFolder::lock(bool exclusive, int timeoutMs, std::string& why, const std::function<void()>& waiting) {
  // The lock file is opened once and kept until destruction; a later call on the same descriptor
  // can turn a shared lock into an exclusive one.
  if (lockFd_ < 0) lockFd_ = ::open((dir_ + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    why = dir_ + "/" + kLockFile + ": " + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool told = false;
  for (;;) {
    // Tries without blocking, then retries every 50 ms until the deadline.
    if (::flock(lockFd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      exclusive_ = exclusive;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      why = dir_ + "/" + kLockFile + ": " + std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Whole seconds only: a timeout of 2500 ms reads "2 s".
      why = "another run has been using the sandbox state in " + dir_ + " for longer than " +
            std::to_string(timeoutMs / 1000) + " s";
      return false;
    }
    // The callback runs once, after the first failed try.
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Each entry needs string key, contentType and file fields with a valid archive name; the error
// names its index, such as "archives[2]".
bool StateFolder::readArchives(const json::Value& list, std::vector<ProfileService::Archive>& out,
                               std::string& why) const {
  size_t total = 0;
  for (size_t i = 0; i < list.items.size(); ++i) {
    const json::Value& a = list.items[i];
    const json::Value* key = a.find("key");
    const json::Value* type = a.find("contentType");
    const json::Value* file = a.find("file");
    if (!a.isObject() || !key || !key->isString() || !type || !type->isString() || !file || !file->isString() ||
        !archiveName(file->text)) {
      why = "archives[" + std::to_string(i) + "] is not a key, a content type and an archive file";
      return false;
    }
    ProfileService::Archive archive{key->text, type->text, std::string()};
    if (!readFile(dir_ + "/" + kArchives + "/" + file->text, PresignedStore::kMaxObject, archive.bytes, why))
      return false;
    total += archive.bytes.size();
    // The hash must equal the file name, so an altered or swapped archive fails the load.
    if (sha256Hex(archive.bytes) != file->text) {
      why = "the archive file " + file->text + " has been altered";
      return false;
    }
    // Checked after each archive, so loading stops at the first one that takes the running total
    // over the store's limit.
    if (total > PresignedStore::kMaxTotal) {
      why = "the archives are larger than the store holds";
      return false;
    }
    out.push_back(std::move(archive));
  }
  return true;
}

// A missing state file is no error: the service is reseeded and true returned.
bool StateFolder::load(ProfileService& service, std::string& why) {
  why.clear();
  std::string text;
  const std::string path = dir_ + "/" + kStateFile;
  bool ok = true;
  if (exists()) {
    json::Value doc;
    const json::Value *format = nullptr, *version = nullptr, *profiles = nullptr, *archives = nullptr;
    std::vector<ProfileService::Archive> kept;
    ok = readFile(path, kMaxDocument, text, why);
    if (ok && (!json::parse(text, doc) || !doc.isObject())) {
      why = "it is no JSON document";
      ok = false;
    }
    if (ok) {
      format = doc.find("format");
      version = doc.find("version");
      profiles = doc.find("profiles");
      archives = doc.find("archives");
      if (!format || !format->isString() || format->text != kFormat) {
        why = "it is no sandbox state file";
        ok = false;
      } else if (!version || version->kind != json::Value::Kind::Number || version->text != std::to_string(kVersion)) {
        why = "it is of another version (" + (version ? version->text.substr(0, 20) : std::string("none")) +
              "; this program reads " + std::to_string(kVersion) + ")";
        ok = false;
      } else if (!profiles || !archives || !archives->isArray()) {
        why = "it lacks the profiles or the archives";
        ok = false;
      }
    }
    // Short-circuits, so archives is dereferenced only when every check above passed.
    ok = ok && readArchives(*archives, kept, why);
    if (ok) ok = service.loadState(*profiles, std::move(kept), why);
    else service.reseed();
    if (!ok) why = path + " was not read: " + why;
  } else {
    service.reseed();
  }
  // The profiles in saved form, without archives, kept so save() can tell whether anything
  // changed.
  loaded_ = service.saveState(nullptr);
  hasLoaded_ = true;
  return ok;
}

bool StateFolder::save(const ProfileService& service, std::string& why) {
  why.clear();
  if (!exclusive_) {
    why = "the sandbox state is saved under its lock only";
    return false;
  }
  std::vector<ProfileService::Archive> archives;
  const std::string profiles = service.saveState(&archives);
  // Compares the profiles text only; when it equals what was loaded or last saved, nothing is
  // written.
  if (hasLoaded_ && profiles == loaded_) return true;
  const std::string archiveDir = dir_ + "/" + kArchives;
  if (::mkdir(archiveDir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = archiveDir + ": " + std::strerror(errno);
    return false;
  }
  if (!privateDir(archiveDir, why)) return false;
  json::Array list;
  std::set<std::string> files;
  for (const ProfileService::Archive& a : archives) {
    const std::string name = sha256Hex(a.bytes);
    const std::string path = archiveDir + "/" + name;
    struct stat st;
    // Named by content: a file of that name holds these bytes already (load() checks it does).
    if (::lstat(path.c_str(), &st) != 0 && !writeAtomically(path, a.bytes, why)) return false;
    files.insert(name);
    // The size is written for readers of the file; readArchives does not use it.
    list.addRaw(json::Object()
                    .add("key", a.key)
                    .add("contentType", a.contentType)
                    .add("file", name)
                    .add("size", static_cast<long long>(a.bytes.size()))
                    .str());
  }
  // The archives are made durable before the state file that names them is written.
  syncDir(archiveDir);
  const std::string doc = json::Object()
                              .add("format", kFormat)
                              .add("version", kVersion)
                              .add("savedAt", isoTime(static_cast<long long>(std::time(nullptr))))
                              .addRaw("profiles", profiles)
                              .addRaw("archives", list.str())
                              .str() +
                          "\n";
  if (!writeAtomically(dir_ + "/" + kStateFile, doc, why)) return false;
  syncDir(dir_);
  // Archives no state refers to any more, and leftovers of runs that died while writing.
  std::error_code ec;
  // Runs only after the new state is in place: files it does not name, including temporary
  // leftovers, are removed; an error ends the sweep silently.
  for (fs::directory_iterator it(archiveDir, ec), end; !ec && it != end; it.increment(ec))
    if (!files.count(it->path().filename().string())) ::unlink(it->path().c_str());
  loaded_ = profiles;
  hasLoaded_ = true;
  return true;
}

bool StateFolder::remove(std::string& why) {
  why.clear();
  if (!exclusive_) {
    why = "the sandbox state is removed under its lock only";
    return false;
  }
  const std::string state = dir_ + "/" + kStateFile;
  // A missing state file is no error.
  if (::unlink(state.c_str()) != 0 && errno != ENOENT) {
    why = state + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  const std::string archiveDir = dir_ + "/" + kArchives;
  struct stat st;
  // A link in its place is removed, never followed.
  if (::lstat(archiveDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(archiveDir.c_str());
  else fs::remove_all(archiveDir, ec);
  if (ec) {
    why = archiveDir + ": " + ec.message();
    return false;
  }
  // Removes leftover temporary state files of the form state.json.tmp-<pid>.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(std::string(kStateFile) + ".tmp-", 0) == 0) ::unlink(it->path().c_str());
  // The next save() then writes even if the profiles equal what was loaded before.
  hasLoaded_ = false;
  return true;
}

}  // namespace sandbox
