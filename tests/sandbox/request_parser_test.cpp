/*
 * Checks RequestParser against a table of raw HTTP/1.1 byte streams, each paired with the journal
 * entries and failure flag it must produce. Each case is fed whole and then in pieces of 1, 2, 3
 * and 7 bytes, so state the parser carries between feed() calls must give the same result as a
 * single call. Other tests cover the forwarded copy that feed() appends to when given an output
 * string, with one header renamed through renameForwarded() before the first feed. They also check
 * that an incomplete request is held back and that an overlong line ends in failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request_parser.h"

using sandbox::Header;
using sandbox::JournalEntry;
using sandbox::RequestParser;

namespace {

// One table row: name labels the trace, wire holds the raw bytes, expected lists the entries
// feed() must append in order, and failed is what parser.failed() must report after the last byte.
struct ParseCase {
  const char* name;
  std::string wire;
  std::vector<JournalEntry> expected;
  bool failed;
};

// Builds a JournalEntry field by field so that a table row reads as one call; the arguments are
// taken by value and moved into place.
JournalEntry entry(std::string method, std::string target, std::string path, std::string query,
                   std::vector<Header> headers, std::string body) {
  JournalEntry e;
  e.method = std::move(method);
  e.target = std::move(target);
  e.path = std::move(path);
  e.query = std::move(query);
  e.headers = std::move(headers);
  e.body = std::move(body);
  return e;
}

// Compares field by field rather than with operator==, so a failure names the request and the
// field. Header order counts. The header count is asserted before the inner loop, so indexing
// got's headers with want's index stays in range.
void expectSame(const std::vector<JournalEntry>& got, const std::vector<JournalEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].query, want[i].query);
    ASSERT_EQ(got[i].headers.size(), want[i].headers.size());
    for (size_t h = 0; h < want[i].headers.size(); ++h) {
      EXPECT_EQ(got[i].headers[h].name, want[i].headers[h].name);
      EXPECT_EQ(got[i].headers[h].value, want[i].headers[h].value);
    }
    EXPECT_EQ(got[i].body, want[i].body);
  }
}

std::vector<ParseCase> cases() {
  return {
      {"no body, headers kept in arrival order with original case",
       "GET /a/b?x=1&y=%20 HTTP/1.1\r\nzeta: 1\r\nHost: h\r\nACCEPT:  */*  \r\n\r\n",
       {entry("GET", "/a/b?x=1&y=%20", "/a/b", "x=1&y=%20", {{"zeta", "1"}, {"Host", "h"}, {"ACCEPT", "*/*"}}, "")},
       false},
      {"content-length body with embedded CRLF",
       "POST /p HTTP/1.1\r\nContent-Length: 7\r\n\r\nab\r\ncd\n",
       {entry("POST", "/p", "/p", "", {{"Content-Length", "7"}}, "ab\r\ncd\n")},
       false},
      {"chunked body with extension and trailer",
       "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\nT: v\r\n\r\n",
       {entry("PUT", "/c", "/c", "", {{"Transfer-Encoding", "chunked"}}, "Wikipedia")},
       false},
      {"chunked wins over content-length",
       "POST /c HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       {entry("POST", "/c", "/c", "", {{"Content-Length", "99"}, {"Transfer-Encoding", "gzip, chunked"}},
              "0123456789")},
       false},
      {"pipelined requests, stray CRLF between them, bare LF line ends",
       "GET /1 HTTP/1.1\r\n\r\n\r\nPOST /2 HTTP/1.1\nContent-Length: 2\n\nok",
       {entry("GET", "/1", "/1", "", {}, ""), entry("POST", "/2", "/2", "", {{"Content-Length", "2"}}, "ok")},
       false},
      {"empty query is kept distinct from none", "GET /q? HTTP/1.1\r\n\r\n",
       {entry("GET", "/q?", "/q", "", {}, "")}, false},
      {"bad content-length stops journaling", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\nGET /y HTTP/1.1\r\n\r\n",
       {}, true},
      {"bad chunk size stops journaling", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {}, true},
      {"header line without colon", "GET /x HTTP/1.1\r\nnot a header\r\n\r\n", {}, true},
  };
}

// The parser sees TLS records of any size, so every split of the stream must give the same result.
TEST(RequestParser, SameResultForEverySplitOfTheStream) {
  for (const ParseCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // The first step is the whole wire in one feed() call. The small steps split CRLF pairs,
    // chunk-size lines and header names across calls, and std::min shortens the last piece so that
    // no read passes the end.
    for (size_t step : {c.wire.size(), size_t(1), size_t(2), size_t(3), size_t(7)}) {
      SCOPED_TRACE("piece size " + std::to_string(step));
      // A fresh parser for each split, so that a failure or a half-read line from one run cannot
      // carry into the next.
      RequestParser parser;
      std::vector<JournalEntry> done;
      for (size_t off = 0; off < c.wire.size(); off += step)
        parser.feed(c.wire.data() + off, std::min(step, c.wire.size() - off), done);
      expectSame(done, c.expected);
      EXPECT_EQ(parser.failed(), c.failed);
    }
  }
}

// What the front forwards: the bytes as they came, but a header named as renameForwarded() says, in a
// request head only, goes on under the other name; the journal keeps the name as sent.
TEST(RequestParser, ForwardsTheStreamWithOneHeaderRenamedInHeadsOnly) {
  // Each row pairs the input stream with the exact bytes the forwarded string must hold after
  // every piece has been fed.
  struct {
    const char* name;
    std::string wire, forwarded;
  } rows[] = {
      {"any case, value and line ends kept", "GET /a HTTP/1.1\r\nrange: bytes=1-\r\nX-Range: 1\r\n\r\n",
       "GET /a HTTP/1.1\r\nX-Fwd: bytes=1-\r\nX-Range: 1\r\n\r\n"},
      {"bare LF and no space", "GET /a HTTP/1.1\nRANGE:bytes=0-\n\n", "GET /a HTTP/1.1\nX-Fwd:bytes=0-\n\n"},
      {"every pipelined head", "GET /1 HTTP/1.1\r\nRange: a\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\nRange: b\r\n\r\nok",
       "GET /1 HTTP/1.1\r\nX-Fwd: a\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\nX-Fwd: b\r\n\r\nok"},
      {"a longer name that starts the same", "GET / HTTP/1.1\r\nRanges: x\r\n\r\n", "GET / HTTP/1.1\r\nRanges: x\r\n\r\n"},
      {"not in a body", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nRange: 1\r\n",
       "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nRange: 1\r\n"},
      {"not in chunk data or trailers",
       "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nRange: 1\n\r\n0\r\nRange: 2\r\n\r\n",
       "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nRange: 1\n\r\n0\r\nRange: 2\r\n\r\n"},
      {"after a parse failure as they came", "GET /x HTTP/1.1\r\nnot a header\r\nRange: bytes=1-\r\n\r\n",
       "GET /x HTTP/1.1\r\nnot a header\r\nRange: bytes=1-\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t step : {row.wire.size(), size_t(1), size_t(3), size_t(7)}) {
      SCOPED_TRACE("piece size " + std::to_string(step));
      RequestParser parser;
      // The rename is registered before any byte is fed. Only a header whose whole name equals
      // "Range", in any case, is renamed; "Ranges" and "X-Range" stay as they are.
      parser.renameForwarded("Range", "X-Fwd");
      std::vector<JournalEntry> done;
      std::string forwarded;
      for (size_t off = 0; off < row.wire.size(); off += step)
        parser.feed(row.wire.data() + off, std::min(step, row.wire.size() - off), done, &forwarded);
      EXPECT_EQ(forwarded, row.forwarded);
      // The journal must never show the forwarded name, whatever the split.
      for (const JournalEntry& e : done) EXPECT_FALSE(e.hasHeader("X-Fwd")) << "the journal keeps the name as sent";
    }
  }
  // One whole-stream feed to check that the journal entry keeps the lowercase "range" exactly as
  // sent, with its value, while the forwarded copy carries the new name.
  RequestParser parser;
  parser.renameForwarded("Range", "X-Fwd");
  std::vector<JournalEntry> done;
  std::string forwarded;
  const std::string wire = "GET /a HTTP/1.1\r\nrange: bytes=1-\r\n\r\n";
  parser.feed(wire.data(), wire.size(), done, &forwarded);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].headers[0].name, "range");
  EXPECT_EQ(done[0].headers[0].value, "bytes=1-");
}

TEST(RequestParser, IncompleteRequestIsNotReportedUntilItsLastByte) {
  const std::string wire = "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  RequestParser parser;
  std::vector<JournalEntry> done;
  // Every byte but the last: with Content-Length 3, only "ab" of the body has arrived, so no entry
  // may be emitted yet.
  parser.feed(wire.data(), wire.size() - 1, done);
  EXPECT_TRUE(done.empty());
  parser.feed(wire.data() + wire.size() - 1, 1, done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].body, "abc");
}

TEST(RequestParser, OverlongLineFailsInsteadOfGrowing) {
  RequestParser parser;
  std::vector<JournalEntry> done;
  // One MiB of 'a' with no line end at all. The parser must fail rather than buffer it, and must
  // emit no entry.
  std::string junk(1 << 20, 'a');
  parser.feed(junk.data(), junk.size(), done);
  EXPECT_TRUE(parser.failed());
  EXPECT_TRUE(done.empty());
}

// The part of a line held back while it grew is forwarded with the rest once it proves too long.
TEST(RequestParser, OverlongLineIsForwardedWhole) {
  // A request line just over 100 KiB. Pieces of 1000 and 4096 bytes make the parser hold part of
  // the line across calls before it gives up on it.
  const std::string wire = "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nRange: bytes=1-\r\n\r\n";
  for (size_t step : {wire.size(), size_t(1000), size_t(4096)}) {
    SCOPED_TRACE("piece size " + std::to_string(step));
    RequestParser parser;
    parser.renameForwarded("Range", "X-Fwd");
    std::vector<JournalEntry> done;
    std::string forwarded;
    for (size_t off = 0; off < wire.size(); off += step)
      parser.feed(wire.data() + off, std::min(step, wire.size() - off), done, &forwarded);
    EXPECT_TRUE(parser.failed());
    // The test uses == inside EXPECT_TRUE so that a mismatch prints only the two sizes, not two
    // 100 KiB strings. Because the request fails first, the Range header after it must be
    // forwarded under its own name.
    EXPECT_TRUE(forwarded == wire) << forwarded.size() << " bytes forwarded of " << wire.size();
  }
}

}  // namespace
