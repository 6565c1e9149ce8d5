// Fault switches: the rule reader (flag and JSON forms), each switch as a client meets it on the wire, and
// the journal's record of what was answered.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "fault_rule.h"
#include "sandbox.h"
#include "tls_client.h"

using sandbox::FaultRule;
using sandbox::Reply;

namespace {

// Sets only method and path and leaves every other field at FaultRule's defaults, so a row sets
// just the fields it tests and whole rules can be compared with ==.
FaultRule rule(const std::string& method, const std::string& path) {
  FaultRule r;
  r.method = method;
  r.path = path;
  return r;
}

// Each row gives one rule three ways: a flag string, a JSON object and the expected FaultRule. The
// two forms must parse equal despite different letter case, stray tabs and spaces, key order, or a
// JSON row with no "method". For example, "post" in both forms must come out as method "POST", and
// the JSON row for "/x/(a|b)$" omits the method yet must yield "*".
TEST(FaultRule, FlagAndJsonFormsReadTheSameRule) {
  struct {
    const char* flag;
    const char* json;
    FaultRule want;
  } rows[] = {
      {"GET /vez/.* status=503", R"({"method":"GET","path":"/vez/.*","status":503})",
       [] { FaultRule r = rule("GET", "/vez/.*"); r.status = 503; return r; }()},
      {"post /a delayMs=250 times=2", R"({"method":"post","path":"/a","delayMs":250,"times":2})",
       [] { FaultRule r = rule("POST", "/a"); r.delayMs = 250; r.times = 2; return r; }()},
      {"* /x/(a|b)$ mode=stall at=10", R"({"path":"/x/(a|b)$","mode":"stall","at":10})",
       [] { FaultRule r = rule("*", "/x/(a|b)$"); r.mode = Reply::Mode::StallMidBody; r.at = 10; return r; }()},
      {"  GET\t/r   mode=reset  ", R"({"method":"GET","path":"/r","mode":"reset"})",
       [] { FaultRule r = rule("GET", "/r"); r.mode = Reply::Mode::Reset; return r; }()},
      {"PUT /u retryAfter=0 status=429", R"({"retryAfter":0,"status":429,"path":"/u","method":"PUT"})",
       [] { FaultRule r = rule("PUT", "/u"); r.status = 429; r.retryAfter = 0; return r; }()},
      {"GET /c mode=cut", R"({"method":"GET","path":"/c","mode":"cut"})",
       [] { FaultRule r = rule("GET", "/c"); r.mode = Reply::Mode::CloseMidBody; return r; }()},
      {"GET /h mode=cut-head at=12", R"({"method":"GET","path":"/h","mode":"cut-head","at":12})",
       [] { FaultRule r = rule("GET", "/h"); r.mode = Reply::Mode::CloseMidHead; r.at = 12; return r; }()},
      {"GET /n mode=no-answer", R"({"method":"GET","path":"/n","mode":"no-answer"})",
       [] { FaultRule r = rule("GET", "/n"); r.mode = Reply::Mode::NoAnswer; return r; }()},
  };
  // Each row is checked four ways: the flag form, the JSON form, and the rule's own flag() and
  // json() output parsed back, which must give the same rule again.
  for (const auto& row : rows) {
    // Failures inside the loop are labelled with the row's flag text, so the failing row can be
    // told apart from the others.
    SCOPED_TRACE(row.flag);
    FaultRule fromFlag, fromJson, again;
    std::string error;
    ASSERT_TRUE(sandbox::parseFaultFlag(row.flag, fromFlag, error)) << error;
    ASSERT_TRUE(sandbox::parseFaultJson(row.json, fromJson, error)) << error;
    // On a mismatch, the parsed rule is printed in its flag form, which is easier to read than the
    // struct.
    EXPECT_TRUE(fromFlag == row.want) << fromFlag.flag();
    EXPECT_TRUE(fromJson == row.want) << fromJson.flag();
    // What the API lists reads back as the same rule, in either form.
    ASSERT_TRUE(sandbox::parseFaultFlag(fromFlag.flag(), again, error)) << error;
    EXPECT_TRUE(again == row.want) << again.flag();
    // The JSON text that failed to parse is printed before the parser's reason.
    ASSERT_TRUE(sandbox::parseFaultJson(fromFlag.json(), again, error)) << fromFlag.json() << ": " << error;
    EXPECT_TRUE(again == row.want) << fromFlag.json();
  }
}

// Each row gives the form, the text, and a piece of the expected error message. Only a substring
// is checked, so a message may say more. For example, the rows for 99 and 600 show that "status
// must be a whole number" goes on to give the 100 to 599 range and the rejected value.
TEST(FaultRule, RefusesWhatItCannotCarryOutWithTheReason) {
  struct {
    bool json;
    const char* text;
    const char* reason;
  } rows[] = {
      {false, "GET (", "no valid regex"},
      {true, R"({"path":"a[","status":500})", "no valid regex"},
      {false, "GET", "expected METHOD PATH-REGEX"},
      {false, "", "expected METHOD PATH-REGEX"},
      {false, "GET /x mode=explode", "unknown mode 'explode'"},
      {true, R"({"path":"/x","mode":"explode"})", "unknown mode 'explode'"},
      {false, "GET /x colour=red", "unknown field 'colour'"},
      {true, R"({"path":"/x","colour":[1]})", "unknown field 'colour'"},
      {false, "GET /x status", "expected NAME=VALUE"},
      {false, "GET /x status=99", "status must be a whole number from 100 to 599, not '99'"},
      {false, "GET /x status=600", "status must be a whole number from 100 to 599"},
      {false, "GET /x status=-1", "status must be a whole number"},
      {false, "GET /x status=5e2", "status must be a whole number"},
      {true, R"({"path":"/x","status":"503"})", "status must be a number"},
      {true, R"({"path":"/x","status":503.5})", "status must be a whole number"},
      {true, R"({"path":"/x","status":true})", "status must be a number"},
      {true, R"({"path":5,"status":500})", "path must be a string"},
      {false, "GET /x delayMs=300001", "delayMs must be a whole number from 0 to 300000"},
      {false, "GET /x times=99999999999999", "times must be a whole number"},
      {false, "GET /x mode=reset status=500", "sends no reply"},
      {false, "GET /x at=5 status=500", "at applies to"},
      {false, "GET /x times=3", "changes nothing"},
      {true, R"({"path":"/x"})", "changes nothing"},
      {true, R"({"status":500})", "path is missing"},
      {false, "G.T /x status=500", "method must be letters"},
      {true, R"({"method":"","path":"/x","status":500})", "method must be letters"},
      {true, R"({"path":"/a b","status":500})", "no spaces or control characters"},
      {true, R"({"path":"/x","status":500)", "one JSON object"},
      {true, R"([{"path":"/x","status":500}])", "one JSON object"},
      {true, "", "one JSON object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    FaultRule r;
    std::string error;
    // The row picks the parser; either way the parse must return false and its error must name the
    // reason.
    const bool ok = row.json ? sandbox::parseFaultJson(row.text, r, error) : sandbox::parseFaultFlag(row.text, r, error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
  }
  // The pattern is built from kMaxFaultPattern itself, so exactly one character too many must be
  // refused, with "longer than" in the error.
  std::string tooLong(sandbox::kMaxFaultPattern + 1, 'a');
  FaultRule r;
  std::string error;
  EXPECT_FALSE(sandbox::parseFaultFlag("GET " + tooLong + " status=500", r, error));
  EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

// What a client that meets the switch sees: the status and headers, or how many body bytes came before
// the connection ended or stalled; and what the journal recorded of it.
struct Met {
  // Set only when the client got a response object back; otherwise status stays 0 and retryAfter
  // stays empty.
  bool answered = false;  // a whole response arrived
  int status = 0;
  std::string retryAfter;
  // The content receiver appends each chunk as it arrives, so a response cut short or stalled
  // still leaves the bytes that came.
  std::string body;  // whole or as far as it came
  // Wall time of the whole Get. It proves delays happened and that cuts ended quickly rather than
  // waiting out the read time-out.
  long long elapsedMs = 0;
};

// Gives each test its own started sandbox server and a baseline: the normal answer to kPath before
// any switch is on.
class FaultSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client closes TLS politely on a connection the sandbox reset: a write that must fail, not kill us.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(server.start());
    baseline = get(kPath);
    ASSERT_TRUE(baseline.answered);
    ASSERT_EQ(baseline.status, 200);
    // The body must exceed 40 bytes, so that its first ten bytes and its first half are both
    // strictly shorter than the whole. A truncated read can then never equal the full body.
    ASSERT_GT(baseline.body.size(), 40u);
    // Drops the baseline request's entry, so a test's journal holds only its own requests; the
    // four-entry count below relies on this.
    server.clearJournal();
  }

  // A fresh client each time. An answer that must come has ample time on a loaded machine; a row that
  // stalls asks for a short read time-out, which ends the read after a second.
  static constexpr int kAmpleSeconds = 15;
  // Never fails the test itself; it only reports what arrived. The receiver returns true to keep
  // reading, so a stalled body ends only when the read time-out passes.
  Met get(const std::string& path, int readTimeoutSeconds = kAmpleSeconds) {
    auto cli = sandbox_test::httpsClient(server, readTimeoutSeconds);
    Met met;
    const auto started = std::chrono::steady_clock::now();
    auto res = cli->Get(path, [&](const char* data, size_t size) {
      met.body.append(data, size);
      return true;
    });
    met.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (res) {
      met.answered = true;
      met.status = res->status;
      // httplib reads an absent header as an empty string, which is what rows without Retry-After
      // expect.
      met.retryAfter = res->get_header_value("Retry-After");
    }
    return met;
  }

  // The login page: a fixed answer of the built-in services that needs no sign-in.
  static constexpr const char* kPath = "/sandbox/login?app=TND";
  sandbox::Server server;
  Met baseline;
};

// For each switch, one request is made and the wire result, timing and journal entry are checked.
// Bodies are compared against the baseline: "*" means the whole body, "half" its first half, "10"
// its first ten bytes, and anything else is literal. For example, "stall at=10" with a one-second
// read time-out receives ten bytes and no answer, takes at least 900 ms, and still journals 200.
TEST_F(FaultSwitch, EachSwitchIsMetOnTheWireAndJournaled) {
  struct {
    const char* flag;
    bool answered;
    int status;                // on the wire, when answered
    const char* retryAfter;
    std::string body;          // "*": the services' own body
    long long minElapsedMs;
    bool ends;                 // the connection ends at once: well before the client's ample read time-out
    int journalStatus;         // 0: no reply was sent
    // Rows that omit this keep the default of 15 seconds; only the stall and no-answer rows
    // shorten it to one second.
    int readSeconds = kAmpleSeconds;  // the client's read time-out
  } rows[] = {
      {"GET /sandbox/login status=503 retryAfter=7", true, 503, "7", "{\"error\":\"fault switched on in the sandbox\",\"status\":503}", 0, true, 503},
      {"GET /sandbox/login retryAfter=3", true, 200, "3", "*", 0, true, 200},
      {"* /sandbox/.* delayMs=400", true, 200, "", "*", 400, false, 200},
      {"GET /sandbox/login delayMs=300 status=502", true, 502, "", "{\"error\":\"fault switched on in the sandbox\",\"status\":502}", 300, false, 502},
      {"GET /sandbox/login mode=cut", false, 0, "", "half", 0, true, 200},
      {"GET /sandbox/login mode=stall at=10", false, 0, "", "10", 900, false, 200, 1},
      {"GET /sandbox/login mode=short at=5", false, 0, "", "*", 0, true, 200},
      {"GET /sandbox/login mode=reset", false, 0, "", "", 0, true, 0},
      {"GET /sandbox/login mode=cut-head at=12", false, 0, "", "", 0, true, 0},
      {"GET /sandbox/login mode=no-answer", false, 0, "", "", 900, false, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flag);
    FaultRule r;
    std::string error;
    ASSERT_TRUE(sandbox::parseFaultFlag(row.flag, r, error)) << error;
    // The returned id is positive on success and reappears in the journal's fault text as "#id "
    // followed by the rule's flag form.
    const int id = server.addFault(r);
    ASSERT_GT(id, 0);

    const Met met = get(kPath, row.readSeconds);
    EXPECT_EQ(met.answered, row.answered);
    if (row.answered) {
      EXPECT_EQ(met.status, row.status);
      EXPECT_EQ(met.retryAfter, row.retryAfter);
    }
    const std::string body = row.body;
    if (body == "*")
      EXPECT_EQ(met.body, baseline.body);
    else if (body == "half")
      EXPECT_EQ(met.body, baseline.body.substr(0, baseline.body.size() / 2));
    else if (body == "10")
      EXPECT_EQ(met.body, baseline.body.substr(0, 10));
    else
      EXPECT_EQ(met.body, body);
    // For example, delayMs=400 must take at least 400 ms. The one-second rows ask for 900 ms, just
    // under their read time-out.
    EXPECT_GE(met.elapsedMs, row.minElapsedMs);
    // A cut that degraded into a stall would last the whole read time-out.
    if (row.ends) {
      // 5000 ms is a third of the ample 15-second time-out, so only a connection that truly ended
      // at once passes.
      EXPECT_LT(met.elapsedMs, 5000);
    }

    // Waits up to ten seconds for this request's single entry instead of reading the journal at
    // once, then checks the newest entry.
    ASSERT_TRUE(server.waitForJournal(1, 10000));
    const sandbox::JournalEntry e = server.journal().back();
    EXPECT_EQ(e.path, "/sandbox/login");
    EXPECT_EQ(e.fault, "#" + std::to_string(id) + " " + r.flag());
    EXPECT_EQ(e.status, row.journalStatus);
    EXPECT_GT(e.receivedAtMs, 0);
    if (row.journalStatus != 0) {
      // A reply that was sent must be journaled at least the rule's delay after receipt, for
      // example 300 ms or more for the delayMs=300 row. Rows with no reply, such as reset and
      // cut-head, keep answeredAtMs at 0.
      EXPECT_GE(e.answeredAtMs - e.receivedAtMs, r.delayMs);
    } else {
      EXPECT_EQ(e.answeredAtMs, 0);
    }
    EXPECT_EQ(server.faults().size(), 1u) << "a switch without times stays";
    // Clearing both switches and journal isolates the next row, whose checks assume one switch and
    // a single entry.
    server.clearFaults();
    server.clearJournal();
  }
}

// The switches that end a connection, as a raw client sees the end: the TLS close after the bytes
// that came, or a reset with none.
TEST_F(FaultSwitch, ConnectionEndsAreTheirOwnKind) {
  using End = sandbox_test::TlsClient::End;
  // For "cut-head at=12", the twelve bytes "HTTP/1.1 200" arrive and are left unread, since they
  // never form a whole head. A cut instead delivers a whole head and half the body. A reset
  // delivers nothing.
  const struct {
    const char* flag;
    End end;
    const char* unread;  // bytes that never made a whole head
    bool head;           // a whole head came, then part of the body
  } rows[] = {
      {"GET /sandbox/login mode=cut", End::CloseNotify, "", true},
      {"GET /sandbox/login mode=reset", End::Reset, "", false},
      {"GET /sandbox/login mode=cut-head at=12", End::CloseNotify, "HTTP/1.1 200", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flag);
    FaultRule r;
    std::string error;
    ASSERT_TRUE(sandbox::parseFaultFlag(row.flag, r, error)) << error;
    ASSERT_GT(server.addFault(r), 0);
    sandbox_test::TlsClient c;
    ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
    // A hand-written request, so that what comes back is exactly what the server writes, with no
    // client library in between.
    ASSERT_TRUE(c.send(std::string("GET ") + kPath + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    sandbox_test::RawResponse res;
    // Returns true only when a whole head arrived. After a cut, the response must also be
    // incomplete and hold half the baseline body.
    EXPECT_EQ(c.readResponse(res), row.head);
    if (row.head) {
      EXPECT_FALSE(res.complete);
      EXPECT_EQ(res.body, baseline.body.substr(0, baseline.body.size() / 2));
    }
    EXPECT_EQ(c.end(), row.end);
    EXPECT_EQ(c.unread(), row.unread);
    // Only the switch is removed; this test never reads the journal.
    server.clearFaults();
  }
}

// times=2 means the first two requests get 429 with Retry-After 1, after which the switch is gone
// and requests get 200 with no header. In the journal, the second of the four entries names the
// fault and the third names none.
TEST_F(FaultSwitch, FailsTheGivenTimesThenAnswersNormally) {
  FaultRule r;
  std::string error;
  ASSERT_TRUE(sandbox::parseFaultFlag("GET /sandbox/login status=429 times=2 retryAfter=1", r, error)) << error;
  ASSERT_GT(server.addFault(r), 0);
  const int want[] = {429, 429, 200, 200};
  for (int status : want) {
    const Met met = get(kPath);
    EXPECT_EQ(met.status, status);
    EXPECT_EQ(met.retryAfter, status == 429 ? "1" : "");
  }
  EXPECT_TRUE(server.faults().empty()) << "a used-up switch is gone";
  const std::vector<sandbox::JournalEntry> journal = server.journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_FALSE(journal[1].fault.empty());
  EXPECT_TRUE(journal[2].fault.empty());
  EXPECT_EQ(journal[2].status, 200);
}

// The "/sandbox/.*" switch answers 500 for a GET to kPath. "/sandbox/log" does not, because it
// must match the whole path, and the POST switch does not match a GET. A lowercase "get" switch
// added later wins as the newest. Removing it succeeds once and fails the second time, which
// brings 500 back. clearFaults reports the three it removed.
TEST_F(FaultSwitch, MatchesMethodAndWholePathAndTheNewestWins) {
  ASSERT_GT(server.addFault([] { FaultRule r = rule("*", "/sandbox/.*"); r.status = 500; return r; }()), 0);
  ASSERT_GT(server.addFault([] { FaultRule r = rule("GET", "/sandbox/log"); r.status = 501; return r; }()), 0);
  ASSERT_GT(server.addFault([] { FaultRule r = rule("POST", "/sandbox/login"); r.status = 502; return r; }()), 0);
  EXPECT_EQ(get(kPath).status, 500) << "a pattern matches the whole path; the POST switch not a GET";
  const int newest = server.addFault([] { FaultRule r = rule("get", "/sandbox/login"); r.status = 503; return r; }());
  EXPECT_EQ(get(kPath).status, 503);
  EXPECT_TRUE(server.removeFault(newest));
  EXPECT_FALSE(server.removeFault(newest));
  EXPECT_EQ(get(kPath).status, 500);
  EXPECT_EQ(server.clearFaults(), 3u);
  EXPECT_EQ(get(kPath).status, 200);
  // A pattern that fails to compile yields id 0 from addFault instead of an exception.
  EXPECT_EQ(server.addFault(rule("GET", "(")), 0) << "a bad pattern is refused, never thrown";
}

// A script answers 418 to everything until a fault switch is added, which wins with 503. The admin
// paths are answered normally despite both. Removing the switch brings the script's answer back.
TEST_F(FaultSwitch, WinOverScriptsButNeverMeetTheAdminApi) {
  Reply scripted;
  scripted.status = 418;
  scripted.body = "{}";
  server.script("*", ".*", scripted);
  EXPECT_EQ(get(kPath).status, 418);
  const int id = server.addFault([] { FaultRule r = rule("*", ".*"); r.status = 503; return r; }());
  EXPECT_EQ(get(kPath).status, 503);
  const Met state = get("/sandbox/api/state");
  EXPECT_EQ(state.status, 200) << "neither the fault nor the script answers the admin API";
  // The state answer counts the one active switch.
  EXPECT_NE(state.body.find("\"faults\":1"), std::string::npos);
  EXPECT_EQ(get("/sandbox/").status, 200);
  server.removeFault(id);
  EXPECT_EQ(get(kPath).status, 418);
}

}  // namespace
