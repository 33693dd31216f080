// WriteTable, ReadTable, WriteFunction and ReadFunction on real files. The dos library's
// OpenFile is not there yet, so the tests put file objects into its Files list themselves.
#include "libs/json_fixture.h"

#include "core/player/plr_startup.h"
#include "io/dos.h"

using namespace jsontest;

namespace {

// A file object with id in the Files list for as long as the record lives.
struct OpenFileObject {
    // The Files list points straight at this member, so the record must not be copied or moved
    // while it is linked, and it has to outlive any command that uses its id.
    FileObject fo{};
    explicit OpenFileObject(int32_t id, const std::string &path, uint32_t mode, int32_t encoding = -1)
    {
        fo.node.type = DOS_FILETYPE;
        fo.node.id = id;
        fo.openMode = mode == FILEMODE_UPDATE ? FILEMODE_UPDATE : mode;
        fo.encoding = encoding;
        // A failed open is reported by the expectation below, yet the object is still linked, so
        // its destructor has to cope with a null file.
        fo.file = file_Open(path.c_str(), mode, nullptr, nullptr);
        EXPECT_NE(fo.file, nullptr) << path;
        fo.node.next = nullptr;
        // The walk holds the address of a link rather than of an object. An empty list and a
        // filled one are then the same case: the null link found last is overwritten with this
        // object.
        FileObject **tail = &dos_Files;
        while (*tail)
            tail = reinterpret_cast<FileObject **>(&(*tail)->node.next);
        *tail = &fo;
    }
    ~OpenFileObject()
    {
        // Searching for the link that points here lets records leave the list in whatever order
        // they are destroyed; the objects before and after stay joined.
        for (FileObject **p = &dos_Files; *p; p = reinterpret_cast<FileObject **>(&(*p)->node.next))
            if (*p == &fo) {
                *p = reinterpret_cast<FileObject *>(fo.node.next);
                break;
            }
        // The object is already out of the list when its file is closed, so the list does not hold
        // a closed file.
        if (fo.file)
            file_Close(fo.file);
    }
};

// The values that a serializer could spoil: a fraction, a number as key, nested tables, and a
// string with a zero byte, which needs its length of 7 given because a plain literal would end at
// "bin".
const V kSample = T({{S("name"), S("x")},
                     {S("list"), T({{N(0), N(1)}, {N(1), N(2.5)}})},
                     {N(7), S(std::string("bin\0ary", 7))},
                     {S("deep"), T({{S("a"), T({{S("b"), S("c")}})}})}});

}  // namespace

TEST(SerializeFiles, TablesThroughFilesInEveryForm)
{
    Lib L;
    mvtest::TempDir dir;
    struct Form {
        const char *what;
        V options;
        // The bytes the written file must begin with. They are compared over the length of this
        // string, so each form may name as many as it needs.
        const char *magic;
    } forms[] = {
        {"binary", T(), "MVT0"},
        {"text", T({{S("textmode"), N(1)}}), "MVT1"},
        {"text without breaks", T({{S("textmode"), N(1)}, {S("nolinebreak"), N(1)}}), "MVT1"},
        {"json", T({{S("adapter"), S("default")}}), "{\n\t\""},
    };
    for (uint32_t crlf : {0u, 1u}) {
        for (const Form &f : forms) {
            SCOPED_TRACE(std::string(f.what) + (crlf ? " crlf" : ""));
            const std::string path = dir / "t";
            // Set before the writing and cleared after it, so that the table written with carriage
            // returns is read back with the switch off.
            dos_SetUseCarriageReturn(crlf);
            {
                // The inner block ends the record, and with it the file is closed, before the
                // bytes are read from disk below.
                OpenFileObject w(1, path, FILEMODE_WRITE);
                ASSERT_EQ(L.call("writetable", [&] {
                    vm_PushNumber(L, 1);
                    push(L, kSample);
                    push(L, f.options);
                }, 0), 0);
            }
            dos_SetUseCarriageReturn(0);
            const std::string bytes = mvtest::readFile(path);
            EXPECT_EQ(bytes.substr(0, std::strlen(f.magic)), f.magic);
            // Among the forms only this one is checked for line ends: "\r\n" must be there with
            // the switch on and must be absent with it off.
            if (std::string(f.what) == "text") {
                EXPECT_EQ(bytes.find("\r\n") != std::string::npos, crlf != 0);
            }
            OpenFileObject r(2, path, FILEMODE_READ);
            // Reading gets no hint about text or binary, so the reader has to tell MVT0 from MVT1
            // by itself. JSON has no such mark and needs its adapter named again.
            V readOptions = std::string(f.what) == "json" ? f.options : T();
            ASSERT_EQ(L.call("readtable", [&] {
                vm_PushNumber(L, 2);
                push(L, readOptions);
            }), 0);
            // The sample goes on top of the table just read, which puts the result at -2 and the
            // expected value at -1 for the comparison.
            push(L, kSample);
            EXPECT_EQ(canon(L, -2), canon(L, -1));
            vm_SetTop(L, 0);
        }
    }
}

TEST(SerializeFiles, ArgumentsThreeAndFourAsNumbersAndAccessChecks)
{
    Lib L;
    // Declared before the file objects, so it is destroyed after they have closed their files.
    mvtest::TempDir dir;
    {
        OpenFileObject w(1, dir / "t", FILEMODE_WRITE);
        ASSERT_EQ(L.call("writetable", [&] {
            vm_PushNumber(L, 1);
            push(L, kSample);
            // The two numbers take the place of an options table: the first asks for text mode,
            // the second for no line breaks. The checks on the written bytes below confirm both.
            vm_PushNumber(L, 1);
            vm_PushNumber(L, 1);
        }, 0), 0);
        // Reading from a file opened for writing, and writing to one opened for reading.
        EXPECT_EQ(L.call("readtable", [&] { vm_PushNumber(L, 1); }), ERR_WRITEONLY);
        EXPECT_EQ(L.call("readfunction", [&] { vm_PushNumber(L, 1); }), ERR_WRITEONLY);
        // Text mode with another serializer.
        EXPECT_EQ(L.call("writetable", [&] {
            vm_PushNumber(L, 1);
            push(L, kSample);
            push(L, T({{S("textmode"), N(1)}, {S("adapter"), S("default")}}));
        }, 0), ERR_WRONGUSAGE);
    }
    const std::string bytes = mvtest::readFile(dir / "t");
    ASSERT_EQ(bytes.substr(0, 4), "MVT1");
    EXPECT_EQ(bytes.find('\n'), std::string::npos);  // nolinebreak
    // Eight hex digits after the magic give the size of what follows the 12 bytes of header. A
    // file of 52 bytes would carry 00000028, which is 40.
    EXPECT_EQ(std::stoul(bytes.substr(4, 8), nullptr, 16), bytes.size() - 12);
    OpenFileObject r(2, dir / "t", FILEMODE_READ);
    EXPECT_EQ(L.call("writetable", [&] {
        vm_PushNumber(L, 2);
        push(L, kSample);
    }, 0), ERR_READONLY);
    EXPECT_EQ(L.call("writefunction", [&] {
        vm_PushNumber(L, 2);
        vm_PushNumber(L, 0);
    }, 0), ERR_READONLY);
    // No object in the list has the id 9; at this point it holds only the reader with id 2.
    EXPECT_EQ(L.call("readtable", [&] { vm_PushNumber(L, 9); }), ERR_FINDFILE);
    char msg[256];
    // The text names the handle of the call that has just failed, so the message must be formatted
    // before another command is run.
    err_FormatError(nullptr, ERR_FINDFILE, msg, sizeof msg, nullptr, nullptr);
    EXPECT_STREQ(msg, "Could not find file handle 9!");
    // A file without a table where one is asked for.
    mvtest::writeFile(dir / "junk", "JUNKJUNK");
    // The content starts with none of the known marks, and the error must be the one for a missing
    // table, not one about access or the handle.
    OpenFileObject j(3, dir / "junk", FILEMODE_READ);
    EXPECT_EQ(L.call("readtable", [&] { vm_PushNumber(L, 3); }), ERR_READTABLE);
    vm_SetTop(L, 0);
}

TEST(SerializeFiles, FunctionsThroughFiles)
{
    Lib L;
    mvtest::TempDir dir;
    // The function adds 100 to its argument, so that a copy read back can be recognised by its
    // result.
    mvasm::Chunk c = mvasm::AssembleOrThrow("function main params=1\n  add r0, r0, 100\n  return r0, values=1\nend\n");
    ASSERT_EQ(mvtest::LoadBytes(L, c.bytes, "=f"), 0);
    {
        OpenFileObject w(1, dir / "f", FILEMODE_WRITE);
        // Both forms go into the same open file one behind the other, binary first and then text.
        for (int text : {0, 1})
            ASSERT_EQ(L.call("writefunction", [&] {
                vm_PushNumber(L, 1);
                // The loaded chunk is the first value on the stack and stays there, so index 1
                // finds it for each of the two writes.
                vm_PushValue(L, 1);
                vm_PushNumber(L, text);
            }, 0), 0);
        EXPECT_EQ(L.call("writefunction", [&] {
            vm_PushNumber(L, 1);
            vm_PushNumber(L, 5);
        }, 0), ERR_FUNCEXPECTED);
        EXPECT_EQ(L.call("writefunction", [&] {
            vm_PushNumber(L, 1);
            // A closure over native code is a function too, but it has no bytecode to write, hence
            // a different error from the one for a number.
            vm_PushCClosure(L, [](VMState *) -> int { return 0; }, 0);
        }, 0), ERR_NOMVFUNC);
    }
    const std::string bytes = mvtest::readFile(dir / "f");
    EXPECT_EQ(bytes.substr(0, 4), "MVF0");
    // The second function's mark is searched for, not expected at a fixed place, as its offset
    // depends on the size of the binary form before it.
    EXPECT_NE(bytes.find("MVF1"), std::string::npos);
    OpenFileObject r(2, dir / "f", FILEMODE_READ);
    // Each read must stop exactly at the end of its function, or the next would start in the wrong
    // place. The results are 100 for the first copy and 101 for the second.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(L.call("readfunction", [&] { vm_PushNumber(L, 2); }), 0) << i;
        vm_PushNumber(L, i);
        ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
        EXPECT_EQ(vm_ToNumber(L, -1), 100 + i);
        vm_Pop(L, 1);
    }
    // Two functions were written and both have been read, so a third read meets the end of the
    // file.
    EXPECT_EQ(L.call("readfunction", [&] { vm_PushNumber(L, 2); }), ERR_READFUNC);
}

TEST(SerializeFiles, DefaultAdapterDecidesTheFormsWithoutOptions)
{
    Lib L;
    mvtest::TempDir dir;
    char saved[256];
    // The setting is global to the program; the whole buffer is kept here and put back in the last
    // line of the test.
    std::memcpy(saved, plr_Run.defaultAdapters[2], 256);
    // None set: WriteTable writes the built-in form, SerializeTable JSON.
    plr_Run.defaultAdapters[2][0] = 0;
    {
        OpenFileObject w(1, dir / "a", FILEMODE_WRITE);
        ASSERT_EQ(L.call("writetable", [&] {
            vm_PushNumber(L, 1);
            push(L, T());
        }, 0), 0);
    }
    // An empty table is the magic and one zero byte. The length of 5 is given because the literal
    // would otherwise be cut at that byte.
    EXPECT_EQ(mvtest::readFile(dir / "a"), std::string("MVT0\0", 5));
    EXPECT_EQ(L.serialize(T()), "[]\n");
    // "default" set: both go through JSON; "inbuilt" set: both give the binary form.
    std::strcpy(plr_Run.defaultAdapters[2], "default");
    {
        OpenFileObject w(1, dir / "b", FILEMODE_WRITE);
        ASSERT_EQ(L.call("writetable", [&] {
            vm_PushNumber(L, 1);
            push(L, T());
        }, 0), 0);
    }
    EXPECT_EQ(mvtest::readFile(dir / "b"), "[]\n");
    {
        OpenFileObject r(2, dir / "b", FILEMODE_READ);
        // No options are passed here either, so the reader too must take its form from the default
        // adapter.
        ASSERT_EQ(L.call("readtable", [&] { vm_PushNumber(L, 2); }), 0);
        vm_SetTop(L, 0);
    }
    EXPECT_EQ(L.serialize(T()), "[]\n");
    std::strcpy(plr_Run.defaultAdapters[2], "inbuilt");
    // The same call gave JSON two steps earlier; only the global setting has changed.
    EXPECT_EQ(L.serialize(T()), std::string("MVT0\0", 5));
    std::memcpy(plr_Run.defaultAdapters[2], saved, 256);
}
