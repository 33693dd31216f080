// Typed access and list conversion of memory blocks against Python's struct module (Debian's
// interpreter), on generated values, in big-endian, little-endian and the host's order; and the
// transfers between blocks and real files, checked with cmp and files Python wrote.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "libs/mem_fixture.h"
#include "support/test_support.h"

using namespace memtest;

namespace {

// Memory block commands run through the fixture, and outside programs judge the results. In the
// first two tests each value adds lines to a Python script that print only on a mismatch;
// runPython then runs the whole script once, and the test expects nothing but "done". The value
// helpers exist to make that comparison exact: random values fit their type without rounding, and
// numbers are written with enough digits to survive the trip as text. The dump test compares its
// columns with od, and the transfer test runs the same file work in buffered and unbuffered mode.
struct TypeCode {
    int32_t type;
    char code;        // as Peek reads it
    char signedCode;  // as MemToTable reads it with "signed"
};
// MEM_INTEGER has "I" in both columns, because the list conversion is expected to give unsigned
// values for it even with "signed" set. The floating types have no signed variant either.
const TypeCode kTypes[] = {{MEM_BYTE, 'B', 'b'},
                           {MEM_SHORT, 'H', 'h'},
                           {MEM_INTEGER, 'I', 'I'},
                           {MEM_FLOAT, 'f', 'f'},
                           {MEM_DOUBLE, 'd', 'd'}};

// Gives two lowercase digits per byte, the form of Python's bytes.hex(), so the strings can be
// compared directly. The loop variable must be unsigned: a negative char would index outside the
// digit table.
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

// Gives the struct prefix that means this host's order. "=" follows the interpreter's own order,
// with standard sizes and no padding, so it serves only when the interpreter and this program
// agree; otherwise the order is spelled out.
std::string nativePrefix()
{
    const std::string pyOrder = mvtest::run("/usr/bin/python3 -c \"import sys; print(sys.byteorder)\"");
    const bool hostLittle = std::endian::native == std::endian::little;
    // Equal answers mean equal orders: true == true when both are little-endian, false == false
    // when both are big-endian. The newline belongs to the text because print adds it.
    if ((pyOrder == "little\n") == hostLittle)
        return "=";
    return hostLittle ? "<" : ">";
}

// Each result is exactly representable in the given type, so a value read back can be compared
// with == instead of a tolerance.
double randomValue(std::mt19937 &gen, int32_t type)
{
    // The cast to float rounds to 24 significant bits before scaling, and factors from 2^-60 to
    // 2^19 stay inside the normal float range, so nothing more is lost.
    if (type == MEM_FLOAT)
        return double(std::ldexp(float(int32_t(gen())), int(gen() % 80u) - 60));
    // The sum has a magnitude of at most 2^43, well within the 53 bits of a double, and the power
    // of two changes only the exponent.
    if (type == MEM_DOUBLE)
        return std::ldexp(double(int32_t(gen())) * 4096.0 + double(gen() % 4096u), int(gen() % 600u) - 300);
    // Keeps the top bits that fit the type: a size of 1 shifts by 24 and leaves 0 to 255. The
    // values are never negative, matching the unsigned codes that Peek is checked against.
    return double(gen() >> (32 - 8 * mem_TypeSize(type)));
}

std::string bytes_of(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(b);
    return s;
}

// Seventeen significant digits restore any double exactly. Whole numbers of the integer types come
// out without a point or exponent, as in 4294967295, which matters because struct.pack refuses a
// float for an integer code.
std::string num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// Runs the checks; each prints a line only when it fails.
std::string runPython(const mvtest::TempDir &dir, const std::string &script)
{
    const std::string path = dir / "check.py";
    // "done" is the last statement, so a script that stops on an exception never prints it. With
    // stderr merged into the output, the traceback then shows up in the failed comparison.
    mvtest::writeFile(path, "import struct\n" + script + "print('done')\n");
    return mvtest::run("/usr/bin/python3 " + path + " 2>&1");
}

}  // namespace

// Checks 5 types in 3 orders with 30 values each, 450 round trips, and hands both the bytes and
// the values to Python in a single run.
TEST_F(MemLib, PokeAndPeekAgreeWithPythonStruct)
{
    std::mt19937 gen(72);
    struct Order {
        int32_t endian;
        std::string prefix;
    };
    const Order orders[] = {{MEM_BIGENDIAN, ">"}, {MEM_LITTLEENDIAN, "<"}, {MEM_NATIVEENDIAN, nativePrefix()}};
    Ok("AllocMem", {N(1), N(64)});
    std::string script;
    for (const TypeCode &t : kTypes) {
        const int32_t size = mem_TypeSize(t.type);
        for (const Order &o : orders) {
            for (int k = 0; k < 30; k++) {
                const double v = randomValue(gen, t.type);
                // The added 1 lets the value end exactly at the block's end: for a size of 8 the
                // offsets run from 0 to 56.
                const int32_t offset = int32_t(gen() % uint32_t(64 - size + 1));  // any alignment
                ASSERT_EQ(Code("Poke", {N(1), N(offset), N(v), N(t.type), N(o.endian)}), 0);
                const Outcome back = Call("Peek", {N(1), N(offset), N(t.type), N(o.endian)});
                ASSERT_EQ(back.Code(), 0);
                EXPECT_EQ(back.Num(), v);
                const std::string stored = hex(Bytes(1).substr(size_t(offset), size_t(size)));
                const std::string fmt = "'" + o.prefix + t.code + "'";
                // Bytes and value are tested separately, so a Poke and a Peek that share the same
                // mistake cannot cancel out. For 258 as a big-endian short the line reads: if
                // struct.pack('>H', 258).hex() != '0102'.
                script += "if struct.pack(" + fmt + ", " + num(v) + ").hex() != '" + stored + "': print('pack', " + fmt +
                          ", " + num(v) + ")\n";
                script += "if struct.unpack(" + fmt + ", bytes.fromhex('" + stored + "'))[0] != " + num(v) +
                          ": print('unpack', " + fmt + ", " + num(v) + ")\n";
            }
        }
    }
    mvtest::TempDir dir;
    EXPECT_EQ(runPython(dir, script), "done\n");
}

TEST_F(MemLib, ListsAgreeWithPythonStruct)
{
    std::mt19937 gen(4243);
    // 96 is a multiple of each element size used here, so a whole-block conversion leaves no
    // remainder.
    const std::string data = mvtest::randomBytes(96, 11);
    SetBytes(1, data);
    Ok("AllocMem", {N(2), N(96)});
    std::string script = "data = bytes.fromhex('" + hex(data) + "')\n";
    for (const TypeCode &t : kTypes) {
        const int32_t size = mem_TypeSize(t.type);
        for (int little = 0; little < 2; little++) {
            for (int isSigned = 0; isSigned < 2; isSigned++) {
                const int32_t offset = int32_t(gen() % 9);
                // About one draw in three gives 0 items, which asks for the whole block; the
                // others give 1 up to the number of elements that fit behind the offset.
                const int32_t items = (gen() % 3) ? int32_t(gen() % uint32_t((96 - offset) / size)) + 1 : 0;
                const int32_t count = items ? items : 96 / size;
                // Only the whole-block case can trip this: 96 bytes from any offset above 0 run
                // past the end. Zero items are therefore tested at offset 0 alone.
                if (int64_t(offset) + int64_t(count) * size > 96)
                    continue;
                // The options as a script gives them.
                vm_SetTop(L, 0);
                // The wrapper goes first and the command, looked up under its lowercase global
                // name, becomes its first argument. That makes four arguments for vm_PCall:
                // command, block, type and options.
                vm_PushCClosure(L, strtest::CallWithCode, 0);
                vm_PushCString(L, "memtotable");
                vm_GetTable(L, VM_GLOBALSINDEX);
                vm_PushNumber(L, 1);
                vm_PushNumber(L, t.type);
                vm_NewTable(L);
                const std::pair<const char *, int32_t> fields[] = {
                    {"items", items}, {"offset", offset}, {"endianswitch", little}, {"signed", isSigned}};
                for (const auto &f : fields) {
                    vm_PushCString(L, f.first);
                    vm_PushNumber(L, f.second);
                    vm_SetTable(L, -3);
                }
                ASSERT_EQ(vm_PCall(L, 4, -1, 0), 0);
                // The command's return code arrives here and not on the stack, so the list itself
                // is at index 1.
                ASSERT_EQ(strtest::g_lastReturn, 0);
                const strtest::Value list = strtest::ReadValue(L, 1);
                vm_SetTop(L, 0);
                ASSERT_EQ(list.items.size(), size_t(count));
                std::string values = "[";
                for (const strtest::Value &v : list.items)
                    values += num(v.num) + ",";
                values += "]";
                // A repeat count before the code reads that many elements, as in '<12h' for twelve
                // little-endian signed shorts.
                const std::string fmt = std::string("'") + (little ? "<" : ">") + std::to_string(count) +
                                        (isSigned ? t.signedCode : t.code) + "'";
                script += "if list(struct.unpack_from(" + fmt + ", data, " + std::to_string(offset) + ")) != " + values +
                          ": print('MemToTable', " + fmt + ", " + std::to_string(offset) + ")\n";

                // And back: the same values written to block 2 give the same bytes.
                Ok("FillMem", {N(2), N(0), N(96)});
                vm_PushCClosure(L, strtest::CallWithCode, 0);
                vm_PushCString(L, "tabletomem");
                vm_GetTable(L, VM_GLOBALSINDEX);
                vm_NewTable(L);
                // The list starts at index 0, and the same base is used for reading it back into
                // memory.
                for (size_t i = 0; i < list.items.size(); i++) {
                    vm_PushNumber(L, list.items[i].num);
                    vm_RawSetIndex(L, -2, int(i));
                }
                vm_PushNumber(L, 2);
                vm_PushNumber(L, t.type);
                vm_NewTable(L);
                vm_PushCString(L, "offset");
                vm_PushNumber(L, offset);
                vm_SetTable(L, -3);
                vm_PushCString(L, "endianswitch");
                vm_PushNumber(L, little);
                vm_SetTable(L, -3);
                ASSERT_EQ(vm_PCall(L, 5, -1, 0), 0);
                ASSERT_EQ(strtest::g_lastReturn, 0);
                vm_SetTop(L, 0);
                // Block 2 was cleared before the conversion, so bytes from an earlier round cannot
                // make this pass. No "signed" option is given on the way back: a byte read as -1
                // must return to 0xFF by wrapping.
                EXPECT_EQ(Bytes(2).substr(size_t(offset), size_t(count * size)),
                          data.substr(size_t(offset), size_t(count * size)));
            }
        }
    }
    // TableToMem wraps integers modulo 2^32 and truncates toward zero.
    Ok("FillMem", {N(2), N(0), N(96)});
    Ok("TableToMem", {List{{-1.0, 65537.9, -2.5, 4294967297.0}}, N(2), N(MEM_SHORT)});
    Ok("TableToMem", {List{{-1.0, 4294967297.0, -2.9}}, N(2), N(MEM_INTEGER), List{}});
    // The expected words follow from the three inputs: -1 wraps to 2^32-1, 4294967297 is 2^32+1
    // and wraps to 1, and -2.9 is cut to -2 and wraps to 2^32-2. The options table is empty, so
    // this also fixes big-endian as the default order.
    script += "if bytes.fromhex('" + hex(Bytes(2).substr(0, 12)) +
              "') != struct.pack('>3I', 2**32-1, 1, 2**32-2): print('wrap', '" + hex(Bytes(2).substr(0, 12)) + "')\n";
    mvtest::TempDir dir;
    EXPECT_EQ(runPython(dir, script), "done\n");
}

// The hex dump: one fixed line byte for byte, and the hex columns of a longer dump against od.
TEST_F(MemLib, DumpMemPrintsHexAndCharacters)
{
    SetBytes(1, bytes_of({65, 0, 66}));
    testing::internal::CaptureStdout();
    Ok("DumpMem", {N(1)});
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Three bytes fill three of the 16 columns; the other 13 are padded with three blanks each, so
    // the characters start at the same place on every line. The zero byte shows as a dot.
    EXPECT_EQ(out, "00000000: 41 00 42 " + std::string(13 * 3, ' ') + "A.B\n");

    const std::string data = mvtest::randomBytes(70, 5);
    SetBytes(2, data);
    testing::internal::CaptureStdout();
    Ok("DumpMem", {N(2), N(50), N(20)});
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "d", data.substr(20, 50));
    // -An drops od's addresses, and -v keeps it from folding repeated lines into a "*", which
    // would put the two outputs out of step.
    const std::string od = mvtest::run("od -An -tx1 -v " + (dir / "d"));
    // Each line: the block offset, 16 hex columns, the characters.
    std::istringstream lines(out), odLines(od);
    std::string line, odLine;
    int64_t at = 20;
    int n = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::getline(odLines, odLine));
        char head[16];
        std::snprintf(head, sizeof head, "%.8x: ", unsigned(at));
        EXPECT_EQ(line.substr(0, 10), head);
        // Offsets go 20, 36, 52, 68, so the last line holds 70 - 68 = 2 bytes.
        const size_t count = size_t(std::min<int64_t>(16, 70 - at));
        std::string columns = line.substr(10, 48);
        // od puts the blank before each byte and the dump puts it after. Moving one blank from
        // front to back makes the columns equal, and the resize pads a short line to 16 * 3
        // characters.
        std::string odColumns = odLine.substr(1) + " ";
        odColumns.resize(48, ' ');
        EXPECT_EQ(columns, odColumns) << n;
        std::string chars;
        for (size_t i = 0; i < count; i++) {
            const unsigned char c = data[size_t(at) + i];
            chars += c >= 32 && c < 127 ? char(c) : '.';
        }
        EXPECT_EQ(line.substr(58), chars);
        at += 16;
        n++;
    }
    // 50 bytes make three full lines and one of two bytes. The loop follows the library's lines,
    // so without this count a dump that ended early would pass.
    EXPECT_EQ(n, 4);
    // A non-zero offset with the whole block is out of range; past a known size too.
    EXPECT_EQ(Code("DumpMem", {N(2), N(0), N(1)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("DumpMem", {N(2), N(60), N(11)}), ERR_MEMRANGE);
}

TEST_F(MemLib, TransfersWithRealFiles)
{
    mvtest::TempDir dir;
    const std::string data = mvtest::randomBytes(200000, 9);
    for (uint32_t mode : {IO_BUFFERED, IO_UNBUFFERED}) {
        SCOPED_TRACE(mode);
        file_SetIOMode(mode);
        SetBytes(1, data);
        const std::string out = dir / "out.bin";
        {
            OpenFileObject w(3, out, FILEMODE_WRITE);
            Ok("WriteMem", {N(3), N(1), N(100000)});
            Ok("WriteMem", {N(3), N(1), N(100000), N(100000)});
            // 199999 + 2 is one byte past the block. This and the next call must also leave the
            // file untouched, since the cmp below expects just the 200000 bytes.
            EXPECT_EQ(Code("WriteMem", {N(3), N(1), N(2), N(199999)}), ERR_MEMRANGE);
            EXPECT_EQ(Code("ReadMem", {N(3), N(1), N(2)}), ERR_WRITEONLY);
        }
        mvtest::writeFile(dir / "want.bin", data);
        int status = -1;
        mvtest::run("cmp " + out + " " + (dir / "want.bin"), &status);
        EXPECT_EQ(status, 0);

        // A file Python wrote, read into the middle of a block.
        mvtest::run("/usr/bin/python3 -c \"open('" + (dir / "py.bin") +
                    "','wb').write(bytes(range(256))*3)\"");
        Ok("AllocMem", {N(2), N(1000)});
        Ok("FillMem", {N(2), N(0xEE), N(1000)});
        {
            OpenFileObject r(4, dir / "py.bin", FILEMODE_READ);
            Ok("ReadMem", {N(4), N(2), N(700), N(10)});
            EXPECT_EQ(Code("WriteMem", {N(4), N(2), N(1)}), ERR_READONLY);
            // 68 bytes are left: a read of 100 is short.
            EXPECT_EQ(Code("ReadMem", {N(4), N(2), N(100), N(900)}), ERR_READ);
        }
        std::string want(1000, '\xEE');
        // The file repeats 0 to 255, so its byte i is i % 256, and it lands 10 bytes into the
        // block. The ten bytes before it must still be 0xEE.
        for (int i = 0; i < 700; i++)
            want[size_t(10 + i)] = char(i % 256);
        EXPECT_TRUE(Bytes(2).substr(0, 710) == want.substr(0, 710));
        {
            // The disk is full: more than a stream buffer's worth cannot go out.
            OpenFileObject full(5, "/dev/full", FILEMODE_WRITE);
            EXPECT_EQ(Code("WriteMem", {N(5), N(1), N(200000)}), ERR_WRITE);
        }
    }
    // The lookup order: ReadMem finds the file first, WriteMem the block.
    EXPECT_EQ(Code("ReadMem", {N(9), N(8), N(1)}), ERR_FINDFILE);
    EXPECT_EQ(Code("WriteMem", {N(9), N(8), N(1)}), ERR_FINDMEMBLK);
    // With file 9 now open, the missing block 8 is the only thing left for ReadMem to report.
    OpenFileObject f(9, dir / "py.bin", FILEMODE_READ);
    EXPECT_EQ(Code("ReadMem", {N(9), N(8), N(1)}), ERR_FINDMEMBLK);
}
