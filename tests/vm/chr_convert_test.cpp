// Conversions between UTF-8 and ISO-8859-1, checked against iconv where iconv has an answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"
#include "vm/chr.h"

namespace {

// A sequence of one or more bytes becomes one byte, so the input size plus a terminator is room
// enough. A len of 0 converts up to the terminator. The result is read back as a C string, so an
// embedded terminator would cut it short.
std::string toLatin1(const std::string &utf8, uint32_t len)
{
    std::vector<char> out(utf8.size() + 1, 'x');
    chr_Utf8ToLatin1(utf8.c_str(), out.data(), len);
    return std::string(out.data());
}

TEST(ChrConvert, Utf8ToLatin1)
{
    struct Case {
        // Continuation bytes add six bits apiece: C1 81 gives (1 << 6) | 1 = 0x41, the letter A,
        // though it is an overlong form. A value above 0xFF becomes one question mark, however
        // many bytes it took.
        std::string in, out;
    } cases[] = {
        {"\xC3\xA9", "\xE9"},
        {"\xE2\x82\xAC", "?"},
        {"\xC3" "A", "\xC3" "A"},             // a lone lead byte passes as its ISO-8859-1 value
        {"\x80\xFF", "\x80\xFF"},
        {"a\xC2\xA0z", "a\xA0z"},
        {"\xF0\x9F\x98\x80!", "?!"},
        {"\xC3\xA9\xA9", "?"},                 // one sequence of three bytes, out of range
        {"\xFC\x84\x80\x80\x80\x80\x80", "?"}, // more than six bytes
        {"\xC1\x81", "A"},                     // decoded as the accumulation gives it
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &k : cases) EXPECT_EQ(toLatin1(k.in, 0), k.out) << k.in;
    // an explicit length stops there, also inside a sequence
    EXPECT_EQ(toLatin1("\xC3\xA9xyz", 3), "\xE9x");
    // Length 1 cuts C3 A9 after its lead byte, which then passes through like a lone one.
    EXPECT_EQ(toLatin1("\xC3\xA9xyz", 1), "\xC3");
    // embedded terminators are converted when the length covers them
    std::vector<char> out(8, 'x');
    // Four source bytes give three output bytes, so the fourth byte compared is the terminator the
    // call adds.
    chr_Utf8ToLatin1Buf("a\0\xC3\xA9", out.data(), 4, nullptr);
    EXPECT_EQ(std::string(out.data(), 4), std::string("a\0\xE9\0", 4));
    // Here 0 means no bytes at all, unlike the 0 given to chr_Utf8ToLatin1; a negative length acts
    // the same. Both still write the terminator.
    chr_Utf8ToLatin1Buf("abc", out.data(), 0, nullptr);
    EXPECT_EQ(out[0], 0);
    // Puts a nonzero byte back, so the next check cannot pass on the terminator left by the
    // previous call.
    out[0] = 'x';
    chr_Utf8ToLatin1Buf("abc", out.data(), -5, nullptr);
    EXPECT_EQ(out[0], 0);
}

TEST(ChrConvert, Utf8ToLatin1InPlace)
{
    char text[] = "caf\xC3\xA9 \xE2\x82\xAC!";
    // Source and target may be the same buffer because no sequence grows: the two bytes of C3 A9
    // shrink to one and the three of E2 82 AC to one, so writing stays at or behind reading.
    chr_Utf8ToLatin1(text, text, 0);
    EXPECT_STREQ(text, "caf\xE9 ?!");
}

TEST(ChrConvert, PositionFollowsTheCharacterIntoTheOutput)
{
    // Characters start at offsets 0, 2, 3 and 6, and the terminator is at 7. The output has one
    // byte for each character, which puts them at 0, 1, 2 and 3.
    std::string src = "\xC3\xA9t\xE2\x82\xAC" "x";
    std::vector<char> out(src.size() + 1);
    struct Case {
        size_t at;
        // A position inside a sequence (1, 4) or on the terminator (7) belongs to no character
        // start and is left pointing into the source.
        long expected;  // output offset, or -1 when the position stays where it was
    } cases[] = {{0, 0}, {1, -1}, {2, 1}, {3, 2}, {4, -1}, {6, 3}, {7, -1}};
    for (const Case &k : cases) {
        // Set anew for each case, since the call may redirect it into the output.
        const char *pos = src.c_str() + k.at;
        chr_Utf8ToLatin1Buf(src.c_str(), out.data(), static_cast<int32_t>(src.size()), &pos);
        if (k.expected < 0)
            EXPECT_EQ(pos, src.c_str() + k.at) << k.at;
        else
            EXPECT_EQ(pos, out.data() + k.expected) << k.at;
    }
    const char *pos = src.c_str() + 3;
    char *copy = chr_Utf8ToLatin1Alloc(src.c_str(), &pos);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "\xE9t?x");
    // The position now points into the allocated copy, on the question mark that replaced the
    // three-byte character, and is valid no longer than the copy is.
    EXPECT_EQ(pos, copy + 2);
    chr_FreeString(copy);
    copy = chr_Utf8ToLatin1Alloc(src.c_str(), nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "\xE9t?x");
    chr_FreeString(copy);
}

TEST(ChrConvert, Latin1ToUtf8)
{
    char out[8];
    chr_Latin1ToUtf8("\xE9", out, 0);
    EXPECT_STREQ(out, "\xC3\xA9");
    chr_Latin1ToUtf8("\xA0", out, 0);
    EXPECT_STREQ(out, "\xC2\xA0");
    // The literal is split because \xFFb would be read as one hex escape. Length 2 counts source
    // bytes and gives three bytes of output.
    chr_Latin1ToUtf8("a\xFF" "b", out, 2);
    EXPECT_STREQ(out, "a\xC3\xBF");
    chr_Latin1ToUtf8("", out, 0);
    EXPECT_STREQ(out, "");
}

TEST(ChrConvert, DupsAllocateWhatTheyNeed)
{
    char *u = chr_Latin1ToUtf8Dup("\xE9t\xE9 ok", 0);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "\xC3\xA9t\xC3\xA9 ok");
    chr_FreeString(u);
    // The length counts source bytes, not output bytes: E9 and t become three bytes.
    u = chr_Latin1ToUtf8Dup("\xE9t\xE9 ok", 2);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, "\xC3\xA9t");
    chr_FreeString(u);
    char *l = chr_Utf8ToLatin1Dup("\xC3\xA9t\xC3\xA9", 0);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l, "\xE9t\xE9");
    chr_FreeString(l);
    l = chr_Utf8ToLatin1Dup("\xC3\xA9t\xC3\xA9", 3);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l, "\xE9t");
    chr_FreeString(l);
    // An empty source still gives an allocated, terminated string that must be freed; a null
    // source gives null.
    l = chr_Utf8ToLatin1Dup("", 0);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l, "");
    chr_FreeString(l);
    EXPECT_EQ(chr_Latin1ToUtf8Dup(nullptr, 0), nullptr);
    chr_FreeString(nullptr);
}

TEST(ChrConvert, ConvertEncodingDoesOnlyTheTwoDirections)
{
    char *s = chr_ConvertEncoding("\xC3\xA9!", ENCODING_UTF8, ENCODING_ISO8859_1, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xE9!");
    chr_FreeString(s);
    s = chr_ConvertEncoding("\xE9!", ENCODING_ISO8859_1, ENCODING_UTF8, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xC3\xA9!");
    chr_FreeString(s);
    // tag 1: the source length
    const ChrTag len2[] = {{CHRTAG_LENGTH, 2}, {CHRTAG_END, 0}};
    // The length covers the two bytes of the first character, so the exclamation mark is left out.
    s = chr_ConvertEncoding("\xC3\xA9!", ENCODING_UTF8, ENCODING_ISO8859_1, len2);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xE9");
    chr_FreeString(s);
    // An unknown tag is skipped and the list is read on to CHRTAG_END, so the length behind tag 7
    // still takes effect.
    const ChrTag other[] = {{7, 1}, {CHRTAG_LENGTH, 1}, {CHRTAG_END, 0}};
    s = chr_ConvertEncoding("\xE9!", ENCODING_ISO8859_1, ENCODING_UTF8, other);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "\xC3\xA9");
    chr_FreeString(s);
    // embedded terminators survive with an explicit length
    const ChrTag len3[] = {{CHRTAG_LENGTH, 3}, {CHRTAG_END, 0}};
    s = chr_ConvertEncoding("a\0\xE9", ENCODING_ISO8859_1, ENCODING_UTF8, len3);
    ASSERT_NE(s, nullptr);
    // Compared by count, because a C string comparison would stop at the embedded terminator.
    EXPECT_EQ(std::string(s, 4), std::string("a\0\xC3\xA9", 4));
    chr_FreeString(s);

    // Equal encodings give null rather than a copy, so a caller cannot count on getting a new
    // string back.
    EXPECT_EQ(chr_ConvertEncoding("x", ENCODING_UTF8, ENCODING_UTF8, nullptr), nullptr);
    EXPECT_EQ(chr_ConvertEncoding("x", ENCODING_ISO8859_1, ENCODING_ISO8859_1, nullptr), nullptr);
    EXPECT_EQ(chr_ConvertEncoding("x", ENCODING_AMIGA, ENCODING_UTF8, nullptr), nullptr);
    EXPECT_EQ(chr_ConvertEncoding("x", ENCODING_UTF8, ENCODING_AMIGA, nullptr), nullptr);
    EXPECT_EQ(chr_ConvertEncoding(nullptr, ENCODING_UTF8, ENCODING_ISO8859_1, nullptr), nullptr);
}

// ---- Against iconv -----------------------------------------------------------------------------

class ChrConvertIconv : public ::testing::Test {
protected:
    // Skipping or failing here leaves dir_ empty, and TearDown, which still runs, then has nothing
    // to remove.
    void SetUp() override
    {
        if (std::system("iconv --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "iconv not found";
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/chr_iconv.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string iconv(const std::string &from, const std::string &to, const std::string &bytes)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the command reads it.
        std::ofstream(dir_ + "/in", std::ios::binary) << bytes;
        std::string cmd = "iconv -f " + from + " -t " + to + " '" + dir_ + "/in' > '" + dir_ + "/out'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return mvtest::readFile(dir_ + "/out");
    }
    std::string dir_;
};

TEST_F(ChrConvertIconv, Latin1ToUtf8ForAll256Bytes)
{
    std::string all;
    for (unsigned b = 0; b < 256; b++) all.push_back(static_cast<char>(b));
    std::string want = iconv("ISO-8859-1", "UTF-8", all);
    // The 128 ASCII bytes stay single and the other 128 take two bytes each, 384 in all.
    ASSERT_EQ(want.size(), 128u + 2 * 128u);
    std::vector<char> got(512, 'x');
    // The explicit 256 is needed because the first byte is 00; a length of 0 would stop right
    // there.
    chr_Latin1ToUtf8(all.data(), got.data(), 256);
    EXPECT_EQ(std::string(got.data(), want.size()), want);
    EXPECT_EQ(got[want.size()], 0);
    char *dup = chr_Latin1ToUtf8Dup(all.data() + 1, 255);  // one terminated string, without the 00
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::string(dup), want.substr(1));
    chr_FreeString(dup);
    // byte by byte, each on its own
    for (unsigned b = 1; b < 256; b++) {
        char in[2] = {static_cast<char>(b), 0}, out[4];
        chr_Latin1ToUtf8(in, out, 0);
        // Offset of this byte's form in the iconv output: two bytes apiece after the first 0x80,
        // so E9 is at 0x80 + 2 * 0x69 = 0x152.
        size_t at = b < 0x80 ? b : 0x80 + 2 * (b - 0x80);
        EXPECT_EQ(std::string(out), want.substr(at, b < 0x80 ? 1 : 2)) << b;
    }
}

TEST_F(ChrConvertIconv, Utf8ToLatin1ForEveryLatin1CodePoint)
{
    std::string utf8;
    // Starts at 1, since U+0000 would add nothing to a string built from C strings.
    for (uint32_t c = 1; c < 256; c++) {
        char buf[8];
        chr_Utf8Encode(buf, c);
        utf8 += buf;
    }
    std::string want = iconv("UTF-8", "ISO-8859-1", utf8);
    ASSERT_EQ(want.size(), 255u);
    std::vector<char> got(utf8.size() + 1);
    chr_Utf8ToLatin1(utf8.c_str(), got.data(), 0);
    EXPECT_EQ(std::string(got.data()), want);
}

}  // namespace
