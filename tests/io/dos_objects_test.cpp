// File objects: identifiers, replacement, lookup errors and their texts, direction checks,
// attributes, positions, FileAttributes against stat, shutdown, and the memblock and serialize
// commands working on objects that OpenFile made.
#include <sys/stat.h>

#include <cstring>

#include "io/dos_fixture.h"
#include "support/vm_script.h"

using namespace dostest;

namespace {

// Some messages hold a file name or number that is not passed in here, so it comes from what the
// last failing call left behind. Ask for such a text right after that call.
std::string errorText(int code)
{
    char msg[512];
    err_FormatError(nullptr, code, msg, sizeof msg, nullptr, nullptr);
    return msg;
}

}  // namespace

// Follows two objects, one under the number 1 and one under a handle the library made, and checks
// that replacing, failing and closing the first leaves the second alone.
TEST_F(DosLib, NumberedAndAutomaticIdentifiers)
{
    Put("a", "first");
    Put("b", "second");
    Open(1, "a");
    Result r = Call("OpenFile", {Arg::Nil(), Path("b")});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.types.size(), 1u);
    ASSERT_EQ(r.types[0], VT_LIGHTUSERDATA);
    void *handle = r.light;
    EXPECT_EQ(Call("ReadString", {1}).str(), "first");
    EXPECT_EQ(Call("ReadString", {Arg::Light(handle)}).str(), "second");

    // The number's object is replaced: the new file answers, and only one object is listed.
    Open(1, "b");
    EXPECT_EQ(Call("ReadString", {1}).str(), "second");
    EXPECT_EQ(obj_CountObjects(DOS_FILETYPE), 2);

    // A failing open still closes what the number named.
    EXPECT_EQ(Code("OpenFile", {1, Path("missing")}), ERR_READFILE);
    EXPECT_EQ(errorText(ERR_READFILE), "Cannot read file missing !");
    EXPECT_EQ(Code("ReadString", {1}), ERR_FINDFILE);
    // The object left is the handle's: the old object 1 is gone although the open failed, and no
    // new one took its place.
    EXPECT_EQ(obj_CountObjects(DOS_FILETYPE), 1);

    Open(1, "a");
    Ok("CloseFile", {1});
    EXPECT_EQ(Code("CloseFile", {1}), ERR_FINDFILE);
    EXPECT_EQ(errorText(ERR_FINDFILE), "Could not find file handle 1!");
    Ok("CloseFile", {Arg::Light(handle)});
    // A handle whose object is gone gives a different error from an unknown number, which gives
    // ERR_FINDFILE.
    EXPECT_EQ(Code("Eof", {Arg::Light(handle)}), ERR_FINDARRAY);
    EXPECT_EQ(dos_Files, nullptr);
}

TEST_F(DosLib, OpenFailuresNameTheFileAndModesAreChecked)
{
    const std::string missingDir = Path("no/such/dir/f");
    EXPECT_EQ(Code("OpenFile", {1, missingDir, DOS_MODE_WRITE}), ERR_WRITEFILE);
    EXPECT_EQ(errorText(ERR_WRITEFILE), "Cannot write to file " + missingDir + " !");
    EXPECT_EQ(Code("OpenFile", {1, missingDir, DOS_MODE_READWRITE}), ERR_WRITEFILE);
    EXPECT_EQ(Code("OpenFile", {1, Path("x"), 1007}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("OpenFile", {1, "", DOS_MODE_WRITE}), ERR_WRONGUSAGE);
    EXPECT_EQ(dos_Files, nullptr);
}

TEST_F(DosLib, DirectionChecks)
{
    Put("r", "abcd");
    Open(1, "r");
    Open(2, "w", DOS_MODE_WRITE);
    struct Case {
        const char *command;
        std::vector<Arg> args;  // after the id
    };
    // The commands get the arguments they need, which leaves the wrong direction as the reason for
    // a refusal. The id is missing from the lists because the loop puts it in front: {"x"} becomes
    // 1, "x".
    const std::vector<Case> writes = {
        {"WriteByte", {1}},      {"WriteShort", {1}},      {"WriteInt", {1}},     {"WriteFloat", {1.5}},
        {"WriteChr", {65}},      {"WriteString", {"x"}},   {"WriteBytes", {"x"}}, {"WriteLine", {"x"}},
    };
    const std::vector<Case> reads = {
        {"ReadByte", {}}, {"ReadShort", {}}, {"ReadInt", {}},    {"ReadFloat", {}},
        {"ReadChr", {}},  {"ReadString", {}}, {"ReadBytes", {}}, {"ReadLine", {}},
    };
    for (const Case &c : writes) {
        std::vector<Arg> args = {1};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Code(c.command, args), ERR_READONLY) << c.command;
    }
    for (const Case &c : reads)
        EXPECT_EQ(Code(c.command, {2}), ERR_WRITEONLY) << c.command;
    EXPECT_EQ(errorText(ERR_READONLY), "File was opened in read-only mode!");
    EXPECT_EQ(errorText(ERR_WRITEONLY), "File was opened in write-only mode!");
    // Every mode positions, measures and flushes.
    for (int id : {1, 2}) {
        Ok("Seek", {id, 0});
        Ok("FilePos", {id});
        Ok("FileLength", {id});
        Ok("Eof", {id});
        Ok("FlushFile", {id});
        Ok("SetFileEncoding", {id, 0});
        Ok("FileAttributes", {id});
    }
}

TEST_F(DosLib, UpdateModeCreatesAMissingFileAndReadsWhatItWrote)
{
    // The file layer creates a missing file for update, though the Part asks for an existing one.
    Open(3, "u", DOS_MODE_READWRITE);
    Ok("WriteString", {3, "hello"});
    // Writing left the position at 5, the end of the text. Going back to 1 makes the next 3
    // characters "ell".
    Ok("Seek", {3, 1});
    EXPECT_EQ(Call("ReadString", {3, 3}).str(), "ell");
    Ok("CloseFile", {3});
    EXPECT_EQ(Text("u"), "hello");
}

TEST_F(DosLib, PositionsAndLengths)
{
    Put("f", std::string(1000, 'z'));
    Open(1, "f");
    EXPECT_EQ(Call("FileLength", {1}).num(), 1000);
    Ok("Seek", {1, -1});  // EOF: the end
    EXPECT_EQ(Call("FilePos", {1}).num(), 1000);
    // Eof answers 1 as soon as the position equals the length; no read past the end is needed
    // first.
    EXPECT_EQ(Call("Eof", {1}).num(), 1);
    // The moves build on each other: 10 before the end of 1000 is 990, and 5 further is 995. The
    // last one, 5000 back from 995, would land before the start of the file and is refused.
    Ok("Seek", {1, -10, SEEK_END});
    EXPECT_EQ(Call("FilePos", {1}).num(), 990);
    Ok("Seek", {1, 5, SEEK_CURRENT});
    EXPECT_EQ(Call("FilePos", {1}).num(), 995);
    EXPECT_EQ(Call("Eof", {1}).num(), 0);
    EXPECT_EQ(Code("Seek", {1, -5000, SEEK_CURRENT}), ERR_SEEKFILE);
}

TEST_F(DosLib, AttributesOfFileObjects)
{
    Put("f", "x");
    ASSERT_EQ(CallOpts("OpenFile", {4, Path("f"), DOS_MODE_READ}, {{"encoding", 0}}).code, 0);
    Open(5, "g", DOS_MODE_WRITE);
    // Asks for one attribute by its number. Object 4 was opened with the "encoding" option and
    // object 5 without it, which attribute 122 shows as 0 and -1; attribute 42 gives the open
    // mode.
    auto attr = [&](int id, int attribute) { return Call("GetAttribute", {DOS_FILETYPE, id, attribute}); };
    EXPECT_EQ(attr(4, 42).num(), DOS_MODE_READ);
    EXPECT_EQ(attr(5, 42).num(), DOS_MODE_WRITE);
    EXPECT_EQ(attr(4, 122).num(), 0);
    EXPECT_EQ(attr(5, 122).num(), -1);
    EXPECT_EQ(attr(4, 87).str(), "inbuilt");
    Result format = attr(4, 19);
    ASSERT_EQ(format.code, 0);
    EXPECT_EQ(format.types[0], VT_STRING);
    EXPECT_EQ(format.str(), "");
    EXPECT_EQ(attr(4, 60 + 1).code, ERR_UNKNOWNATTR);
    EXPECT_EQ(attr(9, 42).code, ERR_FINDFILE);
}

TEST_F(DosLib, FileAttributesAgreeWithStat)
{
    Put("data.bin", std::string(1234, 'q'));
    ASSERT_EQ(chmod(Path("data.bin").c_str(), 0640), 0);
    const time_t past = 1300000000;  // 13-Mar-2011, local time shown
    mvtest::run("touch -d @" + std::to_string(past) + " '" + Path("data.bin") + "'");
    Open(1, "data.bin");
    // Called by hand because Call copies out numbers and strings and then clears the stack, while
    // here the result table has to stay in slot 1 for field to read.
    vm_PushCString(L, "fileattributes");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, 1);
    ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
    // Gives a field as a pair of number and string, with -1 or "" for the half that does not fit
    // its type. A missing field gives both, so a check against 0 fails on it instead of passing by
    // default.
    auto field = [&](const char *key) {
        vm_PushCString(L, key);
        vm_GetTable(L, 1);
        std::string s = vm_Type(L, -1) == VT_STRING ? std::string(vm_ToString(L, -1)) : "";
        double n = vm_Type(L, -1) == VT_NUMBER ? vm_ToNumber(L, -1) : -1;
        vm_Pop(L, 1);
        return std::make_pair(n, s);
    };
    struct stat st;
    ASSERT_EQ(stat(Path("data.bin").c_str(), &st), 0);
    EXPECT_EQ(field("type").first, 0);
    EXPECT_EQ(field("size").first, double(st.st_size));
    const double flags = field("flags").first;
    // The mask also holds two bits that 0640 lacks, write for the group and read for others, so
    // the comparison shows that these are clear as well as that the other three are set.
    EXPECT_EQ(uint32_t(flags) & (FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_READ_GRP | FILEATTR_WRITE_GRP |
                                 FILEATTR_READ_OTH),
              uint32_t(FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_READ_GRP));
    // The dates in local time, month names in English whatever the locale.
    const std::string expected =
        mvtest::run("LC_ALL=C date -d @" + std::to_string(st.st_mtime) + " '+%d-%b-%Y %H:%M:%S' | tr -d '\\n'");
    EXPECT_EQ(field("time").second, expected);
    const std::string accessed =
        mvtest::run("LC_ALL=C date -d @" + std::to_string(st.st_atime) + " '+%d-%b-%Y %H:%M:%S' | tr -d '\\n'");
    EXPECT_EQ(field("lastaccesstime").second, accessed);
    char real[4096];
    ASSERT_NE(realpath(Path("data.bin").c_str(), real), nullptr);
    EXPECT_EQ(field("path").second, real);
    EXPECT_EQ(field("name").second, "data.bin");
    EXPECT_EQ(field("streaming").first, 0);
    EXPECT_EQ(field("noseek").first, 0);
    vm_SetTop(L, 0);
}

TEST_F(DosLib, ShutdownClosesEveryFileWithItsData)
{
    Put("a", "1");
    Open(1, "a");
    Open(2, "b", DOS_MODE_WRITE);
    ASSERT_EQ(Call("OpenFile", {Arg::Nil(), Path("c"), DOS_MODE_WRITE}).code, 0);
    // The text may still sit in a buffer at this point; finding it in "b" after the shutdown shows
    // that closing wrote it out.
    Ok("WriteString", {2, "kept"});
    Ok("SetObjectData", {DOS_FILETYPE, 2, "key", "value"});
    // TearDown calls this a second time, so it has to cope with a list that is already empty.
    dos_Shutdown(L);
    EXPECT_EQ(dos_Files, nullptr);
    EXPECT_EQ(Text("b"), "kept");
    // Nothing of the files is open any more: /proc lists no descriptor on them.
    const std::string fds = mvtest::run("ls -l /proc/" + std::to_string(getpid()) + "/fd");
    EXPECT_EQ(fds.find(dir.path), std::string::npos) << fds;
}

// The commands of other libraries on objects that OpenFile made give the bytes that their own
// tests give on hand-made objects.
TEST_F(DosLib, MemoryBlocksAndTablesThroughOpenedFiles)
{
    Ok("AllocMem", {1, 256});
    ObjectId block{1, nullptr};
    MemBlock *b = nullptr;
    ASSERT_EQ(mem_FindBlock(&block, &b), 0);
    // Each byte holds its own index, so the block covers each of the 256 byte values once, zero
    // and line ends included.
    for (int i = 0; i < 256; i++)
        b->data[i] = uint8_t(i);
    Open(1, "mem", DOS_MODE_WRITE);
    Ok("WriteMem", {1, 1, 256});
    EXPECT_EQ(Code("ReadMem", {1, 1, 4}), ERR_WRITEONLY);
    Ok("CloseFile", {1});
    std::string expected(256, '\0');
    for (int i = 0; i < 256; i++)
        expected[size_t(i)] = char(i);
    EXPECT_EQ(Text("mem"), expected);
    Open(2, "mem");
    Ok("AllocMem", {2, 256});
    Ok("ReadMem", {2, 2, 256});
    EXPECT_EQ(Code("WriteMem", {2, 2, 4}), ERR_READONLY);
    ObjectId second{2, nullptr};
    ASSERT_EQ(mem_FindBlock(&second, &b), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), 256), expected);

    // A table in binary and in text form, written through an opened file and through a
    // hand-made object on the same handle kind, byte for byte the same.
    for (int textmode : {0, 1}) {
        SCOPED_TRACE(textmode);
        // Pushes the id, the table {name = "x", [1] = 2.5} and the options table. Each vm_SetTable
        // takes key and value off the stack and finds its table below them at -3.
        auto writeTable = [&](int id) {
            return Call("WriteTable", [&] {
                vm_PushNumber(L, id);
                vm_NewTable(L);
                vm_PushCString(L, "name");
                vm_PushCString(L, "x");
                vm_SetTable(L, -3);
                vm_PushNumber(L, 1);
                vm_PushNumber(L, 2.5);
                vm_SetTable(L, -3);
                vm_NewTable(L);
                vm_PushCString(L, "textmode");
                vm_PushNumber(L, textmode);
                vm_SetTable(L, -3);
            });
        };
        Open(3, "t_opened", DOS_MODE_WRITE);
        ASSERT_EQ(writeTable(3).code, 0);
        Ok("CloseFile", {3});
        dos_CloseAllFiles(L);  // the hand-made object stands alone in the list
        {
            // A local that is made the head of the list by hand, so that the command finds it
            // under number 4 without OpenFile. Its encoding is -1, the value that an object opened
            // without that option reports.
            FileObject fo{};
            fo.node.type = DOS_FILETYPE;
            fo.node.id = 4;
            fo.openMode = FILEMODE_WRITE;
            fo.encoding = -1;
            fo.file = file_Open(Path("t_direct").c_str(), FILEMODE_WRITE, nullptr, nullptr);
            dos_Files = &fo;
            ASSERT_EQ(writeTable(4).code, 0);
            // The object has to leave the list before fo goes out of scope, or dos_Files would
            // point at a dead local when TearDown shuts the library down. Its file is closed by
            // hand, as no CloseFile will do it.
            dos_Files = nullptr;
            file_Close(fo.file);
        }
        // cmp prints nothing for equal files and fails for unequal ones, so "same" comes out in
        // the first case alone.
        EXPECT_EQ(mvtest::run("cmp '" + Path("t_opened") + "' '" + Path("t_direct") + "' && echo same"), "same\n");
        Open(5, "t_opened");
        Result back = Call("ReadTable", {5});
        ASSERT_EQ(back.code, 0);
        EXPECT_EQ(back.types[0], VT_TABLE);
        EXPECT_EQ(Call("WriteTable", [&] {
            vm_PushNumber(L, 5);
            vm_NewTable(L);
        }).code, ERR_READONLY);
        Ok("CloseFile", {5});
    }
}

TEST_F(DosLib, FunctionsThroughOpenedFiles)
{
    // The listing becomes a function that returns 42 and stays on the stack as the second
    // argument. Unlike WriteTable, this command takes the text mode as a plain number and not in
    // an options table.
    auto writeFunction = [&](int id, int textmode) {
        return Call("WriteFunction", [&] {
            vm_PushNumber(L, id);
            ASSERT_EQ(mvtest::LoadListing(L, "loadconst r0, 42\nreturn r0, values=1\n"), 0);
            vm_PushNumber(L, textmode);
        });
    };
    for (int textmode : {0, 1}) {
        SCOPED_TRACE(textmode);
        Open(1, "fn", DOS_MODE_WRITE);
        ASSERT_EQ(writeFunction(1, textmode).code, 0);
        Ok("CloseFile", {1});
        // The head of the list is overwritten below, so an object still in it would be lost to the
        // library.
        ASSERT_EQ(dos_Files, nullptr);
        FileObject fo{};
        fo.node.type = DOS_FILETYPE;
        fo.node.id = 2;
        fo.openMode = FILEMODE_WRITE;
        fo.encoding = -1;
        fo.file = file_Open(Path("fn_direct").c_str(), FILEMODE_WRITE, nullptr, nullptr);
        dos_Files = &fo;
        ASSERT_EQ(writeFunction(2, textmode).code, 0);
        dos_Files = nullptr;
        file_Close(fo.file);
        EXPECT_EQ(mvtest::run("cmp '" + Path("fn") + "' '" + Path("fn_direct") + "' && echo same"), "same\n");

        Open(3, "fn");
        EXPECT_EQ(Code("WriteFunction", {3, 0}), ERR_READONLY);
        // Call would drop the function that comes back, so the stack is handled here. The first
        // call leaves the function on top and the second runs it; the 42 shows that its code came
        // through the file.
        vm_SetTop(L, 0);
        vm_PushCString(L, "readfunction");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushNumber(L, 3);
        ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
        ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
        EXPECT_EQ(vm_ToNumber(L, -1), 42);
        vm_SetTop(L, 0);
        Ok("CloseFile", {3});
    }
    Open(4, "w", DOS_MODE_WRITE);
    EXPECT_EQ(Code("ReadFunction", {4}), ERR_WRITEONLY);
}
