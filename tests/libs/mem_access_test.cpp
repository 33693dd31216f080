// Typed values in bytes: ByteVal and ByteStrStr against Python's struct module in big-endian,
// little-endian and the host's own order, and the shared mem_* functions' bounds. Also run on
// big-endian PowerPC (tools/ppc/run.sh), where NATIVEENDIAN is big-endian.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "libs/str_fixture.h"
#include "support/test_support.h"

using namespace strtest;

namespace {

// The struct code of each memory type, with the integer types unsigned as ByteVal reads them.
struct TypeCode {
    int32_t type;
    char code;
};
const TypeCode kTypes[] = {{MEM_BYTE, 'B'}, {MEM_SHORT, 'H'}, {MEM_INTEGER, 'I'}, {MEM_FLOAT, 'f'}, {MEM_DOUBLE, 'd'}};

std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// The host's own order as the struct prefix: "=" when Python runs in that order too.
std::string nativePrefix()
{
    const std::string pyOrder = mvtest::run("/usr/bin/python3 -c \"import sys; print(sys.byteorder)\"");
    const bool hostLittle = std::endian::native == std::endian::little;
    if ((pyOrder == "little\n") == hostLittle)
        return "=";
    return hostLittle ? "<" : ">";
}

TEST_F(StrLib, ByteValAndByteStrStrAgreeWithPythonStruct)
{
    std::mt19937 gen(77);
    const std::string native = nativePrefix();
    struct Order {
        int32_t endian;
        std::string prefix;
    };
    const Order orders[] = {{MEM_BIGENDIAN, ">"}, {MEM_LITTLEENDIAN, "<"}, {MEM_NATIVEENDIAN, native}};
    std::string script = "import struct, math\n";
    std::ostringstream expected;
    expected.precision(17);
    for (const TypeCode &t : kTypes) {
        for (const Order &o : orders) {
            for (int k = 0; k < 40; k++) {
                // Integers from the whole unsigned range; floats of every size and sign, exact in a
                // single for FLOAT so that packing them is exact too.
                double v;
                if (t.type == MEM_FLOAT)
                    v = double(std::ldexp(float(int32_t(gen())), int(gen() % 80u) - 60));
                else if (t.type == MEM_DOUBLE)
                    v = std::ldexp(double(int32_t(gen())) * 4096.0 + double(gen() % 4096u), int(gen() % 600u) - 300);
                else
                    v = double(gen() >> (32 - 8 * mem_TypeSize(t.type)));
                const Outcome packed = Call("ByteStrStr", {N(v), N(t.type), N(o.endian)});
                ASSERT_EQ(packed.Code(), 0);
                const Outcome back = Call("ByteVal", {S(packed.Str()), N(t.type), N(o.endian)});
                ASSERT_EQ(back.Code(), 0);
                EXPECT_EQ(back.Num(), v);
                std::ostringstream line;
                line.precision(17);
                line << "print(struct.pack('" << o.prefix << t.code << "', " << v << ").hex(), repr(float(struct.unpack('"
                     << o.prefix << t.code << "', bytes.fromhex('" << hex(packed.Str()) << "'))[0])))\n";
                script += line.str();
                std::ostringstream want;
                want.precision(17);
                expected << hex(packed.Str()) << " " << "VALUE" << back.Num() << "\n";
            }
        }
    }
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "pack.py", script);
    int status = 0;
    const std::string out = mvtest::run("/usr/bin/python3 '" + (dir / "pack.py") + "'", &status);
    ASSERT_EQ(status, 0);
    // Python's bytes and the library's must be the same; the values read back must be the ones
    // Python reads from the library's bytes.
    std::istringstream py(out), lib(expected.str());
    std::string pyLine, libLine;
    int lines = 0;
    while (std::getline(py, pyLine) && std::getline(lib, libLine)) {
        const std::string pyHex = pyLine.substr(0, pyLine.find(' '));
        const std::string libHex = libLine.substr(0, libLine.find(' '));
        EXPECT_EQ(libHex, pyHex) << pyLine;
        const double pyValue = std::strtod(pyLine.substr(pyLine.find(' ') + 1).c_str(), nullptr);
        const double libValue = std::strtod(libLine.substr(libLine.find("VALUE") + 5).c_str(), nullptr);
        EXPECT_EQ(libValue, pyValue) << pyLine;
        lines++;
    }
    EXPECT_EQ(lines, 5 * 3 * 40);
}

// The same facts without Python, so that the emulated big-endian host checks them as well.
TEST_F(StrLib, NativeOrderIsTheHostsOrder)
{
    const uint32_t word = 0x01020304;
    std::string hostBytes(4, '\0');
    std::memcpy(hostBytes.data(), &word, 4);
    EXPECT_EQ(Str("ByteStrStr", {N(word), N(MEM_INTEGER), N(MEM_NATIVEENDIAN)}), hostBytes);
    EXPECT_EQ(Str("ByteStrStr", {N(word), N(MEM_INTEGER)}), "\x01\x02\x03\x04");
    EXPECT_EQ(Str("ByteStrStr", {N(word), N(MEM_INTEGER), N(MEM_LITTLEENDIAN)}), "\x04\x03\x02\x01");
    EXPECT_EQ(Num("ByteVal", {S(hostBytes), N(MEM_INTEGER), N(MEM_NATIVEENDIAN)}), word);
    EXPECT_EQ(Num("ByteVal", {S(std::string("\x3F\x80\x00\x00", 4)), N(MEM_FLOAT)}), 1.0);
    EXPECT_EQ(Num("ByteVal", {S(std::string("\x00\x00\x00\x00\x00\x00\xF0\xBF", 8)), N(MEM_DOUBLE), N(MEM_LITTLEENDIAN)}), -1.0);
    EXPECT_EQ(Str("ByteStrStr", {N(-1), N(MEM_SHORT)}), "\xFF\xFF");
    EXPECT_EQ(Str("ByteStrStr", {N(4294967295.0), N(MEM_BYTE)}), "\xFF");
    EXPECT_EQ(Str("ByteStrStr", {N(1e300), N(MEM_FLOAT)}), std::string("\x7F\x80\x00\x00", 4));
    // Only the first bytes count; longer strings are fine.
    EXPECT_EQ(Num("ByteVal", {S("\x01\x02\x03\x04\x05"), N(MEM_SHORT)}), 258);
    EXPECT_EQ(Code("ByteVal", {S("\x01"), N(MEM_SHORT)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("ByteVal", {S("\x01\x02\x03"), N(MEM_DOUBLE)}), ERR_MEMRANGE);
}

TEST(MemAccess, BoundsTypesAndOrders)
{
    EXPECT_EQ(mem_TypeSize(MEM_INTEGER), 4);
    EXPECT_EQ(mem_TypeSize(MEM_SHORT), 2);
    EXPECT_EQ(mem_TypeSize(MEM_BYTE), 1);
    EXPECT_EQ(mem_TypeSize(MEM_FLOAT), 4);
    EXPECT_EQ(mem_TypeSize(MEM_DOUBLE), 8);
    EXPECT_EQ(mem_TypeSize(MEM_STRING), 0);
    EXPECT_EQ(mem_TypeSize(0), 0);
    uint8_t block[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(mem_PokeValue(block, 6, MEM_INTEGER, 2, 0x0A0B0C0D, 0, 0, 0, 0), 0);
    EXPECT_EQ(std::memcmp(block, "\x09\x09\x0A\x0B\x0C\x0D", 6), 0);
    EXPECT_EQ(mem_PokeValue(block, 6, MEM_INTEGER, 3, 1, 0, 1, 0, 0), ERR_MEMRANGE);
    EXPECT_EQ(mem_PokeValue(block, 6, MEM_SHORT, -1, 1, 0, 0, 0, 0), ERR_MEMRANGE);
    EXPECT_EQ(mem_PokeValue(block, 6, 99, 0, 1, 0, 0, 0, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(std::memcmp(block, "\x09\x09\x0A\x0B\x0C\x0D", 6), 0) << "a failed store wrote";
    // A size of 0 is not known: nothing bounds the access.
    EXPECT_EQ(mem_PokeValue(block, 0, MEM_SHORT, 4, 0x0102, 0, 1, 0, 0), 0);
    EXPECT_EQ(block[4], 2);
    EXPECT_EQ(block[5], 1);
    VMState *L = vm_OpenState();
    EXPECT_EQ(mem_PeekValue(L, block, 6, MEM_SHORT, 4, 0, 1), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 0x0102);
    EXPECT_EQ(mem_PeekValue(L, block, 6, MEM_SHORT, 5, 0, 0), ERR_MEMRANGE);
    EXPECT_EQ(mem_PeekValue(L, block, 6, MEM_FLOAT, 0, 0, 0), 0);
    EXPECT_EQ(vm_GetTop(L), 2);
    vm_CloseState(L);
}

}  // namespace
