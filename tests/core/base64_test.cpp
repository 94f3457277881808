/*
 * Checks base64Encode and base64DecodeStrict against fixed pairs and against each other, then
 * checks that the decoder gives nullopt for text the encoder would not have written.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace quor {
namespace {

// RFC 4648's vectors, each length of the last group, and every byte value.
TEST(Base64, EncodesAndDecodesTheStandardVectorsAndEveryByte) {
    // The last pair states its length because the literal starts with a zero byte. 00 ff fe splits
    // into the six-bit values 0, 15, 63 and 62, hence "AP/+".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64DecodeStrict(text), bytes) << text;
    }
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(base64DecodeStrict(base64Encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesAnythingButTheCanonicalShape) {
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v\n", " Zm9v", "Zm=v", "Zm9-", "Zm9_", "====", "Zg==Zg=="})
        EXPECT_EQ(base64DecodeStrict(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quor
