// The dos library through real adapter plug-ins: a file adapter that hands out short reads, through
// which FileToString still returns every byte, and a file-system adapter that the folder commands
// go to instead of the platform.
#include <sys/stat.h>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "plugins/plug_fixture.h"
#include "support/test_support.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

class DosAdapters : public plugtest::PluginHost {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        PluginHost::SetUp();
        plug_InstallFileLoaderHost();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "dos", dos_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(dos_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        dos_Shutdown(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        plug_RemoveFileLoaderHost();
        PluginHost::TearDown();
    }

    // Calls the command with string arguments and an options table {adapter = list} (when list
    // is given): its code, and its first result as text.
    std::pair<int, std::string> Call(const char *name, const std::vector<std::string> &args, const char *list)
    {
        vm_SetTop(L, 0);
        std::string lower(name);
        for (char &c : lower)
            c = char(std::tolower(uint8_t(c)));
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        for (const std::string &a : args)
            vm_PushStringLen(L, a.data(), a.size());
        if (list) {
            vm_NewTable(L);
            vm_PushCString(L, "adapter");
            vm_PushCString(L, list);
            vm_SetTable(L, -3);
        }
        const int code = vm_PCall(L, vm_GetTop(L) - 1, -1, 0);
        std::string first;
        if (code == 0 && vm_GetTop(L) >= 1 && vm_Type(L, 1) == VT_STRING)
            first.assign(vm_ToString(L, 1), vm_StringLength(L, 1));
        vm_SetTop(L, 0);
        return {code, first};
    }
};

TEST_F(DosAdapters, FileToStringReadsEveryByteOfShortReads)
{
    ASSERT_EQ(load("shortread"), 0);
    // Several adapter reads per block of the reader, and a last one shorter still.
    const std::string data = mvtest::randomBytes(40000 + 123, 7);
    const std::string file = (dir_ / "data.bin").string();
    mvtest::writeFile(file, data);
    auto [code, text] = Call("FileToString", {"short:" + file}, "shortread");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(text.size(), data.size());
    EXPECT_TRUE(text == data);
    EXPECT_EQ(reports(), std::vector<std::string>{"open " + file});
    // Only the adapter knows such names.
    EXPECT_EQ(Call("FileToString", {"short:" + file}, "inbuilt").first, ERR_READFILE);
}

TEST_F(DosAdapters, FolderCommandsGoToTheFileSystemAdapter)
{
    ASSERT_EQ(load("fsys"), 0);
    const std::string target = (dir_ / "new").string();
    EXPECT_EQ(Call("MakeDirectory", {target}, "fsys").first, 0);
    EXPECT_EQ(reports(), std::vector<std::string>{"makedir " + target});
    struct stat st;
    EXPECT_EQ(stat((target + ".made").c_str(), &st), 0);
    EXPECT_NE(stat(target.c_str(), &st), 0);
    // An existing folder is not handed on.
    EXPECT_EQ(Call("MakeDirectory", {dir_.string()}, "fsys").first, 0);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(Call("GetCurrentDirectory", {}, "fsys").second, "/fs/current");
    EXPECT_EQ(Call("ChangeDirectory", {"refused"}, "fsys").first, ERR_CHANGEDIR);
    // A list without it leaves the work to the platform.
    EXPECT_EQ(Call("MakeDirectory", {target}, "inbuilt").first, 0);
    EXPECT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Deletes, renames and whole moves go to the file-system adapter; what it cannot move (-1) is
// copied and its source deleted through it.
TEST_F(DosAdapters, DeletesRenamesAndMovesGoToTheFileSystemAdapter)
{
    ASSERT_EQ(load("fsys"), 0);
    // The platform still serves the locks.
    const std::string d = dir_.string();
    mvtest::writeFile(d + "/a.txt", "a");
    mvtest::writeFile(d + "/copy.txt", "c");
    mvtest::writeFile(d + "/gone.txt", "g");
    EXPECT_EQ(Call("Rename", {d + "/a.txt", "x/b.txt"}, "fsys|inbuilt").first, 0);
    EXPECT_EQ(Call("MoveFile", {d + "/b.txt", d + "/moved.txt"}, "fsys|inbuilt").first, 0);
    EXPECT_EQ(Call("MoveFile", {d + "/copy.txt", d + "/copied.txt"}, "fsys|inbuilt").first, 0);
    EXPECT_EQ(Call("DeleteFile", {d + "/gone.txt"}, "fsys|inbuilt").first, 0);
    // The copy's protection and dates go through the adapter too.
    std::vector<std::string> calls;
    for (const std::string &r : reports())
        if (r.rfind("setattributes 3 ", 0) == 0)
            EXPECT_EQ(r.substr(r.size() - 10), "copied.txt") << r;
        else
            calls.push_back(r);
    EXPECT_EQ(calls, (std::vector<std::string>{"rename b.txt", "move " + d + "/moved.txt",
                                                   "move " + d + "/copied.txt", "delete " + d + "/copy.txt",
                                                   "delete " + d + "/gone.txt"}));
    EXPECT_EQ(mvtest::readFile(d + "/moved.txt"), "a");
    EXPECT_EQ(mvtest::readFile(d + "/copied.txt"), "c");
    struct stat st;
    for (const char *name : {"/a.txt", "/b.txt", "/copy.txt", "/gone.txt"})
        EXPECT_NE(stat((d + name).c_str(), &st), 0) << name;
}

}  // namespace
