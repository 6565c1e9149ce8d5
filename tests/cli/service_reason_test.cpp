// The service's reason as wsctl shows it: read from the library's HTTP-error line, and whatever the reply
// held comes out as one printable, bounded line.
#include "service_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps a reply body in the line the library logs for an HTTP error, with status 409. The body
// goes in as it is, with no escaping, so each row's body is exactly what the reader sees between
// the quotes.
std::string line(const std::string &body)
{
    return "HTTP error: 409. Service error message: \"" + body + "\"\n";
}

TEST(ServiceReasonTest, ReadsTheReasonAndNothingElse)
{
    // Each row pairs a log line with the reason expected from it, where an empty reason means none
    // is shown. A JSON body gives its "message" text, else its "error" text, and "message" wins
    // even when "error" comes first. A short plain body is taken whole. A reason that is not text,
    // an HTML page, an array, an empty body, a different log line and bytes that are not UTF-8 all
    // give nothing.
    const struct { const char *name; std::string logLine; std::string reason; } rows[] = {
        {"message member", line(R"({"message":"at most 1000 lines per request"})"), "at most 1000 lines per request"},
        {"error member", line(R"({"error":"required limit of results exceeded","found":9})"),
         "required limit of results exceeded"},
        {"message wins over error", line(R"({"error":"conflict","message":"the alias exists"})"), "the alias exists"},
        {"short plain body", line("Too many requests"), "Too many requests"},
        {"JSON without a reason", line(R"({"found":9})"), ""},
        {"reason that is no text", line(R"({"message":{"nested":"x"}})"), ""},
        {"HTML page", line("<html><body>Bad Gateway</body></html>"), ""},
        {"JSON array", line(R"(["a","b"])"), ""},
        {"empty body", line(""), ""},
        {"another log line", "Network connection error: 5, Operation canceled\n", ""},
        // Hostile: terminal escapes, line breaks and control bytes never reach the terminal as such.
        {"escape sequence", line("{\"message\":\"\\u001b[2J\\u001b]0;owned\\u0007gone\"}"), "[2J ]0;owned gone"},
        {"line breaks", line("{\"message\":\"one\\ntwo\\r\\nthree\"}"), "one two three"},
        {"plain body with control bytes", line(std::string("bad\x01\x02 thing")), "bad   thing"},
        {"not UTF-8", line(std::string("\xff\xfe broken")), ""},
    };
    for (const auto &row : rows) {
        // The loop uses EXPECT, so every row runs even after one fails, and the trace names the
        // failing row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(serviceReasonOf(row.logLine), row.reason);
    }
}

TEST(ServiceReasonTest, ALongReasonIsCutToOneBoundedLine)
{
    // A 5000-character reason in JSON is cut to its first 200 characters, and "..." is added.
    const std::string reason = serviceReasonOf(line("{\"message\":\"" + std::string(5000, 'x') + "\"}"));
    EXPECT_EQ(reason, std::string(200, 'x') + "...");
    // A plain body is not cut like this: at 201 characters it is dropped entirely.
    EXPECT_EQ(serviceReasonOf(line(std::string(201, 'y'))), "") << "a long plain body is no reason";
}

} // namespace
