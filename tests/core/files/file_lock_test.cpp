// Locks on real files and folders, ChunkName locks, examining, full names and directory scans.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "vm/err/err_codes.h"

#include "support/test_support.h"

namespace {

using namespace mvtest;

// A set drops the order, so listings that come in different orders can be compared. Empty text
// gives an empty set.
std::set<std::string> lines(const std::string &text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.insert(line);
    return out;
}

// A path that cannot be resolved gives an empty string, which keeps a null pointer out of the
// std::string.
std::string realOf(const std::string &path)
{
    char buf[4096];
    return realpath(path.c_str(), buf) ? buf : "";
}

// Shows the order the calls need: lock, begin, next until it returns 0, unlock. Each name is
// copied into the set before the next entry is fetched. A folder that cannot be locked gives an
// empty set as well.
std::set<std::string> scan(const std::string &dir, std::set<std::string> *folders = nullptr)
{
    std::set<std::string> names;
    FileLock *lock = file_Lock(dir.c_str(), FILELOCK_READ, nullptr, nullptr);
    if (!lock)
        return names;
    uint32_t platformScan = 0;
    if (file_BeginDirScan(lock, &platformScan) == 0) {
        EXPECT_EQ(platformScan, 1u);
        const char *name;
        uint32_t isDir;
        FileInfo info;
        while (file_NextDirEntry(lock, 0, &name, &isDir, &info)) {
            names.insert(name);
            // The folder flag and the examined info describe the same entry, so they must agree,
            // for links too.
            EXPECT_EQ(isDir, info.isDirectory);
            if (isDir && folders)
                folders->insert(name);
        }
    }
    file_UnLock(lock);
    return names;
}

}  // namespace

TEST(FileLocks, ChunkNameLocksReportTheFixedDate)
{
    // The name carries the start, 1000, the length, 500, a name and the file behind it. The size
    // reported below is that length.
    FileLock *lock = file_Lock(":::chunk1000:500*Data/pic.png?/a/b.mva", FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    FileInfo info;
    ASSERT_EQ(file_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.isDirectory, 0u);
    EXPECT_EQ(info.size, 500u);
    EXPECT_EQ(info.protection, 15u);
    EXPECT_STREQ(info.comment, "");
    // Years count from 1900 and months from 0, so this is 4 November 2002, 10:30 local time.
    struct tm tm = {};
    tm.tm_year = 102;
    tm.tm_mon = 10;
    tm.tm_mday = 4;
    tm.tm_hour = 10;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    const time_t expected = mktime(&tm);
    for (time_t t : info.times)
        EXPECT_EQ(t, expected);

    char name[4096], cwd[4096];
    ASSERT_EQ(file_NameFromLock(lock, name, sizeof name), 1);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Just the last part of the inner name is kept: Data/ is dropped and pic.png is placed in the
    // current folder.
    EXPECT_EQ(std::string(name), realOf(cwd) + "/pic.png");
    // A chunk is not a folder. The error names the whole ChunkName, not the name built from the
    // current folder.
    EXPECT_EQ(file_BeginDirScan(lock, nullptr), ERR_NOTADIR);
    EXPECT_STREQ(file_GetErrorArg(), ":::chunk1000:500*Data/pic.png?/a/b.mva");
    file_UnLock(lock);

    FileStat st;
    ASSERT_EQ(file_Stat(":::chunk1:77*x.bin?/nowhere", &st, 0), 1);
    EXPECT_EQ(st.size, 77u);
    // In order: seconds, minutes, hours, day, month counted from 0, and full year.
    const FileDate want = {0, 30, 10, 4, 10, 2002};
    for (const FileDate &d : st.dates)
        EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0);
    EXPECT_EQ(file_Lock(":::chunkbad", FILELOCK_READ, nullptr, nullptr), nullptr);
}

TEST(FileLocks, RegisteredMemoryFileLocksReportItsSize)
{
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *m = file_CreateMemoryFile(nullptr, "v.txt", 1, "12345", 5, name);
    FileLock *lock = file_Lock(name, FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    // The lock points at the registered memory file itself, so it is released before that file is
    // freed.
    EXPECT_EQ(lock->chunk, m);
    FileInfo info;
    file_ExamineLock(lock, &info);
    EXPECT_EQ(info.size, 5u);
    file_UnLock(lock);
    file_FreeMemoryFile(nullptr, m);
}

TEST(FileLocks, TheNameOfDotIsTheCurrentFolder)
{
    char name[4096], current[4096], cwd[4096];
    FileLock *lock = file_Lock(".", FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(file_NameFromLock(lock, name, sizeof name), 1);
    file_UnLock(lock);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(name), realOf(cwd));
    file_GetCurrentDir(current, sizeof current, 0);
    EXPECT_STREQ(current, name);
}

TEST(FileLocks, ExamineFilesAndFolders)
{
    TempDir dir;
    writeFile(dir / "f", std::string(1234, 'x'));
    FileLock *lock = file_Lock((dir / "f").c_str(), FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    FileInfo info;
    ASSERT_EQ(file_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.isDirectory, 0u);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(std::string(info.fullPath), realOf(dir / "f"));
    // For a real file the error carries the resolved full name.
    EXPECT_EQ(file_BeginDirScan(lock, nullptr), ERR_NOTADIR);
    EXPECT_EQ(std::string(file_GetErrorArg()), realOf(dir / "f"));
    file_UnLock(lock);

    lock = file_Lock(dir.path.c_str(), FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(file_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.isDirectory, 1u);
    file_UnLock(lock);

    FileStat st;
    // file_Stat returns 1 on success and 0 on failure, the reverse of file_ExamineLock, where 0 is
    // success.
    ASSERT_EQ(file_Stat((dir / "f").c_str(), &st, 0), 1);
    EXPECT_EQ(st.size, 1234u);
    EXPECT_EQ(std::string(st.fullPath), realOf(dir / "f"));
    EXPECT_EQ(std::memcmp(&st.dates[0], &st.dates[2], sizeof(FileDate)), 0);
    EXPECT_EQ(file_Stat((dir / "missing").c_str(), &st, 0), 0);

    // Bit 64 keeps folders out, bit 128 files.
    EXPECT_EQ(file_Lock(dir.path.c_str(), FILELOCK_READ | FILELOCK_NODIRS, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Lock((dir / "f").c_str(), FILELOCK_READ | FILELOCK_NOFILES, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Lock((dir / "missing").c_str(), FILELOCK_READ, nullptr, nullptr), nullptr);
    // A list that does not admit the player's own loader locks nothing here.
    EXPECT_EQ(file_Lock(dir.path.c_str(), FILELOCK_READ, "plugin", nullptr), nullptr);
}

TEST(FileLocks, WriteLocksAreRefused)
{
    TempDir dir;
    // The capture must start before the call, since the refusal prints its message right away. The
    // folder exists, so the write mode is the reason for the null result.
    testing::internal::CaptureStdout();
    EXPECT_EQ(file_Lock(dir.path.c_str(), FILELOCK_WRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MVOS_LOCK_WRITE unsupported.\n");
}

TEST(FileScans, AScanListsWhatFindListsMinusWhatCannotBeExamined)
{
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    writeFile(dir / ".hidden", "h");
    writeFile(dir / "name with space", "s");
    mkdir((dir / "sub").c_str(), 0755);
    writeFile(dir / "sub/inner", "i");
    symlink("a.txt", (dir / "good-link").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    symlink("sub", (dir / "dir-link").c_str());

    std::set<std::string> folders;
    const std::set<std::string> got = scan(dir.path, &folders);
    // test -e follows links, so find leaves out the dangling one, and the depth limits keep out
    // the folder itself and sub/inner.
    const std::set<std::string> expected =
        lines(run("find '" + dir.path + "' -mindepth 1 -maxdepth 1 -exec test -e {} \\; -printf '%f\\n'"));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.count("dangling"), 0u);
    // a.txt, .hidden, the name with spaces, sub, good-link and dir-link. The entries for the
    // folder itself and its parent are not listed.
    EXPECT_EQ(got.size(), 6u);
    // dir-link counts as a folder because the entry is examined through the link.
    EXPECT_EQ(folders, (std::set<std::string>{"sub", "dir-link"}));
}

TEST(FileScans, AnEmptyFolderEndsAtOnce)
{
    TempDir dir;
    EXPECT_TRUE(scan(dir.path).empty());
    // The same lock scans the root of a path with a trailing slash.
    EXPECT_EQ(scan(dir.path + "/"), std::set<std::string>{});
}
