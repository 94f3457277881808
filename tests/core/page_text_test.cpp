// Names and paths reach the page as text even when their bytes are not UTF-8: the bytes stay
// distinct and can be had back, and the page's engine reads them as lone surrogates.
#include <gtest/gtest.h>

#include <set>

#include "common/page_json.h"
#include "common/utf8.h"

namespace quor::testing {
namespace {

TEST(PageText, BytesOutsideUtf8StayDistinctAndComeBack) {
    const std::string cases[] = {
        "plain/ascii.vell",
        "caf\xc3\xa9.vell",          // UTF-8 stays as it is
        "caf\xe9.vell",              // Latin-1
        "\xff\xfe",                  //
        "\xed\xa0\x80",              // an encoded surrogate is not UTF-8 either
        "\xed\xb3\xbf",              // ... not even the form an escaped byte takes
        "\xf0\x9f\x8e",              // a cut four-byte sequence
        "\xc0\xaf",                  // an overlong "/"
        std::string("a\0b", 3),
    };
    std::set<std::string> seen;
    for (const auto& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        const std::string text = escapedTextFromBytes(bytes);
        EXPECT_EQ(bytesFromEscapedText(text), bytes);
        EXPECT_EQ(text == bytes, isValidUtf8(bytes));
        EXPECT_TRUE(seen.insert(text).second) << "two byte strings, one text";
    }
    // U+FFFD written by the name's owner is not the same as a byte that is not UTF-8.
    EXPECT_NE(escapedTextFromBytes("\xef\xbf\xbd"), escapedTextFromBytes("\xe9"));
}

TEST(PageText, TheEnginesJsonTextCarriesEscapedBytesAsLoneSurrogates) {
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json{{"path", escapedTextFromBytes("/home/caf\xe9")}}, R"({"path":"/home/caf\udce9"})"},
        {Json{{"name", "caf\xc3\xa9 \"1\"\\\n\t\x01"}}, "{\"name\":\"caf\xc3\xa9 \\\"1\\\"\\\\\\n\\t\\u0001\"}"},
        {Json{{"bad", std::string("a\xff")}}, R"({"bad":"a\ufffd"})"},  // not escaped: replaced
        {Json{{"ok", true}, {"n", 2}, {"x", 1.5}, {"none", nullptr}, {"list", {1, "a"}}},
         R"({"list":[1,"a"],"n":2,"none":null,"ok":true,"x":1.5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(pageJsonText(c.value), c.text);
    // Whatever is well-formed reads back as the same value.
    const Json reply = {{"ok", true}, {"items", {{{"name", "\xe2\x80\xa8 \xf0\x9f\x8e\xac"}, {"value", "{}"}}}}};
    EXPECT_EQ(Json::parse(pageJsonText(reply)), reply);
}

}  // namespace
}  // namespace quor::testing
