// Characters, strings and lines between the file's encoding and the script's: the ways of reading
// that the file encoding F, the requested encoding T and the length choose, with the default
// string encoding standing in for T; conversions against iconv, UTF-8 checks against Python's
// strict decoder; byte-order marks, line breaks and the carriage-return setting.
#include "io/dos_fixture.h"

using namespace dostest;

namespace {

// Eight bytes but six characters, so a length of three means "a\xC3\xA9" when it counts bytes and
// "a\xC3\xA9\xC3\xBC" when it counts characters. Lt has one byte per character, which makes both
// counts agree there.
const std::string U = "a\xC3\xA9\xC3\xBCxyz";  // "aéüxyz" in UTF-8
const std::string Lt = "a\xE9\xFCxyz";         // the same in ISO-8859-1

// iconv's conversion of the bytes (both encodings named as iconv knows them).
std::string iconvOf(const std::string &bytes, const char *from, const char *to)
{
    // The process id keeps test processes running side by side from overwriting each other's
    // input. Within one process the same name is reused, which works because each call removes the
    // file before it returns.
    const std::string in = "/tmp/mvdos_iconv_" + std::to_string(getpid());
    mvtest::writeFile(in, bytes);
    std::string out = mvtest::run(std::string("iconv -f ") + from + " -t " + to + " '" + in + "'");
    std::remove(in.c_str());
    return out;
}

std::string toLatin1(const std::string &s) { return iconvOf(s, "UTF-8", "ISO-8859-1"); }
std::string toUtf8(const std::string &s) { return iconvOf(s, "ISO-8859-1", "UTF-8"); }

// Values for the encoding option and for the T argument. As F, NONE means that the option is left
// out altogether; as T, it is passed to the command as -1, which is not the same as leaving T out.
constexpr int NONE = -1, ISO = 0, UTF = 1, AMIGA = 2;

}  // namespace

class DosText : public DosLib {
protected:
    // A fresh object 1 on the bytes, with the file encoding F (NONE: no option).
    void OpenWith(const std::string &bytes, int F)
    {
        // Loops call this again while object 1 is still open, so they rely on OpenFile accepting
        // an id that is in use. The helper returns void because ASSERT_EQ needs that; a failed
        // assertion leaves the helper, not the test that called it.
        Put("t", bytes);
        if (F == NONE)
            Open(1, "t");
        else
            ASSERT_EQ(CallOpts("OpenFile", {1, Path("t"), DOS_MODE_READ}, {{"encoding", F}}).code, 0);
    }
    // Object 2 on a new file "o"; Written() is its counterpart and is called once for each
    // OpenOut.
    void OpenOut(int F)
    {
        if (F == NONE)
            Open(2, "o", DOS_MODE_WRITE);
        else
            ASSERT_EQ(CallOpts("OpenFile", {2, Path("o"), DOS_MODE_WRITE}, {{"encoding", F}}).code, 0);
    }
    std::string Written()
    {
        // Closing comes before reading, so that output still held back by the object has reached
        // the file. After this, object 2 has to be opened again before more can be written.
        Ok("CloseFile", {2});
        return Text("o");
    }
};

TEST_F(DosText, ReadStringFollowsTheTableOfWays)
{
    // n is the length passed to ReadString, with 0 asking for everything up to the end. Rows with
    // an error code leave expected empty, and it isn't compared.
    struct Row {
        int F, T, n;
        std::string file, expected;
        int code;
    };
    // What n counts depends on F and T. Without F, T decides: 3 gives five bytes of U under UTF
    // and three under ISO. With F UTF it counts characters even if T is ISO, so five bytes are
    // read and become "a\xE9\xFC". With F ISO and T UTF it counts file bytes, and three of them
    // grow to five in the result. The length 7 fails because U has six characters, 20 because it
    // has eight bytes, and a sequence cut off by the end of the file is a read error, not invalid
    // UTF-8.
    const std::vector<Row> rows = {
        {NONE, UTF, 0, U, U, 0},                          // raw, even in UTF-8
        {NONE, ISO, 0, U, U, 0},
        {NONE, UTF, 3, U, U.substr(0, 5), 0},              // three characters
        {NONE, ISO, 3, U, U.substr(0, 3), 0},              // three bytes
        {UTF, UTF, 2, U, U.substr(0, 3), 0},
        {UTF, UTF, 0, U, U, 0},
        {ISO, ISO, 2, Lt, Lt.substr(0, 2), 0},
        {UTF, ISO, 3, U, toLatin1(U.substr(0, 5)), 0},     // characters, then to T
        {UTF, NONE, 3, U, U.substr(0, 5), 0},              // characters, T none
        {ISO, UTF, 3, Lt, toUtf8(Lt.substr(0, 3)), 0},     // converted bytes
        {ISO, NONE, 0, Lt, toUtf8(Lt), 0},
        {AMIGA, UTF, 0, Lt, "", ERR_TEXTCONVERT2},
        {UTF, AMIGA, 1, U, "", ERR_TEXTCONVERT2},
        {NONE, UTF, 7, U, "", ERR_READ},                   // more characters than the file holds
        {NONE, ISO, 20, U, "", ERR_READ},
        {UTF, UTF, 0, "\xEF\xBB\xBF" "ab\xEF\xBB\xBF" "c", "abc", 0},  // marks skipped anywhere
        {UTF, UTF, 0, "a\xC3", "", ERR_READ},
    };
    for (const Row &r : rows) {
        // Each row runs under both defaults, since an explicit T has to win over whichever is set.
        for (int D : {ISO, UTF}) {
            SCOPED_TRACE("F " + std::to_string(r.F) + " T " + std::to_string(r.T) + " n " + std::to_string(r.n) +
                         " D " + std::to_string(D) + " file " + hex(r.file));
            SetDefaultEncoding(D);
            OpenWith(r.file, r.F);
            Result got = Call("ReadString", {1, r.n, r.T});
            EXPECT_EQ(got.code, r.code);
            if (r.code == 0) {
                EXPECT_EQ(hex(got.str()), hex(r.expected));
            }
            // With T left out, the default string encoding stands in for it.
            if (r.T == D) {
                // The first read moved the position, so the file is opened again before the same
                // read without T. Rows whose T is NONE or AMIGA don't get here, as D takes neither
                // value.
                OpenWith(r.file, r.F);
                Result byDefault = Call("ReadString", {1, r.n});
                EXPECT_EQ(byDefault.code, r.code);
                EXPECT_EQ(hex(byDefault.str()), hex(got.str()));
            }
        }
    }
    // At the end: an empty string without a length, a short read with one.
    SetDefaultEncoding(UTF);
    OpenWith("", NONE);
    EXPECT_EQ(Call("ReadString", {1}).str(), "");
    EXPECT_EQ(Code("ReadString", {1, 1}), ERR_READ);
    // ReadBytes asks for no encoding: bytes from a file without one, whatever the default...
    SetDefaultEncoding(UTF);
    OpenWith(U, NONE);
    // The default is UTF here, so a ReadBytes that followed it would return five bytes instead of
    // three. The next call has no length and continues from byte 3, which also checks the
    // position.
    EXPECT_EQ(hex(Call("ReadBytes", {1, 3}).str()), hex(U.substr(0, 3)));
    EXPECT_EQ(hex(Call("ReadBytes", {1}).str()), hex(U.substr(3)));
    // ... but characters, unconverted, from a UTF-8 file, whose row that is.
    OpenWith(U, UTF);
    // Three characters are five bytes, and the rest therefore starts at byte 5.
    EXPECT_EQ(hex(Call("ReadBytes", {1, 3}).str()), hex(U.substr(0, 5)));
    EXPECT_EQ(hex(Call("ReadBytes", {1}).str()), hex(U.substr(5)));
    OpenWith(Lt, ISO);
    // Two bytes are read from the file, "a\xE9", and come back as the three bytes "a\xC3\xA9".
    EXPECT_EQ(hex(Call("ReadBytes", {1, 2}).str()), hex(toUtf8(Lt.substr(0, 2))));
}

TEST_F(DosText, Utf8ChecksAgreeWithPythonsStrictDecoder)
{
    // The first four are valid, up to U+10FFFF, the highest code point. The others are lone
    // continuation bytes, overlong forms, surrogates, values past U+10FFFF, lead bytes that UTF-8
    // doesn't have, and sequences broken by a byte that is no continuation. None is merely cut
    // short by the end of the file, because that gives ERR_READ instead.
    const std::vector<std::string> samples = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF",
        "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80",
        "\xFF", "\xC3\x28", "\xE2\x28\xA1",
    };
    // Samples travel as hex, since raw invalid bytes would be unreliable on a command line. Each
    // one prints a digit and a newline, so the verdict for sample i stands at index i * 2.
    std::string program = "import sys\nfor h in sys.argv[1:]:\n    try:\n        bytes.fromhex(h).decode('utf-8')\n"
                          "        print(1)\n    except UnicodeDecodeError:\n        print(0)\n";
    mvtest::writeFile(Path("check.py"), program);
    std::string cmd = std::string(python()) + " '" + Path("check.py") + "'";
    for (const std::string &s : samples)
        cmd += " " + hex(s);
    const std::string verdicts = mvtest::run(cmd);
    // If Python fails or prints anything else, the size differs and the test stops before the loop
    // indexes into the verdicts.
    ASSERT_EQ(verdicts.size(), samples.size() * 2);
    SetDefaultEncoding(UTF);
    for (size_t i = 0; i < samples.size(); i++) {
        SCOPED_TRACE(hex(samples[i]));
        const bool valid = verdicts[i * 2] == '1';
        // Two ways lead to the check: here the file has no encoding and the default makes ReadChr
        // decode UTF-8; further down the file's own encoding does it.
        OpenWith(samples[i], NONE);
        Result chr = Call("ReadChr", {1});
        EXPECT_EQ(chr.code, valid ? 0 : ERR_INVALIDUTF8);
        OpenWith(samples[i], UTF);
        EXPECT_EQ(Call("ReadString", {1}).code, valid ? 0 : ERR_INVALIDUTF8);
        // Object 9 isn't opened in this test. A valid string passes the argument check and fails
        // at the lookup with ERR_FINDFILE; an invalid one is stopped before it, which shows the
        // order of the two checks.
        EXPECT_EQ(Call("WriteString", [&] {
            vm_PushNumber(L, 9);
            vm_PushStringLen(L, samples[i].data(), samples[i].size());
        }).code, valid ? ERR_FINDFILE : ERR_INVALIDUTF8ARG);
    }
}

TEST_F(DosText, ReadChrAndWriteChr)
{
    struct ReadRow {
        int F, T;
        std::string file;
        std::vector<double> codes;
    };
    // The codes are read one after another from a single opening. The same U gives 97, 0xE9, 0xFC
    // as characters but 97, 0xC3, 0xA9 as bytes, and a leading byte-order mark is skipped, not
    // returned as a code.
    const std::vector<ReadRow> reads = {
        {NONE, UTF, U, {97, 0xE9, 0xFC}},
        {NONE, ISO, U, {97, 0xC3, 0xA9}},
        {ISO, UTF, Lt, {97, 0xE9, 0xFC}},     // the file's ISO-8859-1 reads bytes
        {UTF, NONE, U, {97, 0xC3, 0xA9}},     // T none reads bytes
        {UTF, UTF, "\xEF\xBB\xBF\xE2\x82\xAC", {0x20AC}},
    };
    for (const ReadRow &r : reads) {
        for (bool byDefault : {false, true}) {
            // NONE is tested as an explicit argument and not as a default.
            if (byDefault && r.T == NONE)
                continue;
            SCOPED_TRACE("F " + std::to_string(r.F) + " T " + std::to_string(r.T) + (byDefault ? " default" : ""));
            // When T is passed, the default is set to a different encoding, so a command that
            // ignored its argument would give the wrong result.
            SetDefaultEncoding(byDefault ? r.T : (r.T == UTF ? ISO : UTF));
            OpenWith(r.file, r.F);
            for (double code : r.codes)
                EXPECT_EQ(byDefault ? Call("ReadChr", {1}).num() : Call("ReadChr", {1, r.T}).num(), code);
        }
    }
    OpenWith("", NONE);
    // ReadChr has no empty result to return, so the end of the file is an error, unlike ReadString
    // without a length.
    EXPECT_EQ(Code("ReadChr", {1, UTF}), ERR_READ);

    struct WriteRow {
        int F, T;
        double code;
        std::string bytes;
        int error;
    };
    // Unless both F and T lead to UTF-8, the low byte of the code is written with no conversion:
    // 0x20AC becomes 0xAC and 0x141 becomes 0x41. A code past 0x10FFFF turns into "?" without an
    // error. Zero is refused under UTF but is an ordinary byte under ISO; its expected string is
    // built by length because the literal "\0" would give an empty one.
    const std::vector<WriteRow> writes = {
        {NONE, UTF, 0x20AC, "\xE2\x82\xAC", 0},
        {ISO, UTF, 0x20AC, "\xAC", 0},
        {NONE, ISO, 0xE9, "\xE9", 0},
        {UTF, NONE, 0x141, "\x41", 0},
        {NONE, UTF, 0x10FFFF, "\xF4\x8F\xBF\xBF", 0},
        {NONE, UTF, 0x110000, "?", 0},
        {NONE, UTF, 0, "", ERR_WRONGUSAGE},
        {NONE, ISO, 0, std::string(1, '\0'), 0},
    };
    for (const WriteRow &w : writes) {
        for (bool byDefault : {false, true}) {
            if (byDefault && w.T == NONE)
                continue;
            SCOPED_TRACE("F " + std::to_string(w.F) + " T " + std::to_string(w.T) + " code " + std::to_string(w.code));
            SetDefaultEncoding(byDefault ? w.T : (w.T == UTF ? ISO : UTF));
            OpenOut(w.F);
            EXPECT_EQ(byDefault ? Code("WriteChr", {2, w.code}) : Code("WriteChr", {2, w.code, w.T}), w.error);
            EXPECT_EQ(hex(Written()), hex(w.bytes));
        }
    }
}

TEST_F(DosText, WriteStringConvertsIntoTheFilesEncoding)
{
    const std::string u = "a\xC3\xA9\xC3\xBC";  // "aéü"
    struct Row {
        int F, T, n;
        std::string s, bytes;
        int error;
    };
    // n counts characters of the string as T reads it, before conversion: 2 takes the three bytes
    // "a\xC3\xA9", which an ISO file stores as "a\xE9". The string u has three characters, so 4 is
    // too long although it has five bytes. In the failing rows the file must stay empty.
    const std::vector<Row> rows = {
        {NONE, UTF, 2, u, u.substr(0, 3), 0},
        {NONE, UTF, 0, u, u, 0},
        {ISO, UTF, 0, u, toLatin1(u), 0},
        {ISO, UTF, 2, u, toLatin1(u.substr(0, 3)), 0},
        {UTF, ISO, 0, "a\xE9", toUtf8("a\xE9"), 0},
        {NONE, ISO, 1, "a\xE9", "a", 0},
        {UTF, UTF, 0, u, u, 0},
        {AMIGA, UTF, 0, u, "", ERR_TEXTCONVERT2},
        {NONE, UTF, 4, u, "", ERR_STRTOOSHORT},
    };
    for (const Row &r : rows) {
        for (bool byDefault : {false, true}) {
            SCOPED_TRACE("F " + std::to_string(r.F) + " T " + std::to_string(r.T) + " n " + std::to_string(r.n));
            SetDefaultEncoding(byDefault ? r.T : (r.T == UTF ? ISO : UTF));
            OpenOut(r.F);
            EXPECT_EQ(byDefault ? Code("WriteString", {2, r.s, r.n}) : Code("WriteString", {2, r.s, r.n, r.T}),
                      r.error);
            EXPECT_EQ(hex(Written()), hex(r.bytes));
        }
    }
    // The length is checked before the object is looked up.
    EXPECT_EQ(Code("WriteString", {77, "abc", 5}), ERR_STRTOOSHORT);
    EXPECT_EQ(Code("WriteBytes", {77, "abc", 5}), ERR_STRTOOSHORT);
    OpenOut(UTF);
    Ok("WriteBytes", {2, "\xE9\xFF", 0});  // bytes stay bytes
    EXPECT_EQ(hex(Written()), "e9ff");
}

TEST_F(DosText, LinesBreaksMarksAndConversions)
{
    SetDefaultEncoding(UTF);
    OpenWith("a\r\nb\rc\n", NONE);
    // A carriage return with a line feed counts as one break, and either alone is a break too.
    // Past the end, ReadLine keeps returning empty strings and not an error.
    for (const char *line : {"a", "b", "c", "", ""})
        EXPECT_EQ(Call("ReadLine", {1}).str(), line);
    OpenWith("a\r\nb\rc\n", NONE);
    // The second argument 1 keeps the break in the result, exactly as it stood in the file.
    for (const char *line : {"a\r\n", "b\r", "c\n", ""})
        EXPECT_EQ(Call("ReadLine", {1, 1}).str(), line);
    // The carriage return is the last byte, so looking for a line feed after it meets the end of
    // the file; the line must still come back whole.
    OpenWith("last\r", NONE);
    EXPECT_EQ(Call("ReadLine", {1, 1}).str(), "last\r");
    EXPECT_EQ(Call("ReadLine", {1}).str(), "");

    const std::string marked = "\xEF\xBB\xBFone\n\xEF\xBB\xBFtwo";
    struct Row {
        int F, D;
        std::string file;
        std::vector<std::string> lines;
        int error;
    };
    // ReadLine is called without an encoding, so D is the target of the conversion. Marks at the
    // start of either line go when F or D is UTF; with no F and D ISO they are plain bytes and
    // stay.
    const std::vector<Row> rows = {
        {NONE, UTF, marked, {"one", "two"}, 0},
        {NONE, ISO, marked, {"\xEF\xBB\xBFone", "\xEF\xBB\xBFtwo"}, 0},
        {UTF, UTF, marked, {"one", "two"}, 0},
        {UTF, ISO, marked, {"one", "two"}, 0},
        {ISO, UTF, "caf\xE9\n\xFC", {toUtf8("caf\xE9"), toUtf8("\xFC")}, 0},
        {UTF, ISO, "caf\xC3\xA9\n", {toLatin1("caf\xC3\xA9")}, 0},
        {ISO, ISO, "caf\xE9", {"caf\xE9"}, 0},
        {AMIGA, UTF, "x\n", {}, ERR_TEXTCONVERT2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("F " + std::to_string(r.F) + " D " + std::to_string(r.D));
        SetDefaultEncoding(r.D);
        OpenWith(r.file, r.F);
        if (r.error) {
            EXPECT_EQ(Code("ReadLine", {1}), r.error);
            continue;
        }
        for (const std::string &line : r.lines)
            EXPECT_EQ(hex(Call("ReadLine", {1}).str()), hex(line));
    }

    struct WriteRow {
        int F, D, cr;
        std::string s, bytes;
    };
    // The text is converted from D to F and the break is added: "caf\xE9" with cr 1 ends up in a
    // UTF-8 file as "caf\xC3\xA9\r\n".
    const std::vector<WriteRow> writes = {
        {NONE, UTF, 0, "caf\xC3\xA9", "caf\xC3\xA9\n"},
        {ISO, UTF, 0, "caf\xC3\xA9", toLatin1("caf\xC3\xA9") + "\n"},
        {UTF, ISO, 1, "caf\xE9", toUtf8("caf\xE9") + "\r\n"},
        {NONE, ISO, 1, "x", "x\r\n"},
    };
    for (int ioMode : {0, 1}) {
        Ok("SetIOMode", {ioMode});
        for (const WriteRow &w : writes) {
            SCOPED_TRACE("F " + std::to_string(w.F) + " D " + std::to_string(w.D) + " io " + std::to_string(ioMode));
            SetDefaultEncoding(w.D);
            Ok("UseCarriageReturn", {w.cr});
            OpenOut(w.F);
            Ok("WriteLine", {2, w.s});
            EXPECT_EQ(hex(Written()), hex(w.bytes));
        }
    }
    // The setting is made without an object id and so isn't bound to one file; it goes back to 0
    // after the loops.
    Ok("UseCarriageReturn", {0});
}

TEST_F(DosText, WriteBomOnlyForNewUtf8Files)
{
    struct Row {
        int mode;
        int encoding;  // NONE: no option
        int writebom;
        std::string bytes;
    };
    // A file opened for writing gets the mark with UTF or with no encoding named, but not with ISO
    // or with writebom 0. The read-write row gets none, even though its file didn't exist before.
    const std::vector<Row> rows = {
        {DOS_MODE_WRITE, NONE, 1, "\xEF\xBB\xBFx"},
        {DOS_MODE_WRITE, UTF, 1, "\xEF\xBB\xBFx"},
        {DOS_MODE_WRITE, ISO, 1, "x"},
        {DOS_MODE_WRITE, NONE, 0, "x"},
        {DOS_MODE_READWRITE, NONE, 1, "x"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.encoding) + " " + std::to_string(r.writebom));
        std::remove(Path("b").c_str());
        std::vector<std::pair<const char *, double>> options = {{"writebom", r.writebom}};
        if (r.encoding != NONE)
            options.push_back({"encoding", r.encoding});
        // With nil as the id, OpenFile chooses the object itself and hands back a light value,
        // which the later calls take in place of a number.
        Result opened = CallOpts("OpenFile", {Arg::Nil(), Path("b"), r.mode}, options);
        ASSERT_EQ(opened.code, 0);
        Ok("WriteBytes", {Arg::Light(opened.light), "x"});
        Ok("CloseFile", {Arg::Light(opened.light)});
        EXPECT_EQ(hex(Text("b")), hex(r.bytes));
    }
}
