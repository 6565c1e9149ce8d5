/*
 * Starts sandbox::Server instances on loopback and drives them over TLS in two ways. The raw
 * TlsClient sends exact bytes and reports how a connection ended; httplib clients come from
 * httpsClient. The SandboxServer fixture starts one server per test and offers exchange() for a
 * single request on a fresh connection. Tests script replies with script() and scriptOnce(), then
 * check both what the client received and what server.journal() recorded. They cover certificate
 * trust, keep-alive, large bodies, reply and TLS fault modes, handshake faults and stop(). A
 * request that no script matches gets a 404 with the JSON error body seen in several tests.
 */
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "tls_client.h"

using sandbox::Header;
using sandbox::JournalEntry;
using sandbox::Reply;
using sandbox_test::RawResponse;
using sandbox_test::TlsClient;
using sandbox_test::httpsClient;

namespace {

// Sets only status and body; every other Reply field keeps its default until a test changes it
// before scripting.
Reply reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class SandboxServer : public ::testing::Test {
 protected:
  // ASSERT inside SetUp ends the test before its body runs if the server fails to start.
  void SetUp() override { ASSERT_TRUE(server.start()); }

  // Sends raw bytes on a fresh verified connection and reads one response.
  RawResponse exchange(const std::string& wire) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT can only return from void functions.
    // On failure, the default RawResponse comes back and the caller's own checks fail.
    TlsClient c;
    RawResponse r;
    EXPECT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
    EXPECT_TRUE(c.send(wire));
    EXPECT_TRUE(c.readResponse(r));
    return r;
  }

  sandbox::Server server;
};

// version 0 leaves the client's TLS version unpinned, and the server then negotiates TLS 1.3.
// untrusted makes the server present a self-signed certificate, which both the raw client and
// httplib must reject.
TEST(SandboxTls, ClientTrustsPeerOnlyThroughTheCaFile) {
  struct {
    const char* name;
    bool untrusted;
    int version;
    bool ok;
    const char* negotiated;
  } rows[] = {
      {"CA-signed, any version", false, 0, true, "TLSv1.3"},
      {"CA-signed, TLS 1.2", false, TLS1_2_VERSION, true, "TLSv1.2"},
      {"CA-signed, TLS 1.3", false, TLS1_3_VERSION, true, "TLSv1.3"},
      {"self-signed, not from the CA", true, 0, false, ""},
  };
  // Each row gets its own server, because the certificate is chosen through Options at
  // construction.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::Options o;
    o.untrustedCertificate = row.untrusted;
    sandbox::Server server(o);
    ASSERT_TRUE(server.start());
    TlsClient raw;
    EXPECT_EQ(raw.connect(server.port(), server.caFile(), row.version), row.ok) << raw.error();
    if (row.ok) {
      EXPECT_EQ(raw.negotiatedVersion(), row.negotiated);
    }

    // The same trust check through httplib, which must refuse the untrusted case with
    // SSLServerVerification.
    auto cli = httpsClient(server);
    auto res = cli->Get("/anything");
    EXPECT_EQ(static_cast<bool>(res), row.ok) << httplib::to_string(res.error());
    if (!row.ok) {
      EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
    }
  }
}

// The CA file exists right after construction, without start(). Its bytes equal caPem() and begin
// with a PEM certificate header. A second server gets a different file, and the file is gone once
// the server leaves scope.
TEST(SandboxTls, CaFileHoldsTheCaPemAndIsRemovedWithTheServer) {
  std::string path;
  {
    sandbox::Server server;
    path = server.caFile();
    ASSERT_FALSE(path.empty());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads up to 8192 bytes and shrinks the string to the count fread returned, so the comparison
    // assumes the PEM fits in that size.
    std::string content(8192, '\0');
    content.resize(std::fread(&content[0], 1, content.size(), f));
    std::fclose(f);
    EXPECT_EQ(content, server.caPem());
    EXPECT_EQ(content.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    sandbox::Server other;
    EXPECT_NE(other.caFile(), path);
  }
  // access() must fail after the destructor has run, which shows that the destructor removes the
  // file.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(SandboxServer, JournalHoldsRequestsExactlyAsSent) {
  // "*" matches any method, and the pattern matches both rows' /api/ paths with a 201 reply.
  server.script("*", "/api/.*", reply(201, "{}"));
  struct {
    const char* name;
    std::string wire;
    JournalEntry want;
  } rows[] = {
      {"headers out of order, odd case, padded value, chunked body",
       "POST /api/items?b=2&a=1%20x HTTP/1.1\r\nZeta: last\r\nhost: 127.0.0.1\r\nX-Mixed-CASE:   padded  \r\n"
       "Accept: */*\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n",
       {"POST",
        "/api/items?b=2&a=1%20x",
        "/api/items",
        "b=2&a=1%20x",
        {{"Zeta", "last"}, {"host", "127.0.0.1"}, {"X-Mixed-CASE", "padded"}, {"Accept", "*/*"},
         {"Transfer-Encoding", "chunked"}},
        "Wikipedia"}},
      {"content-length body with binary bytes, percent-encoded path",
       "PUT /api/a%2Fb HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Type: application/octet-stream\r\n\r\n" +
           std::string("\x00\x01\r\n\xff", 5),
       {"PUT",
        "/api/a%2Fb",
        "/api/a%2Fb",
        "",
        {{"Host", "x"}, {"Content-Length", "5"}, {"Content-Type", "application/octet-stream"}},
        std::string("\x00\x01\r\n\xff", 5)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server.clearJournal();
    RawResponse res = exchange(row.wire);
    EXPECT_EQ(res.status, 201);
    // No waiting: the entry must exist before the reply could be sent.
    std::vector<JournalEntry> journal = server.journal();
    ASSERT_EQ(journal.size(), 1u);
    const JournalEntry& got = journal[0];
    EXPECT_EQ(got.method, row.want.method);
    EXPECT_EQ(got.target, row.want.target);
    EXPECT_EQ(got.path, row.want.path);
    EXPECT_EQ(got.query, row.want.query);
    ASSERT_EQ(got.headers.size(), row.want.headers.size());
    for (size_t i = 0; i < got.headers.size(); ++i) {
      EXPECT_EQ(got.headers[i].name, row.want.headers[i].name) << i;
      EXPECT_EQ(got.headers[i].value, row.want.headers[i].value) << i;
    }
    EXPECT_EQ(got.body, row.want.body);
    // Each header must also be found under its upper-cased name, so header() and hasHeader()
    // ignore case while the stored names keep theirs. A header never sent gives false and an empty
    // string.
    for (const Header& h : row.want.headers) {
      std::string upper = h.name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(got.hasHeader(upper)) << upper;
      EXPECT_EQ(got.header(upper), h.value) << upper;
    }
    EXPECT_FALSE(got.hasHeader("Authorization"));
    EXPECT_EQ(got.header("Authorization"), "");
  }
}

TEST_F(SandboxServer, KeepAliveServesAndJournalsEveryRequestOnOneConnection) {
  server.script("*", "/n/([0-9]+)", reply(200, "same"));
  TlsClient c;
  ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
  // Each response is read before the next request is sent, so all three requests share one TLS
  // connection in strict turn.
  const char* requests[] = {"GET /n/1 HTTP/1.1\r\nHost: a\r\n\r\n",
                            "POST /n/2 HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc",
                            "GET /n/3?k=v HTTP/1.1\r\nHost: a\r\n\r\n"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(c.send(request));
    RawResponse r;
    ASSERT_TRUE(c.readResponse(r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "same");
  }
  std::vector<JournalEntry> journal = server.journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].target, "/n/1");
  EXPECT_EQ(journal[1].body, "abc");
  EXPECT_EQ(journal[2].target, "/n/3?k=v");
}

TEST_F(SandboxServer, LargeBodiesCrossIntactBothWays) {
  // Several times the front's per-direction buffer, so both directions must stall and resume.
  std::string up(3 * 1024 * 1024 + 7, '\0'), down(2 * 1024 * 1024 + 3, '\0');
  // Each byte is derived from its index, and the shifted term changes the pattern from one block
  // to the next, so a dropped, repeated or reordered block alters the content. The +7 and +3 keep
  // both sizes off round boundaries.
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 131 + (i >> 12));
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>(i * 37 + (i >> 10));
  Reply r = reply(200, down);
  r.contentType = "application/octet-stream";
  server.script("POST", "/bulk", r);
  auto cli = httpsClient(server);
  cli->set_keep_alive(true);
  // Two rounds on one keep-alive connection. The second journal entry is the one checked, so the
  // first large request's framing must not spill into the next.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto res = cli->Post("/bulk", up, "application/octet-stream");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_TRUE(res->body == down) << "reply body differs, size " << res->body.size();
  }
  std::vector<JournalEntry> journal = server.journal();
  ASSERT_EQ(journal.size(), 2u);
  // == inside EXPECT_TRUE keeps multi-megabyte strings out of the failure message.
  EXPECT_TRUE(journal[1].body == up) << "journaled body differs, size " << journal[1].body.size();
}

// Trace: once-entries are checked in the order queued, before any standing script. GET /things/2
// passes over "/things/1" and takes the "get" entry, so method matching ignores case. GET
// /things/1?q=1 takes once-1, so the query is not part of the match. Both once-entries are then
// used up, and "always", the later script(), answers. POST falls through to the backend's 404,
// "/things" fails the whole-path match, and the empty method matches DELETE exactly once.
TEST_F(SandboxServer, ScriptOnceQueueThenScriptThenBackend) {
  server.script("GET", "/things/.*", reply(200, "always-old"));
  server.script("GET", "/things/.*", reply(200, "always"));  // latest script() wins
  server.scriptOnce("GET", "/things/1", reply(200, "once-1"));
  server.scriptOnce("get", "/things/[0-9]+", reply(202, "once-2"));
  server.scriptOnce("", "/other", reply(200, "any-method"));

  struct {
    const char* method;
    const char* target;
    int status;
    std::string body;
  } steps[] = {
      {"GET", "/things/2", 202, "once-2"},  // queue order, first match consumed
      {"GET", "/things/1?q=1", 200, "once-1"},
      {"GET", "/things/1", 200, "always"},
      {"GET", "/things/1", 200, "always"},
      {"POST", "/things/1", 404, R"({"error":"not found"})"},  // method mismatch falls to the backend
      {"GET", "/things", 404, R"({"error":"not found"})"},     // whole-path match only
      {"DELETE", "/other", 200, "any-method"},
      {"DELETE", "/other", 404, R"({"error":"not found"})"},
  };
  auto cli = httpsClient(server);
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.target);
    auto res = std::string(s.method) == "GET"    ? cli->Get(s.target)
               : std::string(s.method) == "POST" ? cli->Post(s.target, "", "text/plain")
                                                 : cli->Delete(s.target);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, s.status);
    EXPECT_EQ(res->body, s.body);
  }
  // clearScripts() also removes the standing scripts, so the same GET now reaches the backend's
  // 404.
  server.clearScripts();
  auto res = cli->Get("/things/1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(SandboxServer, ScriptedReplyCarriesStatusBodyTypeAndHeaders) {
  Reply r = reply(418, "short and stout");
  r.contentType = "text/plain; charset=utf-8";
  r.headers = {{"X-Trace-Id", "abc-123"}, {"Retry-After", "7"}};
  // Extra scripted headers must appear on the reply next to the scripted Content-Type.
  server.script("PATCH", "/teapot", r);
  Reply bare = reply(204, "");
  // An emptied contentType must produce no Content-Type header at all, checked on a 204 with an
  // empty body.
  bare.contentType.clear();
  server.script("GET", "/empty", bare);

  auto cli = httpsClient(server);
  auto res = cli->Patch("/teapot", "{}", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 418);
  EXPECT_EQ(res->body, "short and stout");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Trace-Id"), "abc-123");
  EXPECT_EQ(res->get_header_value("Retry-After"), "7");

  res = cli->Get("/empty");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_FALSE(res->has_header("Content-Type"));
}

// The routes answer Range themselves (the store does); a scripted reply is sent as scripted whatever
// Range the request carries, and the journal shows the header as sent.
TEST_F(SandboxServer, RangeHeadersReachTheRoutesUntouched) {
  server.script("GET", "/whole", reply(200, "0123456789"));
  for (const char* range : {"bytes=2-", "bytes=2-5", "bytes=100-", "bytes=0-1,4-5", "bytes=abc", "items=1-2"}) {
    SCOPED_TRACE(range);
    server.clearJournal();
    // Sent raw so that the lowercase "range" name and malformed values reach the server untouched.
    // Host comes first, so the range header is headers[1].
    RawResponse res = exchange(std::string("GET /whole HTTP/1.1\r\nHost: a\r\nrange: ") + range + "\r\n\r\n");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "0123456789");
    // No Content-Range for any of the values, satisfiable or not: a scripted reply ignores Range.
    EXPECT_EQ(res.header("Content-Range"), "");
    ASSERT_EQ(server.journal().size(), 1u);
    EXPECT_EQ(server.journal()[0].headers[1].name, "range");
    EXPECT_EQ(server.journal()[0].headers[1].value, range);
  }
}

TEST_F(SandboxServer, DelayHoldsTheReplyButNotTheJournal) {
  Reply r = reply(200, "late");
  r.delayMs = 400;
  server.script("GET", "/slow", r);
  auto cli = httpsClient(server);
  auto started = std::chrono::steady_clock::now();
  // waitForJournal runs on another thread while the Get is held by the 400 ms delay. Its success
  // shows that the entry is journaled before the delayed reply goes out.
  std::thread waiter([&] { EXPECT_TRUE(server.waitForJournal(1, 3000)); });
  auto res = cli->Get("/slow");
  waiter.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
  // The time measured from before the request must cover at least the scripted delay.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

// A request in the journal reaches the services even when its client has gone before the answer: a
// client that gives up at once leaves its request and its close in the front's buffer together.
TEST_F(SandboxServer, RequestsOfClientsThatLeftAtOnceAreStillAnswered) {
  server.script("POST", "/once", reply(201, "made"));
  constexpr size_t kClients = 20;
  for (size_t i = 0; i < kClients; ++i) {
    // Each client is destroyed at the end of its iteration, so it disconnects right after sending,
    // without reading any answer.
    TlsClient client;
    ASSERT_TRUE(client.connect(server.port(), server.caFile())) << client.error();
    ASSERT_TRUE(client.send("POST /once HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab"));
  }
  // All twenty requests must reach the journal before the status check starts.
  ASSERT_TRUE(server.waitForJournal(kClients, 15000));
  const auto allAnswered = [this] {
    for (const JournalEntry& e : server.journal())
      if (e.status != 201) return false;
    return true;
  };
  // Polls every 10 ms for up to 15 s until every journaled entry carries the 201 of its answer.
  // Only then does the final loop report any entry still missing it.
  for (int waitedMs = 0; !allAnswered() && waitedMs < 15000; waitedMs += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const JournalEntry& e : server.journal()) EXPECT_EQ(e.status, 201) << "request " << e.id;
}

// CloseMidBody announces the full 1000-byte length but sends only the first 500 bytes, then a TLS
// close_notify. readResponse still succeeds, with complete set to false.
TEST_F(SandboxServer, CloseMidBodyDeliversAPrefixThenCloses) {
  Reply r = reply(200, std::string(1000, 'x'));
  r.mode = Reply::Mode::CloseMidBody;
  server.script("GET", "/cut", r);
  TlsClient c;
  ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
  ASSERT_TRUE(c.send("GET /cut HTTP/1.1\r\nHost: a\r\n\r\n"));
  RawResponse res;
  ASSERT_TRUE(c.readResponse(res));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Length"), "1000");
  EXPECT_FALSE(res.complete);
  EXPECT_EQ(res.body, std::string(500, 'x'));
  // Closed, not stalled into the client's read time-out.
  EXPECT_EQ(c.end(), TlsClient::End::CloseNotify);

  // httplib must treat the same short body as a failed request.
  auto cli = httpsClient(server);
  EXPECT_FALSE(cli->Get("/cut"));
}

// The fault modes that still deliver a head, as a raw client sees them.
TEST_F(SandboxServer, FaultModesShapeTheReply) {
  // ShortBody with faultAt 10 announces Content-Length 16, the body's 6 bytes plus 10, and then
  // sends only the 6 bytes.
  Reply shortBody = reply(200, "abcdef");
  shortBody.mode = Reply::Mode::ShortBody;
  shortBody.faultAt = 10;
  server.script("GET", "/short", shortBody);
  RawResponse res = exchange("GET /short HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(res.header("Content-Length"), "16");
  EXPECT_EQ(res.body, "abcdef");
  EXPECT_FALSE(res.complete);

  // Drip sends the 10 bytes 2 at a time with 40 ms between pieces. That makes 5 pieces, so the
  // exchange takes at least 5 × 40 = 200 ms.
  Reply drip = reply(200, "0123456789");
  drip.mode = Reply::Mode::Drip;
  drip.dripBytes = 2;
  drip.dripMs = 40;
  server.script("GET", "/drip", drip);
  auto started = std::chrono::steady_clock::now();
  res = exchange("GET /drip HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(res.complete);
  EXPECT_EQ(res.body, "0123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5 * 40));

  // Huge ignores the body and sends hugeBytes spaces, here 1 MiB, under an exact Content-Length.
  Reply huge;
  huge.mode = Reply::Mode::Huge;
  huge.hugeBytes = 1 << 20;
  server.script("GET", "/huge", huge);
  res = exchange("GET /huge HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(res.header("Content-Length"), "1048576");
  EXPECT_TRUE(res.complete);
  EXPECT_EQ(res.body, std::string(1 << 20, ' '));

  // With chunked set, the same reply carries no Content-Length, and httplib decodes the chunks
  // back to 1 MiB.
  huge.chunked = true;
  server.script("GET", "/chunked", huge);
  auto cli = httpsClient(server);
  auto got = cli->Get("/chunked");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_header("Content-Length"));
  EXPECT_EQ(got->body.size(), size_t(1) << 20);
}

// Faults the TLS front produces itself: the request is journaled, never answered. A reset comes
// with no byte of a reply; a cut head brings exactly its first bytes, then the TLS close.
TEST_F(SandboxServer, ResetAndCutHeadEndTheConnection) {
  // Reset gives the client no byte at all. CloseMidHead with faultAt 12 gives exactly the 12
  // characters "HTTP/1.1 200", then a TLS close, so readResponse fails on the incomplete head.
  const struct {
    const char* name;
    Reply::Mode mode;
    TlsClient::End end;
    const char* received;
  } rows[] = {
      {"reset", Reply::Mode::Reset, TlsClient::End::Reset, ""},
      {"cut head", Reply::Mode::CloseMidHead, TlsClient::End::CloseNotify, "HTTP/1.1 200"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reply r = reply(200, "never");
    r.mode = row.mode;
    r.faultAt = 12;
    server.script("GET", "/fault", r);
    TlsClient c;
    ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
    ASSERT_TRUE(c.send("GET /fault HTTP/1.1\r\nHost: a\r\n\r\n"));
    RawResponse res;
    EXPECT_FALSE(c.readResponse(res));
    EXPECT_EQ(c.end(), row.end);
    EXPECT_EQ(c.unread(), row.received);
  }
  // Nothing clears the journal between rows, so both faulted requests are there, one per row.
  EXPECT_EQ(server.journal().size(), 2u);
  EXPECT_EQ(server.journal().back().path, "/fault");
}

// Each fault fails the handshake its own way: a fatal alert from the peer, or a certificate that our
// check refuses for its address or its dates.
TEST_F(SandboxServer, HandshakeFaultsRefuseEveryNewConnectionUntilCleared) {
  // An alert of -1 means the client received none. X509_V_OK in the alert row means the
  // certificate check itself passed.
  const struct {
    const char* name;
    sandbox::TlsFault fault;
    int alert;
    long verify;
  } rows[] = {
      {"alert", sandbox::TlsFault::Alert, SSL_AD_HANDSHAKE_FAILURE, X509_V_OK},
      {"other host", sandbox::TlsFault::OtherHostCertificate, -1, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired", sandbox::TlsFault::ExpiredCertificate, -1, X509_V_ERR_CERT_HAS_EXPIRED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fault takes effect for the next connection, and every row expects that connection's
    // handshake to fail.
    server.setTlsFault(row.fault);
    TlsClient c;
    EXPECT_FALSE(c.connect(server.port(), server.caFile()));
    EXPECT_EQ(c.peerAlert(), row.alert);
    EXPECT_EQ(c.verifyResult(), row.verify) << c.error();
  }
  // Clearing the fault lets a handshake succeed again with no alert. No request was ever sent, so
  // the journal stays empty.
  server.setTlsFault(sandbox::TlsFault::None);
  TlsClient c;
  EXPECT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
  EXPECT_EQ(c.peerAlert(), -1);
  EXPECT_TRUE(server.journal().empty());
}

// Three ways a connection can still be open at stop(): a request never answered, an answer delayed
// by a minute, and an answered connection left idle.
TEST(SandboxStop, ReturnsPromptlyWithRequestsPendingAndDropsClients) {
  struct {
    const char* name;
    Reply::Mode mode;
    int delayMs;
  } rows[] = {
      {"unanswered request", Reply::Mode::NoAnswer, 0},
      {"long delay", Reply::Mode::Normal, 60000},
      {"idle keep-alive connection after an answer", Reply::Mode::Normal, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::Server server;
    ASSERT_TRUE(server.start());
    Reply r = reply(200, "ok");
    r.mode = row.mode;
    r.delayMs = row.delayMs;
    server.script("GET", "/hold", r);

    TlsClient c;
    ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
    ASSERT_TRUE(c.send("GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(server.waitForJournal(1, 3000));
    // Only the Normal row with no delay has its answer read. Its connection then sits idle in
    // keep-alive.
    bool answered = row.mode == Reply::Mode::Normal && row.delayMs == 0;
    if (answered) {
      RawResponse res;
      ASSERT_TRUE(c.readResponse(res));
    }

    auto started = std::chrono::steady_clock::now();
    server.stop();
    // A hang here would be the route server's keep-alive wait or a handler that ignores stop().
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The client must see the server close the connection within 2 s of stop().
    EXPECT_TRUE(c.closedByPeer(2000));
  }
}

TEST(SandboxStop, ClientThatNeverCompletesTheHandshakeDoesNotHoldStop) {
  sandbox::Server server;
  ASSERT_TRUE(server.start());
  // A plain TCP socket, not TLS, so the handshake can be left unfinished on purpose.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, "\x16\x03\x01", 3, 0), 3);  // the start of a record, then silence
  // Gives the partial record time to reach the server before stop() is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto started = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ::close(fd);
}

TEST(SandboxStop, ServerCanBeStartedAgainAfterStop) {
  sandbox::Server server;
  ASSERT_TRUE(server.start());
  server.stop();
  // A second start() on the same object must succeed. The unscripted request then gets the
  // backend's 404.
  ASSERT_TRUE(server.start());
  auto cli = httpsClient(server);
  auto res = cli->Get("/nothing");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 404);
}

TEST(SandboxOptions, WithoutBackendUnscriptedRequestsAreNotFound) {
  sandbox::Options o;
  o.backend = false;
  sandbox::Server server(o);
  ASSERT_TRUE(server.start());
  // The header and body are arbitrary. With the backend turned off, any unscripted request gets
  // the 404 JSON body.
  httplib::Headers h{{"Name", "kTRX"}};
  auto res = httpsClient(server)->Post("/tndservices/rest/users/token/users", h, "host", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"error":"not found"})");
}

}  // namespace
