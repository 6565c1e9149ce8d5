/*
 * Tests the proxy frame's shared macros and small entry points directly against the AdmWebService
 * singleton. WS_PROXY_COPY_TEXT cuts a QString to fit a fixed char field, and WS_PROXY_CHECK_PTR
 * rejects pointer values up to 1000 with a status, an INTERNAL log line and one error sound.
 * webservices__proxy_login refuses missing connect data without changing the service. The tests
 * also cover how connection-type codes map to modes and how webservices__proxy_clear_str_list
 * treats lists, counts and missing pointers.
 */
#include "log_capture.h"
#include "proxy_common_p.h"
#include "webservices_proxy.h"

#include <gen_host.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Record
{
    // 65 bytes hold 64 characters plus the terminator.
    char name[65];
};

// Texts are cut to the field size minus one; only a cut is reported.
TEST(ProxyFrameTest, TextCopyIntoFixedField)
{
    // A length of 64 fits exactly, and 65 is the first length that gets cut. For example, 300
    // keeps 64 'a' and logs one INTERNAL line naming the size bound.
    const struct { int length; bool reported; } rows[] = {{0, false}, {1, false}, {64, false}, {65, true}, {300, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.length);
        LogCapture log;
        Record record;
        // The 'x' fill makes a missing terminator show up as trailing x in the comparison.
        std::memset(record.name, 'x', sizeof(record.name));
        const QString text(row.length, QLatin1Char('a'));
        WS_PROXY_COPY_TEXT(record.name, text);
        EXPECT_EQ(std::string(record.name), std::string(size_t(std::min(row.length, 64)), 'a'));
        const auto internal = log.ofKind("INTERNAL");
        ASSERT_EQ(internal.size(), row.reported ? 1u : 0u) << log.all();
        if (row.reported) {
            EXPECT_NE(internal[0].text.find("<= (sizeof(record.name)-1)"), std::string::npos) << internal[0].text;
        }
    }
}

// The macro returns its status from the enclosing function, so this wrapper gives it one; 0 means
// the pointer passed.
int checkedCall(const void *pointer)
{
    WS_PROXY_CHECK_PTR(pointer);
    return 0;
}

TEST(ProxyFrameTest, PointerRule)
{
    // The boundary is exclusive: 1000 fails and 1001 passes.
    const struct { unsigned long long value; int status; } rows[] = {{0, 293101}, {1, 293101}, {1000, 293101}, {1001, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        LogCapture log;
        const long sounds = gen__err_sound_count();
        EXPECT_EQ(checkedCall(reinterpret_cast<const void *>(row.value)), row.status);
        // Each rejection makes exactly one error sound, and a pass makes none.
        EXPECT_EQ(gen__err_sound_count() - sounds, row.status ? 1 : 0);
        if (row.status) {
            EXPECT_TRUE(log.contains("(((ullong)(pointer) > 1000)) at ")) << log.all();
        }
    }
}

TEST(ProxyFrameTest, LoginWithMissingConnectDataTouchesNothing)
{
    AdmWebService *svc = AdmWebService::GetInstance();
    svc->connectionType() = FabnetConnection;
    svc->hostId() = QStringLiteral("before");
    // Both 1000 and null are rejected. The checks below show that nothing was written to the
    // service before the rejection.
    EXPECT_EQ(webservices__proxy_login(1, reinterpret_cast<const webservices__connect_data *>(1000)), 293101);
    EXPECT_EQ(webservices__proxy_login(1, nullptr), 293101);
    EXPECT_EQ(svc->connectionType(), FabnetConnection);
    EXPECT_EQ(svc->hostId(), QStringLiteral("before"));
}

TEST(ProxyFrameTest, ConnectionTypeCodes)
{
    AdmWebService *svc = AdmWebService::GetInstance();
    const struct { unsigned char code; ConnectionType mode; } rows[] = {
        {1, TenantConnection}, {0, FabnetConnection}, {2, FabnetConnection}, {255, FabnetConnection}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.code));
        EXPECT_EQ(webservices__proxy_set_connection_type(row.code), 0);
        EXPECT_EQ(svc->connectionType(), row.mode);
    }
}

char **makeList(int count)
{
    // At least one slot is allocated, so a count of 0 still yields an array that can hold the kept
    // string below.
    char **list = static_cast<char **>(std::malloc(sizeof(char *) * size_t(count > 0 ? count : 1)));
    for (int i = 0; i < count; ++i)
        list[i] = strdup("entry");
    return list;
}

TEST(ProxyFrameTest, ClearStringList)
{
    char **list = makeList(3);
    webservices__proxy_clear_str_list(&list, 3);
    EXPECT_EQ(list, nullptr);

    // Count 0: only the array goes (its strings were the host's to keep).
    char *kept = strdup("kept");
    list = makeList(0);
    list[0] = kept;
    webservices__proxy_clear_str_list(&list, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(kept, "kept");
    std::free(kept);

    // A missing list pointer does nothing.
    webservices__proxy_clear_str_list(nullptr, 5);
    // 1000 counts as missing here too, so the call returns without reading through it.
    webservices__proxy_clear_str_list(reinterpret_cast<char ***>(1000), 5);
    char **empty = nullptr;
    // A null list with a nonzero count stays null, and no entries are read.
    webservices__proxy_clear_str_list(&empty, 2);
    EXPECT_EQ(empty, nullptr);
}

} // namespace
