#include "env_guard.h"
#include "fresh_process.h"
#include "status_messages.h"

#include <gen_host.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(StatusMessagesTest, TableTexts)
{
    const struct { int code; const char *text; } rows[] = {
        {0, "OK"},
        {293101, "Internal error"},
        {293105, "Undefined HTTP error"},
        {293108, "Wrong user name or password for authentication"},
        {293109, "Request Timeout Elapsed"},
        {293110, "The server cannot or will not process the request due to an apparent client error"},
        {293130, "Service reply has not json format"},
        {293134, "Method does not match"},
        {293143, "Invalid user id supplied"},
        {293144, "User not found"},
        {293148, "Unsupported Tenant"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ws::statusText(row.code).toStdString(), row.text);
    }
}

TEST(StatusMessagesTest, CodesWithoutEntryGiveEmptyText)
{
    for (int code : {293135, 293136, 293140, 293142, 293145, 293147, 293149, 293100, -1, 1, 200}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(ws::statusText(code).isEmpty());
    }
}

TEST(StatusMessagesTest, AllThirtyEightCodesHaveText)
{
    int withText = 0;
    for (int code = 293100; code <= 293150; ++code)
        withText += ws::statusText(code).isEmpty() ? 0 : 1;
    EXPECT_EQ(withText + 1, 38); // plus the text of 0
}

// How many status texts differ from the catalogue written below (each one
// is named on stderr).
int translatedTextsMissed()
{
    const struct { int code; const char *text; } rows[] = {
        {0, "All good"},
        {293129, "No page could be opened"},
        {293110, "The server cannot or will not process the request due to an apparent client error"},
        {293109, "Request Timeout Elapsed"},
    };
    int missed = 0;
    for (const auto &row : rows) {
        const std::string text = ws::statusText(row.code).toStdString();
        if (text != row.text) {
            std::fprintf(stderr, "%d: \"%s\"\n", row.code, text.c_str());
            ++missed;
        }
    }
    return missed;
}

// The texts come from the message lookup of the host library: a catalogue
// whose texts differ from the built-in ones shows which one was used.
TEST(StatusMessagesTest, TextsComeFromTheMessageLookup)
{
    // The status texts are read once per process: the test runs in a fresh one.
    if (!inFreshProcess())
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("messages.txt")).toStdString();
    {
        std::ofstream out(path);
        out << "webservices_adm\t60\tAll good\n"
            << "webservices_adm\t0089\tNo page could be opened\n" // numbers are read as numbers
            << "webservices_gen\t70\tAnother module's text\n";    // not this module's entry
    }
    EnvGuard env;
    env.set("GEN_NLS_CATALOGUE", path);

    // The lookup itself: the catalogue's text where it has one, else the default.
    EXPECT_STREQ(gen__nls_nlst("@$@#webservices_adm@$@#GENERAL@$@#60@$@#OK"), "All good");
    EXPECT_STREQ(gen__nls_nlst("@$@#webservices_adm@$@#GENERAL@$@#70@$@#Bad request"), "Bad request");

    // The status texts: each the catalogue's translation of its own message.
    EXPECT_EQ(translatedTextsMissed(), 0);
}

} // namespace
