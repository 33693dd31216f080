// The dos library's directory objects in a test's VM: folders the test makes listed, counted and
// rewound beside find and date, trees stored inside an applet listed and opened by name, and the
// borrowed trees and virtual files whose owners go first.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/player/plr_context.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "io/dos_dir.h"
#include "io/dos_fixture.h"
#include "vm/vm_const.h"

namespace {

using dostest::DosLib;
using dostest::Result;
using Fields = std::map<std::string, std::string>;

// The fields of the table on the stack top, numbers printed as integers.
Fields tableFields(VMState *L, int index)
{
    // The nil is the starting key and lies above the table, so a negative index has to reach one
    // slot deeper: -1 becomes -2, while a positive index holds as it is. Values that are neither
    // number nor string are left out of the map, and f.at on such a field then throws.
    Fields f;
    vm_PushNil(L);
    while (vm_Next(L, index < 0 ? index - 1 : index)) {
        const std::string key = vm_ToString(L, -2);
        if (vm_Type(L, -1) == VT_NUMBER)
            f[key] = std::to_string(int64_t(vm_ToNumber(L, -1)));
        else if (vm_Type(L, -1) == VT_STRING)
            f[key] = vm_ToString(L, -1);
        vm_Pop(L, 1);
    }
    return f;
}

// Runs its tests in one fixed time zone, the one dateOf gives to the date command, so that dates
// from the library and from the shell can be compared as text.
class DosDir : public DosLib {
protected:
    void SetUp() override
    {
        DosLib::SetUp();
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        DosLib::TearDown();
        unsetenv("TZ");
        tzset();
    }

    // Every entry NextDirectoryEntry gives until it gives nothing.
    std::vector<Fields> List(const Arg &id)
    {
        std::vector<Fields> entries;
        // The bound ends the loop even if the command keeps giving entries; a folder of more than
        // 100 would be cut off there. Each round starts from an empty stack, so a stack top of 0
        // after the call marks the end of the listing.
        for (int guard = 0; guard < 100; ++guard) {
            vm_SetTop(L, 0);
            vm_PushCString(L, "nextdirectoryentry");
            vm_GetTable(L, VM_GLOBALSINDEX);
            PushArgs({id});
            EXPECT_EQ(vm_PCall(L, 1, -1, 0), 0);
            if (vm_GetTop(L) == 0)
                break;
            EXPECT_EQ(vm_Type(L, 1), VT_TABLE);
            entries.push_back(tableFields(L, 1));
        }
        vm_SetTop(L, 0);
        return entries;
    }

    // Turns entries into the text form that Find gives, so both compare as sets, whatever the
    // order. A file "a" of 3 bytes becomes "f a 3"; a directory "c" has no size field and becomes
    // "d c".
    std::set<std::string> Lines(const std::vector<Fields> &entries)
    {
        std::set<std::string> lines;
        for (const Fields &e : entries)
            lines.insert((e.at("type") == "1" ? "d " : "f ") + e.at("name") +
                         (e.count("size") ? " " + e.at("size") : ""));
        return lines;
    }

    // find's view of the folder: kind, name and, for files, size.
    std::set<std::string> Find(const std::string &folder, const char *extra = "")
    {
        // The folder itself is kept out by -mindepth 1 and deeper levels by -maxdepth 1. The extra
        // test stands before -printf because find works through its expression from left to right
        // and would otherwise print before filtering.
        std::istringstream in(mvtest::run("find '" + folder + "' -mindepth 1 -maxdepth 1 " + extra +
                                          " -printf '%y %f %s\\n'"));
        std::set<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // find prints a size for directories too, which the library's table lacks. Cutting at
            // the last space turns "d c 4096" into "d c" and keeps names with spaces whole.
            if (line[0] == 'd')
                line = line.substr(0, line.rfind(' '));
            lines.insert(line);
        }
        return lines;
    }

    // Holds the cases a flat listing has to tell apart: a file with bytes, an empty file whose
    // size 0 must still be given, and a subfolder whose inner file must not show up.
    void MakeFolder()
    {
        Put("a", "abc");
        Put("b", "");
        ASSERT_EQ(mkdir(Path("c").c_str(), 0755), 0);
        Put("c/inner", "12345");
    }
};

std::string dateOf(const std::string &path, const char *format = "%d-%b-%Y %H:%M:%S")
{
    std::string out = mvtest::run("LC_ALL=C TZ=Europe/Berlin date -r '" + path + "' '+" + format + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(DosDir, ListingsEqualFindAndDate)
{
    MakeFolder();
    // An access date apart from the modification date: the table shows each in its place.
    ASSERT_EQ(std::system(("touch -a -d '2019-07-14 12:34:56' '" + Path("a") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("touch -m -d '2011-03-04 17:05:09' '" + Path("a") + "'").c_str()), 0);
    Ok("OpenDirectory", {1, dir.path});
    const std::vector<Fields> entries = List(1);
    EXPECT_EQ(Lines(entries), Find(dir.path));
    for (const Fields &e : entries) {
        EXPECT_EQ(e.at("time"), dateOf(Path(e.at("name")))) << e.at("name");
        EXPECT_EQ(e.count("size"), e.at("type") == "0" ? 1u : 0u);
        if (e.at("name") == "a") {
            EXPECT_EQ(e.at("time"), "04-Mar-2011 17:05:09");
            EXPECT_EQ(e.at("lastaccesstime"), "14-Jul-2019 12:34:56");
        }
    }
    // At the end nothing, again and again, until a rewind.
    EXPECT_TRUE(List(1).empty());
    EXPECT_TRUE(List(1).empty());
    Ok("RewindDirectory", {1});
    EXPECT_EQ(Lines(List(1)), Find(dir.path));

    // "recursive" 0 lists the files alone.
    ASSERT_EQ(CallOpts("OpenDirectory", {2, dir.path}, {{"recursive", 0}}).code, 0);
    EXPECT_EQ(Lines(List(2)), Find(dir.path, "-type f"));

    // The same listing through DirectoryItems' iterator.
    vm_SetTop(L, 0);
    vm_PushCString(L, "directoryitems");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushStringLen(L, dir.path.data(), dir.path.size());
    ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
    std::set<std::string> items;
    for (int guard = 0; guard < 10; ++guard) {
        // Slot 1 keeps the iterator across rounds: cutting the stack to one slot clears the last
        // name and table, and the call uses up a copy. If slot 1 alone is left afterwards, the
        // iterator gave nothing and the listing is over.
        vm_SetTop(L, 1);
        vm_PushValue(L, 1);
        ASSERT_EQ(vm_PCall(L, 0, -1, 0), 0);
        if (vm_GetTop(L) == 1)
            break;
        const std::string name = vm_ToString(L, 2);
        Fields f = tableFields(L, 3);
        EXPECT_EQ(f.count("name"), 0u);
        items.insert((f.at("type") == "1" ? "d " : "f ") + name + (f.count("size") ? " " + f.at("size") : ""));
    }
    vm_SetTop(L, 0);
    EXPECT_EQ(items, Find(dir.path));

    // A missing path and a file.
    EXPECT_EQ(Code("OpenDirectory", {3, Path("missing")}), ERR_LOCK2);
    EXPECT_EQ(Code("OpenDirectory", {3, Path("a")}), ERR_NOTADIR);
    EXPECT_EQ(Code("DirectoryItems", {Path("missing")}), ERR_LOCK2);
    EXPECT_EQ(Code("DirectoryItems", {Path("a")}), ERR_NOTADIR);
    EXPECT_EQ(Code("NextDirectoryEntry", {3}), ERR_FINDDIR);
    Ok("CloseDirectory", {1});
    EXPECT_EQ(Code("CloseDirectory", {1}), ERR_FINDDIR);
}

TEST_F(DosDir, ReadDirectoryFillsSortedListsEndedByAnEmptyString)
{
    MakeFolder();
    vm_SetTop(L, 0);
    vm_PushCString(L, "readdirectory");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushStringLen(L, dir.path.data(), dir.path.size());
    vm_NewTable(L);
    // The call uses up its arguments, so a copy of each table goes to the bottom of the stack to
    // be read afterwards. Before the call the stack is dirs, files, function, path, files, dirs;
    // after it dirs, files and the two counts.
    vm_PushValue(L, -1);
    vm_Insert(L, 1);
    vm_NewTable(L);
    vm_PushValue(L, -1);
    vm_Insert(L, 1);
    ASSERT_EQ(vm_PCall(L, 3, 2, 0), 0);
    EXPECT_EQ(vm_ToNumber(L, -2), 2);
    EXPECT_EQ(vm_ToNumber(L, -1), 1);
    // A slot without a string reads as "<nil>", which keeps the empty end mark apart from the
    // unset slot behind it when the items are joined.
    auto item = [&](int table, int i) {
        vm_RawGetIndex(L, table, i);
        std::string s = vm_Type(L, -1) == VT_STRING ? vm_ToString(L, -1) : "<nil>";
        vm_Pop(L, 1);
        return s;
    };
    // Stack: dirs, files, then the results.
    EXPECT_EQ(item(2, 0) + "," + item(2, 1) + "," + item(2, 2) + "," + item(2, 3), "a,b,,<nil>");
    EXPECT_EQ(item(1, 0) + "," + item(1, 1) + "," + item(1, 2), "c,,<nil>");
    vm_SetTop(L, 0);
    EXPECT_EQ(Call("ReadDirectory", {dir.path, 1, 2}).code, ERR_TABEXPECTED);
}

// The tree has 2 files and 2 directories at its top level, and 7 files and 4 directories over its
// whole depth, so counting both kinds gives 4 and then 11.
TEST_F(DosDir, CountsEqualFindInEveryMode)
{
    for (const char *d : {"t", "t/x", "t/x/y", "t/z", "t/x/y/w"})
        ASSERT_EQ(mkdir(Path(d).c_str(), 0755), 0);
    for (const char *f : {"t/1", "t/2", "t/x/3", "t/x/y/4", "t/x/y/5", "t/x/y/w/6", "t/z/7"})
        Put(f, "q");
    const std::string top = Path("t");
    auto count = [&](const char *type, bool recursive) {
        return std::stoi(mvtest::run("find '" + top + "' -mindepth 1 " + (recursive ? "" : "-maxdepth 1 ") +
                                     "-type " + type + " | wc -l"));
    };
    // Opened with "recursive" 0, which keeps directories out of the listing; the counts below
    // still include them, as they go by their own mode and depth arguments.
    ASSERT_EQ(CallOpts("OpenDirectory", {1, top}, {{"recursive", 0}}).code, 0);
    for (int recursive = 0; recursive < 2; ++recursive) {
        const int files = count("f", recursive), dirs = count("d", recursive);
        EXPECT_EQ(Call("CountDirectoryEntries", {1, DOS_COUNTFILES, recursive}).num(), files);
        EXPECT_EQ(Call("CountDirectoryEntries", {1, DOS_COUNTDIRECTORIES, recursive}).num(), dirs);
        EXPECT_EQ(Call("CountDirectoryEntries", {1, DOS_COUNTBOTH, recursive}).num(), files + dirs);
        Result r = Call("CountDirectoryEntries", {1, DOS_COUNTSEPARATE, recursive});
        EXPECT_EQ(r.num(0), files);
        EXPECT_EQ(r.num(1), dirs);
    }
    EXPECT_EQ(Call("CountDirectoryEntries", {1}).num(), 2);
    EXPECT_EQ(Code("CountDirectoryEntries", {1, 9}), ERR_WRONGUSAGE);
    // Counting leaves the listing rewound.
    EXPECT_EQ(List(1).size(), 2u);
}

// A tree as the applet's tree reader builds it: Readme.txt, Sub/{Inner.BIN, Deeper/{x}}, Empty/.
DirTreeNode *makeTree()
{
    // The numbers after each name are the directory flag, the offset in the applet file and the
    // size in bytes. In the bytes that DosTree::SetUp writes, offset 4 and size 5 are "readm", 9
    // and 3 "Inn", 12 and 2 "xy".
    DirTreeNode *readme = dos_NewDirTreeNode("Readme.txt", 0, 4, 5);
    DirTreeNode *sub = dos_NewDirTreeNode("Sub", 1, 0, 0);
    DirTreeNode *inner = dos_NewDirTreeNode("Inner.BIN", 0, 9, 3);
    DirTreeNode *deeper = dos_NewDirTreeNode("Deeper", 1, 0, 0);
    DirTreeNode *x = dos_NewDirTreeNode("x", 0, 12, 2);
    DirTreeNode *empty = dos_NewDirTreeNode("Empty", 1, 0, 0);
    // Siblings are chained through next in listing order, and children points to the first entry
    // of a folder. There is no node for the root: the first top-level entry stands for the whole
    // tree.
    readme->next = sub;
    sub->next = empty;
    sub->children = inner;
    inner->next = deeper;
    deeper->children = x;
    return readme;
}

// Adds what stored trees need: a file that plays the applet, and a player context that leads the
// library to it through the VM's registry.
class DosTree : public DosDir {
protected:
    // The registry gets a bare pointer to this, so it has to live as long as the VM; as a fixture
    // member it outlasts TearDown, which closes the VM.
    PlayerContext ctx{};
    void SetUp() override
    {
        DosDir::SetUp();
        Put("app.mva", "HEADreadmInnxyTAIL");
        util_StrCopy(ctx.appletPath, sizeof ctx.appletPath, Path("app.mva").c_str());
        vm_SetRegistryPointer(L, "clargs", &ctx);
    }
    Result OpenTree(const Arg &id, DirTreeNode *tree)
    {
        return Call("OpenDirectory", [&] {
            PushArgs({id, "declared"});
            vm_NewTable(L);
            vm_PushCString(L, "__direntries");
            vm_PushLightUserdata(L, tree);
            vm_SetTable(L, -3);
        });
    }
    std::string Read(const std::string &name)
    {
        Result r = Call("FileToString", {name});
        EXPECT_EQ(r.code, 0) << name;
        return r.str();
    }
};

TEST_F(DosTree, StoredTreesListTheirTopLevelAndOpenByName)
{
    ASSERT_EQ(OpenTree(1, makeTree()).code, 0);
    std::vector<Fields> entries = List(1);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(Lines(entries), (std::set<std::string>{"f Readme.txt 5", "d Sub", "d Empty"}));
    EXPECT_EQ(entries[0].at("flags"), "15");
    EXPECT_EQ(entries[0].at("time"), "01-Jan-1978 00:00:00");
    // The top level has 1 file and 2 directories; further down, Inner.BIN and x bring the files to
    // 3 and Deeper the directories to 3.
    EXPECT_EQ(Call("CountDirectoryEntries", {1, DOS_COUNTSEPARATE, 0}).nums, (std::vector<double>{1, 2}));
    EXPECT_EQ(Call("CountDirectoryEntries", {1, DOS_COUNTSEPARATE, 1}).nums, (std::vector<double>{3, 3}));

    // Names of files read their bytes inside the applet file; lookups ignore case and backslashes.
    const Result readme = Call("GetDirectoryEntry", {1, "readme.TXT"});
    ASSERT_EQ(readme.code, 0);
    EXPECT_EQ(Read(readme.str()), "readm");
    EXPECT_EQ(Read(Call("GetDirectoryEntry", {1, "SUB\\inner.bin"}).str()), "Inn");
    EXPECT_EQ(Call("FilePart", {readme.str()}).str(), "readme.TXT");
    EXPECT_EQ(Code("GetDirectoryEntry", {1, "Sub/none"}), ERR_READFILE);

    // Directories give ":::N,path", which opens them with fixed dates.
    const Result sub = Call("GetDirectoryEntry", {1, "sub"});
    EXPECT_EQ(sub.str(), ":::1,sub");
    ASSERT_EQ(Code("OpenDirectory", {2, sub.str()}), 0);
    entries = List(2);
    EXPECT_EQ(Lines(entries), (std::set<std::string>{"f Inner.BIN 3", "d Deeper"}));
    EXPECT_EQ(entries[0].at("flags"), "15");
    // Paths count from the folder the object was opened on, so "deeper/X" starts at Sub here.
    EXPECT_EQ(Read(Call("GetDirectoryEntry", {2, "deeper/X"}).str()), "xy");
    ASSERT_EQ(Code("OpenDirectory", {3, Call("GetDirectoryEntry", {2, "Deeper"}).str()}), 0);
    EXPECT_EQ(Lines(List(3)), (std::set<std::string>{"f x 2"}));
    // The number before the comma picks the owning directory object, the rest is the path in its
    // tree. A bad path under object 1 is therefore a file error, while 7, which no object has, is
    // a directory error.
    EXPECT_EQ(Code("OpenDirectory", {4, ":::1,nothing"}), ERR_READFILE);
    EXPECT_EQ(Code("OpenDirectory", {4, ":::7,sub"}), ERR_FINDDIR);

    // The owner closed first: its borrowers list nothing and name nothing, and stay clean.
    Ok("CloseDirectory", {1});
    EXPECT_TRUE(List(2).empty());
    Ok("RewindDirectory", {2});
    EXPECT_TRUE(List(3).empty());
    EXPECT_EQ(Code("GetDirectoryEntry", {2, "Inner.BIN"}), ERR_READFILE);
    EXPECT_EQ(Call("CountDirectoryEntries", {3, DOS_COUNTBOTH}).num(), 0);
}

TEST_F(DosTree, DirectoriesOpenedWhilePreloadingShowTheCurrentDate)
{
    MakeFolder();
    // The tag is set around the first open alone and cleared before the listings. Object 1 shows
    // current dates because of the moment it was opened, and object 2, on the same folder, shows
    // the real ones.
    plr_SetRunTags(nullptr, RUNTAG_PRELOADING, 1u, 0u);
    const time_t before = time(nullptr);
    Ok("OpenDirectory", {1, dir.path});
    plr_SetRunTags(nullptr, RUNTAG_PRELOADING, 0u, 0u);
    Ok("OpenDirectory", {2, dir.path});
    char earliest[64];
    dos_FormatEntryDate(before, earliest, sizeof earliest);
    for (const Fields &e : List(1)) {
        EXPECT_EQ(e.at("flags"), "15");
        // The first 12 characters are the date and the space after it, as in "04-Mar-2011 ". A
        // full date of the same day begins with them and is longer, so it compares greater
        // whatever its time.
        EXPECT_GE(e.at("time"), std::string(earliest).substr(0, 12));
        EXPECT_EQ(e.at("time"), e.at("lastaccesstime"));
    }
    for (const Fields &e : List(2))
        EXPECT_EQ(e.at("time"), dateOf(Path(e.at("name"))));
    // An empty stored tree lists nothing.
    ASSERT_EQ(CallOpts("OpenDirectory", {3, "x"}, {{"__emptydir", 1}}).code, 0);
    EXPECT_TRUE(List(3).empty());
}

TEST_F(DosTree, UndefinedStringFilesLeaveOpenReadersClean)
{
    Result made = Call("DefineVirtualFileFromString", {"hello world", "v.txt"});
    ASSERT_EQ(made.code, 0);
    ASSERT_EQ(Code("OpenFile", {1, made.str()}), 0);
    EXPECT_EQ(Call("ReadString", {1, 5}).str(), "hello");
    Ok("UndefineVirtualStringFile", {made.str()});
    // The name is gone; the open object reads nothing more and closes cleanly.
    EXPECT_EQ(Code("OpenFile", {2, made.str()}), ERR_READFILE);
    // Without a count, the end of the data is an empty string; asking for 1 that is not there is
    // an error.
    EXPECT_EQ(Call("ReadString", {1}).str(), "");
    EXPECT_EQ(Code("ReadString", {1, 1}), ERR_READ);
    EXPECT_EQ(Code("UndefineVirtualStringFile", {made.str()}), ERR_WRONGUSAGE);
    Ok("CloseFile", {1});

    // Writable ones take writes; read-only ones refuse them.
    Result writable = Call("DefineVirtualFileFromString", {"abc", "w.txt", 1});
    // The 1 in the definition makes the file writable. Its bytes outlast CloseFile: opening the
    // name again reads the "xyz" that took the place of "abc".
    ASSERT_EQ(Code("OpenFile", {3, writable.str(), DOS_MODE_WRITE}), 0);
    Ok("WriteBytes", {3, "xyz"});
    Ok("CloseFile", {3});
    EXPECT_EQ(Read(writable.str()), "xyz");
    Result readOnly = Call("DefineVirtualFileFromString", {"abc", "r.txt"});
    EXPECT_EQ(Code("OpenFile", {4, readOnly.str(), DOS_MODE_WRITE}), ERR_WRITEFILE);
    EXPECT_EQ(Code("DefineVirtualFileFromString", {"abc", ""}), ERR_WRONGUSAGE);
    // A file left open at the end goes with the library, the record with it.
    ASSERT_EQ(Code("OpenFile", {5, readOnly.str()}), 0);
    // Object 5 is not closed here; TearDown's dos_Shutdown has to do it, and the fixture then
    // checks that dos_Files is empty.
    Ok("UndefineVirtualStringFile", {readOnly.str()});
}

TEST_F(DosTree, VirtualFilesOfRealAndLinkedFilesReadTheirBytes)
{
    Result v = Call("DefineVirtualFile", {Path("app.mva"), 4, 5, "piece.txt"});
    ASSERT_EQ(v.code, 0);
    EXPECT_EQ(Read(v.str()), "readm");
    EXPECT_EQ(Call("FilePart", {v.str()}).str(), "piece.txt");
    // A piece of a piece: offsets add up.
    Result inner = Call("DefineVirtualFile", {v.str(), 1, 3, "inner"});
    // Offset 1 in a piece that starts at 4 is offset 5 in the real file, and the 3 bytes from
    // there are "ead".
    EXPECT_EQ(Read(inner.str()), "ead");
    EXPECT_EQ(Code("DefineVirtualFile", {Path("app.mva"), 4, 0, "x"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("DefineVirtualFile", {"", 4, 2, "x"}), ERR_WRONGUSAGE);
    // Their attributes say virtual, with the name as the script gave it.
    vm_SetTop(L, 0);
    vm_PushCString(L, "getfileattributes");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, v.str().c_str());
    ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
    Fields f = tableFields(L, 1);
    vm_SetTop(L, 0);
    EXPECT_EQ(f.at("virtual"), "1");
    EXPECT_EQ(f.at("size"), "5");
    EXPECT_EQ(f.at("name"), "piece.txt");
    EXPECT_EQ(f.at("path"), v.str());
}

}  // namespace
