#ifndef REQUEST_TABLE_H
#define REQUEST_TABLE_H

#include "gen_rest_request.h"
#include "request_data.h"

#include "named_rows.h"
#include "sandbox_fixture.h"

#include <sandbox.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Pieces of the request tables: one row per request class, built from a
// context and checked against what the peer received.

using Headers = std::vector<std::pair<std::string, std::string>>;

// The start of every family's context: the user's and the machine's token.
inline RequestData tokenContext()
{
    RequestData d;
    d.accessToken = QStringLiteral("user-token-1");
    d.m2mToken = QStringLiteral("m2m-token-1");
    return d;
}

using MakeRequest = std::function<std::unique_ptr<GenRestRequest>(const RequestData &)>;

template <class R>
MakeRequest make()
{
    return [](const RequestData &d) { return std::make_unique<R>(d); };
}

// The row's request as its own class, to read its result.
template <class R>
R &as(GenRestRequest &r)
{
    return static_cast<R &>(r);
}

// The request line as the peer received it.
inline void expectRequestLine(const sandbox::JournalEntry &entry, const std::string &method, const std::string &path,
                              const std::string &query)
{
    EXPECT_EQ(entry.method, method);
    EXPECT_EQ(entry.path, path);
    EXPECT_EQ(entry.query, query);
}

// The checks every request family passes, each written once
// (gen/requests/request_edges_test.cpp); a family instantiates them with its
// own rows, built from its own context.
using MakeRow = std::function<std::unique_ptr<GenRestRequest>()>;

// Values from outside stay values: percent-encoded in the address, escaped
// in JSON bodies.
struct ReshapeRow
{
    const char *name;
    const char *method;
    std::string reply;
    MakeRow make;
    const char *target; // null: not compared
    const char *query;  // null: not compared
    const char *body;   // null: not compared
};

// A header value holding a line break: refused (293101) before anything is
// sent, and the injected text is not logged either.
struct LineBreakRow
{
    const char *name;
    MakeRow make;
};

// A 200 whose body is no JSON: 293130, an empty result and one ERROR line.
struct NotJsonRow
{
    const char *name;
    const char *method;
    const char *path;
    MakeRow make;
    std::function<bool(GenRestRequest &)> resultEmpty;
};

using named_rows::operator<<;

class ReshapeTest : public SandboxTest, public ::testing::WithParamInterface<ReshapeRow>
{
};
class LineBreakTest : public SandboxTest, public ::testing::WithParamInterface<LineBreakRow>
{
};
class NotJsonTest : public SandboxTest, public ::testing::WithParamInterface<NotJsonRow>
{
};

#endif // REQUEST_TABLE_H
