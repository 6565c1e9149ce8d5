/*
 * Checks the account reply parsers against raw JSON bodies. Each test builds a parser, calls
 * parseReply with a body and a result object, then compares the status, the filled fields and,
 * where it matters, the ERROR lines caught by LogCapture. A well-formed document of any shape is
 * expected to give status 0. Anything else is expected to give 293130 and leave the prior result
 * as it was. A JSON null is expected to arrive as the text "null", and values nested below the
 * root are expected not to fill root fields.
 */
#include "account_parsers.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the length explicitly so embedded NUL bytes stay in the array. For the NUL row that is 5
// bytes, one NUL and 4 more, 10 in all.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), int(s.size()));
}

// Bodies that are not one well-formed JSON document: 293130, exactly one
// ERROR line quoting the body (up to its first NUL), result untouched.
TEST(ParserFrameworkTest, RejectsWhatIsNotJson)
{
    // The quoted text is what the log line must show. It differs from the body only in the NUL
    // row, where the quote stops at the NUL. The 200000 open brackets must come back as a
    // rejection quoted in full.
    const struct { const char *name; std::string body; std::string quoted; } rows[] = {
        {"words", "plain words", "plain words"},
        {"trailing text", "{\"a\":\"b\"} tail", "{\"a\":\"b\"} tail"},
        {"cut off", "{\"accessToken\":\"abc", "{\"accessToken\":\"abc"},
        {"NUL before the document ends", std::string("{\"a\":", 5) + '\0' + "\"b\"}", "{\"a\":"},
        {"deep nesting", std::string(200000, '['), std::string(200000, '[')},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // The result is seeded with one pair, so a size of 1 afterwards shows the parser did not
        // touch it.
        QList<QPair<QString, QString>> result{{QStringLiteral("kept"), QStringLiteral("1")}};
        StrPairsListRespParcer parser;
        EXPECT_EQ(parser.parseReply(bytes(row.body), result), 293130);
        EXPECT_EQ(result.size(), 1);
        const auto errors = log.ofKind("ERROR");
        // ASSERT rather than EXPECT keeps errors[0] from being read when no ERROR line was caught,
        // and log.all() shows what was logged instead.
        ASSERT_EQ(errors.size(), 1u) << log.all();
        EXPECT_EQ(errors[0].text, "Error: service reply \"" + row.quoted + "\" has not json format!");
    }
}

TEST(ParserFrameworkTest, ReadsUpToTheFirstNul)
{
    QList<QPair<QString, QString>> result;
    StrPairsListRespParcer parser;
    // The NUL comes after a complete document here, so "garbage" is never read as trailing text
    // and the reply parses with status 0.
    EXPECT_EQ(parser.parseReply(bytes(std::string("{\"a\":\"b\"}") + '\0' + "garbage"), result), 0);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].second, QStringLiteral("b"));
}

TEST(ParserFrameworkTest, EmptyDocumentsAreNoError)
{
    // An empty array and a whitespace-padded empty object both count as empty documents: status 0,
    // no fields set.
    for (const char *body : {"{}", "[]", "  {}  "}) {
        SCOPED_TRACE(body);
        UserAccessResp resp;
        UserAccessRespParcer parser;
        EXPECT_EQ(parser.parseReply(QByteArray(body), resp), 0);
        EXPECT_TRUE(resp.roles.isEmpty());
        EXPECT_TRUE(resp.accessToken.isEmpty());
    }
}

TEST(ValueRulesTest, ConversionsFromText)
{
    using namespace ws::parser;
    // Each row gives the expected results of flag, integer and real for one text. Only lowercase
    // "true" is true. "2.5" gives 0 as an integer rather than 2, and "x1" gives 0 everywhere.
    struct Row { const char *text; bool asBool; int asInt; double asDouble; };
    const Row rows[] = {
        {"true", true, 0, 0}, {"True", false, 0, 0}, {"false", false, 0, 0}, {"null", false, 0, 0},
        {"42", false, 42, 42}, {"-7", false, -7, -7}, {"2.5", false, 0, 2.5}, {"x1", false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Node node(row.text);
        EXPECT_EQ(flag(node), row.asBool);
        EXPECT_EQ(integer(node), row.asInt);
        EXPECT_DOUBLE_EQ(real(node), row.asDouble);
    }
    // A "null" node leaves the field holding "kept"; any other text replaces it.
    QString field = QStringLiteral("kept");
    assignNullAware(field, Node("null"));
    EXPECT_EQ(field, QStringLiteral("kept"));
    assignNullAware(field, Node("new"));
    EXPECT_EQ(field, QStringLiteral("new"));
}

TEST(StrPairsParserTest, EveryRootMemberInDocumentOrder)
{
    QList<QPair<QString, QString>> result;
    StrPairsListRespParcer parser;
    // Expected: every root member in document order. The number comes back as its text
    // "1700000000", the object and array as empty text, and null as "null".
    const QByteArray body = R"({"status":"OK","clientId":"h","tokenType":"Bearer","token":"t0k","expiresAt":1700000000,
                                "nested":{"a":"b"},"list":[1,2],"nil":null})";
    ASSERT_EQ(parser.parseReply(body, result), 0);
    const QList<QPair<QString, QString>> expected = {
        {"status", "OK"}, {"clientId", "h"}, {"tokenType", "Bearer"}, {"token", "t0k"},
        {"expiresAt", "1700000000"}, {"nested", ""}, {"list", ""}, {"nil", "null"}};
    EXPECT_EQ(result, expected);
}

TEST(UserAccessParserTest, FullReplyInAnyKeyOrder)
{
    UserAccessResp r;
    UserAccessRespParcer parser;
    // The roles inside "extra" must not be read; only the root "roles" array fills r.roles. The
    // keys come in a shuffled order to show that order does not matter.
    const QByteArray body = R"({"expiresIn":3600,"accessToken":"acc","extra":{"roles":["ignored"]},
        "roles":["designer","admin"],"idToken":null,"tenantId":"T1","userId":"U1"})";
    ASSERT_EQ(parser.parseReply(body, r), 0);
    EXPECT_EQ(r.roles, QStringList({"designer", "admin"}));
    EXPECT_EQ(r.tenantId, QStringLiteral("T1"));
    EXPECT_EQ(r.userId, QStringLiteral("U1"));
    EXPECT_EQ(r.accessToken, QStringLiteral("acc"));
    EXPECT_EQ(r.idToken, QStringLiteral("null")); // plain text rule: a JSON null is the text "null"
    EXPECT_EQ(r.expiresIn, QStringLiteral("3600"));
}

TEST(UserAccessParserTest, RolesOfUnexpectedShape)
{
    // An array of objects gives one empty string per element. A string or an empty array gives no
    // roles, and every case still returns 0.
    const struct { const char *body; QStringList roles; } rows[] = {
        {R"({"tenantId":"T"})", {}},
        {R"({"roles":[{"name":"a"},{"name":"b"}]})", {"", ""}},
        {R"({"roles":"designer"})", {}},
        {R"({"roles":[]})", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        UserAccessResp r;
        UserAccessRespParcer parser;
        EXPECT_EQ(parser.parseReply(QByteArray(row.body), r), 0);
        EXPECT_EQ(r.roles, row.roles);
    }
}

TEST(UserDataParserTest, UsersInDocumentOrderWithOwnRoles)
{
    QList<GenUserDescr> users;
    GetUserDataRespParcer parser;
    const QByteArray body = R"({"users":[
        {"firstName":"Ada","lastName":"L","email":"ada@x","roles":["r1","r2"],"source":"s","tenantId":"T","userId":"U1"},
        {"email":"bob@x","roles":["r3"],"unknown":{"deep":[1,2,3]}}]})";
    ASSERT_EQ(parser.parseReply(body, users), 0);
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].firstName, QStringLiteral("Ada"));
    EXPECT_EQ(users[0].email, QStringLiteral("ada@x"));
    EXPECT_EQ(users[0].roles, QStringList({"r1", "r2"}));
    EXPECT_EQ(users[0].userId, QStringLiteral("U1"));
    EXPECT_EQ(users[1].email, QStringLiteral("bob@x"));
    EXPECT_EQ(users[1].roles, QStringList({"r3"}));
    EXPECT_TRUE(users[1].firstName.isEmpty());
}

TEST(UserDataParserTest, UnexpectedShapesGiveNoUsers)
{
    // Users count only from a root object whose "users" is an array. A root array, a "users"
    // object or string, or user fields at the root give no users.
    for (const char *body : {R"([{"email":"a"}])", R"({"users":{"email":"a","roles":["x"]}})",
                             R"({"users":"none"})", R"({"email":"a"})"}) {
        SCOPED_TRACE(body);
        QList<GenUserDescr> users;
        GetUserDataRespParcer parser;
        EXPECT_EQ(parser.parseReply(QByteArray(body), users), 0);
        EXPECT_TRUE(users.isEmpty());
    }
}

TEST(LogoutParserTest, OnlyTheFourKnownFields)
{
    GenUserLogout out;
    UserLogOutRespParcer parser;
    // The nested "redirectUrl" must not overwrite the root one. "other" is ignored, and an absent
    // additionalProp1 stays empty.
    const QByteArray body = R"({"other":"x","redirectUrl":"http://localhost:8888/?code=bye",
        "additionalProp2":"p2","nested":{"redirectUrl":"no"}})";
    ASSERT_EQ(parser.parseReply(body, out), 0);
    EXPECT_EQ(out.redirectUrl, QStringLiteral("http://localhost:8888/?code=bye"));
    EXPECT_TRUE(out.additionalProp1.isEmpty());
    EXPECT_EQ(out.additionalProp2, QStringLiteral("p2"));
}

} // namespace
