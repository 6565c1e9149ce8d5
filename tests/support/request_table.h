#ifndef REQUEST_TABLE_H
#define REQUEST_TABLE_H

#include "gen_rest_request.h"
#include "request_data.h"

#include <sandbox.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Pieces of the request tables: one row per request class, built from a
// context and checked against what the peer received.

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

#endif // REQUEST_TABLE_H
