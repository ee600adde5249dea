/*
 * Tests read_cgi_parameters and url_decode through tables of cases. read_request builds a
 * CgiRequest from optional strings, turning nullopt into a null pointer, and parses either the
 * given body or a caller's stream. Each result is compared whole with an ordered list of names and
 * optional values, so order, repeated names and the difference between no value and an empty value
 * all count. describe prints what was got when a case fails.
 */
#include "cgi/cgi_parameters.h"

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using Parameter = CgiParameter;

// The parameters of a request with these variables and body.
CgiParameters read_request(std::optional<std::string> method, std::optional<std::string> query,
                           std::optional<std::string> content_length, const std::string& body,
                           std::istream* input = nullptr)
{
    CgiRequest request;
    // The pointers come from the by-value parameters, which live until the return, so they stay
    // valid through the read below.
    request.method = method ? method->c_str() : nullptr;
    request.query = query ? query->c_str() : nullptr;
    request.content_length = content_length ? content_length->c_str() : nullptr;
    std::istringstream body_stream(body);
    // With input given, body is ignored and the caller's own stream is read, so the caller can see
    // afterwards how much of it was consumed.
    return read_cgi_parameters(request, input != nullptr ? *input : body_stream);
}

// Prints each parameter as [name=value] or [name (no value)]. For example, {"x", nullopt} then
// {"a", "b=c"} gives "[x (no value)][a=b=c]", so a missing value shows apart from an empty one.
std::string describe(const std::vector<Parameter>& parameters)
{
    std::string text;
    for (const auto& [name, value] : parameters)
        text += "[" + name + (value ? "=" + *value : std::string(" (no value)")) + "]";
    return text;
}

TEST(ReadCgiParameters, SplitsAndDecodesEveryKindOfRequest)
{
    // The table expects the query to be read for any method but exactly "POST". For POST, the body
    // is read instead, only with a positive length, and the read stops at that length, at the end
    // of the body or after the first line feed, which is kept.
    const std::optional<std::string> unset;
    struct Case {
        const char* what;
        std::optional<std::string> method;
        std::optional<std::string> query;
        std::optional<std::string> content_length;
        std::string body;
        std::vector<Parameter> expected;
    } cases[] = {
        {"two parameters in order", "GET", "format=html&what=2-5", unset, "", {{"format", "html"}, {"what", "2-5"}}},
        {"empty query", "GET", "", unset, "", {}},
        {"only separators", "GET", "&&&", unset, "", {}},
        {"empty pieces skipped", "GET", "&&reload=900&", unset, "", {{"reload", "900"}}},
        {"equals last: no value", "GET", "x=", unset, "", {{"x", std::nullopt}}},
        {"no equals: no value", "GET", "html", unset, "", {{"html", std::nullopt}}},
        {"empty name", "GET", "=5", unset, "", {{"", "5"}}},
        {"later equals belong to the value", "GET", "a=b=c", unset, "", {{"a", "b=c"}}},
        {"encoded plus and equals", "GET", "t=1%2B1+%3D+2", unset, "", {{"t", "1+1 = 2"}}},
        {"encoded ampersand", "GET", "n%61me=v%26w", unset, "", {{"name", "v&w"}}},
        {"encoded equals in a name", "GET", "a%3Db=c", unset, "", {{"a=b", "c"}}},
        {"plus in name and value", "GET", "a+b=c+d", unset, "", {{"a b", "c d"}}},
        {"a name twice", "GET", "format=html&format=text", unset, "", {{"format", "html"}, {"format", "text"}}},
        {"bytes above 127 pass", "GET", "d=%B0%b0", unset, "", {{"d", "\xB0\xB0"}}},
        {"malformed escape", "GET", "v=%4G", unset, "", {{"v", "\x04"}}},
        {"escape without digits ends the text", "GET", "v=a%zzb", unset, "", {{"v", "a"}}},
        {"a decoded NUL ends a name", "GET", "format%00x=json", unset, "", {{"format", "json"}}},
        {"a decoded NUL first leaves an empty value", "GET", "format=%00", unset, "", {{"format", ""}}},
        {"trailing percent", "GET", "v=ab%", unset, "", {{"v", "ab%"}}},
        {"percent and one byte", "GET", "v=ab%4&w=1", unset, "", {{"v", "ab%4"}, {"w", "1"}}},
        {"other method reads the query", "HEAD", "what=4", unset, "what=5", {{"what", "4"}}},
        {"lower-case post is not POST", "post", "what=1", "6", "what=7", {{"what", "1"}}},
        {"no method", unset, "what=1", "6", "what=7", {}},
        {"GET without a query", "GET", unset, unset, "", {}},
        {"POST reads the body", "POST", "what=1", "8", "what=3-7", {{"what", "3-7"}}},
        {"POST stops at the length", "POST", unset, "6", "what=3-7", {{"what", "3"}}},
        {"POST keeps the line feed", "POST", unset, "12", "format=html\n", {{"format", "html\n"}}},
        {"POST reads one line only", "POST", unset, "100", "what=2-4\nformat=html\n", {{"what", "2-4\n"}}},
        {"POST body shorter than its length", "POST", unset, "50", "unit=far", {{"unit", "far"}}},
        {"POST with an empty body", "POST", unset, "10", "", {}},
        {"POST length with spaces and sign", "POST", unset, " +4", "a=bcdef", {{"a", "bc"}}},
        {"POST length of 0", "POST", unset, "0", "what=2", {}},
        {"POST length not a number", "POST", unset, "abc", "what=2", {}},
        {"POST without a length", "POST", "what=1", unset, "what=2", {}},
        {"POST with a negative length", "POST", unset, "-5", "what=2", {}},
    };
    for (const auto& c : cases) {
        auto got = read_request(c.method, c.query, c.content_length, c.body);
        // Each case carries its own label, so one failing case does not hide the others, which are
        // still compared.
        EXPECT_EQ(got, c.expected) << c.what << ": got " << describe(got);
    }
}

TEST(ReadCgiParameters, NegativeLengthLeavesTheBodyUnread)
{
    std::istringstream body("what=2");
    // A length of -1 must not consume anything, so the next byte of the stream is still its first,
    // 'w'.
    read_request("POST", std::nullopt, "-1", "", &body);
    EXPECT_EQ(body.get(), 'w');
}

TEST(ReadCgiParameters, HugeLengthReadsAtMostTheCap)
{
    std::string body = "v=" + std::string(MAX_CGI_BODY + 100, 'a');
    // The claimed length is far above the cap, so only MAX_CGI_BODY bytes are taken. Two of them
    // are "v=", which leaves MAX_CGI_BODY - 2 bytes of 'a' as the value.
    auto got = read_request("POST", std::nullopt, "2000000000", body);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].value);
    EXPECT_EQ(got[0].value->size(), static_cast<std::size_t>(MAX_CGI_BODY) - 2);
}

// The table pins down lenient escapes. A '%' followed by two bytes is decoded even when they are
// not hex digits ("%4G" gives 0x04, "%-1" gives 0xFF, "%zz" and "%%41" leave an empty string). A
// '%' with fewer than two bytes left stays as written ("%4", "x%").
TEST(UrlDecode, DecodesInPlace)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a+b", "a b"}, {"%41%62", "Ab"}, {"%7e", "~"},     {"a%20b+c", "a b c"},   {"%4G", "\x04"},
        {"%zz", ""},    {"% 9", "\x09"},  {"%+A", "\x0A"},  {"%-1", "\xFF"},        {"%", "%"},
        {"%4", "%4"},   {"x%", "x%"},     {"100%", "100%"}, {"%%41", ""},           {"plain", "plain"},
        {"", ""},       {"++", "  "},     {"%2B%2b", "++"}, {"%C3%A9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string buffer(c.text);
        url_decode(buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.expected) << c.text;
    }
}

TEST(UrlDecode, NeverReadsPastTheTerminator)
{
    // Bytes after the terminator would decode to 'A' if they were taken.
    char text[] = {'a', '%', '4', '\0', '1', '\0'};
    // The escape "%4" is one byte short before the NUL, so it stays literal, and the byte at index
    // 4 must be neither read into the result nor changed.
    url_decode(text);
    EXPECT_STREQ(text, "a%4");
    EXPECT_EQ(text[4], '1');
}

}  // namespace
}  // namespace kelvara
