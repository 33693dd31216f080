// Paths too long for the buffers they are expanded or joined into: a cut path would name another
// file, and opening, deleting or renaming must never reach that one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

#include "support/test_support.h"

namespace {

using namespace mvtest;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A folder below base whose path ends within 200 bytes of limit, made of short components.
std::string deepFolder(const std::string &base, size_t limit, size_t component)
{
    std::string dir = base;
    while (limit - dir.size() > 200) {
        dir += "/" + std::string(component, 'd');
        if (mkdir(dir.c_str(), 0755) != 0)
            return "";
    }
    return dir;
}

}  // namespace

TEST(FileLongPaths, ExpansionThatDoesNotFitGivesNoPath)
{
    const char *home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string longTail = "~/" + std::string(1100, 'a');
    struct Case {
        std::string in;
        int32_t size;
        const char *out;
    } cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, ""},
        {"a\\b\\c\\d", 6, ""},
        {":::chunk1:2*a?b", 8, ""},
        {":::chunk1:2*a?b", 16, ":::chunk1:2*a?b"},
        {longTail, 4096, ""},
    };
    for (const Case &c : cases) {
        char out[4096];
        std::memset(out, 'z', sizeof out);
        EXPECT_STREQ(os_ExpandPath(c.in.c_str(), out, c.size, 0), c.out) << c.in << " in " << c.size;
    }
}

TEST(FileLongPaths, OperationsNeverReachTheFileACutPathWouldName)
{
    TempDir dir;
    // The cut of a 4,096-character path to the 4,095 characters that fit names this file.
    const std::string folder = deepFolder(dir.path, 4094, 150);
    ASSERT_FALSE(folder.empty());
    const std::string victim = folder + "/" + std::string(4094 - folder.size(), 'f');
    ASSERT_EQ(victim.size(), 4095u);
    writeFile(victim, "keep");
    ASSERT_EQ(readFile(victim), "keep");
    const std::string longer = victim + "x";

    EXPECT_EQ(file_Open(longer.c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Open(longer.c_str(), FILEMODE_WRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Open(longer.c_str(), FILEMODE_UPDATE, nullptr, nullptr), nullptr);
    EXPECT_EQ(os_FOpen(longer.c_str(), "rb", 0), nullptr);
    EXPECT_EQ(file_Lock(longer.c_str(), FILELOCK_READ, nullptr, nullptr), nullptr);
    EXPECT_EQ(os_SetProtection(longer.c_str(), 0), 0);
    EXPECT_EQ(os_RenameFile(longer.c_str(), (dir / "moved").c_str()), 0);
    EXPECT_EQ(os_DeleteFile(longer.c_str()), 0);
    FileStat st;
    EXPECT_EQ(file_Stat(longer.c_str(), &st, 0), 0);
    char full[8192];
    EXPECT_EQ(os_GetFullPath(longer.c_str(), full, sizeof full), 1);
    EXPECT_STREQ(full, "");

    EXPECT_EQ(readFile(victim), "keep");
    struct stat info;
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0777, 0u);
    EXPECT_FALSE(exists(dir / "moved"));

    // A folder path too long to expand is not the current folder either.
    const std::string cutFolder = folder + "/" + std::string(4094 - folder.size(), 'g');
    ASSERT_EQ(mkdir(cutFolder.c_str(), 0755), 0);
    const std::string longFolder = cutFolder + "/x";
    EXPECT_EQ(file_Lock(longFolder.c_str(), FILELOCK_READ, nullptr, nullptr), nullptr);
    char *previous = nullptr;
    EXPECT_EQ(os_ChangeDir(longFolder.c_str(), &previous), ERR_CHANGEDIR);
    EXPECT_EQ(previous, nullptr);
    // The message names the path as given (as much of it as the message holds).
    EXPECT_EQ(std::string(file_GetErrorArg()).rfind(cutFolder, 0), 0u);
}

TEST(FileLongPaths, SystemRootFoldersWhoseJoinIsCutAreSkipped)
{
    TempDir one, two;
    // Folder, "/" and name fill the 1,024-byte join exactly when the name loses its last byte.
    const std::string folder = deepFolder(one.path, 1022, 100);
    ASSERT_FALSE(folder.empty());
    const std::string cutName(1022 - folder.size(), 'a');
    ASSERT_EQ(folder.size() + 1 + cutName.size(), 1023u);
    writeFile(folder + "/" + cutName, "wrong file");
    const std::string name = cutName + "b";
    writeFile(two / name, "second");

    StringNode *list = nullptr;
    util_AddStringNode(&list, folder.c_str());
    util_AddStringNode(&list, two.path.c_str());
    FileContext ctx = {list};
    file_SetContext(&ctx);
    FileHandle *h = file_Open(("SYSROOT:" + name).c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    char buf[32] = {};
    EXPECT_EQ(file_Read(h, buf, sizeof buf - 1), 6u);
    EXPECT_STREQ(buf, "second");
    file_Close(h);
    // Writing never truncates the file the cut name would have named.
    util_FreeList(list);
    list = nullptr;
    util_AddStringNode(&list, folder.c_str());
    ctx.sysRootPaths = list;
    file_SetContext(&ctx);
    EXPECT_EQ(file_Open(("SYSROOT:" + name).c_str(), FILEMODE_WRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(readFile(folder + "/" + cutName), "wrong file");
    file_SetContext(nullptr);
    util_FreeList(list);
}
