// Typed values: what WriteByte, WriteShort, WriteInt and WriteFloat put into a file equals
// Python's struct.pack of the same value in both byte orders, files that Python wrote read back,
// in both I/O modes; integers saturate, flag combinations and sizes are checked.
#include <cmath>
#include <sstream>

#include "io/dos_fixture.h"

using namespace dostest;

namespace {

// Bits that are combined with |. Without LE the byte order is big-endian: 65534 is FF FE with
// flags 0 and FE FF with LE.
constexpr int LE = 1, SIGNED = 2, UNSIGNED = 4, FAKE64 = 8;

// pyValue is pasted as text into a Python program, so it may be an expression such as "2**40 + 5".
struct WriteCase {
    const char *command;
    double value;
    int size;  // WriteFloat's size, else 0
    int flags;
    const char *format;  // struct's format of the expected bytes
    const char *pyValue; // the value as Python packs it
};

// Out-of-range values differ by command. WriteByte and WriteShort keep the low bits: 300 becomes
// 44 and 70000 becomes 4464. WriteInt clamps: 3e10 becomes 2147483647, and NaN becomes the lowest
// integer. UNSIGNED raises the upper limit, so that 4294967295 fits, and FAKE64 writes eight
// bytes. LE changes nothing for a single byte.
const WriteCase kWrites[] = {
    {"WriteByte", 255, 0, 0, ">B", "255"},
    {"WriteByte", -1, 0, 0, ">b", "-1"},
    {"WriteByte", 300, 0, LE, ">B", "44"},
    {"WriteShort", 65534, 0, 0, ">H", "65534"},
    {"WriteShort", 65534, 0, LE, "<H", "65534"},
    {"WriteShort", -2, 0, LE, "<h", "-2"},
    {"WriteShort", 70000, 0, 0, ">H", "70000 & 0xFFFF"},
    {"WriteInt", 123456789, 0, 0, ">i", "123456789"},
    {"WriteInt", 123456789, 0, LE, "<i", "123456789"},
    {"WriteInt", -1, 0, 0, ">i", "-1"},
    {"WriteInt", 3e10, 0, 0, ">i", "2147483647"},
    {"WriteInt", -3e10, 0, LE, "<i", "-2147483648"},
    {"WriteInt", NAN, 0, 0, ">i", "-2147483648"},
    {"WriteInt", 4294967295.0, 0, 0, ">i", "2147483647"},
    {"WriteInt", 4294967295.0, 0, UNSIGNED, ">I", "4294967295"},
    {"WriteInt", 3000000000.0, 0, UNSIGNED | LE, "<I", "3000000000"},
    {"WriteInt", 1099511627781.0, 0, FAKE64, ">q", "2**40 + 5"},
    {"WriteInt", -5, 0, FAKE64 | LE, "<q", "-5"},
    {"WriteFloat", 1.5, 4, 0, ">f", "1.5"},
    {"WriteFloat", 1.5, 4, LE, "<f", "1.5"},
    {"WriteFloat", -0.1, 8, 0, ">d", "-0.1"},
    {"WriteFloat", 1e300, 8, LE, "<d", "1e300"},
};

struct ReadCase {
    const char *command;
    int flags;
    int size;  // ReadFloat's size, else 0
    const char *format;
    const char *pyValue;
    double expected;
};

// ReadByte and ReadShort are unsigned unless SIGNED is given, while ReadInt is signed unless
// UNSIGNED is given. The bytes FF FE read with LE are 0xFEFF, or 65279. Both 64-bit values are
// below 2**53 in magnitude, so a double holds them exactly and the comparison can be exact.
const ReadCase kReads[] = {
    {"ReadByte", 0, 0, "B", "255", 255},
    {"ReadByte", SIGNED, 0, "B", "255", -1},
    {"ReadShort", 0, 0, ">H", "65534", 65534},
    {"ReadShort", SIGNED, 0, ">H", "65534", -2},
    {"ReadShort", LE, 0, ">H", "65534", 65279},
    {"ReadInt", 0, 0, ">I", "0xFFFFFFFF", -1},
    {"ReadInt", UNSIGNED, 0, ">I", "0xFFFFFFFF", 4294967295.0},
    {"ReadInt", LE, 0, "<i", "-123456", -123456},
    {"ReadInt", FAKE64, 0, ">q", "-(2**40)", -1099511627776.0},
    {"ReadInt", FAKE64 | LE, 0, "<q", "2**50 + 3", 1125899906842627.0},
    {"ReadFloat", 0, 4, ">f", "1.5", 1.5},
    {"ReadFloat", LE, 8, "<d", "-2.25", -2.25},
    {"ReadFloat", 0, 0, ">d", "3.0e-7", 3.0e-7},
};

}  // namespace

TEST_F(DosLib, WrittenValuesEqualPythonStructInBothIoModes)
{
    // One Python process packs all the cases and prints one line of hex for each, in table order.
    std::ostringstream program;
    program << "import struct\n";
    for (const WriteCase &c : kWrites)
        program << "print(struct.pack('" << c.format << "', " << c.pyValue << ").hex())\n";
    std::istringstream expected(py(program.str()));
    std::vector<std::string> want;
    for (std::string line; std::getline(expected, line);)
        want.push_back(line);
    // A Python error leaves fewer lines; stopping here keeps want[i] below within its bounds.
    ASSERT_EQ(want.size(), std::size(kWrites));

    for (int ioMode : {0, 1}) {
        Ok("SetIOMode", {ioMode});
        for (size_t i = 0; i < std::size(kWrites); i++) {
            const WriteCase &c = kWrites[i];
            SCOPED_TRACE(std::string(c.command) + " " + c.pyValue + " flags " + std::to_string(c.flags) + " mode " +
                         std::to_string(ioMode));
            // All cases share the file "v", and its whole content is compared, so opening it for
            // writing has to discard what the previous case left.
            Open(1, "v", DOS_MODE_WRITE);
            std::vector<Arg> args = {1, c.value};
            // WriteFloat takes its size between the value and the flags; for the other commands
            // the flags follow the value directly.
            if (c.size)
                args.push_back(c.size);
            args.push_back(c.flags);
            EXPECT_EQ(Code(c.command, args), 0);
            Ok("CloseFile", {1});
            EXPECT_EQ(hex(Text("v")), want[i]);
        }
    }
}

TEST_F(DosLib, PythonWrittenValuesReadBackInBothIoModes)
{
    std::ostringstream program;
    // The values are joined without separators, 56 bytes in all, so they can be read back only in
    // table order and with the right sizes.
    program << "import struct, sys\nout = b''\n";
    for (const ReadCase &c : kReads)
        program << "out += struct.pack('" << c.format << "', " << c.pyValue << ")\n";
    program << "open('" << Path("py.bin") << "', 'wb').write(out)\n";
    py(program.str());
    for (int ioMode : {0, 1}) {
        Ok("SetIOMode", {ioMode});
        Open(1, "py.bin");
        for (const ReadCase &c : kReads) {
            SCOPED_TRACE(std::string(c.command) + " " + c.pyValue + " mode " + std::to_string(ioMode));
            std::vector<Arg> args = {1};
            // The size can't be left out here because the flags come after it. A row with size 0
            // is therefore read as eight bytes, which matches its ">d" format.
            if (std::string(c.command) == "ReadFloat")
                args.push_back(c.size ? c.size : 8);
            args.push_back(c.flags);
            // A failed read ends the test, since the position would be wrong for the values after
            // it.
            Result r = Call(c.command, args);
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.num(), c.expected);
        }
        // Eof is already 1 after the last value, before a read has failed, which also shows that
        // the reads consumed exactly the bytes written.
        EXPECT_EQ(Call("Eof", {1}).num(), 1);
        // Nothing is left: a value read now is short.
        EXPECT_EQ(Code("ReadByte", {1}), ERR_READ);
        Ok("CloseFile", {1});
    }
}

TEST_F(DosLib, ValueArgumentsThatAreRefused)
{
    Put("four", "\x01\x02\x03\x04");
    Open(1, "four");
    Open(2, "out", DOS_MODE_WRITE);
    // FAKE64 can't be combined with UNSIGNED, for reading or for writing.
    EXPECT_EQ(Code("ReadInt", {1, FAKE64 | UNSIGNED}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("WriteInt", {2, 1, FAKE64 | UNSIGNED}), ERR_WRONGUSAGE);
    // Float sizes other than 4 and 8 are refused; 6 lies between the two.
    EXPECT_EQ(Code("ReadFloat", {1, 6}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("WriteFloat", {2, 1.5, 6}), ERR_WRONGUSAGE);
    // The modes are 0 and 1, so these are the nearest values on either side.
    EXPECT_EQ(Code("SetIOMode", {2}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("SetIOMode", {-1}), ERR_WRONGUSAGE);
    // Eight bytes asked of four: a short read, which consumed what there was.
    EXPECT_EQ(Code("ReadInt", {1, FAKE64}), ERR_READ);
    EXPECT_EQ(Text("out"), "");
}
