// The binary table stream: its fixtures, its errors, an independent Python reader and writer,
// function blobs in every form, and the bounds of reading untrusted data.
#include "libs/ser_fixture.h"

#include "core/player/plr_encodings.h"
#include "core/util/util.h"
#include "vm/err/err.h"

using namespace sertest;

namespace {

// Takes ints so that values such as 0xff need no cast. Each is cut to its low byte, and zero bytes
// survive because they are appended one at a time instead of coming from a C string.
std::string streamOf(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

const std::string kStreamDir = MV_SOURCE_DIR "/tests/libs/py";

// A script function: returns its argument times 3 plus the upvalue-free constant 1.
const char *kTripleListing = R"(
function main params=1
  mul r1, r0, 3
  add r1, r1, 1
  return r1, values=1
end
)";

// Leaves the loaded function on the stack top. The ASSERT here returns from this helper alone, so
// after a failed load the calling test still goes on.
void pushListingFunction(VMState *L, const char *listing, mvasm::ChunkOptions options = {})
{
    mvasm::Chunk c = mvasm::AssembleOrThrow(listing, options);
    ASSERT_EQ(mvtest::LoadBytes(L, c.bytes, "=f"), 0);
}

// Calls the function at index with one number and returns the numeric result, leaving the stack
// height unchanged.
double callWith(VMState *L, int index, double arg)
{
    // The function is copied before the argument is pushed, so a relative index such as -1 still
    // means the caller's function.
    vm_PushValue(L, index);
    vm_PushNumber(L, arg);
    // EXPECT is needed here because ASSERT returns without a value and would not compile in a
    // function that returns double.
    EXPECT_EQ(vm_PCall(L, 1, 1, 0), 0);
    double r = vm_ToNumber(L, -1);
    vm_Pop(L, 1);
    return r;
}

}  // namespace

// Pins the exact bytes of the format. Each table holds at most one entry, so the order in which a
// table is walked cannot affect the expected stream.
TEST(SerStream, FixturesByteForByte)
{
    Vm L;
    std::string out;
    vm_NewTable(L);
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    // An empty table is the magic and one end byte 0. The explicit length 5 keeps that zero, which
    // would otherwise end the literal.
    EXPECT_EQ(out, std::string("MVT0\0", 5));
    vm_Pop(L, 1);

    vm_NewTable(L);
    setNumber(L, 0, 1);
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    // Type 2 and eight zero bytes are the key 0. The next 2 starts the value, whose double 1.0 is
    // 3f f0 and six zeros in big-endian order. The last 0 ends the table.
    EXPECT_EQ(out, "MVT0" + streamOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0}));
    vm_Pop(L, 1);

    // A string key and a nested table: byte 3, length, bytes; byte 4, the entries, end byte.
    vm_NewTable(L);
    vm_PushCString(L, "ab");
    vm_NewTable(L);
    setString(L, "x", std::string("\0y", 2));
    vm_SetTable(L, -3);
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    // Lengths are four bytes, big-endian: 3, 0 0 0 2, "ab" is the key, 4 opens the nested table,
    // and 3, 0 0 0 1, "x" with 3, 0 0 0 2, "\0y" is its entry. The first closing 0 ends the nested
    // table, the second the outer one.
    EXPECT_EQ(out, "MVT0" + streamOf({3, 0, 0, 0, 2, 'a', 'b', 4, 3, 0, 0, 0, 1, 'x', 3, 0, 0, 0, 2, 0, 'y', 0, 0}));
    ASSERT_EQ(fromMemory(L, out), 0);
    // The table just read is at -1 and the original at -2. Their canonical texts are compared
    // because they are two distinct tables.
    EXPECT_EQ(canon(L, -1), canon(L, -2));
}

TEST(SerStream, ErrorsOfTheWriterAndTheReader)
{
    Vm L;
    std::string out;
    // A 257-byte key is written, but the reader takes at most 256.
    for (size_t len : {256u, 257u}) {
        vm_NewTable(L);
        setString(L, std::string(len, 'k'), "v");
        ASSERT_EQ(toMemory(L, -1, &out), 0);
        EXPECT_EQ(fromMemory(L, out), len == 256 ? 0 : ERR_WRONGUSAGE) << len;
        // Clears to 0 rather than popping a fixed count, because the read leaves a table only for
        // the 256-byte key.
        vm_SetTop(L, 0);
    }
    // Userdata is written as the number 0.
    vm_NewTable(L);
    vm_PushCString(L, "u");
    vm_NewUserdata(L, 8);
    vm_SetTable(L, -3);
    vm_PushCString(L, "l");
    vm_PushLightUserdata(L, &out);
    vm_SetTable(L, -3);
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    ASSERT_EQ(fromMemory(L, out), 0);
    vm_PushCString(L, "u");
    vm_GetTable(L, -2);
    EXPECT_EQ(vm_Type(L, -1), VT_NUMBER);
    EXPECT_EQ(vm_ToNumber(L, -1), 0);
    vm_SetTop(L, 0);

    // A boolean value, a boolean key: wrong usage.
    vm_NewTable(L);
    vm_PushCString(L, "b");
    vm_PushBoolean(L, 1);
    vm_SetTable(L, -3);
    // The boolean value and the boolean key get separate tables, so each error can have one cause.
    EXPECT_EQ(toMemory(L, -1, &out), ERR_WRONGUSAGE);
    vm_SetTop(L, 0);
    vm_NewTable(L);
    vm_PushBoolean(L, 0);
    vm_PushNumber(L, 1);
    vm_SetTable(L, -3);
    EXPECT_EQ(toMemory(L, -1, &out), ERR_WRONGUSAGE);
    vm_SetTop(L, 0);

    // A table that holds itself ends with a stack overflow, and the stack is as it was.
    vm_NewTable(L);
    vm_PushCString(L, "me");
    vm_PushValue(L, -2);
    vm_SetTable(L, -3);
    EXPECT_EQ(toMemory(L, -1, &out), ERR_STACK);
    // The one value left is the table itself, so the deep walk has removed the keys and values it
    // pushed at every level.
    EXPECT_EQ(vm_GetTop(L), 1);
    vm_SetTop(L, 0);

    // Unknown type bytes, a stream cut anywhere, and no magic.
    EXPECT_EQ(fromMemory(L, "MVT0" + streamOf({1})), ERR_FILEFORMAT);
    // The number key 0 is complete here, so the reader gets as far as the value and fails on its
    // type byte 6.
    EXPECT_EQ(fromMemory(L, "MVT0" + streamOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 6})), ERR_FILEFORMAT);
    // 7f f8 followed by six zeros is a quiet NaN. The value 0 and the end byte after it are well
    // formed, so the key alone causes the error.
    EXPECT_EQ(fromMemory(L, "MVT0" + streamOf({2, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
              ERR_FILEFORMAT);  // a NaN key
    // A wrong or incomplete magic has its own code, ERR_READTABLE, apart from ERR_FILEFORMAT for
    // bad type bytes and ERR_READ for missing data.
    EXPECT_EQ(fromMemory(L, "MVT1...."), ERR_READTABLE);
    EXPECT_EQ(fromMemory(L, "MV"), ERR_READTABLE);
    vm_NewTable(L);
    setString(L, "key", "value");
    setNumber(L, 1, 2);
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    vm_SetTop(L, 0);
    // Starts at 4 because a shorter piece would lack the full magic and give ERR_READTABLE
    // instead. The last round removes just the end byte, so a table without its terminator is an
    // error too.
    for (size_t cut = 4; cut < out.size(); cut++)
        EXPECT_EQ(fromMemory(L, out.substr(0, cut)), ERR_READ) << cut;
    // Checked once after the loop: a value left behind by one of the failed reads would still be
    // on the stack here.
    EXPECT_EQ(vm_GetTop(L), 0);
}

TEST(SerStream, NativeFunctionFailsAndTheFileKeepsWhatWasWritten)
{
    Vm L;
    mvtest::TempDir dir;
    vm_NewTable(L);
    vm_PushCString(L, "f");
    vm_PushCClosure(L, [](VMState *) -> int { return 0; }, 0);
    vm_SetTable(L, -3);
    {
        // The inner block makes the File destructor close the file before its contents are read
        // back below.
        File f(dir / "t.bin", FILEMODE_WRITE);
        FileObject fo{};
        fo.file = f.h;
        fo.encoding = -1;
        // The third argument picks the destination: 1 goes with a FileObject, 0 with the
        // MemorySink that toMemory passes.
        EXPECT_EQ(ser_SerializeTable(L, 1, 1, -1, -1, nullptr, 0, 0, 0, nullptr, &fo), ERR_NOMVFUNC);
    }
    // The value's type byte goes out before the blob writer finds the function is native.
    EXPECT_EQ(mvtest::readFile(dir / "t.bin"), "MVT0" + streamOf({3, 0, 0, 0, 1, 'f', 5}));
    std::string out;
    // The same failure through memory. toMemory frees the sink's buffer on this path as well and
    // leaves out untouched.
    EXPECT_EQ(toMemory(L, 1, &out), ERR_NOMVFUNC);
}

// Checks the format in both directions against the Python script, so an error shared by the
// engine's own writer and reader cannot hide in a round trip.
TEST(SerStream, AnIndependentReaderAndWriterAgree)
{
    Vm L;
    mvtest::TempDir dir;
    for (unsigned seed = 1; seed <= 25; seed++) {
        SCOPED_TRACE(seed);
        // A fixed seed per round makes a failure repeatable, and SCOPED_TRACE reports which seed
        // it was.
        std::mt19937 gen(seed);
        // Depth 3 allows tables nested up to three levels below the outer one.
        pushRandomTable(L, gen, 3);
        // Through a real file, as WriteTable writes it.
        {
            File f(dir / "t.mvt", FILEMODE_WRITE);
            FileObject fo{};
            fo.file = f.h;
            // The empty name selects the built-in form, just as "inbuilt" does in toMemory.
            ASSERT_EQ(ser_SerializeTable(L, -1, 1, -1, -1, "", 0, 0, 0, nullptr, &fo), 0);
        }
        // The script prints the canonical text of what it read, so it is compared with canon plus
        // the newline of the print.
        std::string py = mvtest::run(std::string(python()) + " " + kStreamDir + "/mvt.py read " + (dir / "t.mvt"));
        EXPECT_EQ(py, canon(L, -1) + "\n");
        // The memory form is the same bytes.
        std::string out;
        ASSERT_EQ(toMemory(L, -1, &out), 0);
        // Equal bytes can be expected because the same unchanged table is walked both times. Two
        // tables with equal contents might be walked in a different order.
        EXPECT_EQ(out, mvtest::readFile(dir / "t.mvt"));
        vm_SetTop(L, 0);

        // Python writes, the engine reads from memory and from the file.
        py = mvtest::run(std::string(python()) + " " + kStreamDir + "/mvt.py write " + (dir / "p.mvt") + " " +
                         std::to_string(seed));
        // In write mode the script prints the canonical text of the table it made. Without that
        // text the two comparisons below would have nothing to check against.
        ASSERT_FALSE(py.empty());
        const std::string bytes = mvtest::readFile(dir / "p.mvt");
        ASSERT_EQ(fromMemory(L, bytes), 0);
        EXPECT_EQ(canon(L, -1) + "\n", py);
        vm_SetTop(L, 0);
        File f(dir / "p.mvt", FILEMODE_READ);
        char magic[4];
        // For a file the caller consumes the magic before the table is read. The memory form
        // differs: fromMemory passes the magic along and the reader checks it.
        ASSERT_EQ(file_Read(f.h, magic, 4), 4u);
        FileObject fo{};
        fo.file = f.h;
        ASSERT_EQ(ser_DeserializeTable(L, 1, -1, -1, "inbuilt", 0, 0, 0, nullptr, &fo), 0);
        EXPECT_EQ(canon(L, -1) + "\n", py);
        vm_SetTop(L, 0);
    }
}

TEST(SerStream, AnnouncedLengthsAreCheckedAgainstTheData)
{
    Vm L;
    mvtest::TempDir dir;
    // 20 bytes that announce a string value of 4 GiB - 1, and a function of the same size.
    const std::string big = "MVT0" + streamOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 'a', 'b'});
    const std::string fn = "MVT0" + streamOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0xff, 0xff, 0xff, 0xff, 'a', 'b'});
    ASSERT_EQ(big.size(), 20u);
    for (const std::string &bytes : {big, fn}) {
        // The file variant below must give the same code, although there the remaining size comes
        // from the file and not from a cursor.
        EXPECT_EQ(fromMemory(L, bytes), ERR_READ);
        mvtest::writeFile(dir / "big.mvt", bytes);
        File f(dir / "big.mvt", FILEMODE_READ);
        char magic[4];
        ASSERT_EQ(file_Read(f.h, magic, 4), 4u);
        FileObject fo{};
        fo.file = f.h;
        EXPECT_EQ(ser_DeserializeTable(L, 1, -1, -1, nullptr, 0, 0, 0, nullptr, &fo), ERR_READ);
        EXPECT_EQ(vm_GetTop(L), 0);
    }
    // Memory is bounded by its length: the cursor never passes the end it was given.
    std::string out;
    vm_NewTable(L);
    setString(L, "abc", "defg");
    ASSERT_EQ(toMemory(L, -1, &out), 0);
    vm_SetTop(L, 0);
    const std::string padded = out + "XXXX";
    // The end lies one byte before the stream's own end byte, yet that byte and the padding are
    // readable memory. A reader that ran past its limit would find the 0 and succeed instead of
    // returning ERR_READ.
    SerReadCursor c{reinterpret_cast<const uint8_t *>(padded.data()),
                    reinterpret_cast<const uint8_t *>(padded.data()) + out.size() - 1};
    EXPECT_EQ(ser_DeserializeTable(L, 0, -1, -1, nullptr, 0, 0, 0, nullptr, &c), ERR_READ);
}

TEST(SerStream, FunctionsInEveryFormRoundTripAndRun)
{
    Vm L;
    mvtest::TempDir dir;
    pushListingFunction(L, kTripleListing);
    // An absolute index, since the values pushed later would shift a relative one.
    const int f = vm_GetTop(L);
    // 2 * 3 + 1 = 7. The calls after each round trip use other arguments, so they show that the
    // loaded code really computes.
    ASSERT_EQ(callWith(L, f, 2), 7);

    // Type 5 inside a table, in memory and in a file.
    vm_NewTable(L);
    vm_PushCString(L, "fn");
    vm_PushValue(L, f);
    vm_SetTable(L, -3);
    const int t = vm_GetTop(L);
    std::string out;
    ASSERT_EQ(toMemory(L, t, &out), 0);
    // Offset 11 is the value's type byte: 4 for the magic, 1 for the key's type, 4 for its length
    // and 2 for "fn".
    EXPECT_EQ(out[4 + 1 + 4 + 2], 5);
    ASSERT_EQ(fromMemory(L, out), 0);
    vm_PushCString(L, "fn");
    vm_GetTable(L, -2);
    EXPECT_EQ(callWith(L, -1, 5), 16);
    // Drops the table read back and its function, but keeps the original function at f and the
    // table at t for the file part.
    vm_SetTop(L, t);
    {
        File w(dir / "t.mvt", FILEMODE_WRITE);
        FileObject fo{};
        fo.file = w.h;
        ASSERT_EQ(ser_SerializeTable(L, t, 1, -1, -1, nullptr, 0, 0, 0, nullptr, &fo), 0);
    }
    EXPECT_EQ(mvtest::readFile(dir / "t.mvt"), out);

    // "MVF0" and "MVF1" bodies in a file, one after the other, then read back in order.
    {
        File w(dir / "f.bin", FILEMODE_WRITE);
        // The fifth argument selects the body: 0 is binary, 1 is text. The two text bodies differ
        // in the sixth argument, yet both are read back below with the same call.
        ASSERT_EQ(ser_WriteFunctionBlob(L, nullptr, w.h, f, 0, 0, nullptr, nullptr), 0);
        ASSERT_EQ(ser_WriteFunctionBlob(L, nullptr, w.h, f, 1, 0, nullptr, nullptr), 0);
        ASSERT_EQ(ser_WriteFunctionBlob(L, nullptr, w.h, f, 1, 1, nullptr, nullptr), 0);
        // A marker behind the last body. Finding it after three reads proves that each read
        // consumed exactly its own body.
        file_Write(w.h, "END", 3);
    }
    const std::string bytes = mvtest::readFile(dir / "f.bin");
    uint8_t *chunk = nullptr;
    uint64_t size = 0;
    PluginBase dummy{};
    // With a plug-in record and no file handle the chunk comes back in an allocated buffer,
    // without a length in front. The caller frees it with std::free.
    ASSERT_EQ(ser_WriteFunctionBlob(L, &dummy, nullptr, f, 0, 0, &chunk, &size), 0);
    const std::string raw(reinterpret_cast<char *>(chunk), size);
    std::free(chunk);
    // Binary: the big-endian length, then the chunk.
    ASSERT_GE(bytes.size(), 4 + size);
    // The uint8_t casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and spoil the combined length.
    EXPECT_EQ(uint8_t(bytes[0]) << 24 | uint8_t(bytes[1]) << 16 | uint8_t(bytes[2]) << 8 | uint8_t(bytes[3]),
              int(size));
    EXPECT_EQ(bytes.substr(4, size), raw);
    {
        File r(dir / "f.bin", FILEMODE_READ);
        // The bodies carry no marker of their kind, so the fifth argument has to follow the order
        // of writing: binary, text, text.
        ASSERT_EQ(ser_ReadFunctionBlob(L, 0, r.h, nullptr, 0, 0), 0);
        EXPECT_EQ(callWith(L, -1, 1), 4);
        ASSERT_EQ(ser_ReadFunctionBlob(L, 0, r.h, nullptr, 1, 0), 0);
        EXPECT_EQ(callWith(L, -1, 10), 31);
        ASSERT_EQ(ser_ReadFunctionBlob(L, 0, r.h, nullptr, 1, 0), 0);
        EXPECT_EQ(callWith(L, -1, 0), 1);
        char end[3];
        EXPECT_EQ(file_Read(r.h, end, 3), 3u);
        EXPECT_EQ(std::string(end, 3), "END");
    }
    // The text body: the count of its characters in "%.8x", then Base64 that decodes to the chunk.
    const std::string text = bytes.substr(4 + size);
    // The count covers the first text body alone, so the second body and "END", which also lie in
    // text, stay out of b64.
    const uint32_t count = uint32_t(std::stoul(text.substr(0, 8), nullptr, 16));
    const std::string b64 = text.substr(8, count);
    // Base64 turns four characters into at most three bytes, so a buffer as long as the input is
    // large enough. got then gives the length really used.
    std::string decoded(b64.size(), '\0');
    size_t got = 0;
    ASSERT_EQ(ser_DecodeBase64(b64.data(), reinterpret_cast<uint8_t *>(decoded.data()), nullptr, b64.size(), &got), 0);
    EXPECT_EQ(decoded.substr(0, got), raw);
    vm_SetTop(L, 0);
}

TEST(SerStream, ChunksOfTheOtherByteOrderLoadAndTamperedOnesAreRefused)
{
    Vm L;
    // Whatever the order of the host, one of the two chunks is foreign to it, so the conversion is
    // exercised on each platform.
    for (mvasm::ByteOrder order : {mvasm::ByteOrder::Big, mvasm::ByteOrder::Little}) {
        mvasm::ChunkOptions o;
        o.order = order;
        mvasm::Chunk c = mvasm::AssembleOrThrow(kTripleListing, o);
        // Here the second argument 1 means memory: the chunk is passed bare, and its size comes
        // from the last argument instead of a length prefix.
        ASSERT_EQ(ser_ReadFunctionBlob(L, 1, nullptr, c.bytes.data(), 0, c.bytes.size()), 0);
        EXPECT_EQ(callWith(L, -1, 3), 10);
        vm_SetTop(L, 0);
    }
    // A jump far outside the code, and a register beyond the frame: the verifier refuses both,
    // and the stream that carries one fails with the loader's code.
    const char *bad[] = {
        "function main\n  jump 5000\n  return\nend\n",
        "function main maxstack=2\n  move r5, r0\n  return\nend\n",
    };
    mvasm::Chunk good = mvasm::AssembleOrThrow(kTripleListing);
    for (const char *listing : bad) {
        mvasm::Chunk c = mvasm::AssembleOrThrow(listing);
        // The plain loader's code is the reference. The blob reader and the whole stream must pass
        // it on unchanged instead of replacing it with a stream error.
        int direct = mvtest::LoadBytes(L, c.bytes, "=bad");
        ASSERT_NE(direct, 0) << listing;
        EXPECT_EQ(ser_ReadFunctionBlob(L, 1, nullptr, c.bytes.data(), 0, c.bytes.size()), direct);
        // The key 0 and type byte 5; the chunk's big-endian length, the chunk and the end byte
        // follow. The stream is complete around the bad chunk, so the chunk must be what fails.
        std::string s = "MVT0" + streamOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 5});
        uint32_t n = uint32_t(c.bytes.size());
        s += streamOf({int(n >> 24), int(n >> 16 & 255), int(n >> 8 & 255), int(n & 255)});
        s.append(c.bytes.begin(), c.bytes.end());
        s += '\0';
        EXPECT_EQ(fromMemory(L, s), direct);
        // Covers the direct load, the blob read and the stream read together: a value left by one
        // of them would show here.
        EXPECT_EQ(vm_GetTop(L), 0);
    }
    (void)good;
}

TEST(SerSerializer, ItemsFlagsTagsAndOrder)
{
    Vm L;
    // The constructor resets g_recorder and links the record into the plug-in list; the destructor
    // unlinks it. Recorder settings must therefore come after this line.
    LinkedSerializer rec("testser");
    MemorySink sink{nullptr, 0, 0};
    // {[0] = "a", [1] = "b", x = 1}: 0 and 1 first, then x, each with NOTARRAY|NUMBERKEYS|STRINGKEYS.
    vm_NewTable(L);
    // The keys go in as x, 1, 0, the reverse of the order expected below, so that order must come
    // from the walker. The empty string is replaced at once by the number 1.
    setString(L, "x", "");
    vm_PushCString(L, "x");
    vm_PushNumber(L, 1);
    vm_SetTable(L, -3);
    vm_PushNumber(L, 1);
    vm_PushCString(L, "b");
    vm_SetTable(L, -3);
    vm_PushNumber(L, 0);
    vm_PushCString(L, "a");
    vm_SetTable(L, -3);
    UserTag tag{};
    // The upper-case name must still find "testser", so the lookup ignores letter case.
    ASSERT_EQ(ser_SerializeTable(L, 1, 0, 0, 1, "TESTSER", 2, 1, 1, &tag, &sink), 0);
    ASSERT_EQ(g_recorder.items.size(), 3u);
    const uint32_t flags = SERFLAG_NOTARRAY | SERFLAG_NUMBERKEYS | SERFLAG_STRINGKEYS;
    EXPECT_EQ(g_recorder.items[0].key, "0");
    EXPECT_EQ(g_recorder.items[0].value, "a");
    EXPECT_EQ(g_recorder.items[1].key, "1");
    EXPECT_EQ(g_recorder.items[1].value, "b");
    EXPECT_EQ(g_recorder.items[2].key, "x");
    EXPECT_EQ(g_recorder.items[2].type, SERTYPE_NUMBER);
    for (const Recorded &r : g_recorder.items)
        EXPECT_EQ(r.flags, flags);
    // Tags in the order mode, options, user tags, source, destination.
    ASSERT_EQ(g_recorder.tags.size(), 5u);
    // The expected values match the call above: mode 2, options 1, the address of tag, source
    // encoding 0 and destination encoding 1.
    const uintptr_t order[] = {SERTAG_MODE, SERTAG_OPTIONS, SERTAG_USERTAGS, SERTAG_SRCENCODING, SERTAG_DSTENCODING};
    const uintptr_t values[] = {2, 1, reinterpret_cast<uintptr_t>(&tag), 0, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g_recorder.tags[i].tag, order[i]);
        EXPECT_EQ(g_recorder.tags[i].value, values[i]);
    }
    // Without a set mode and user tags, those two are left out; -1 is the default text encoding.
    ASSERT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 2, 0, 0, nullptr, &sink), 0);
    // With mode and user tags gone, options moves to index 0, the source encoding to 1 and the
    // destination encoding to 2.
    ASSERT_EQ(g_recorder.tags.size(), 3u);
    EXPECT_EQ(g_recorder.tags[0].tag, uintptr_t(SERTAG_OPTIONS));
    EXPECT_EQ(g_recorder.tags[1].value, uintptr_t(plr_GetDefaultEncodings()->text));
    std::free(sink.data);
    vm_SetTop(L, 0);

    // A pair table goes as "key" then "value"; nested tables send start, items, end.
    g_recorder.items.clear();
    vm_NewTable(L);
    vm_PushNumber(L, 0);
    vm_NewTable(L);
    // "value" is stored before "key", so the order checked below cannot simply be the order of
    // insertion.
    setString(L, "value", "5");
    setString(L, "key", "a");
    vm_SetTable(L, -3);
    sink = {nullptr, 0, 0};
    ASSERT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), 0);
    std::free(sink.data);
    ASSERT_EQ(g_recorder.items.size(), 4u);
    EXPECT_EQ(g_recorder.items[0].type, SERTYPE_TABLE);
    // Start and end share the type SERTYPE_TABLE and the parent's key 0. The size tells them
    // apart: 1 opens the table, 0 closes it.
    EXPECT_EQ(g_recorder.items[0].size, 1u);
    EXPECT_EQ(g_recorder.items[0].valueFlags, uint32_t(SERFLAG_PAIRTABLE));
    EXPECT_EQ(g_recorder.items[1].key, "key");
    EXPECT_EQ(g_recorder.items[1].value, "a");
    EXPECT_EQ(g_recorder.items[2].key, "value");
    // These flags describe the keys of the nested table, which are strings only. SERFLAG_PAIRTABLE
    // sits on the value of the start and end items instead.
    EXPECT_EQ(g_recorder.items[2].flags, uint32_t(SERFLAG_NOTARRAY | SERFLAG_STRINGKEYS));
    EXPECT_EQ(g_recorder.items[3].key, "0");
    EXPECT_EQ(g_recorder.items[3].type, SERTYPE_TABLE);
    EXPECT_EQ(g_recorder.items[3].size, 0u);
    EXPECT_EQ(g_recorder.items[3].valueFlags, uint32_t(SERFLAG_PAIRTABLE));
    vm_SetTop(L, 0);
}

TEST(SerSerializer, BinaryFlagFollowsTheDefaultTextEncoding)
{
    Vm L;
    LinkedSerializer rec("testser");
    // The same bytes may be text in one encoding and binary in the other: e9 't' e9 is valid ISO
    // 8859-1, but in UTF-8 e9 needs continuation bytes and 't' is none. A zero byte is binary in
    // both. The hex escapes end where they should because 't' is not a hex digit.
    struct Case {
        std::string value;
        Encoding enc;
        bool binary;
    } cases[] = {
        {std::string("a\0b", 3), ENCODING_ISO8859_1, true}, {std::string("a\0b", 3), ENCODING_UTF8, true},
        {"\xe9t\xe9", ENCODING_ISO8859_1, false},           {"\xe9t\xe9", ENCODING_UTF8, true},
        {"\xc3\xa9t\xc3\xa9", ENCODING_UTF8, false},         {"tab\tlf\ncr\r", ENCODING_ISO8859_1, false},
        {"bell\a", ENCODING_ISO8859_1, true},                 {"bell\a", ENCODING_UTF8, false},
    };
    // The defaults are shared by the whole process, so the complete record is copied here and put
    // back after the loop.
    const DefaultEncodings saved = *plr_GetDefaultEncodings();
    for (const Case &c : cases) {
        plr_GetDefaultEncodings()->text = c.enc;
        vm_NewTable(L);
        vm_PushNumber(L, 0);
        vm_PushStringLen(L, c.value.data(), c.value.size());
        vm_SetTable(L, -3);
        MemorySink sink{nullptr, 0, 0};
        // recInit clears the tags but not the items, so those of the previous case have to be
        // removed by hand.
        g_recorder.items.clear();
        // Passing -1 for the encodings makes the serializer use the default text encoding that was
        // set for this case.
        ASSERT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), 0);
        std::free(sink.data);
        ASSERT_EQ(g_recorder.items.size(), 1u);
        EXPECT_EQ((g_recorder.items[0].flags & SERFLAG_BINARY) != 0, c.binary) << c.value << " " << c.enc;
        vm_SetTop(L, 0);
    }
    *plr_GetDefaultEncodings() = saved;
}

TEST(SerSerializer, FailuresAndUnknownNames)
{
    Vm L;
    LinkedSerializer rec("testser");
    MemorySink sink{nullptr, 0, 0};
    vm_NewTable(L);
    setNumber(L, 0, 1);
    setNumber(L, 1, 2);
    // A failing SerializeItem, a failing init, a FreeSerializer that returns 0 after a good walk.
    g_recorder.failAt = 1;
    // failAt is compared with the number of items already recorded: the first item is accepted at
    // 0, the second refused at 1. The table needs two entries for this.
    EXPECT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), ERR_SERIALIZE);
    // FreeSerializer must run even though the walk failed, or the serializer could not release its
    // state.
    EXPECT_EQ(g_recorder.frees, 1);
    // -1 never equals an item count, so it switches the failure off again.
    g_recorder.failAt = -1;
    g_recorder.initFails = true;
    EXPECT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), ERR_SERIALIZE);
    g_recorder.initFails = false;
    g_recorder.freeResult = 0;
    // Each item was accepted here, yet the result of the closing call still decides whether the
    // whole run succeeded.
    EXPECT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), ERR_SERIALIZE);
    g_recorder.freeResult = 1;
    // Userdata cannot go to a serializer.
    vm_PushCString(L, "u");
    vm_NewUserdata(L, 4);
    // The key and value are on top now, so the table is addressed by its absolute index 1.
    vm_SetTable(L, 1);
    EXPECT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "testser", 0, 0, 0, nullptr, &sink), ERR_SERIALIZETYPE);
    // A disabled plug-in, or one without the capability, is not found; nor is an unknown name.
    rec.base.words[PLUGWORD_DISABLED] = 1;
    EXPECT_EQ(ser_FindSerializer("testser"), nullptr);
    rec.base.words[PLUGWORD_DISABLED] = 0;
    // Finding the record again once the word is cleared shows that the flag, and not a missing
    // link, hid it above.
    EXPECT_EQ(ser_FindSerializer("testser"), &rec.base);
    EXPECT_EQ(ser_SerializeTable(L, 1, 0, -1, -1, "x", 0, 0, 0, nullptr, &sink), ERR_FINDPLUGIN);
    char msg[256];
    // Only the error code is passed, yet the text names x: the name was kept by the failed lookup
    // just before, so the two calls belong together.
    err_FormatError(nullptr, ERR_FINDPLUGIN, msg, sizeof msg, nullptr, nullptr);
    EXPECT_STREQ(msg, "Cannot find plugin x!");
    std::free(sink.data);
    EXPECT_EQ(ser_IsInbuiltSerializer(nullptr), 1);
    EXPECT_EQ(ser_IsInbuiltSerializer(""), 1);
    // Null, the empty name and "inbuilt" in any letter case mean the built-in form. Other names,
    // "default" among them, go to the plug-in lookup.
    EXPECT_EQ(ser_IsInbuiltSerializer("InBuilt"), 1);
    EXPECT_EQ(ser_IsInbuiltSerializer("default"), 0);
    vm_SetTop(L, 0);
}

TEST(SerSerializer, ReadingBuildsTablesFromItems)
{
    Vm L;
    LinkedSerializer rec("testser");
    // The items below hold pointers to these variables rather than copies, so they must outlive
    // the calls that read the feed.
    double zero = 0, seven = 7;
    const char *name = "name";
    const char *text = "hello";
    SerializedItem num0{SERTYPE_NUMBER, &zero, 8, 0}, num7{SERTYPE_NUMBER, &seven, 8, 0};
    // The size 4 leaves out the terminating zero. The const_cast is there because the item's data
    // pointer is not const.
    SerializedItem keyName{SERTYPE_STRING, const_cast<char *>(name), 4, 0};
    SerializedItem valText{SERTYPE_STRING, const_cast<char *>(text), 5, 0};
    SerializedItem start{SERTYPE_TABLE, nullptr, 1, 0}, end{SERTYPE_TABLE, nullptr, 0, 0};
    // Stores name = "hello", opens a table under key 0, stores 0 = 7 in it, closes it, then closes
    // the outer table. recDeserialize sets done with the fifth pair.
    g_recorder.feed = {{keyName, valText}, {num0, start}, {num0, num7}, {num0, end}, {num0, end}};
    // The cursor can be empty because recDeserialize takes its items from the feed and does not
    // call the read function.
    SerReadCursor c{nullptr, nullptr};
    ASSERT_EQ(ser_DeserializeTable(L, 0, -1, -1, "testser", 0, 0, 0, nullptr, &c), 0);
    // canon sorts the entries by their text, so the number key "n:" stands before the string key
    // "s:" although name was fed first.
    EXPECT_EQ(canon(L, -1), "{" + numberText(0) + "={" + numberText(0) + "=" + numberText(7) + "},s:" +
                                 hex("name", 4) + "=s:" + hex("hello", 5) + "}");
    vm_SetTop(L, 0);
    // A bad item type and a failing DeserializeItem.
    SerializedItem weird{9, nullptr, 0, 0};
    g_recorder.feed = {{keyName, weird}, {num0, end}};
    // Replacing the feed does not rewind it. With fed still at 5 the two new pairs would be
    // skipped, and the same error would come from an exhausted feed instead of the bad type.
    g_recorder.fed = 0;
    EXPECT_EQ(ser_DeserializeTable(L, 0, -1, -1, "testser", 0, 0, 0, nullptr, &c), ERR_DESERIALIZE);
    // The unknown type now stands in the key, which must be refused just as it is in the value.
    g_recorder.feed = {{weird, num7}, {num0, end}};
    g_recorder.fed = 0;
    EXPECT_EQ(ser_DeserializeTable(L, 0, -1, -1, "testser", 0, 0, 0, nullptr, &c), ERR_DESERIALIZE);
    g_recorder.feed = {};
    g_recorder.fed = 0;
    // With an empty feed the first call already returns 0, so the failure comes before an item is
    // delivered.
    EXPECT_EQ(ser_DeserializeTable(L, 0, -1, -1, "testser", 0, 0, 0, nullptr, &c), ERR_DESERIALIZE);
    // The three failed reads must also have removed the tables they had begun to build.
    EXPECT_EQ(vm_GetTop(L), 0);
}
