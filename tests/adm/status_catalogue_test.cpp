#include "env_guard.h"
#include "fresh_process.h"
#include "status_messages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The status texts are looked up once per process, so this test has a
// process of its own (a binary of its own, and a fresh process in it): every
// status message is translated, and each code must show the translation of
// its own message number.
TEST(StatusCatalogueTest, EachCodeShowsItsOwnTranslatedMessage)
{
    if (!inFreshProcess())
        return;
    struct Row { int code; int message; };
    std::vector<Row> rows = {{0, 60}};
    for (int code = 293101; code <= 293134; ++code)
        rows.push_back({code, 61 + (code - 293101)});
    rows.push_back({293143, 95});
    rows.push_back({293144, 96});
    rows.push_back({293148, 97});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("messages.txt")).toStdString();
    {
        std::ofstream out(path);
        for (int n = 60; n <= 97; ++n)
            out << "webservices_adm\t" << n << "\tMessage number " << n << " translated\n";
    }
    EnvGuard env;
    env.set("GEN_NLS_CATALOGUE", path);

    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ws::statusText(row.code).toStdString(),
                  "Message number " + std::to_string(row.message) + " translated");
    }
    for (int code : {293135, 293142, 293145, 293147})
        EXPECT_TRUE(ws::statusText(code).isEmpty()) << code;
}

} // namespace
