// The Base64 codec against Python's base64 module, the line layout of Base64 text in files, and
// the decoder's leniencies.
#include "libs/ser_fixture.h"

#include "io/dos.h"

using namespace sertest;

namespace {

// The codec is driven through its three destinations, a file, a string buffer and plain memory,
// and its output is held against Python's base64 module and the base64 command. The helpers wrap
// the memory and file forms, so the tests can compare whole strings. Carriage returns are a global
// setting that is switched on only around a write and put back to 0 afterwards, so that later
// tests see the default.
std::string encode(const std::string &bytes)
{
    std::string out(ser_Base64Length(bytes.size()), '\0');
    uint64_t count = 0;
    EXPECT_EQ(ser_EncodeBase64(nullptr, nullptr, out.data(), reinterpret_cast<const uint8_t *>(bytes.data()),
                               bytes.size(), &count, 0),
              0);
    EXPECT_EQ(count, out.size());
    return out;
}

int32_t decode(const std::string &text, std::string *out)
{
    // Room for three bytes per full group of four characters and one group more, so short or
    // broken text still has a buffer to decode into.
    std::string buf(text.size() / 4 * 3 + 3, '\0');
    size_t n = 0;
    int32_t err = ser_DecodeBase64(text.data(), reinterpret_cast<uint8_t *>(buf.data()), nullptr, text.size(), &n);
    // The bytes produced so far are handed over even when decoding failed, so the error code has
    // to be checked first.
    out->assign(buf.data(), n);
    return err;
}

// The file object lives in an inner scope that ends before the text is read back. The carriage
// return setting is in force only while the text is written.
std::string fileText(const std::string &bytes, uint32_t noLineBreak, uint32_t crlf, uint64_t *count)
{
    mvtest::TempDir dir;
    dos_SetUseCarriageReturn(crlf);
    {
        File f(dir / "b64", FILEMODE_WRITE);
        *count = 0;
        EXPECT_EQ(ser_EncodeBase64(f.h, nullptr, nullptr, reinterpret_cast<const uint8_t *>(bytes.data()),
                                   bytes.size(), count, noLineBreak),
                  0);
    }
    dos_SetUseCarriageReturn(0);
    return mvtest::readFile(dir / "b64");
}

}  // namespace

TEST(SerBase64, AgreesWithPythonBothWays)
{
    mvtest::TempDir dir;
    std::mt19937 gen(7);
    std::vector<std::string> samples;
    std::string hexLines;
    for (int i = 0; i < 200; i++) {
        // The first ten samples have 0 to 9 bytes, which covers each padding case several times;
        // the rest have up to 300.
        samples.push_back(mvtest::randomBytes(i < 10 ? i : gen() % 301, gen()));
        // An empty sample still gives a line of its own, and Python answers it with an empty line,
        // so samples and answers stay in step.
        hexLines += hex(samples.back().data(), samples.back().size()) + "\n";
    }
    mvtest::writeFile(dir / "in.hex", hexLines);
    const std::string py = mvtest::run(std::string(python()) +
                                       " -c \"import base64,sys\nfor l in open(sys.argv[1]):\n"
                                       "  print(base64.b64encode(bytes.fromhex(l.strip())).decode())\" " +
                                       (dir / "in.hex"));
    std::istringstream lines(py);
    for (const std::string &s : samples) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(encode(s), expected);
        std::string back;
        EXPECT_EQ(decode(expected, &back), 0);
        EXPECT_EQ(back, s);
    }
}

TEST(SerBase64, StringsAreNeverBroken)
{
    Vm L;
    const std::string bytes = mvtest::randomBytes(1000, 3);
    StringBuffer b;
    aux_BufferInit(L, &b);
    // Line breaks are not switched off here, yet 1000 bytes must give 1336 characters without one:
    // breaking lines is left to file output. The count pointer may be null.
    ASSERT_EQ(ser_EncodeBase64(nullptr, &b, nullptr, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                               nullptr, 0),
              0);
    aux_BufferPushResult(&b);
    const std::string text(vm_ToString(L, -1), vm_StringLength(L, -1));
    EXPECT_EQ(text, encode(bytes));
    StringBuffer d;
    aux_BufferInit(L, &d);
    ASSERT_EQ(ser_DecodeBase64(text.data(), nullptr, &d, text.size(), nullptr), 0);
    aux_BufferPushResult(&d);
    EXPECT_EQ(std::string(vm_ToString(L, -1), vm_StringLength(L, -1)), bytes);
}

// A line of 72 characters holds 54 bytes, so 54 fills one line exactly, 55 starts a second one and
// 108 fills two. The expected text comes from the base64 command.
TEST(SerBase64, FileTextBreaksLikeBase64W72)
{
    mvtest::TempDir dir;
    // Sizes that end exactly on a line, one character past it, and several lines.
    for (size_t size : {0u, 1u, 53u, 54u, 55u, 108u, 500u, 4000u}) {
        SCOPED_TRACE(size);
        const std::string bytes = mvtest::randomBytes(size, unsigned(size) + 1);
        mvtest::writeFile(dir / "raw", bytes);
        std::string ref = mvtest::run("base64 -w 72 " + (dir / "raw"));
        // The command ends its output with a newline and the library does not. Empty input gives
        // no output at all, hence the check before looking at the last character.
        if (!ref.empty() && ref.back() == '\n')
            ref.pop_back();
        uint64_t count = 0;
        std::string text = fileText(bytes, 0, 0, &count);
        EXPECT_EQ(text, ref);
        // The count takes in the line breaks as well, and below, the carriage returns.
        EXPECT_EQ(count, text.size());
        // CR LF under UseCarriageReturn, the same characters otherwise.
        std::string crlf = fileText(bytes, 0, 1, &count);
        std::string expected;
        for (char c : ref)
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(crlf, expected);
        EXPECT_EQ(count, crlf.size());
        // With noLineBreak set the text is one line, whatever the carriage return setting says.
        EXPECT_EQ(fileText(bytes, 1, 1, &count), encode(bytes));
        std::string back;
        EXPECT_EQ(decode(crlf, &back), 0);
        EXPECT_EQ(back, bytes);
    }
}

// Builds the expected file by hand from the table's binary form and compares it byte for byte,
// then reads the table back, once with LF and once with CR LF.
TEST(SerBase64, MVT1BodyIsBase64OfTheBinaryForm)
{
    Vm L;
    mvtest::TempDir dir;
    std::mt19937 gen(11);
    pushRandomTable(L, gen, 3);
    std::string binary;
    ASSERT_EQ(toMemory(L, 1, &binary), 0);
    mvtest::writeFile(dir / "raw", binary);
    std::string ref = mvtest::run("base64 -w 72 " + (dir / "raw"));
    ref.pop_back();
    for (uint32_t crlf : {0u, 1u}) {
        dos_SetUseCarriageReturn(crlf);
        {
            File f(dir / "t.mvt1", FILEMODE_WRITE);
            ASSERT_EQ(ser_WriteTableText(L, 1, f.h, 0), 0);
        }
        dos_SetUseCarriageReturn(0);
        const std::string file = mvtest::readFile(dir / "t.mvt1");
        std::string body = ref;
        if (crlf) {
            body.clear();
            for (char c : ref)
                body += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        char count[16];
        // The header holds the body's size as eight hex digits, and line breaks count towards it,
        // so the CR LF file carries a larger number for the same table.
        std::snprintf(count, sizeof count, "%.8x", unsigned(body.size()));
        EXPECT_EQ(file, "MVT1" + std::string(count) + body);
        File r(dir / "t.mvt1", FILEMODE_READ);
        char magic[4];
        // The caller reads the four magic bytes itself; ser_ReadTableText continues from the size
        // field.
        ASSERT_EQ(file_Read(r.h, magic, 4), 4u);
        ASSERT_EQ(ser_ReadTableText(L, r.h), 0);
        EXPECT_EQ(canon(L, -1), canon(L, 1));
        // Drops the table just read and keeps the original at index 1 for the second round.
        vm_SetTop(L, 1);
    }
}

// For a padded block, take "TQ==": T is 19 and Q is 16, so the single byte is 19 * 4 + 16 / 16 =
// 77, the letter M.
TEST(SerBase64, LenientAndStrictCases)
{
    struct Case {
        std::string text;
        int32_t err;
        std::string bytes;
    } cases[] = {
        {"", 0, ""},
        {"TWFu", 0, "Man"},
        {" T W\r\nF\tu ", 0, "Man"},            // bytes below 33 anywhere
        {"TWE=", 0, "Ma"},
        {"TQ==", 0, "M"},
        {"TQ=A", 0, "M"},                          // a third "=" ends the block with one byte
        {"TQ==TWFu", 0, "M"},                      // decoding stops after the first padded block
        {"TQ==!!!!", 0, "M"},                      // whatever follows is not looked at
        {"TWF", ERR_BADBASE64, ""},                // three characters: the text ends inside a block
        {"TW", ERR_BADBASE64, ""},
        {"TWFuT", ERR_BADBASE64, "Man"},
        {"TW-u", ERR_BADBASE64, ""},               // outside the alphabet
        {"TWFu\x80", ERR_BADBASE64, "Man"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(decode(c.text, &out), c.err);
        // The bytes are compared only when decoding succeeds.
        if (!c.err) {
            EXPECT_EQ(out, c.bytes);
        }
    }
    // "==Fu": 0, 0, F = 5, u = 46 -> 0x00 0x00 0x5 << 6 | 46 = 0x16e.
    std::string out;
    // In the first two places of a block "=" is no padding but counts as the value 0, so this text
    // decodes to three full bytes.
    ASSERT_EQ(decode("==Fu", &out), 0);
    EXPECT_EQ(out, std::string("\x00\x01\x6e", 3));
}

TEST(SerBase64, LengthsPythonRefusesAreRefused)
{
    // Every length that is not a multiple of four, without blanks, fails in Python's strict
    // decoder; ours gives ERR_BADBASE64 for the same texts.
    mvtest::TempDir dir;
    // 30 bytes divide evenly by three and give 40 characters without padding, so cutting the text
    // is the only thing that makes it invalid.
    const std::string full = encode(mvtest::randomBytes(30, 5));
    for (size_t len = 1; len < full.size(); len++) {
        // A cut after a multiple of four characters leaves whole blocks, which are valid text.
        if (len % 4 == 0)
            continue;
        std::string out;
        EXPECT_EQ(decode(full.substr(0, len), &out), ERR_BADBASE64) << len;
    }
    mvtest::writeFile(dir / "t", full.substr(0, 7));
    int status = 0;
    // Only the exit status matters: Python ends with a non-zero one when the decoder raises, and
    // its traceback is thrown away.
    mvtest::run(std::string(python()) + " -c \"import base64,sys; base64.b64decode(open(sys.argv[1]).read(), "
                                        "validate=True)\" " + (dir / "t") + " 2>/dev/null",
                &status);
    EXPECT_NE(status, 0);
}
