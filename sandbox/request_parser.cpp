/*
 * Runs a line-driven state machine: feed() splits input into lines for the request line, headers,
 * chunk sizes and trailers, and copies counted bytes straight through in the Body and ChunkData
 * states. Each completed line goes first to forwardLine(), which may add the tag header and rename
 * a header, and then to onLine(), which dispatches on state_. onHeadersEnd() chooses chunked,
 * Content-Length or no body; finish() hands the entry to done and resets for the next request on
 * the same connection. Once Failed, nothing more is parsed, and feed() passes buffered and
 * remaining bytes on unchanged.
 */
#include "request_parser.h"

#include <algorithm>
#include <cstring>

namespace sandbox {
namespace {

// Bounds keep a hostile or broken client from growing our buffers without limit.
constexpr size_t kMaxLine = 64 * 1024;
// Counted over the head's line bytes without their line endings.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
constexpr size_t kMaxHeaders = 1000;

// Strips only spaces and tabs at either end.
std::string trimOws(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The last coding of the last such line decides: "gzip, chunked" is chunked, while a "chunked"
// line followed by a "gzip" line is not.
bool isChunked(const JournalEntry& r) {
  // The final transfer coding decides; look at every Transfer-Encoding line.
  std::string last;
  for (const Header& h : r.headers) {
    if (!equalsIgnoreCase(h.name, "Transfer-Encoding")) continue;
    std::string v = lower(h.value);
    size_t comma = v.rfind(',');
    last = trimOws(comma == std::string::npos ? v : v.substr(comma + 1));
  }
  return last == "chunked";
}

}  // namespace

void RequestParser::renameForwarded(const std::string& from, const std::string& to) {
  renameFrom_ = from;
  renameTo_ = to;
}

void RequestParser::tagForwarded(const std::string& name, const std::string& prefix) {
  tagName_ = name;
  tagPrefix_ = prefix;
}

void RequestParser::feed(const char* data, size_t size, std::vector<JournalEntry>& done, std::string* forward) {
  size_t i = 0;
  while (i < size && state_ != State::Failed) {
    if (state_ == State::Body || state_ == State::ChunkData) {
      // remaining_ may exceed this call's bytes; the rest of the body or chunk comes in later
      // feeds.
      size_t take = static_cast<size_t>(std::min<unsigned long long>(remaining_, size - i));
      current_.body.append(data + i, take);
      if (forward) forward->append(data + i, take);
      i += take;
      remaining_ -= take;
      if (remaining_ == 0) {
        if (state_ == State::Body)
          finish(done);
        else
          state_ = State::ChunkDataEnd;
      }
      continue;
    }
    const char* nl = static_cast<const char*>(memchr(data + i, '\n', size - i));
    size_t end = nl ? static_cast<size_t>(nl - data) : size;
    if (line_.size() + (end - i) > kMaxLine) {  // these bytes stay unread: they are forwarded below
      state_ = State::Failed;
      break;
    }
    line_.append(data + i, end - i);
    i = nl ? end + 1 : size;
    // An unfinished line waits in line_ for the next feed; it is neither forwarded nor parsed yet.
    if (!nl) break;
    // Forwarded before the CR is stripped, so the line goes on as received.
    if (forward) forwardLine(*forward);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    std::string line;
    line.swap(line_);
    onLine(line, done);
  }
  if (state_ == State::Failed && forward) {  // from here on every byte passes as it came
    forward->append(line_);
    line_.clear();
    forward->append(data + i, size - i);
  }
}

// The completed line in line_ (its CR still on), as it goes on.
void RequestParser::forwardLine(std::string& forward) const {
  const size_t n = renameFrom_.size();
  // The tag goes in just before the blank line that ends the head; requests_ was already counted
  // by onRequestLine, so the first request gets "<prefix>1".
  if (state_ == State::Headers && !tagName_.empty() && (line_.empty() || line_ == "\r"))
    forward.append(tagName_).append(": ").append(tagPrefix_).append(std::to_string(requests_)).append("\r\n");
  // Matches only the exact name directly followed by ':'; "Name :" or a longer name sharing the
  // prefix is forwarded unchanged.
  if (state_ == State::Headers && n > 0 && line_.size() > n && line_[n] == ':' &&
      equalsIgnoreCase(line_.substr(0, n), renameFrom_)) {
    forward.append(renameTo_).append(line_, n, std::string::npos);
  } else {
    forward.append(line_);
  }
  forward.push_back('\n');
}

void RequestParser::onLine(std::string& line, std::vector<JournalEntry>& done) {
  switch (state_) {
    case State::RequestLine:
      if (!line.empty()) onRequestLine(line);  // stray CRLF between requests is allowed
      break;
    case State::Headers:
      // Only onRequestLine resets this, so it covers the whole head of the current request.
      headerBytes_ += line.size();
      if (line.empty())
        onHeadersEnd(done);
      else if (headerBytes_ > kMaxHeaderBytes)
        state_ = State::Failed;
      else
        onHeaderLine(line);
      break;
    case State::ChunkSize:
      onChunkSize(line);
      break;
    case State::ChunkDataEnd:
      // The CRLF after chunk data must be an empty line; anything else fails.
      state_ = line.empty() ? State::ChunkSize : State::Failed;
      break;
    case State::Trailers:
      // Trailer lines are read and dropped; the journal entry never receives them.
      if (line.empty()) finish(done);
      break;
    default:
      break;
  }
}

void RequestParser::onRequestLine(const std::string& line) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos || sp1 == 0) {
    state_ = State::Failed;
    return;
  }
  size_t sp2 = line.find(' ', sp1 + 1);
  current_ = JournalEntry();
  headerBytes_ = 0;
  ++requests_;
  current_.method = line.substr(0, sp1);
  // Anything after a second space is ignored: "GET /a?b=1 HTTP/1.1" gives target "/a?b=1", path
  // "/a" and query "b=1".
  current_.target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  if (current_.target.empty()) {
    state_ = State::Failed;
    return;
  }
  size_t q = current_.target.find('?');
  current_.path = current_.target.substr(0, q);
  if (q != std::string::npos) current_.query = current_.target.substr(q + 1);
  state_ = State::Headers;
}

void RequestParser::onHeaderLine(const std::string& line) {
  // line is never empty here; onLine handles the blank line itself.
  if (line[0] == ' ' || line[0] == '\t') {  // obsolete line folding
    if (current_.headers.empty()) {
      state_ = State::Failed;
      return;
    }
    std::string& v = current_.headers.back().value;
    v += (v.empty() ? "" : " ") + trimOws(line);
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || current_.headers.size() >= kMaxHeaders) {
    state_ = State::Failed;
    return;
  }
  current_.headers.push_back(Header{line.substr(0, colon), trimOws(line.substr(colon + 1))});
}

void RequestParser::onHeadersEnd(std::vector<JournalEntry>& done) {
  if (isChunked(current_)) {
    state_ = State::ChunkSize;
    return;
  }
  if (!current_.hasHeader("Content-Length")) {
    finish(done);
    return;
  }
  std::string v = current_.header("Content-Length");
  // At most 18 digits, so stoull cannot overflow; a sign or any other character fails the
  // connection.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
    state_ = State::Failed;
    return;
  }
  remaining_ = std::stoull(v);
  if (remaining_ == 0)
    finish(done);
  else
    state_ = State::Body;
}

void RequestParser::onChunkSize(const std::string& line) {
  unsigned long long size = 0;
  size_t digits = 0;
  for (char c : line) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;  // chunk extensions or whitespace follow
    // At most 15 hex digits keep size below 2^60; "1a;name=v" stops at ';' with size 26.
    if (++digits > 15) {
      state_ = State::Failed;
      return;
    }
    size = size * 16 + static_cast<unsigned>(d);
  }
  if (digits == 0) {
    state_ = State::Failed;
    return;
  }
  // A zero-size chunk ends the data; trailer lines follow until a blank line.
  if (size == 0) {
    state_ = State::Trailers;
    return;
  }
  remaining_ = size;
  state_ = State::ChunkData;
}

void RequestParser::finish(std::vector<JournalEntry>& done) {
  done.push_back(std::move(current_));
  current_ = JournalEntry();
  // Back to RequestLine, so further requests on the connection start fresh.
  remaining_ = 0;
  state_ = State::RequestLine;
}

}  // namespace sandbox
