// The page at /sandbox/ in a real browser (headless Chromium): the journal, the seeded data and the fault
// switches appear, and hostile request values stay text.
#include <httplib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_io.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "tls_client.h"

namespace {

const char kChromium[] = "/usr/bin/chromium";

class AdminPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no " << kChromium;
    ASSERT_TRUE(server.start());
    scratch = std::make_unique<ScratchDir>("sandbox-admin-page");
    dir = scratch->path();
  }

  // Runs the browser on the page with a throw-away profile; its stdout (the DOM for --dump-dom).
  // The virtual time budget lets the page's first API calls finish before the dump.
  std::string browse(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                                     "--user-data-dir=" + dir + "/profile", "--virtual-time-budget=5000"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://" + server.hostPort() + "/sandbox/");
    sandbox_test::Child child = sandbox_test::spawn(args, kChromium, true);
    sandbox_test::ChildGuard guard(child);
    EXPECT_GT(child.pid, 0);
    const std::string out = sandbox_test::readLines(child.out, 1 << 20, 40000);  // to the end of its output
    EXPECT_EQ(sandbox_test::waitExit(child.pid, 10000), 0);
    return out;
  }

  sandbox::Server server;
  std::unique_ptr<ScratchDir> scratch;  // the browser's profile, removed afterwards
  std::string dir;
};

TEST_F(AdminPage, ShowsTheJournalSeededDataAndSwitchesWithHostileValuesAsText) {
  const std::string secret = "page-secret-0123456789-ABCD";
  auto cli = sandbox_test::httpsClient(server);
  auto res = cli->Get("/vez/api/v1/dfmprofile/tenant-0001",
                      {{"Authorization", "Bearer " + secret}, {"X-Correlation-Id", "<b id=\"injected\">corr</b>"}});
  ASSERT_TRUE(res);
  sandbox::FaultRule rule;
  std::string error;
  ASSERT_TRUE(sandbox::parseFaultFlag("GET /tnd/api/v1/.* status=503 times=3", rule, error)) << error;
  ASSERT_GT(server.addFault(rule), 0);

  const std::string dom = browse({"--dump-dom"});
  ASSERT_NE(dom.find("<h1>vireo-sandbox</h1>"), std::string::npos) << dom.substr(0, 500);
  EXPECT_NE(dom.find("<td class=\"mono\">/vez/api/v1/dfmprofile/tenant-0001</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>Sandbox Fabrication Ltd</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td>tenant-0101</td>"), std::string::npos) << "every seeded company is listed";
  EXPECT_NE(dom.find("20000 parts"), std::string::npos);
  EXPECT_NE(dom.find("GET /tnd/api/v1/.* status=503 times=3"), std::string::npos) << "the switch is listed";
  // The journal shows the request's own values as text: markup arrives escaped, never as an element.
  EXPECT_NE(dom.find("&lt;b id=\"injected\"&gt;corr&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<b id=\"injected\">"), std::string::npos);
  EXPECT_EQ(dom.find(secret.substr(0, 20)), std::string::npos) << "credentials stay redacted";
  EXPECT_NE(dom.find("Bearer \xE2\x80\xA6" "ABCD"), std::string::npos);

  const std::string png = dir + "/page.png";
  browse({"--screenshot=" + png, "--window-size=1200,900"});
  const std::string bytes = ws_test::readFile(png);
  ASSERT_GT(bytes.size(), 1000u) << "no screenshot at " << png;
  EXPECT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

}  // namespace
