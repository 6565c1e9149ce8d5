/*
 * Tests the host library's logging and message keys. LogTest points GEN_LOG_FILE at a scratch file
 * and registers an observer, so each test compares both the lines written to the file and the
 * calls the observer received; TearDown removes the observer again. The NLS tests resolve keyed
 * texts through gen__nls_nlst with and without a catalogue named by GEN_NLS_CATALOGUE, and the
 * remaining tests check the debug-channel setting and the error-sound counter.
 */
#include "gen_host.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace hostlib_test;

namespace {

// One observer call as recorded: kind, level and text.
struct Seen {
  std::string kind;
  int level;
  std::string text;
};

class LogTest : public ::testing::Test {
public:
  void SetUp() override { gen__log_set_observer(&LogTest::observe, this); }
  void TearDown() override { gen__log_set_observer(nullptr, nullptr); }

  static void observe(const char *kind, int level, const char *text, void *context)
  {
    auto *self = static_cast<LogTest *>(context);
    // The lock is needed because ConcurrentWritersKeepLinesWhole reaches the observer from four
    // threads at once.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back({kind, level, text});
  }

  // "YYYY-MM-DD HH:MM:SS.mmm "
  static bool has_stamp(const std::string &line)
  {
    // 'd' marks a position that must hold a digit; every other character must match exactly. The
    // shape is 24 characters, the prefix logged() cuts off.
    static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < sizeof shape - 1)
      return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i)
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
        return false;
    return true;
  }

  // Lines of the log file as "KIND text", after checking the time stamp prefix.
  std::vector<std::string> logged()
  {
    std::vector<std::string> out;
    for (const auto &line : read_lines(logFile_)) {
      EXPECT_TRUE(has_stamp(line)) << line;
      // Dropping the 24-character stamp leaves "KIND text"; shorter lines are kept whole so the
      // mismatch shows in the comparison.
      out.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return out;
  }

  // Members are built in declaration order: logFile_ needs dir_ and logEnv_ needs logFile_, so
  // this order must stay.
  TempDir dir_;
  std::string logFile_ = dir_.file("vireo.log");
  EnvGuard logEnv_{"GEN_LOG_FILE", logFile_};
  // With no catalogue, keyed messages resolve to their default text.
  EnvGuard noCatalogue_{"GEN_NLS_CATALOGUE", nullptr};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(LogTest, EachCallWritesOneFormattedLineAndNotifiesObserver)
{
  struct Case {
    std::function<void()> call;
    const char *kind;
    int level;
    const char *text;
  };
  // The cases pin the mapping: a null kind logs as NONE, a trailing newline is dropped,
  // gen__log_write reports level 0, severity 5 maps to ERROR, 4 to WARNING, 1 and 2 to NONE. A
  // keyed format gives its default text, which is then formatted, so "%d files" with 3 gives "3
  // files".
  const Case cases[] = {
      {[] { gen__log_write("WARNING", "value %d of %s", 7, "x"); }, "WARNING", 0, "value 7 of x"},
      {[] { gen__log_write("INTERNAL", "ends in newline\n"); }, "INTERNAL", 0, "ends in newline"},
      {[] { gen__log_write(nullptr, "no kind"); }, "NONE", 0, "no kind"},
      {[] { gen__log_write_severity(5, "failed: %s", "disk"); }, "ERROR", 5, "failed: disk"},
      {[] { gen__log_write_severity(4, "careful"); }, "WARNING", 4, "careful"},
      {[] { gen__log_write_severity(2, "step %d", 2); }, "NONE", 2, "step 2"},
      {[] { gen__log_write_severity(1, "start"); }, "NONE", 1, "start"},
      {[] { gen__log_write("NONE", "@$@#ws@$@#GENERAL@$@#12@$@#%d files", 3); }, "NONE", 0, "3 files"},
      {[] { gen__log_write_severity(5, "@$@#ws@$@#GENERAL@$@#13@$@#no %s", "access"); }, "ERROR", 5,
       "no access"},
      {[] { gen__log_status_check("session.cpp", 42); }, "STATUS", 0, "status passed up at session.cpp:42"},
  };
  for (const auto &c : cases)
    c.call();

  const auto lines = logged();
  ASSERT_EQ(lines.size(), std::size(cases));
  ASSERT_EQ(seen_.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(lines[i], std::string(cases[i].kind) + " " + cases[i].text);
    EXPECT_EQ(seen_[i].kind, cases[i].kind);
    EXPECT_EQ(seen_[i].level, cases[i].level);
    EXPECT_EQ(seen_[i].text, cases[i].text);
  }
}

TEST_F(LogTest, KeyFormatUsesCatalogueText)
{
  // Catalogue lines are tab-separated module, number and text; the catalogue text is then
  // formatted with the arguments, so 5 gives "Anzahl: 5".
  EnvGuard catalogue("GEN_NLS_CATALOGUE", dir_.write("cat.txt", "ws\t12\tAnzahl: %d\n"));
  gen__log_write("NONE", "@$@#ws@$@#GENERAL@$@#12@$@#%d files", 5);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].text, "Anzahl: 5");
  EXPECT_EQ(logged(), std::vector<std::string>{"NONE Anzahl: 5"});
}

TEST_F(LogTest, DefaultFileIsInTheTemporaryDirectory)
{
  EnvGuard tmp("GEN_TMP_DIR", dir_.path());
  // With no log file set, the line lands in vireo.log under GEN_TMP_DIR, the same file logged()
  // reads.
  EnvGuard noFile("GEN_LOG_FILE", nullptr);
  gen__log_write("NONE", "to default");
  EXPECT_EQ(logged(), std::vector<std::string>{"NONE to default"});
}

TEST_F(LogTest, ObserverThatLogsDoesNotDeadlockOrRecurse)
{
  // This observer writes a log line itself; the nested line must reach the file without calling
  // the observer again, so seen_ holds one entry and the call returns.
  gen__log_set_observer(
      [](const char *, int, const char *text, void *context) {
        static_cast<LogTest *>(context)->seen_.push_back({"", 0, text});
        gen__log_write("NONE", "observer saw %s", text);
      },
      this);
  gen__log_write("NONE", "first");
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(logged(), (std::vector<std::string>{"NONE first", "NONE observer saw first"}));
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole)
{
  // 4 threads each write 100 lines of 200 repeated letters, long enough for interleaved writes to
  // show up as mixed letters.
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        gen__log_write("NONE", "thread %d line %d %s", t, i, std::string(200, 'a' + t).c_str());
    });
  for (auto &th : threads)
    th.join();
  const auto lines = logged();
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  std::vector<int> perThread(kThreads);
  for (const auto &line : lines) {
    int t = -1, i = -1, used = 0;
    // %n stores how many characters were consumed, so the rest of the line must be exactly the
    // thread's 200 letters.
    ASSERT_EQ(std::sscanf(line.c_str(), "NONE thread %d line %d %n", &t, &i, &used), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line.substr(size_t(used)), std::string(200, char('a' + t))) << line;
    // perThread holds the next expected index of each thread, so its lines must appear as 0, 1, 2
    // and so on.
    EXPECT_EQ(i, perThread[size_t(t)]++) << "lines of one thread out of order";
  }
  EXPECT_EQ(seen_.size(), size_t(kThreads * kLines));
}

TEST(ErrSound, CountsCalls)
{
  // The counter is process-wide, so only the increase of 2 is checked.
  long before = gen__err_sound_count();
  gen__err_sound();
  gen__err_sound();
  EXPECT_EQ(gen__err_sound_count(), before + 2);
}

TEST(DebugChannels, ExactMatchCommaListOrStar)
{
  struct Case {
    const char *setting;
    const char *channel;
    int enabled;
  };
  // A channel matches only a whole entry of the comma list after spaces are trimmed, or a "*"
  // entry; an unset or empty setting, empty entries and a null channel never match.
  const Case cases[] = {
      {nullptr, "net", 0},        {"", "net", 0},         {"net", "net", 1},
      {"network", "net", 0},      {"net", "ne", 0},       {"a,net,b", "net", 1},
      {"a, net ,b", "net", 1},    {"a,b", "net", 0},      {"*", "anything", 1},
      {"a,*", "anything", 1},     {",,", "", 0},          {"net", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " / " + (c.channel ? c.channel : "null"));
    EnvGuard env("GEN_DEBUG_CHANNELS", c.setting);
    EXPECT_EQ(gen__log_print_debug(c.channel), c.enabled);
  }
}

// ---- Message keys ----------------------------------------------------------

class NlsTest : public ::testing::Test {
protected:
  TempDir dir_;
  EnvGuard noCatalogue_{"GEN_NLS_CATALOGUE", nullptr};
};

struct NlsCase {
  const char *key;
  const char *expected;
};

TEST_F(NlsTest, WithoutCatalogueKeysGiveTheirDefaultText)
{
  // Without a catalogue a key yields the text after its fourth separator; a string lacking that
  // separator or not starting with one comes back unchanged.
  const NlsCase cases[] = {
      {"@$@#ws@$@#GENERAL@$@#12@$@#default text", "default text"},
      {"@$@#ws@$@#GENERAL@$@#12@$@#", ""},
      {"@$@#ws@$@#GENERAL@$@#12@$@#a@$@#b", "a@$@#b"},  // only four separators split
      {"@$@#ws@$@#GENERAL@$@#12", "@$@#ws@$@#GENERAL@$@#12"},
      {"ws@$@#GENERAL@$@#12@$@#text", "ws@$@#GENERAL@$@#12@$@#text"},
      {"plain %s", "plain %s"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(gen__nls_nlst(c.key), c.expected);
  }
  const char *plain = "not a key";
  // A string that is not a key comes back as the same pointer, not a copy.
  EXPECT_EQ(gen__nls_nlst(plain), plain);
  EXPECT_EQ(gen__nls_nlst(nullptr), nullptr);
}

TEST_F(NlsTest, CatalogueTextReplacesDefault)
{
  EnvGuard catalogue("GEN_NLS_CATALOGUE", dir_.write("cat.txt",
                                                      "# comment\n"
                                                      "ws\t12\tzwölf\n"
                                                      "ws\t7\tline one\\nline two\r\n"
                                                      "other\t12\tother module\n"
                                                      "ws\t13\t\n"
                                                      "malformed line\n"));
  // Numbers compare by value, so 007 finds entry 7; "\n" in catalogue text becomes a newline and a
  // CR before the line end is dropped; an empty catalogue text, an unlisted number or an unknown
  // module falls back to the default; comment and malformed lines are skipped.
  const NlsCase cases[] = {
      {"@$@#ws@$@#GENERAL@$@#12@$@#twelve", "zwölf"},
      {"@$@#ws@$@#GENERAL@$@#007@$@#seven", "line one\nline two"},
      {"@$@#other@$@#GENERAL@$@#12@$@#twelve", "other module"},
      {"@$@#ws@$@#GENERAL@$@#13@$@#empty in catalogue", "empty in catalogue"},
      {"@$@#ws@$@#GENERAL@$@#99@$@#not listed", "not listed"},
      {"@$@#nope@$@#GENERAL@$@#12@$@#unknown module", "unknown module"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(gen__nls_nlst(c.key), c.expected);
  }
}

TEST_F(NlsTest, ResultsStayValidWhenCatalogueChanges)
{
  const char *key = "@$@#ws@$@#GENERAL@$@#12@$@#twelve";
  std::string path = dir_.write("cat.txt", "ws\t12\tfirst\n");
  EnvGuard catalogue("GEN_NLS_CATALOGUE", path);
  const char *first = gen__nls_nlst(key);
  EXPECT_EQ(gen__nls_nlst(key), first);  // interned, not re-allocated per call

  // The rewritten file is picked up by the next lookup, while the pointer returned earlier still
  // holds the old text.
  dir_.write("cat.txt", "ws\t12\tsecond version\n");
  EXPECT_STREQ(gen__nls_nlst(key), "second version");
  EXPECT_STREQ(first, "first");
  {
    EnvGuard none("GEN_NLS_CATALOGUE", nullptr);
    // Without a catalogue the same key yields its default text again.
    EXPECT_STREQ(gen__nls_nlst(key), "twelve");
  }
}

} // namespace
