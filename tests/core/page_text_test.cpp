// Names and paths reach the page as text even when their bytes are not UTF-8: the bytes stay
// distinct and can be had back, and the page's engine reads them as lone surrogates.
#include <gtest/gtest.h>

#include <optional>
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

// The page's strings arrive as the engine's JSON text of each: read back exactly, and refused
// only when a surrogate has lost its partner.
TEST(PageText, TheEnginesStringsReadBackAndLoneSurrogatesAreRefused) {
    const struct {
        std::string json;
        std::optional<std::string> text;
    } cases[] = {
        {R"("")", ""},
        {R"("Act One")", "Act One"},
        {"\"caf\xc3\xa9 \xf0\x9f\x8e\xac\"", "caf\xc3\xa9 \xf0\x9f\x8e\xac"},  // as the engine writes them
        {R"("q\"b\\s\/n\nr\rt\tb\bf\f")", "q\"b\\s/n\nr\rt\tb\bf\f"},
        {R"("\u0000\u001f\u00e9\u20AC")", std::string("\0\x1f\xc3\xa9\xe2\x82\xac", 7)},
        {R"("\ud83c\udfac")", "\xf0\x9f\x8e\xac"},  // a pair, should it come escaped
        {R"("Act \ud800 One")", std::nullopt},
        {R"("\udfac")", std::nullopt},
        {R"("\ud83c")", std::nullopt},
        {R"("\ud83c\u0041")", std::nullopt},
        {R"("\ud83c\udfac\udfac")", std::nullopt},
        {R"("\\ud800")", "\\ud800"},  // a backslash, then letters
        {R"("\u12")", std::nullopt},
        {R"("\x41")", std::nullopt},
        {R"("ends\")", std::nullopt},
        {R"(42)", std::nullopt},
        {R"(")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(textFromPageJsonString(c.json), c.text);
    }
}

}  // namespace
}  // namespace quor::testing
