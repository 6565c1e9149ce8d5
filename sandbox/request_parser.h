// Incremental HTTP/1.1 request parser for the client->server byte stream. It only observes: the bytes are
// forwarded unchanged, so a parse failure just ends journaling for that connection.
#ifndef SANDBOX_REQUEST_PARSER_H
#define SANDBOX_REQUEST_PARSER_H

#include <cstddef>
#include <string>
#include <vector>

#include "http_types.h"

namespace sandbox {

class RequestParser {
 public:
  // Appends every request completed by these bytes to `done`, in arrival order.
  void feed(const char* data, size_t size, std::vector<JournalEntry>& done);
  bool failed() const { return state_ == State::Failed; }

 private:
  enum class State { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Failed };

  void onLine(std::string& line, std::vector<JournalEntry>& done);
  void onRequestLine(const std::string& line);
  void onHeaderLine(const std::string& line);
  void onHeadersEnd(std::vector<JournalEntry>& done);
  void onChunkSize(const std::string& line);
  void finish(std::vector<JournalEntry>& done);

  State state_ = State::RequestLine;
  std::string line_;
  size_t headerBytes_ = 0;
  unsigned long long remaining_ = 0;
  JournalEntry current_;
};

}  // namespace sandbox

#endif
