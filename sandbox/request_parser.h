// Incremental HTTP/1.1 request parser for the client->server byte stream. It observes, and on request
// hands out the bytes to forward: the same bytes, except that one header may be renamed on the way (the
// journal keeps the name as sent). A parse failure ends journaling and renaming for that connection; the
// bytes then pass unchanged.
#ifndef SANDBOX_REQUEST_PARSER_H
#define SANDBOX_REQUEST_PARSER_H

#include <cstddef>
#include <string>
#include <vector>

#include "http_types.h"

namespace sandbox {

class RequestParser {
 public:
  // Appends every request completed by these bytes to `done`, in arrival order. `forward`, when given,
  // receives the bytes to pass on; while in a request head they are held back to whole lines.
  void feed(const char* data, size_t size, std::vector<JournalEntry>& done, std::string* forward = nullptr);
  // Header lines named `from` (any case) in a request head are forwarded named `to`.
  void renameForwarded(const std::string& from, const std::string& to);
  // Every forwarded head gets one more header line, "name: <prefix><n>", n counting this parser's requests
  // from 1 (the n-th request that `done` receives). The journal keeps the head as sent.
  void tagForwarded(const std::string& name, const std::string& prefix);
  bool failed() const { return state_ == State::Failed; }

 private:
  enum class State { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Failed };

  void onLine(std::string& line, std::vector<JournalEntry>& done);
  void onRequestLine(const std::string& line);
  void onHeaderLine(const std::string& line);
  void onHeadersEnd(std::vector<JournalEntry>& done);
  void onChunkSize(const std::string& line);
  void finish(std::vector<JournalEntry>& done);
  void forwardLine(std::string& forward) const;

  State state_ = State::RequestLine;
  std::string line_;
  size_t headerBytes_ = 0;
  unsigned long long remaining_ = 0;
  JournalEntry current_;
  std::string renameFrom_, renameTo_;
  std::string tagName_, tagPrefix_;
  unsigned long long requests_ = 0;
};

}  // namespace sandbox

#endif
