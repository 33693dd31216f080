// UTF-8 primitives: the three decoders, encoding, stepping and counting, validation and repair.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"
#include "vm/chr.h"

namespace {

// The pointer is into the string's own buffer, so it holds only while that string lives
// unmodified. The buffer always ends in a zero byte, which the decoders without a length argument
// rely on.
const char *cs(const std::string &s)
{
    return s.c_str();
}

// ---- chr_Utf8Decode: lead byte plus following continuation bytes up to a terminator ------------

TEST(ChrUtf8Decode, AccumulatesContinuationBytesWithoutCheckingTheAnnouncedLength)
{
    // The subtracted constant goes with the number of bytes taken, not with the lead byte. C3 A9
    // gives 0xC3 * 64 + 0xA9 = 0x3169, less 0x3080 is 0xE9. The cut-off E2 82 uses the same
    // two-byte constant and gives 0x882. For C3 A9 A9 the sum 0xC5AE9 is below 0xE2080, so the
    // expected value wraps around as unsigned. Literals such as "\xC3" "A" are split because the
    // hex escape would otherwise swallow the A.
    struct Case {
        std::string bytes;
        uint32_t expected, advance;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC3" "A", 0xC3, 1},               // a lead byte without its continuation: its own value
        {"\x80", 0x80, 1},                    // a stray continuation byte: its own value
        {"\xC3\xA9\xA9", ((0xC3u * 64 + 0xA9) * 64 + 0xA9) - 0xE2080u, 3},  // all continuations are taken
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
        {"\xFC\x84\x80\x80\x80\x80\x80", '?', 7},  // more than six bytes
        {"\xE2\x82", (0xE2u * 64 + 0x82) - 0x3080, 2},
    };
    for (const Case &k : cases) {
        // The position is both input and output: decoding starts at this index and moves it past
        // the bytes taken, so it has to be reset for each case.
        uint32_t pos = 0;
        EXPECT_EQ(chr_Utf8Decode(cs(k.bytes), &pos), k.expected) << k.bytes;
        EXPECT_EQ(pos, k.advance) << k.bytes;
    }
}

// A walk has to test the byte before decoding it. Decoding the terminator itself returns 0 but
// still advances by one, which would carry a loop that only looked at the position past the end of
// the string.
TEST(ChrUtf8Decode, WalksAStringAndStopsAtTheTerminator)
{
    std::string s = "a\xC3\xA9\xE2\x82\xAC";
    uint32_t pos = 0;
    std::vector<uint32_t> got;
    while (s[pos]) got.push_back(chr_Utf8Decode(cs(s), &pos));
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xE9, 0x20AC}));
    EXPECT_EQ(pos, s.size());
    // at the terminator: 0, one step, nothing read beyond it
    char buf[] = {'\0', '\x80', '\x80'};
    pos = 0;
    EXPECT_EQ(chr_Utf8Decode(buf, &pos), 0u);
    EXPECT_EQ(pos, 1u);
    // from a position inside the string
    pos = 1;
    EXPECT_EQ(chr_Utf8Decode(cs(s), &pos), 0xE9u);
    EXPECT_EQ(pos, 3u);
}

// ---- chr_Utf8Encode ------------------------------------------------------------------------------

TEST(ChrUtf8Encode, WritesOneToFourBytesOrAQuestionMark)
{
    // The result is 1 when the value was encoded and 0 when it lies above 0x10FFFF and a question
    // mark was written instead. The zero case needs the explicit length, since a string built from
    // "\0" alone would be empty.
    struct Case {
        uint32_t c;
        std::string bytes;
        int32_t result;
    } cases[] = {
        {0, std::string("\0", 1), 1},
        {0x7F, "\x7F", 1},
        {0x80, "\xC2\x80", 1},
        {0x7FF, "\xDF\xBF", 1},
        {0x800, "\xE0\xA0\x80", 1},
        {0xD800, "\xED\xA0\x80", 1},  // surrogates like any other 3-byte value
        {0xFFFF, "\xEF\xBF\xBF", 1},
        {0x10000, "\xF0\x90\x80\x80", 1},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", 1},
        {0x110000, "?", 0},
        {0xFFFFFFFF, "?", 0},
    };
    for (const Case &k : cases) {
        char buf[8];
        // Filling the buffer with a nonzero byte proves that the terminator checked below was
        // written by the encoder and was not there by chance.
        std::memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(chr_Utf8Encode(buf, k.c), k.result) << std::hex << k.c;
        // Code point 0 encodes as a zero byte, where strlen would stop at length 0, so its length
        // is set by hand. The check on buf[1] then shows that a separate terminator follows it.
        size_t len = k.c == 0 ? 1 : std::strlen(buf);
        EXPECT_EQ(std::string(buf, len), k.bytes) << std::hex << k.c;
        EXPECT_EQ(buf[k.bytes.size()], 0) << std::hex << k.c;
    }
}

// Encoding and both decoders accept surrogates, while validation rejects them, so D800 to DFFF
// survive the round trip yet must fail the last check.
TEST(ChrUtf8Encode, RoundTripsEveryCodePointThroughTheDecoders)
{
    // Zero is left out because strlen would give its encoding length 0. The assertions are fatal
    // so that a broken encoder stops at the first bad value instead of reporting over a million
    // failures.
    for (uint32_t c = 1; c <= 0x10FFFF; c++) {
        char buf[8];
        ASSERT_EQ(chr_Utf8Encode(buf, c), 1);
        uint32_t len = static_cast<uint32_t>(std::strlen(buf)), pos = 0, lenient = 0;
        ASSERT_EQ(chr_Utf8Decode(buf, &pos), c);
        ASSERT_EQ(pos, len);
        ASSERT_EQ(chr_Utf8DecodeLenient(buf, buf + len, &lenient), len);
        ASSERT_EQ(lenient, c);
        uint32_t count = 0;
        ASSERT_EQ(chr_Utf8Validate(buf, len, &count), (c >= 0xD800 && c <= 0xDFFF) ? 0 : 1) << std::hex << c;
    }
}

// ---- chr_Utf8DecodeLenient: bounded by an end pointer ----------------------------------------------

TEST(ChrUtf8Lenient, DecodesWhatFitsBeforeTheEndAndElseTheLeadByte)
{
    // The limit is separate from the string's size so that the same bytes can be tried whole and
    // cut short: E2 82 AC with limit 3 gives 0x20AC, with limit 2 only the lead byte 0xE2 and
    // length 1.
    struct Case {
        std::string bytes;
        size_t limit;  // bytes before the end pointer
        uint32_t length, value;
    } cases[] = {
        {"", 0, 0, 0},
        {"A", 0, 0, 0},
        {"A", 1, 1, 'A'},
        {"\x80", 1, 1, 0x80},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xC3\xA9", 1, 1, 0xC3},             // the continuation lies at the end
        {"\xC3" "A", 2, 1, 0xC3},
        {"\xC0\x80", 2, 2, 0},                // overlong forms are taken
        {"\xE2\x82\xAC", 3, 3, 0x20AC},
        {"\xE2\x82\xAC", 2, 1, 0xE2},
        {"\xED\xA0\x80", 3, 3, 0xD800},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF4\x90\x80\x80", 4, 4, 0x110000},
        {"\xF7\xBF\xBF\xBF", 4, 4, 0x1FFFFF},
        {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000},
        {"\xFB\xBF\xBF\xBF\xBF", 5, 5, 0x3FFFFFF},
        {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 6, 0x7FFFFFFF},
        {"\xFC\x84\x80\x80\x80\x80", 5, 1, 0xFC},
        {"\xFE\x80\x80\x80\x80\x80\x80", 7, 1, 0xFE},  // longer than six bytes
        {"\xFF\x80\x80\x80\x80\x80\x80\x80", 8, 1, 0xFF},
        {"\xF0\x9F" "A\x80", 4, 1, 0xF0},
    };
    for (const Case &k : cases) {
        // The odd starting value shows that the output is written in every case, also when the
        // length is 0 and the value must become 0.
        uint32_t c = 12345;
        const char *p = cs(k.bytes);
        EXPECT_EQ(chr_Utf8DecodeLenient(p, p + k.limit, &c), k.length) << k.bytes << " " << k.limit;
        EXPECT_EQ(c, k.value) << k.bytes << " " << k.limit;
    }
    // An end pointer before the start counts as nothing left: length 0 and value 0, the same as
    // for an empty range.
    const char *p = "abc";
    uint32_t c = 7;
    EXPECT_EQ(chr_Utf8DecodeLenient(p + 2, p + 1, &c), 0u);  // past the end
    EXPECT_EQ(c, 0u);
}

TEST(ChrUtf8Step, NextPrevAndCountRange)
{
    // The characters start at 0 (a), 1 (two bytes), 3 (three bytes), 6 (a stray continuation byte,
    // which counts as one), 7 (four bytes) and 11 (z), twelve bytes in all.
    std::string s = "a\xC3\xA9\xE2\x82\xAC\x80\xF0\x9F\x98\x80z";
    const char *p = cs(s), *end = p + s.size();
    std::vector<size_t> starts;
    for (const char *q = p; q < end; q = chr_Utf8Next(q, end)) starts.push_back(static_cast<size_t>(q - p));
    EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 3, 6, 7, 11}));
    // Stepping from the end stays at the end, so a loop that tests q < end cannot run past it.
    EXPECT_EQ(chr_Utf8Next(end, end), end);
    EXPECT_EQ(chr_Utf8CountRange(p, end), 6u);
    EXPECT_EQ(chr_Utf8CountRange(p, p), 0u);
    // a cut-off lead byte counts as one and its continuation bytes as one each
    EXPECT_EQ(chr_Utf8CountRange(p + 3, p + 5), 2u);

    EXPECT_EQ(chr_Utf8Prev(p, p + 12) - p, 11);
    EXPECT_EQ(chr_Utf8Prev(p, p + 11) - p, 7);
    // Stepping back is not the exact reverse of stepping forward on malformed text: the forward
    // walk stops at the stray byte at 6, but going back from 7 skips it and lands on 3.
    EXPECT_EQ(chr_Utf8Prev(p, p + 7) - p, 3);  // 80 is a continuation byte: back to E2
    EXPECT_EQ(chr_Utf8Prev(p, p + 3) - p, 1);
    EXPECT_EQ(chr_Utf8Prev(p, p + 1) - p, 0);
    EXPECT_EQ(chr_Utf8Prev(p, p), p);
    // The start here points at A9, in the middle of a character. The search stops there although
    // the lead byte lies one byte earlier.
    EXPECT_EQ(chr_Utf8Prev(p + 2, p + 3), p + 2);  // never before start
}

// The characters of the first string end at bytes 1, 3, 6, 10 and 11, which are the offsets
// expected for counts 1 to 5. A count of zero or less gives offset 0.
TEST(ChrUtf8Step, CharsToBytesAndBytesToChars)
{
    std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 0), 0);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), -3), 0);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 1), 1);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 2), 3);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 3), 6);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 4), 10);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(s), 5), 11);
    // at most three continuation bytes go with a character
    std::string runs = "\xC3\x80\x80\x80\x80\x80";
    // C3 takes three of the five continuation bytes, ending at 4. The remaining two form the
    // second character, ending at 6, and the count over all six bytes agrees with 2.
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(runs), 1), 4);
    EXPECT_EQ(chr_Utf8CharsToBytes(cs(runs), 2), 6);

    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 0), 0);
    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 1), 1);
    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 2), 2);  // the character starts within the two bytes
    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 3), 2);
    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 10), 4);
    EXPECT_EQ(chr_Utf8BytesToChars(cs(s), 11), 5);
    EXPECT_EQ(chr_Utf8BytesToChars(cs(runs), 6), 2);
}

// ---- Legality, validation, repair ----------------------------------------------------------------

TEST(ChrUtf8Legal, LeadAndSecondByteRules)
{
    // The length passed is that of the whole sequence. Several cases sit on either side of a
    // second-byte limit: E0 9F BF would be an overlong 0x7FF while E0 A0 80 is 0x800, ED A0 80
    // would be the surrogate 0xD800, and F4 90 80 80 would be 0x110000, one above the last code
    // point.
    struct Case {
        std::string seq;
        int32_t legal;
    } cases[] = {
        {"A", 1},       {"\x80", 0},         {"\xC3", 0},          {"\xC2\x80", 1},     {"\xC1\xBF", 0},
        {"\xC3\x28", 0}, {"\xDF\xBF", 1},     {"\xE0\xA0\x80", 1},  {"\xE0\x9F\xBF", 0},  {"\xED\x9F\xBF", 1},
        {"\xED\xA0\x80", 0}, {"\xEF\xBF\xBF", 1}, {"\xF0\x90\x80\x80", 1}, {"\xF0\x8F\xBF\xBF", 0},
        {"\xF4\x8F\xBF\xBF", 1}, {"\xF4\x90\x80\x80", 0}, {"\xF5\x80\x80\x80", 0}, {"\xE2\x82\x41", 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(chr_Utf8IsLegal(cs(k.seq), static_cast<uint32_t>(k.seq.size())), k.legal) << k.seq;
    // Five- and six-byte forms are never legal here, although both decoders accept them. Decoding
    // without trouble therefore says nothing about validity.
    EXPECT_EQ(chr_Utf8IsLegal("\xF8\x88\x80\x80\x80", 5), 0);
    EXPECT_EQ(chr_Utf8IsLegal("\xFC\x84\x80\x80\x80\x80", 6), 0);
    EXPECT_EQ(chr_Utf8IsLegal("A", 0), 0);
}

TEST(ChrUtf8Validate, EdgeCases)
{
    // On failure the count is the number of complete characters before the first bad sequence, so
    // "ab" plus a cut-off character gives 2. A zero byte inside the given length is an ordinary
    // character. The two long cases place the non-ASCII byte after 20 and 31 ASCII characters.
    struct Case {
        std::string bytes;
        int32_t valid;
        uint32_t count;
    } cases[] = {
        {"", 1, 0},
        {"\xC3\x28", 0, 0},
        {"\xE2\x82\xAC" "A", 1, 2},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"ab\xE2\x82", 0, 2},  // cut off at the end
        {std::string("a\0b", 3), 1, 3},
        {"0123456789abcdefghij\xC3\xA9", 1, 21},
        {"0123456789abcdefghijklmnopqrstu\xFF", 0, 31},
    };
    for (const Case &k : cases) {
        // Both outputs start with values no case expects, so a function that leaves them unwritten
        // on failure or on empty input is caught.
        uint32_t count = 999;
        EXPECT_EQ(chr_Utf8Validate(cs(k.bytes), static_cast<uint32_t>(k.bytes.size()), &count), k.valid) << k.bytes;
        EXPECT_EQ(count, k.count) << k.bytes;
        uint32_t invalid = 7;
        // Unlike validation, this count is 0 for any invalid input. Empty text also gives 0, so a
        // caller has to look at the flag to tell them apart.
        EXPECT_EQ(chr_Utf8CheckedCount(cs(k.bytes), static_cast<uint32_t>(k.bytes.size()), &invalid),
                  k.valid ? k.count : 0u);
        EXPECT_EQ(invalid, k.valid ? 0u : 1u);
    }
    // With length 0 neither the text nor the count pointer is needed, and empty input is valid.
    EXPECT_EQ(chr_Utf8Validate(nullptr, 0, nullptr), 1);
    uint32_t invalid = 0;
    // This form takes no length and relies on the terminator. The six bytes hold g, r and two
    // two-byte characters, hence 4.
    EXPECT_EQ(chr_Utf8Length("gr\xC3\xBC\xC3\x9F", &invalid), 4u);
    EXPECT_EQ(invalid, 0u);
    EXPECT_EQ(chr_Utf8Length("gr\xC3", &invalid), 0u);
    EXPECT_EQ(invalid, 1u);
}

TEST(ChrUtf8Sanitize, ReplacesTheBytesOfBrokenSequences)
{
    // Each byte of a broken sequence becomes its own question mark, so the output is exactly as
    // long as the input. In 41 C3 28 only C3 is replaced, because 28 is a valid character by
    // itself.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x41\xC3\x28", "\x41?\x28"},
        {"\xF4\x90\x80\x80", "????"},
        {"\xED\xA0\x80", "???"},
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
        {"cut \xE2\x82", "cut ??"},
        {"\xC0\xAF", "??"},
        {"\xF8\x88\x80\x80\x80", "?????"},
        {"", ""},
    };
    for (const Case &k : cases) {
        // One extra byte holds the terminator. The fill character makes a missing terminator show
        // up in the check at index in.size().
        std::vector<char> dst(k.in.size() + 1, 'x');
        chr_Utf8Sanitize(cs(k.in), dst.data());
        EXPECT_EQ(std::string(dst.data()), k.out) << k.in;
        EXPECT_EQ(dst[k.in.size()], 0);
        uint32_t count;
        EXPECT_EQ(chr_Utf8Validate(dst.data(), static_cast<uint32_t>(k.in.size()), &count), 1) << k.in;
    }
    // Source and destination may be the same buffer, which works because the length never changes.
    // It is an array because a string literal must not be written to.
    char inPlace[] = "a\xC3(\xE2\x82\xAC";
    chr_Utf8Sanitize(inPlace, inPlace);
    EXPECT_STREQ(inPlace, "a?(\xE2\x82\xAC");
}

// ---- Against Python's strict decoder ---------------------------------------------------------------

class TempDir {
public:
    // mkdtemp overwrites the X characters in place, so the template must be a writable array. If
    // it fails it returns null and the path stays empty, which the destructor and SetUp test for.
    TempDir()
    {
        char tmpl[] = "/tmp/chr_test.XXXXXX";
        char *d = mkdtemp(tmpl);
        if (d) path_ = d;
    }
    ~TempDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Reads records of a fixed size and writes one byte per record: 1 when the record decodes as
// strict UTF-8 (or, in "counts" mode, its character count as a 32-bit word, -1 when invalid). A record decodes strictly exactly when decoding with "ignore" drops nothing, which
// spares the script an exception for each of the millions of invalid records.
const char *kPythonChecker = R"PY(
import sys
size = int(sys.argv[1])
data = open(sys.argv[2], 'rb').read() if len(sys.argv) > 4 else None
out = bytearray()
if data is None:
    tails = [bytes((i,)) for i in range(256)]
    heads = [bytes((i,)) for i in range(256)]
    for b0 in range(256):
        for b1 in range(256):
            pre = heads[b0] + heads[b1]
            for t in tails:
                r = pre + t
                out.append(1 if r.decode('utf-8', 'ignore').encode('utf-8') == r else 0)
elif sys.argv[4] == 'counts':
    import struct
    for i in range(0, len(data), size):
        r = data[i:i + size]
        try:
            out += struct.pack('<i', len(r.decode('utf-8', 'strict')))
        except UnicodeDecodeError:
            out += struct.pack('<i', -1)
else:
    for i in range(0, len(data), size):
        r = data[i:i + size]
        try:
            r.decode('utf-8', 'strict')
            out.append(1)
        except UnicodeDecodeError:
            out.append(0)
open(sys.argv[3], 'wb').write(out)
)PY";

// GoogleTest builds a new fixture object for each test, so each has its own directory, removed
// when the fixture is destroyed.
class ChrUtf8Python : public ::testing::Test {
protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can rely
    // on the directory and the script being there.
    void SetUp() override
    {
        if (std::system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
        ASSERT_FALSE(dir_.path().empty());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it. The record files below are written the same way.
        std::ofstream(dir_.path() + "/check.py") << kPythonChecker;
    }
    // Python's verdict on each record of the file (or, with no file, on every 3-byte sequence).
    std::string python(size_t size, const std::string &input, const char *mode = "records")
    {
        std::string out = dir_.path() + "/verdicts";
        // With no input the mode is left out too. The script then sees four arguments including
        // its own name instead of five, and generates all 3-byte sequences itself.
        std::string cmd = "python3 '" + dir_.path() + "/check.py' " + std::to_string(size) + " '" + input +
                          "' '" + out + "'" + (input.empty() ? "" : std::string(" ") + mode);
        // A fatal assertion cannot be used in a function that returns a value. After a failed run
        // the callers' size checks stop the test instead.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return mvtest::readFile(out);
    }
    TempDir dir_;
};

TEST_F(ChrUtf8Python, EveryOneAndTwoByteSequence)
{
    // Both sets share one string: 256 one-byte records, then the two-byte records, so pair b
    // starts at 256 + 2 * b. The high byte goes first, so C3 A9 is pair 0xC3A9.
    std::string records;
    for (unsigned b = 0; b < 256; b++) records.push_back(static_cast<char>(b));
    for (unsigned b = 0; b < 65536; b++) {
        records.push_back(static_cast<char>(b >> 8));
        records.push_back(static_cast<char>(b & 0xFF));
    }
    std::ofstream(dir_.path() + "/r1", std::ios::binary) << records.substr(0, 256);
    std::ofstream(dir_.path() + "/r2", std::ios::binary) << records.substr(256);
    std::string v1 = python(1, dir_.path() + "/r1"), v2 = python(2, dir_.path() + "/r2");
    ASSERT_EQ(v1.size(), 256u);
    ASSERT_EQ(v2.size(), 65536u);
    for (unsigned b = 0; b < 256; b++) {
        char c = static_cast<char>(b);
        EXPECT_EQ(chr_Utf8Validate(&c, 1, nullptr), v1[b]) << b;
    }
    for (unsigned b = 0; b < 65536; b++)
        EXPECT_EQ(chr_Utf8Validate(records.data() + 256 + 2 * b, 2, nullptr), v2[b]) << std::hex << b;
}

TEST_F(ChrUtf8Python, EveryThreeByteSequence)
{
    std::string verdicts = python(3, "");
    ASSERT_EQ(verdicts.size(), 1u << 24);
    int mismatches = 0;
    // The top byte of v comes first, matching the order of the script's nested loops, so verdict
    // number 0xE282AC belongs to E2 82 AC.
    for (uint32_t v = 0; v < (1u << 24); v++) {
        char seq[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        // The counter rises on every mismatch, but only the first ten are printed, so a broken
        // rule does not flood the output with millions of lines.
        if (chr_Utf8Validate(seq, 3, nullptr) != verdicts[v] && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << v << " python says " << int(verdicts[v]);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ChrUtf8Python, ASampleOfFourByteSequences)
{
    // Every byte is drawn from the values where the rules change, or at random; this reaches the
    // legal 4-byte forms, their near misses and every lead-byte class far more often than uniform bytes.
    const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                             0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7,
                             0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    // A fixed seed makes a failing record number reproducible.
    std::mt19937 rng(20260421);
    // Three draws in eight take an edge value and two in eight any byte. The other three give a
    // continuation byte, or for the first byte of a record one of F0 to F4, the leads of legal
    // four-byte forms.
    auto pick = [&](bool cont) -> uint8_t {
        uint32_t r = rng() % 8;
        if (r < 3) return edges[rng() % sizeof edges];
        if (r < 6 && cont) return static_cast<uint8_t>(0x80 + rng() % 0x40);
        if (r < 6) return static_cast<uint8_t>(0xF0 + rng() % 5);
        return static_cast<uint8_t>(rng());
    };
    const size_t count = 1000000;
    std::string records;
    records.reserve(4 * count);
    for (size_t i = 0; i < count; i++)
        for (int k = 0; k < 4; k++) records.push_back(static_cast<char>(pick(k > 0)));
    std::ofstream(dir_.path() + "/r4", std::ios::binary) << records;
    std::string verdicts = python(4, dir_.path() + "/r4");
    ASSERT_EQ(verdicts.size(), count);
    int mismatches = 0;
    size_t valid = 0;
    for (size_t i = 0; i < count; i++) {
        valid += verdicts[i] == 1;
        if (chr_Utf8Validate(records.data() + 4 * i, 4, nullptr) != verdicts[i] && ++mismatches <= 10)
            ADD_FAILURE() << "record " << i << " python says " << int(verdicts[i]);
    }
    EXPECT_EQ(mismatches, 0);
    // Agreement on invalid records alone would prove little, so more than 50000 of the million
    // must be valid.
    EXPECT_GT(valid, count / 20);  // the sample really holds valid forms
}

// Longer buffers of ASCII runs, characters of every length and stray bytes: the verdict and the
// character count must agree wherever the ASCII and multi-byte paths hand over.
TEST_F(ChrUtf8Python, LongMixedBuffersAndTheirCounts)
{
    const size_t size = 48, count = 20000;
    std::mt19937 rng(7);
    std::string records;
    for (size_t i = 0; i < count; i++) {
        std::string r;
        while (r.size() < size) {
            uint32_t kind = rng() % 10;
            if (kind < 5) {
                r += std::string(rng() % 20, static_cast<char>('a' + rng() % 26));
            } else if (kind < 9 || i % 2) {
                // The limits are one past the largest value of each encoded length, so picking a
                // limit first makes short forms as likely to be reached as long ones. Surrogates
                // can come up below 0x10000 and make a record invalid.
                const uint32_t tops[] = {0x80, 0x800, 0x10000, 0x110000};
                char form[8];
                chr_Utf8Encode(form, rng() % tops[rng() % 4]);
                r += form;
            } else {
                // Stray bytes go into even records only. Odd ones can fail only through a
                // surrogate or a character cut at the end, which keeps enough valid records in the
                // sample.
                r.push_back(static_cast<char>(0x80 + rng() % 0x80));
            }
        }
        // Every record must be exactly 48 bytes, because both the script and the loop below find
        // record i at 48 * i.
        r.resize(size);  // may cut the last character
        records += r;
    }
    std::ofstream(dir_.path() + "/rm", std::ios::binary) << records;
    std::string counts = python(size, dir_.path() + "/rm", "counts");
    ASSERT_EQ(counts.size(), 4 * count);
    size_t valid = 0;
    for (size_t i = 0; i < count; i++) {
        const unsigned char *w = reinterpret_cast<const unsigned char *>(counts.data()) + 4 * i;
        // The script packs each count as four bytes, lowest first, and FF FF FF FF becomes -1 for
        // an invalid record. The top byte is cast to unsigned before the shift so that it cannot
        // overflow a signed int.
        int32_t want = static_cast<int32_t>(w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24);
        uint32_t got = 0;
        int32_t ok = chr_Utf8Validate(records.data() + size * i, size, &got);
        ASSERT_EQ(ok, want >= 0 ? 1 : 0) << "record " << i;
        // Counts are compared for valid records only, since Python gives -1 for the others while
        // validation reports the characters before the error.
        if (want >= 0) {
            valid++;
            ASSERT_EQ(got, static_cast<uint32_t>(want)) << "record " << i;
        }
    }
    // Between 2000 and 18000 of the 20000 records must be valid, so that both verdicts are well
    // represented.
    EXPECT_GT(valid, count / 10);
    EXPECT_LT(valid, count * 9 / 10);
}

}  // namespace
