// Chunk names, memory files, address-carrying names, system-root names and name parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

#include "support/test_support.h"

namespace {

using namespace mvtest;

// Collects everything from the current position until a read returns 0. An error would look the
// same as the end, so callers compare the whole text.
std::string readAll(FileHandle *h)
{
    std::string out;
    char buf[256];
    uint32_t n;
    while ((n = file_Read(h, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

// Parses a name while it is constructed and keeps every output, so a test can check them one by
// one. The defaults make a field that the parser left alone recognisable, and ok is true just for
// the return value 1. The registered record is borrowed, not owned.
struct Parsed {
    bool ok;
    void *memory = nullptr;
    uint32_t offset = 0, size = 0;
    char source[1024] = {0}, enclosing[1024] = {0}, extension[1024] = {0};
    MemoryFile *registered = nullptr;
    explicit Parsed(const char *name)
    {
        ok = file_ParseChunkName(name, &memory, &offset, &size, source, sizeof source, enclosing, sizeof enclosing,
                                 extension, sizeof extension, &registered) == 1;
    }
};

// Builds a chunk name in a local buffer and returns a copy. On failure the string is empty; the
// optional result passes on the return code for tests that check it.
std::string makeName(const char *source, void *memory, uint32_t offset, uint32_t size, int32_t base,
                     const char *enclosing, int32_t *result = nullptr)
{
    char out[1024];
    int32_t r = file_MakeChunkName(source, out, sizeof out, memory, offset, size, base, enclosing);
    if (result)
        *result = r;
    return r ? out : "";
}

}  // namespace

// A name carries offset, size, source and enclosing file, and parsing gives back the same values.
// The base is added to the offset, so 10 with base 4096 is written as 4106, and a null source is
// written as "x".
TEST(ChunkName, PlainNameRoundTrips)
{
    int32_t r = 0;
    const std::string name = makeName("pic.png", nullptr, 1000, 500, 0, "/a/b.mva", &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(name, ":::chunk1000:500*pic.png?/a/b.mva");
    Parsed p(name.c_str());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.memory, nullptr);
    EXPECT_EQ(p.offset, 1000u);
    EXPECT_EQ(p.size, 500u);
    EXPECT_STREQ(p.source, "pic.png");
    EXPECT_STREQ(p.enclosing, "/a/b.mva");
    EXPECT_STREQ(p.extension, ".png");
    EXPECT_EQ(p.registered, nullptr);
    EXPECT_EQ(file_IsChunkName(name.c_str()), 1);
    EXPECT_EQ(file_IsChunkName("::chunk"), 0);
    // The join offset of an applet inside the player moves every piece.
    EXPECT_EQ(makeName(nullptr, nullptr, 10, 5, 4096, "/player"), ":::chunk4106:5*x?/player");
}

// A piece inside a plain piece is rewritten to point straight into the outer file: 1000 + 50 gives
// offset 1050, and the middle name disappears.
TEST(ChunkName, NestedPlainPiecesStayInsideTheirEnclosingPiece)
{
    int32_t r = 0;
    EXPECT_EQ(makeName("in.bin", nullptr, 50, 400, 0, ":::chunk1000:500*x?/a/b.mva", &r),
              ":::chunk1050:400*in.bin?/a/b.mva");
    EXPECT_EQ(r, 1);
    // This piece would end at 50 + 500 = 550, past the 500 bytes of its enclosing piece, so no
    // name is made.
    makeName("in.bin", nullptr, 50, 500, 0, ":::chunk1000:500*x?/a/b.mva", &r);
    EXPECT_EQ(r, 0);
    // Ending exactly at the limit is allowed: 0 + 500 = 500.
    makeName("in.bin", nullptr, 0, 500, 0, ":::chunk1000:500*x?/a/b.mva", &r);
    EXPECT_EQ(r, 1);
}

TEST(ChunkName, MalformedNamesAndShortBuffers)
{
    // Each name breaks one part of the form: a missing number or separator, letters after digits,
    // or an offset too large for 32 bits. Trailing characters must not be ignored, or "12ab" would
    // be read as 12.
    for (const char *bad : {":::chunk", ":::chunkx:1*a?b", ":::chunk1:2", ":::chunk1:2*a", ":::chunk1*a?b",
                            ":::chunk99999999999:1*a?b", ":::chunk1:2x*a?b",
                            ":::chunk12ab:5*x?y", ":::chunkS3x:0*x?x", "plain.txt"}) {
        EXPECT_FALSE(Parsed(bad).ok) << bad;
    }
    // Eight bytes cannot hold even ":::chunk" with its terminator. The call has to report failure
    // instead of returning a cut name, which would mean another piece.
    char small[8];
    EXPECT_EQ(file_MakeChunkName("pic.png", small, sizeof small, nullptr, 1, 2, 0, "/a"), 0);
    char src[4];
    // Outputs that are not wanted may be null, but a source that does not fit its buffer fails the
    // whole parse.
    EXPECT_EQ(file_ParseChunkName(":::chunk1:2*longname?e", nullptr, nullptr, nullptr, src, sizeof src, nullptr, 0,
                                  nullptr, 0, nullptr),
              0);
    // Without an enclosing name only memory and registered forms exist.
    char out[64];
    EXPECT_EQ(file_MakeChunkName("a", out, sizeof out, nullptr, 5, 6, 0, nullptr), 0);
}

// A memory name carries an address, which anyone could write into a string, so it opens just while
// the block is registered and the piece lies inside it. A piece at 990 with 11 bytes ends at 1001
// and is refused for a block of 1,000.
TEST(ChunkName, MemoryPiecesOpenOnlyRegisteredLiveMemory)
{
    // Each byte holds its index modulo 256, so data read from the wrong place would differ.
    static char block[1000];
    for (int i = 0; i < 1000; ++i)
        block[i] = static_cast<char>(i & 0xFF);
    const std::string outer = makeName("whole.bin", block, 0, 1000, 0, "/a/app.mva");
    // rfind with position 0 tests whether the name begins with this prefix.
    ASSERT_EQ(outer.rfind(":::chunkM", 0), 0u);
    // No address is given here: it is derived from the enclosing memory name, which gives block +
    // 100. Unlike plain pieces, the nesting is kept, and the whole outer name stays as the
    // enclosing part.
    const std::string inner = makeName("inner.bin", nullptr, 100, 50, 0, outer.c_str());
    Parsed p(inner.c_str());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.memory, block + 100);
    EXPECT_EQ(p.offset, 100u);
    EXPECT_EQ(p.size, 50u);
    EXPECT_STREQ(p.source, "inner.bin");
    EXPECT_EQ(std::string(p.enclosing), outer);

    // Not registered yet: fails like a missing file.
    EXPECT_EQ(file_Open(inner.c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
    ASSERT_EQ(file_RegisterMemoryBlock(block, sizeof block), 1);
    FileHandle *h = file_Open(inner.c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAll(h), std::string(block + 100, 50));
    FileInfo info;
    file_ExamineHandle(h, &info);
    // For a memory piece the full path is the enclosing name, whereas a plain window reports its
    // own name.
    EXPECT_EQ(std::string(info.fullPath), outer);
    EXPECT_EQ(file_Write(h, "x", 1), 0u);
    EXPECT_EQ(file_Close(h), 1);
    EXPECT_EQ(block[100], 100);  // closing freed only the handle's own record

    // Registration permits reading alone; opening the same name for writing still fails.
    EXPECT_EQ(file_Open(inner.c_str(), FILEMODE_WRITE, nullptr, nullptr), nullptr);
    // A piece reaching past the registered block, and a made-up address, fail.
    EXPECT_EQ(file_Open(makeName("x", block + 990, 0, 11, 0, nullptr).c_str(), FILEMODE_READ, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(file_Open(":::chunkM0x1234:16*x?x", FILEMODE_READ, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Lock(":::chunkM0x1234:16*x?x", FILELOCK_READ, nullptr, nullptr), nullptr);
    file_UnregisterMemoryBlock(block);
    // The name has not changed, but without the registration its address is refused again.
    EXPECT_EQ(file_Open(outer.c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
}

// A registered name refers to a record, not to an address, so it works as long as the record
// exists. Writable files have a buffer that can grow; read-only ones serve their source through a
// reference.
TEST(MemoryFiles, RegisteredNamesServeWritableAndReadOnlyFiles)
{
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *w = file_CreateMemoryFile(nullptr, "notes.txt", 1, "abc", 3, name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->capacity, 3u);
    Parsed p(name);
    ASSERT_TRUE(p.ok);
    // The name holds the record's reference, a size of 0 and "x" as a placeholder for the
    // enclosing file.
    EXPECT_EQ(std::string(name), ":::chunkS" + std::to_string(w->recordRef) + ":0*notes.txt?x");
    EXPECT_EQ(p.registered, w);
    // The size comes from the record, not from the 0 in the name, so a name stays right when the
    // file grows.
    EXPECT_EQ(p.size, 3u);
    EXPECT_STREQ(p.enclosing, "");
    EXPECT_STREQ(p.extension, ".txt");
    {
        FileHandle *h = file_Open(name, FILEMODE_UPDATE, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->memory, w);
        // Moving to the end first makes the write append; the file grows past its first capacity
        // of 3 bytes.
        file_Seek(h, 0, SEEK_END);
        file_WriteString(h, "def");
        file_Close(h);
    }
    // The string is built with the record's size, so the check does not depend on a terminator in
    // the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(w->buffer), w->size), "abcdef");

    const char text[] = "script string";
    char roName[FILE_CHUNKNAME_SIZE];
    MemoryFile *ro = file_CreateMemoryFile(nullptr, "s", 0, text, 13, roName);
    ASSERT_NE(ro, nullptr);
    // Capacity 0 marks a file that cannot be written; the reference to its source is what the
    // record holds instead.
    EXPECT_EQ(ro->capacity, 0u);
    EXPECT_GE(ro->sourceRef, 0);
    EXPECT_EQ(file_Open(roName, FILEMODE_WRITE, nullptr, nullptr), nullptr);
    FileHandle *r = file_Open(roName, FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(readAll(r), "script string");
    file_Close(r);
    // Records are linked in the order they were created, so the writable file comes first.
    EXPECT_EQ(file_GetMemoryFiles(), w);
    EXPECT_EQ(w->next, ro);

    // Freeing a record ends its name at once: it no longer parses or opens. The pointer w must not
    // be used after this, while the read-only file lives on until all are freed.
    file_FreeMemoryFile(nullptr, w);
    EXPECT_FALSE(Parsed(name).ok);
    EXPECT_EQ(file_Open(name, FILEMODE_READ, nullptr, nullptr), nullptr);
    file_FreeAllMemoryFiles(nullptr);
    EXPECT_EQ(file_GetMemoryFiles(), nullptr);
    EXPECT_EQ(file_Open(roName, FILEMODE_READ, nullptr, nullptr), nullptr);
}

TEST(MemoryFiles, AnEmptyWritableFileStartsWith65536Bytes)
{
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *m = file_CreateMemoryFile(nullptr, "e", 1, nullptr, 0, name);
    ASSERT_NE(m, nullptr);
    // Capacity is the room reserved and size the bytes in use, so an empty file has room but no
    // content.
    EXPECT_EQ(m->capacity, 65536u);
    EXPECT_EQ(m->size, 0u);
    file_FreeMemoryFile(nullptr, m);
}

// The VM installs its registry; the file layer then keeps its references there.
namespace {
int g_released = 0;
void *g_slots[16];
// Always answers 10 and stores nothing; the test needs a reference it can recognise, not the
// value.
int32_t vmRefStack(VMState *, int32_t)
{
    return 10;
}
// Stores the record in slot 11, where vmGet finds it again when a name is parsed.
int32_t vmRefPointer(VMState *, void *p)
{
    g_slots[11] = p;
    return 11;
}
// A reference outside the 16 slots gives null instead of reading past the array, since the number
// can come from a name.
void *vmGet(VMState *, int32_t ref)
{
    return ref >= 0 && ref < 16 ? g_slots[ref] : nullptr;
}
// Counts each call, even for a reference out of range, so a surplus release would show in the
// total.
void vmRelease(VMState *, int32_t ref)
{
    if (ref >= 0 && ref < 16)
        g_slots[ref] = nullptr;
    ++g_released;
}
}  // namespace

// Checks that creating, looking up and freeing all go through the installed functions.
TEST(MemoryFiles, UseTheInstalledRegistry)
{
    const FileRegistryOps ops = {vmRefStack, vmRefPointer, vmGet, vmRelease};
    file_SetRegistryOps(&ops);
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *m = file_CreateMemoryFile(nullptr, "r", 0, "xy", 2, name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sourceRef, 10);
    EXPECT_EQ(m->recordRef, 11);
    EXPECT_STREQ(name, ":::chunkS11:0*r?x");
    // Parsing succeeds because the 11 in the name leads back to the record through vmGet.
    EXPECT_TRUE(Parsed(name).ok);
    file_FreeMemoryFile(nullptr, m);
    // One release is for the source and one for the record.
    EXPECT_EQ(g_released, 2);
    // Taking the functions out again keeps later tests from storing their references in these
    // slots.
    file_SetRegistryOps(nullptr);
}

TEST(SysRoot, TheFirstFolderHoldingTheFileWins)
{
    TempDir one, two;
    writeFile(two / "data.txt", "second");
    EXPECT_EQ(file_Open("SYSROOT:data.txt", FILEMODE_READ, nullptr, nullptr), nullptr);  // no list
    StringNode *list = nullptr;
    util_AddStringNode(&list, one.path.c_str());
    // Folders are searched in the order they were added, so this one is the second choice.
    util_AddStringNode(&list, two.path.c_str());
    FileContext ctx = {list};
    file_SetContext(&ctx);
    FileHandle *h = file_Open("SYSROOT:data.txt", FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAll(h), "second");
    file_Close(h);
    // The file now exists in both folders. The next open must search again instead of remembering
    // where it was found before.
    writeFile(one / "data.txt", "first");
    h = file_Open("SYSROOT:data.txt", FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAll(h), "first");
    file_Close(h);
    EXPECT_EQ(file_Open("SYSROOT:none.txt", FILEMODE_READ, nullptr, nullptr), nullptr);
    // The context points to the list, so it is taken away before the list is freed.
    file_SetContext(nullptr);
    util_FreeList(list);
}

TEST(NameParts, FilePartExFilePartAndAddPart)
{
    // The extended form also looks inside chunk names: it takes the source between "*" and "?" and
    // then its last part, so "Data/pic.png" gives "pic.png" and the enclosing path is ignored.
    struct Case {
        const char *in, *out;
    } ex[] = {
        {"dir/sub/file.txt", "file.txt"}, {"dev:file", "file"},  {"a\\b\\c.x", "c.x"},
        {"x", "x"},                       {"plain", "plain"},    {"dev:dir/f", "f"},
        {":::chunk1:2*Data/pic.png?/a/b.mva", "pic.png"},        {":::chunk1:2*pic.png?/a/b", "pic.png"},
    };
    for (const Case &c : ex)
        EXPECT_STREQ(file_FilePartEx(c.in), c.out) << c.in;

    // A path that ends in a separator has an empty file part.
    Case part[] = {{"/a/b/c", "c"}, {"dir/", ""}, {"dev:x", "x"}, {"/name", "name"}, {"a\\b", "b"}};
    for (const Case &c : part)
        EXPECT_STREQ(file_FilePart(c.in), c.out) << c.in;
    EXPECT_EQ(file_IsAbsolutePath("/x"), 1);
    // A leading tilde counts as absolute because it stands for the home folder.
    EXPECT_EQ(file_IsAbsolutePath("~/x"), 1);
    EXPECT_EQ(file_IsAbsolutePath("x"), 0);

    // A "/" is added just where one is needed: not after an empty path, nor after a path that
    // already ends in a slash or backslash.
    struct AddCase {
        const char *path, *part, *out;
        int32_t result;
    } add[] = {
        {"", "a", "a", 1}, {"dir/", "a", "dir/a", 1}, {"dir", "a", "dir/a", 1}, {"dir\\", "a", "dir\\a", 1},
    };
    for (const AddCase &c : add) {
        char buf[64];
        std::strcpy(buf, c.path);
        EXPECT_EQ(file_AddPart(buf, c.part, sizeof buf), c.result);
        EXPECT_STREQ(buf, c.out);
    }
    // Three characters and the terminator fill the buffer, so there is no room for a separator and
    // the call returns 0.
    char tight[4] = "abc";
    EXPECT_EQ(file_AddPart(tight, "d", sizeof tight), 0);
    char cut[6] = "ab";
    // When part of the name fits, it is cut and the call still returns 1: "ab/lo" and the
    // terminator take up the six bytes. A result of 1 therefore does not mean that the whole name
    // was added.
    EXPECT_EQ(file_AddPart(cut, "longer", sizeof cut), 1);
    EXPECT_STREQ(cut, "ab/lo");
}
