// Keeps the offline services' content between runs, in a folder of the user's own:
//
//   state.json          {"format": "vireo-sandbox-state", "version": 1, "savedAt": ISO time,
//                        "profiles": the profile service's state (ProfileService::saveState),
//                        "archives": [{"key", "contentType", "file", "size"}]}
//   archives/<file>     the bytes of one archive; its name is the SHA-256 of those bytes (hex)
//   lock                locked (flock, exclusive) by the one process that uses the state
//
// Every file is written under a temporary name and renamed into place, so a reader sees the old state
// or the new one. What is read is checked as hostile input: a file of another format or version, a
// broken document or a missing or altered archive leaves the seeded content and says why. Tokens,
// sign-in codes and the parts library are not kept: each run signs in again on a seeded catalogue.
#ifndef SANDBOX_STATE_FOLDER_H
#define SANDBOX_STATE_FOLDER_H

#include <cstddef>
#include <functional>
#include <string>

#include "profile_service.h"

namespace sandbox {

class StateFolder {
 public:
  static constexpr int kVersion = 1;
  static constexpr size_t kMaxDocument = 16 * 1024 * 1024;

  // $XDG_STATE_HOME/vireo/<name> when XDG_STATE_HOME is an absolute path, else
  // $HOME/.local/state/vireo/<name>; "" when neither can be found.
  static std::string defaultDir(const std::string& name);

  explicit StateFolder(std::string dir);
  ~StateFolder();  // ends the use the lock stood for
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  const std::string& dir() const { return dir_; }

  // The folder's rule, as for the library's download root: a directory (not a link), the user's own,
  // writable by nobody else. With `create`, a missing folder is made with mode 0700 (missing parents
  // too). False with `why`; nothing in a refused folder is read or written.
  bool usable(bool create, std::string& why) const;
  bool exists() const;  // the folder holds a saved state

  // Use of the state, held until this object goes: exclusive for a process that loads and saves it,
  // shared for one that only reads it. Waits up to timeoutMs while another process holds it (calling
  // `waiting` once when it starts to wait); false with `why` when that time passes or the lock file
  // cannot be opened.
  bool lock(bool exclusive, int timeoutMs, std::string& why, const std::function<void()>& waiting = nullptr);

  // Reads the saved state into `service`. True when it was read or nothing was saved yet; false with
  // `why` when it was refused: the service then holds the seeded content.
  bool load(ProfileService& service, std::string& why);
  // Writes the service's state when it differs from what load() left (or from the seeded content).
  // Needs the exclusive lock.
  bool save(const ProfileService& service, std::string& why);
  // Forgets the saved state (the folder and its lock file stay). Needs the exclusive lock.
  bool remove(std::string& why);

 private:
  bool readArchives(const json::Value& list, std::vector<ProfileService::Archive>& out, std::string& why) const;

  std::string dir_;
  int lockFd_ = -1;
  bool exclusive_ = false;  // the lock is held exclusively
  std::string loaded_;  // the service's state as load() left it
  bool hasLoaded_ = false;
};

}  // namespace sandbox

#endif
