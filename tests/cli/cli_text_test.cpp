// The pieces of wsctl that read shell lines and write results: quoting rules in, JSON and text out.

#include "named_rows.h"

#include <cli_args.h>
#include <cli_output.h>
#include <search_filter.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

namespace {

// One row: input bytes and the exact JSON text jsonQuoted must produce, quotes included.
struct Escape
{
    const char *name;
    std::string in;
    std::string json;
};

// A row prints as its name, which keeps test names readable.
using named_rows::operator<<;

class JsonStrings : public testing::TestWithParam<Escape>
{
};

TEST_P(JsonStrings, AreEscapedAndAlwaysValidUtf8)
{
    EXPECT_EQ(jsonQuoted(GetParam().in), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Output, JsonStrings,
    testing::Values(Escape{"Plain", "abc", "\"abc\""},
                    Escape{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    Escape{"LineBreaksAndTabs", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
                    Escape{"OtherControls", std::string("a\x01" "b\x7f", 4), "\"a\\u0001b\\u007f\""},
                    Escape{"NulInside", std::string("a\0b", 3), "\"a\\u0000b\""},
                    Escape{"Utf8Kept", "\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7", "\"\xCE\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7\""},
                    Escape{"Latin1Replaced", "caf\xE9", "\"caf\\ufffd\""},
                    Escape{"CutSequence", "\xE2\x82", "\"\\ufffd\\ufffd\""},
                    Escape{"Overlong", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
                    Escape{"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}),
    caseName<Escape>);

// Fields keep the order of their add calls. A NaN number is written as null. Value::json is copied
// in raw, and a plain string passed to add becomes text.
TEST(Output, JsonKeepsOrderTypesAndNesting)
{
    Value v = Value::record();
    v.add("name", "R\"1")
        .add("count", Value::integer(3))
        .add("ratio", Value::number(0.5))
        .add("missing", Value::number(std::nan("")))
        .add("ok", Value::boolean(true))
        .add("raw", Value::json("[1,2]"))
        .add("items", Value::list().push(Value::record().add("k", "v")).push(Value::text("x")));
    EXPECT_EQ(toJson(v), "{\"name\":\"R\\\"1\",\"count\":3,\"ratio\":0.5,\"missing\":null,\"ok\":true,"
                         "\"raw\":[1,2],\"items\":[{\"k\":\"v\"},\"x\"]}");
    // Empty containers still give valid JSON.
    EXPECT_EQ(toJson(Value::list()), "[]");
    EXPECT_EQ(toJson(Value::record()), "{}");
}

// A list of records becomes a table. Each column but the last is padded to its widest value plus
// two spaces: "LONGER-2" has 8 characters, so the mpn column is 10 wide. An empty list prints
// "(none)".
TEST(Output, TextShowsListsOfRecordsAsTables)
{
    Value parts = Value::list();
    parts.push(Value::record().add("mpn", "A1").add("mcode", "ACME"));
    parts.push(Value::record().add("mpn", "LONGER-2").add("mcode", "B"));
    EXPECT_EQ(toText(parts), "mpn       mcode\n"
                             "A1        ACME\n"
                             "LONGER-2  B\n");
    EXPECT_EQ(toText(Value::list()), "(none)\n");
}

// A list of records prints each one as "- " and its first field, with the rest indented two
// spaces. A list of texts is joined with ", ". A nested record starts on its own line, one level
// deeper, and its values line up after the longest key, so "name:" gets two spaces.
TEST(Output, TextIndentsNestedRecordsAndPrintsDocumentsAsThey)
{
    Value line = Value::record();
    line.add("line", Value::integer(2)).add("tags", Value::list().push(Value::text("a")).push(Value::text("b")));
    line.add("check", Value::record().add("valid", Value::boolean(false)).add("name", "Acme"));
    Value lines = Value::list().push(std::move(line));
    EXPECT_EQ(toText(lines), "- line: 2\n"
                             "  tags: a, b\n"
                             "  check:\n"
                             "    valid: false\n"
                             "    name:  Acme\n");
    // A record whose only field is "xml" is printed as the document itself, unchanged.
    const std::string xml = "<?xml version=\"1.0\"?>\n<parts/>\n";
    EXPECT_EQ(toText(Value::record().add("xml", xml)), xml);
}

// One row: a shell line and the words splitWords must return.
struct Split
{
    const char *name;
    const char *line;
    std::vector<std::string> words;
};

// A row prints as its name, which keeps test names readable.
class ShellWords : public testing::TestWithParam<Split>
{
};

TEST_P(ShellWords, FollowQuotingRules)
{
    std::vector<std::string> words;
    std::string error;
    // splitWords returns false and fills error when it cannot split the line.
    ASSERT_TRUE(splitWords(GetParam().line, words, error)) << error;
    EXPECT_EQ(words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Args, ShellWords,
    testing::Values(Split{"Blanks", "  parts   search\t--limit 5 ", {"parts", "search", "--limit", "5"}},
                    Split{"SingleQuotesKeepAll", "validate 'a \"b\" \\c'", {"validate", "a \"b\" \\c"}},
                    Split{"DoubleQuotesEscape", "validate \"say \\\"hi\\\" \\\\ \\n\"", {"validate", "say \"hi\" \\ \\n"}},
                    Split{"BackslashOutside", "a\\ b c", {"a b", "c"}},
                    Split{"EmptyQuoted", "add '' x", {"add", "", "x"}},
                    Split{"GluedQuotes", "--filter=\"name~a b\"", {"--filter=name~a b"}},
                    Split{"Comment", "customers list # all of them", {"customers", "list"}},
                    Split{"HashInsideWord", "cpn lookup A#1", {"cpn", "lookup", "A#1"}},
                    Split{"CrLf", "customers list\r", {"customers", "list"}}),
    caseName<Split>);

TEST(Args, AnUnterminatedQuoteIsAnError)
{
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(splitWords("validate 'open", words, error));
    EXPECT_NE(error.find("unterminated"), std::string::npos);
}

// The second field names the value: nullptr makes the option a flag, lower-case choices restrict
// the value and an upper-case name is a placeholder. The third field, true only for filter, is
// what lets --filter be given twice while --limit may not.
const std::vector<OptionSpec> kSpecs = {{"limit", "N"},      {"filter", "EXPR", true},       {"full", nullptr},
                                        {"by", "name|ID"}, {"view", "customer|supplier"}, {"perm", "private|limited|public"}};

TEST(Args, OptionsMixWithArgumentsInAnyForm)
{
    Invocation in;
    std::string error;
    // --json is accepted though it is not in kSpecs. The "--" token ends option parsing, so
    // "--not-an-option" after it is an argument.
    ASSERT_TRUE(parseInvocation({"A", "--limit=5", "--filter", "x=1", "B", "--filter", "y<2", "--full", "--json", "--",
                                 "--not-an-option"},
                                kSpecs, in, error))
        << error;
    EXPECT_EQ(in.args, (std::vector<std::string>{"A", "B", "--not-an-option"}));
    EXPECT_EQ(in.value("limit"), "5");
    EXPECT_EQ(in.values("filter"), (std::vector<std::string>{"x=1", "y<2"}));
    EXPECT_TRUE(in.has("full"));
    EXPECT_TRUE(in.json);
    // value with a second argument returns that fallback when the option was not given.
    EXPECT_EQ(in.value("absent", "fallback"), "fallback");
}

// A lower-case "a|b" value is a list of choices; upper case names a placeholder, which takes anything.
TEST(Args, ChoicesAreCheckedPlaceholdersAreNot)
{
    Invocation in;
    std::string error;
    // "supplier" and "limited" must be among the listed choices, while --by, whose spec holds an
    // upper-case part, accepts any value.
    ASSERT_TRUE(parseInvocation({"--view", "supplier", "--perm=limited", "--by", "anything"}, kSpecs, in, error))
        << error;
    EXPECT_EQ(in.value("view"), "supplier");
    EXPECT_EQ(in.value("perm"), "limited");
    EXPECT_EQ(in.value("by"), "anything");
}

struct BadOptions
{
    const char *name;
    std::vector<std::string> tokens;
    const char *error;
};

// A row prints as its name, which keeps test names readable.
class BadInvocations : public testing::TestWithParam<BadOptions>
{
};

TEST_P(BadInvocations, AreRefusedSayingWhy)
{
    Invocation in;
    std::string error;
    EXPECT_FALSE(parseInvocation(GetParam().tokens, kSpecs, in, error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The choice error lists the allowed values: two joined with "or", three with commas and "or". An
// empty value after "=" is checked like any other, and choices must match case exactly.
INSTANTIATE_TEST_SUITE_P(
    Args, BadInvocations,
    testing::Values(BadOptions{"Unknown", {"--colour", "red"}, "unknown option --colour"},
                    BadOptions{"MissingValue", {"--limit"}, "--limit needs a value"},
                    BadOptions{"GivenTwice", {"--limit", "1", "--limit", "2"}, "--limit is given twice"},
                    BadOptions{"FlagWithValue", {"--full=yes"}, "--full takes no value"},
                    BadOptions{"NotAChoice", {"--view", "auditor"}, "--view is customer or supplier, not \"auditor\""},
                    BadOptions{"EmptyChoice", {"--perm="}, "--perm is private, limited or public, not \"\""},
                    BadOptions{"ChoiceIsCaseSensitive", {"--view=Customer"}, "--view is customer or supplier"}),
    caseName<BadOptions>);

// parseNumber takes the option's name for the message and an inclusive range, here 1 to 100. Zero,
// 101, trailing letters, an empty string, a lone minus and a number too large for an int all get
// the same message.
TEST(Args, NumbersAreWholeAndInRange)
{
    int n = 0;
    std::string error;
    EXPECT_TRUE(parseNumber("42", "--limit", 1, 100, n, error));
    EXPECT_EQ(n, 42);
    for (const char *bad : {"0", "101", "4x", "", "-", "99999999999999999999"}) {
        EXPECT_FALSE(parseNumber(bad, "--limit", 1, 100, n, error)) << bad;
        EXPECT_NE(error.find("--limit must be a whole number from 1 to 100"), std::string::npos) << error;
    }
}

// The record fields expected after parsing; "" stands for a field the filter leaves unset.
struct FilterCase
{
    const char *name;
    const char *expr;
    const char *field, *predicate, *value, *prefix, *low, *high;
};

// A row prints as its name, which keeps test names readable.
class Filters : public testing::TestWithParam<FilterCase>
{
};

TEST_P(Filters, BecomeTheRecordTheServiceReads)
{
    const FilterCase &c = GetParam();
    // f{} starts zeroed. EXPECT_STREQ treats a null pointer and "" as different, so parseFilter
    // must set each unused field to an empty string, category included.
    webservices__search_filter f{};
    std::string error;
    ASSERT_TRUE(parseFilter(c.expr, f, error)) << error;
    EXPECT_STREQ(f.name, c.field);
    EXPECT_STREQ(f.predicate, c.predicate);
    EXPECT_STREQ(f.value, c.value);
    EXPECT_STREQ(f.prefix, c.prefix);
    EXPECT_STREQ(f.betweenMinValue, c.low);
    EXPECT_STREQ(f.betweenMaxValue, c.high);
    EXPECT_STREQ(f.category, "");
}

// The operators map to =, equals; !=, notequals; >=, greaterorequal; <, lessthan; <=, lessorequal;
// >, greaterthan; ~, contains; ^=, startswith; $=, endswith; and a..b, between. A number ending in
// a letter is split, so "4.7k" gives 4.7 and k, but the text "SOT" stays whole. A range keeps
// value empty and shares one prefix between its bounds. In "description~a=b" the ~ is the
// operator, so "=" stays in the value.
INSTANTIATE_TEST_SUITE_P(
    Search, Filters,
    testing::Values(
        FilterCase{"EqualsText", "package=CHIP-0603", "package", "equals", "CHIP-0603", "", "", ""},
        FilterCase{"NotEquals", "mountType!=THT", "mountType", "notequals", "THT", "", "", ""},
        FilterCase{"AtLeastWithPrefix", "resistance>=4.7k", "resistance", "greaterorequal", "4.7", "k", "", ""},
        FilterCase{"LessThanMilli", "pitch<0.5m", "pitch", "lessthan", "0.5", "m", "", ""},
        FilterCase{"AtMost", "leadCount<=8", "leadCount", "lessorequal", "8", "", "", ""},
        FilterCase{"Greater", "voltage>5", "voltage", "greaterthan", "5", "", "", ""},
        FilterCase{"Contains", "description~10k Ohm", "description", "contains", "10k Ohm", "", "", ""},
        FilterCase{"ContainsAnEqualsSign", "description~a=b", "description", "contains", "a=b", "", "", ""},
        FilterCase{"StartsWith", "mpn^=QUR", "mpn", "startswith", "QUR", "", "", ""},
        FilterCase{"EndsWith", "mpn$=-TR", "mpn", "endswith", "-TR", "", "", ""},
        FilterCase{"RangeWithPrefix", "pitch=0.4m..0.65m", "pitch", "between", "", "m", "0.4", "0.65"},
        FilterCase{"RangeWithoutPrefix", "leadCount=8..16", "leadCount", "between", "", "", "8", "16"},
        FilterCase{"LetterEndingTextIsNoPrefix", "family=SOT", "family", "equals", "SOT", "", "", ""}),
    caseName<FilterCase>);

// A filter is refused without an operator or without a name, when the two ends of a range use
// different prefixes (1 and 10k), or when the value is over 64 bytes.
TEST(Search, BadFiltersAreRefusedSayingWhy)
{
    const struct {
        const char *expr, *error;
    } cases[] = {{"pitch", "expected NAME<op>VALUE"},
                 {"=5", "expected NAME<op>VALUE"},
                 {"resistance=1..10k", "same unit prefix"},
                 {"name=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                  "filter value is longer than 64 bytes"}};
    for (const auto &c : cases) {
        webservices__search_filter f{};
        std::string error;
        EXPECT_FALSE(parseFilter(c.expr, f, error)) << c.expr;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.expr << ": " << error;
    }
}

} // namespace
