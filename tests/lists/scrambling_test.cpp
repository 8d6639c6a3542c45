#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/list_writer.h"
#include "upgrade/list_scrambling.h"

namespace {

using list_tool::scheme;

// The marker and the bytes, descrambled by the scheme's routine.
std::string descrambled(scheme s, const std::vector<u8>& body) {
    std::string buffer = s == scheme::older ? "092881\r\n" : "020410\r\n";
    buffer.append(body.begin(), body.end());
    buffer.push_back('\0');
    const u32 length = static_cast<u32>(buffer.size() - 1);
    char* text = s == scheme::older ? descramble_config_v1(&buffer[0], length) : descramble_config_v2(&buffer[0], length);
    EXPECT_EQ(text, &buffer[0]);
    return text ? std::string(text) : std::string("<null>");
}

// Bytes worked out by hand from the constants, so a change to a constant
// or to a case's order is seen, not only a disagreement of the two sides.
TEST(ListScrambling, HandWorkedBytes) {
    struct byte_case {
        scheme s;
        u8 scrambled;
        char plain;
    };
    const byte_case cases[] = {
        {scheme::newer, 0x89, 'A'}, {scheme::newer, 0x69, 'a'},  {scheme::newer, 0x50, '\n'},
        {scheme::newer, 0x3F, ';'}, {scheme::older, 0x61, 'A'},  {scheme::older, 0x81, 'a'},
        {scheme::older, 0xDB, ';'}, {scheme::older, 0xBA, '\n'}, {scheme::older, 0x05, '\r'},
        {scheme::older, 0x3F, '\t'}, {scheme::older, 0x41, 'A'},  // in no case: stays
        {scheme::older, 0xC0, ' '}, {scheme::older, 0x9F, 0x7F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.s == scheme::older ? "older " : "newer ") << std::hex
                                        << int(c.scrambled));
        EXPECT_EQ(descrambled(c.s, {c.scrambled}), std::string(1, c.plain));
    }
}

TEST(ListScrambling, WriterAndReaderAgreeOnEveryTextByte) {
    std::string text = "\t\r\n";
    for (int c = 0x20; c <= 0x7F; ++c) text.push_back(static_cast<char>(c));
    for (scheme s : {scheme::older, scheme::newer}) {
        std::vector<u8> bytes;
        std::string error;
        ASSERT_TRUE(list_tool::scramble_list(text, s, &bytes, &error)) << error;
        ASSERT_EQ(bytes.size(), text.size() + 8);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), s == scheme::older ? "092881\r\n" : "020410\r\n");
        // The text must not pass through unchanged.
        EXPECT_NE(std::string(bytes.begin() + 8, bytes.end()), text);
        EXPECT_EQ(descrambled(s, std::vector<u8>(bytes.begin() + 8, bytes.end())), text);
    }
}

TEST(ListScrambling, WriterRefusesBytesTheSchemeCannotCarry) {
    struct refused {
        scheme s;
        char byte;
    };
    const refused cases[] = {
        {scheme::newer, '\0'}, {scheme::newer, '\xFF'}, {scheme::older, '\0'},
        {scheme::older, '\xFF'}, {scheme::older, '\x05'},  // the older scheme's CR byte
    };
    for (const auto& c : cases) {
        std::vector<u8> bytes;
        std::string error;
        EXPECT_FALSE(list_tool::scramble_list(std::string("AB") + c.byte, c.s, &bytes, &error)) << int(c.byte);
        EXPECT_NE(error.find("offset 2"), std::string::npos) << error;
    }
}

// A byte that ends the transform leaves the rest as it was; a NUL ends the text.
TEST(ListScrambling, EndByteAndNul) {
    std::vector<u8> ab;
    std::string error;
    ASSERT_TRUE(list_tool::scramble_list("AB", scheme::newer, &ab, &error));
    std::vector<u8> body(ab.begin() + 8, ab.end());
    std::vector<u8> with_end = body;
    with_end.push_back(0xFB);  // descrambles to 0xFF
    with_end.push_back(0x89);  // would be 'A'
    EXPECT_EQ(descrambled(scheme::newer, with_end), "AB\xFF\x89");
    std::vector<u8> with_nul = body;
    with_nul.push_back(0x4A);  // descrambles to NUL
    with_nul.push_back(0x89);
    EXPECT_EQ(descrambled(scheme::newer, with_nul), "AB");

    EXPECT_EQ(descrambled(scheme::older, {0x61, 0xFF, 0x61}), "A\xFF\x61");
    EXPECT_EQ(descrambled(scheme::older, {0x61, 0x00, 0x61}), "A");
}

TEST(ListScrambling, BufferShorterThanTheMarker) {
    char buffer[8] = "0204101";
    EXPECT_EQ(descramble_config_v2(buffer, 7), nullptr);
    EXPECT_EQ(descramble_config_v1(buffer, 7), nullptr);
    EXPECT_EQ(descramble_config_v1(nullptr, 20), nullptr);
    char just_marker[9] = "092881\r\n";
    EXPECT_STREQ(descramble_config_v1(just_marker, 8), "");
}

}  // namespace
