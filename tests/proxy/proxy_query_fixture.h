#ifndef PROXY_QUERY_FIXTURE_H
#define PROXY_QUERY_FIXTURE_H

#include "connect_data.h"
#include "log_capture.h"
#include "named_rows.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <gen_crypt.h>
#include <gen_host.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace proxytest {

// Fields 0 and 1 of kConnect, as a "hostid" shows which one went out.
inline const std::string kInstallation = "HOST-0";
inline const std::string kQueryIdentity = "QUERY-1";

inline const std::string kParts = "/tnd/api/v1/parts/tenants/tenant-0001/";
inline const std::string kPackages = "/tnd/api/v1/packages/tenants/tenant-0001/";
inline const std::string kManufacturers = "/tnd/api/v1/manufacturers/tenants/tenant-0001";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A tenant signed in through the flat API, the peer's journal empty.
class ProxyQueryTest : public SignInTest
{
protected:
    // No query here waits for a time-out, and a whole-catalogue answer takes seconds under the
    // address checker on a loaded machine.
    const char *waitSeconds() const override { return "15"; }

    void SetUp() override
    {
        SignInTest::SetUp();
        ASSERT_EQ(webservices__proxy_login(1, &kConnect), 0);
        ASSERT_TRUE(browser->waitIdle(5000));
        peer().clearJournal();
    }
};

// One request as the peer must receive it, and the call that sends it.
struct WireCase
{
    const char *name;
    const char *method;
    std::string path;
    std::string reply;                 // body of the scripted 200
    std::function<int()> call;
    std::string query;
    std::string hostId;
    std::string body;
    Headers headers;                   // the query's own headers, in order
    std::vector<std::string> headerNames;  // which headers to compare
};

using named_rows::operator<<;

// A service condition answered with an HTTP status, and what the call makes of it.
struct StatusCase
{
    const char *name;
    const char *method;
    std::string path;
    int httpStatus;
    std::function<int()> call;
    int expected;
    const char *message;  // the whole failure line logged; null: no message of the query
};

// A call with a missing pointer and the condition its check logs.
struct PointerCase
{
    const char *name;
    std::function<int()> call;
    const char *condition;
};

// The three tables every family of queries fills (the tests are shared).
class WireTest : public ProxyQueryTest, public ::testing::WithParamInterface<WireCase>
{
};
class StatusTest : public ProxyQueryTest, public ::testing::WithParamInterface<StatusCase>
{
};
class PointerTest : public ProxyQueryTest, public ::testing::WithParamInterface<PointerCase>
{
};


template <size_t N>
void setText(char (&field)[N], const std::string &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A text the library handed over, released the way the host does.
inline std::string taken(char *&text)
{
    const std::string copy = text ? std::string(text) : std::string("<null>");
    gen__mem_free(text, 1, __FILE__, __LINE__);
    text = nullptr;
    return copy;
}

inline std::vector<std::string> takenList(char **&list, int count)
{
    std::vector<std::string> out;
    for (int i = 0; list && i < count; ++i)
        out.push_back(list[i] ? list[i] : "<null>");
    gen__str_list_text_free(&list, count);
    return out;
}

// Records compared byte by byte; the first difference is named.
template <class T>
void expectSameBytes(const T &expected, const T &actual)
{
    const auto *e = reinterpret_cast<const unsigned char *>(&expected);
    const auto *a = reinterpret_cast<const unsigned char *>(&actual);
    for (size_t i = 0; i < sizeof(T); ++i) {
        if (e[i] != a[i]) {
            ADD_FAILURE() << "records differ first at byte " << i << ": expected " << int(e[i]) << " ('"
                          << char(e[i] ? e[i] : '0') << "'), got " << int(a[i]) << " ('" << char(a[i] ? a[i] : '0')
                          << "')";
            return;
        }
    }
}

template <class T>
T zeroed()
{
    T record;
    std::memset(&record, 0, sizeof(T));
    return record;
}

// The wire rule of every table: exactly one request, as described.
inline void expectRequest(const sandbox::JournalEntry &entry, const WireCase &c)
{
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.path, c.path);
    EXPECT_EQ(entry.query, c.query);
    EXPECT_EQ(entry.header("hostid"), c.hostId);
    EXPECT_EQ(entry.body, c.body);
    EXPECT_EQ(headersNamed(entry, c.headerNames), c.headers);
}

// Lines of a kind that contain text.
inline size_t linesWith(const LogCapture &log, const std::string &kind, const std::string &text)
{
    size_t n = 0;
    for (const LogCapture::Line &line : log.ofKind(kind))
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Lines of a kind that read exactly text.
inline size_t linesEqual(const LogCapture &log, const std::string &kind, const std::string &text)
{
    size_t n = 0;
    for (const LogCapture::Line &line : log.ofKind(kind))
        n += line.text == text ? 1 : 0;
    return n;
}

} // namespace proxytest

#endif // PROXY_QUERY_FIXTURE_H
