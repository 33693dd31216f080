// The platform layer against real files: windows, standard streams, modes, protection, path
// expansion and names in ISO-8859-1 mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

#include "support/test_support.h"

namespace {

using namespace mvtest;

// Owns one handle and closes it when the scope ends, so a failed ASSERT that leaves a test early
// does not leak it. A null handle is accepted and skipped, which lets a test wrap the result of
// file_Open before checking it. Two Handles for one FileHandle would close it twice.
struct Handle {
    FileHandle *h;
    explicit Handle(FileHandle *handle) : h(handle) {}
    ~Handle()
    {
        if (h)
            file_Close(h);
    }
};

// Relies on file_Seek returning the position held before the move: a move by 0 from the current
// position changes nothing and reports where the handle stands.
int64_t tell(FileHandle *h)
{
    return file_Seek(h, 0, SEEK_CURRENT);
}

// Gives the mode without the file-type bits. A path that cannot be examined gives 0, so a case
// that expected mode 0 would also pass for a missing file; the expected modes below are all
// non-zero.
mode_t permissionsOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// The window covers bytes 1000 to 1499 of a 4,000-byte file. Size, end of file and reported path
// must follow the window, not the file around it.
TEST(FileWindow, ReadsWhatDdReads)
{
    TempDir dir;
    const std::string path = dir / "applet.mva";
    writeFile(path, randomBytes(4000, 3));
    const std::string name = ":::chunk1000:500*pic.png?" + path;
    Handle h(file_Open(name.c_str(), FILEMODE_READ, nullptr, nullptr));
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h.h->isChunk, 1u);
    EXPECT_EQ(file_GetSize(h.h), 500u);
    // The buffer asks for 300 bytes more than the window holds; a read bounded by the enclosing
    // file would return all 800.
    std::string got(800, '\0');
    ASSERT_EQ(file_Read(h.h, got.data(), 800), 500u);
    got.resize(500);
    // dd copies the same byte range without using the file layer, so the expected data is
    // independent of the code under test.
    EXPECT_EQ(got, run("dd if='" + path + "' bs=1 skip=1000 count=500 2>/dev/null"));
    // End of file is reported at the window's end, although the enclosing file has 2,500 more
    // bytes.
    EXPECT_EQ(file_Eof(h.h), 1);
    EXPECT_EQ(file_GetC(h.h), -1);

    FileInfo info;
    ASSERT_NE(file_ExamineHandle(h.h, &info), 0);
    EXPECT_EQ(info.size, 500u);
    // The full path of a plain window is its whole chunk name, not the path of the enclosing file.
    EXPECT_STREQ(info.fullPath, name.c_str());
}

TEST(FileWindow, SeeksClampToTheWindow)
{
    TempDir dir;
    const std::string path = dir / "applet.mva";
    const std::string data = randomBytes(4000, 4);
    writeFile(path, data);
    const std::string name = ":::chunk1000:500*x?" + path;
    Handle h(file_Open(name.c_str(), FILEMODE_READ, nullptr, nullptr));
    ASSERT_NE(h.h, nullptr);

    // The target 600 is cut to the window size 500, and the return value is the old position 0,
    // not the new one.
    EXPECT_EQ(file_Seek(h.h, 600, SEEK_BEGINNING), 0);
    EXPECT_EQ(tell(h.h), 500);
    file_Seek(h.h, 100, SEEK_BEGINNING);
    std::string got(800, '\0');
    // From 100 there are 500 - 100 = 400 bytes left; they begin at file offset 1000 + 100 = 1100.
    EXPECT_EQ(file_Read(h.h, got.data(), 800), 400u);
    EXPECT_EQ(got.substr(0, 400), data.substr(1100, 400));

    // The read above ended at 500, which is the value returned. Ten bytes before the end is 490 in
    // the window and 1490 in the file.
    EXPECT_EQ(file_Seek(h.h, -10, SEEK_END), 500);
    EXPECT_EQ(tell(h.h), 490);
    EXPECT_EQ(file_GetC(h.h), static_cast<uint8_t>(data[1490]));
    // Nothing before the window is ever shown.
    EXPECT_EQ(file_Seek(h.h, -1, SEEK_BEGINNING), -1);
    // Reading one byte moved the position from 490 to 491, so the target is 491 - 600 = -109. A
    // seek before the window is refused with -1 and leaves the position alone, unlike a seek past
    // the end, which is clamped.
    EXPECT_EQ(file_Seek(h.h, -600, SEEK_CURRENT), -1);
    EXPECT_EQ(tell(h.h), 491);
    EXPECT_EQ(file_Seek(h.h, 5, 7), -1);  // an unknown mode targets 5, which lies before the window
    // With an unknown mode the target counts from the start of the enclosing file, so 1200 lands
    // at 1200 - 1000 = 200 in the window. The returned 491 shows that the refused seek above moved
    // nothing.
    EXPECT_EQ(file_Seek(h.h, 1200, 7), 491);
    EXPECT_EQ(tell(h.h), 200);
}

TEST(FileWindow, IsReadOnlyAndNeedsItsEnclosingFile)
{
    TempDir dir;
    const std::string path = dir / "applet.mva";
    writeFile(path, std::string(2000, 'q'));
    const std::string name = ":::chunk10:20*x?" + path;
    EXPECT_EQ(file_Open(name.c_str(), FILEMODE_WRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(file_Open(name.c_str(), FILEMODE_UPDATE, nullptr, nullptr), nullptr);
    // The full size shows that the refused write and update opens did not truncate the enclosing
    // file.
    EXPECT_EQ(readFile(path).size(), 2000u);
    EXPECT_EQ(file_Open((":::chunk10:20*x?" + dir / "missing").c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
    // The size is not a number, so the name does not parse and nothing is opened.
    EXPECT_EQ(file_Open(":::chunk10:x*x?y", FILEMODE_READ, nullptr, nullptr), nullptr);
    // An unnamed enclosing file gives a window without data.
    Handle h(file_Open(":::chunk10:20*x?", FILEMODE_READ, nullptr, nullptr));
    ASSERT_NE(h.h, nullptr);
    char c;
    EXPECT_EQ(file_Read(h.h, &c, 1), 0u);
    // The size comes from the name, so it stays 20 even though no byte can be read.
    EXPECT_EQ(file_GetSize(h.h), 20u);
}

TEST(FilePlatform, SeekPastTheEndOnlyWhenReadOnly)
{
    TempDir dir;
    const std::string path = dir / "f";
    writeFile(path, "0123456789");
    {
        Handle r(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
        // A read-only handle may stand beyond the 10 bytes of the file; the read there returns 0
        // bytes rather than failing the seek.
        EXPECT_EQ(file_Seek(r.h, 200, SEEK_BEGINNING), 0);
        EXPECT_EQ(tell(r.h), 200);
        char buf[4];
        EXPECT_EQ(file_Read(r.h, buf, 4), 0u);
        EXPECT_EQ(file_Seek(r.h, -1, SEEK_BEGINNING), -1);
    }
    for (uint32_t mode : {uint32_t(FILEMODE_UPDATE)}) {
        Handle w(file_Open(path.c_str(), mode, nullptr, nullptr));
        // A handle that can write is clamped to the file size instead, so a later write cannot
        // leave a gap: 200 becomes 10.
        EXPECT_EQ(file_Seek(w.h, 200, SEEK_BEGINNING), 0);
        EXPECT_EQ(tell(w.h), 10);
        // Five past the end would be 15, which is clamped to 10 again; the returned 10 is the
        // position before this call.
        EXPECT_EQ(file_Seek(w.h, 5, SEEK_END), 10);
        EXPECT_EQ(tell(w.h), 10);
    }
    Handle w(file_Open(path.c_str(), FILEMODE_WRITE, nullptr, nullptr));
    file_Write(w.h, "abc", 3);
    // Opening for writing emptied the file, so after three bytes its end is 3. If the old ten
    // bytes were still there, the clamp would give 10.
    EXPECT_EQ(file_Seek(w.h, 100, SEEK_BEGINNING), 3);
    EXPECT_EQ(tell(w.h), 3);
}

TEST(FilePlatform, ModesCreateOrRefuseMissingFiles)
{
    TempDir dir;
    EXPECT_EQ(file_Open((dir / "a").c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
    {
        // Update mode creates a missing file and allows both writing and reading through the same
        // handle.
        Handle u(file_Open((dir / "b").c_str(), FILEMODE_UPDATE, nullptr, nullptr));
        ASSERT_NE(u.h, nullptr);
        EXPECT_EQ(file_Write(u.h, "xyz", 3), 3u);
        // The write left the position at 3, so without going back the read would find nothing.
        file_Seek(u.h, 0, SEEK_BEGINNING);
        char buf[3];
        EXPECT_EQ(file_Read(u.h, buf, 3), 3u);
        EXPECT_EQ(std::string(buf, 3), "xyz");
        // The full name is what the file resolved to when it was opened: none for a new file.
        char path[4096];
        EXPECT_EQ(file_GetHandlePath(u.h, path, sizeof path), 0);
        EXPECT_STREQ(path, "");
    }
    // The handle is closed by now, so this checks what the file itself holds.
    EXPECT_EQ(readFile(dir / "b"), "xyz");
    {
        // Nothing is written here: opening for writing alone must create the file, with size 0.
        Handle w(file_Open((dir / "c").c_str(), FILEMODE_WRITE, nullptr, nullptr));
        ASSERT_NE(w.h, nullptr);
    }
    struct stat st;
    ASSERT_EQ(stat((dir / "c").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A folder is not a file.
    EXPECT_EQ(file_Open(dir.path.c_str(), FILEMODE_READ, nullptr, nullptr), nullptr);
}

// A stream name must match to its last character, so a longer name such as "::stdinx" is refused.
// The mode must fit too: stdin is refused as soon as update is added to read.
TEST(FilePlatform, StandardStreamsAcceptOnlyTheirModes)
{
    struct Case {
        const char *name;
        uint32_t mode;
        bool opens;
    } cases[] = {
        {"::stdin", FILEMODE_READ, true},     {"::stdin", FILEMODE_WRITE, false},
        {"::stdin", FILEMODE_READ | FILEMODE_UPDATE, false},
        {"::stdout", FILEMODE_WRITE, true},   {"::stdout", FILEMODE_READ, false},
        {"::stderr", FILEMODE_WRITE, true},   {"::stderr", FILEMODE_READ, false},
        {"::stdinx", FILEMODE_READ, false},   {"::stdout2", FILEMODE_WRITE, false},
        {"::stdfoo", FILEMODE_READ, false},
    };
    for (const Case &c : cases) {
        FileHandle *h = file_Open(c.name, c.mode, nullptr, nullptr);
        EXPECT_EQ(h != nullptr, c.opens) << c.name << " " << c.mode;
        // A stream that opened against expectation is closed as well, so one failing case does not
        // disturb the next.
        if (h)
            file_Close(h);
    }
}

TEST(FilePlatform, ClosingStdoutLeavesItWritable)
{
    FileHandle *h = file_Open("::stdout", FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Empty strings exercise the stream without adding anything to the test output.
    EXPECT_EQ(file_WriteString(h, ""), 0u);
    EXPECT_EQ(file_Close(h), 1);
    // fcntl returns -1 for a closed descriptor. The empty fputs below could succeed without
    // touching the descriptor, so it is checked directly.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_GE(std::fputs("", stdout), 0);
    EXPECT_EQ(std::fflush(stdout), 0);
    EXPECT_EQ(std::ferror(stdout), 0);
    FileHandle *again = file_Open("::stdout", FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    file_Close(again);
}

// Each flag maps to one permission bit, and the bits are added up: 0400 + 0100 + 0040 + 0001 gives
// 0541. The delete, archive and hidden flags have no such bit, so the last case leaves just 0400.
TEST(FilePlatform, ProtectionTable)
{
    TempDir dir;
    const std::string path = dir / "p";
    writeFile(path, "x");
    struct Case {
        uint32_t flags;
        mode_t mode;
    } cases[] = {
        {FILEATTR_NORMAL, 0644},
        {FILEATTR_READ_USR | FILEATTR_WRITE_USR, 0600},
        {FILEATTR_READ_USR | FILEATTR_EXECUTE_USR | FILEATTR_READ_GRP | FILEATTR_EXECUTE_OTH, 0541},
        {FILEATTR_WRITE_GRP | FILEATTR_EXECUTE_GRP | FILEATTR_READ_OTH | FILEATTR_WRITE_OTH, 0036},
        {FILEATTR_DELETE_USR | FILEATTR_ARCHIVE | FILEATTR_HIDDEN | FILEATTR_READ_USR, 0400},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(os_SetProtection(path.c_str(), c.flags), 1);
        EXPECT_EQ(permissionsOf(path), c.mode) << c.flags;
        // Examining gives the same bits back (minus what the platform does not keep).
        chmod(path.c_str(), c.mode | 0400);
        // The chmod above adds owner read because a mode such as 0036 would keep an ordinary owner
        // from opening the file.
        Handle h(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
        FileInfo info;
        file_ExamineHandle(h.h, &info);
        const uint32_t kept = c.flags & ~(FILEATTR_DELETE_USR | FILEATTR_ARCHIVE | FILEATTR_HIDDEN);
        // Owner read is expected in each case, since the chmod added it. FILEATTR_NORMAL comes
        // back as four separate flag values, as 0644 has four permission bits set.
        EXPECT_EQ(info.protection, c.flags == FILEATTR_NORMAL ? 1u | 2u | 512u | 4096u : kept | FILEATTR_READ_USR);
    }
    EXPECT_EQ(os_SetProtection((dir / "missing").c_str(), FILEATTR_NORMAL), 0);
}

TEST(FilePlatform, FoldersAreMade0755)
{
    TempDir dir;
    // The umask belongs to the whole process. It is fixed so that the result does not depend on
    // the environment, and put back right after the call.
    const mode_t old = umask(022);
    EXPECT_EQ(os_MakeDir((dir / "sub").c_str()), 0);
    umask(old);
    EXPECT_EQ(permissionsOf(dir / "sub"), 0755u);
    // A folder that already exists is an error, and the error argument then holds the path that
    // was passed in.
    EXPECT_EQ(os_MakeDir((dir / "sub").c_str()), ERR_CREATEDIR);
    EXPECT_EQ(std::string(file_GetErrorArg()), dir / "sub");
}

TEST(FilePlatform, PathOperations)
{
    TempDir dir;
    writeFile(dir / "a", "1");
    // Rename and delete return 1 for success and 0 for failure, while os_MakeDir and os_ChangeDir
    // return 0 for success and an error code otherwise.
    EXPECT_EQ(os_RenameFile((dir / "a").c_str(), (dir / "b").c_str()), 1);
    EXPECT_EQ(readFile(dir / "b"), "1");
    EXPECT_EQ(os_RenameFile((dir / "a").c_str(), (dir / "c").c_str()), 0);
    EXPECT_EQ(os_DeleteFile((dir / "b").c_str()), 1);
    EXPECT_EQ(os_DeleteFile((dir / "b").c_str()), 0);

    char real[4096];
    // The temporary folder may be reached through a symbolic link, so the expected paths are built
    // from its resolved name.
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    char out[4096];
    char *previous = nullptr;
    // The previous folder is handed back as an allocated string that the caller releases with
    // os_Free.
    ASSERT_EQ(os_ChangeDir(dir.path.c_str(), &previous), 0);
    ASSERT_NE(previous, nullptr);
    // A path need not exist to get a full form: a relative one is joined to the current folder,
    // and an absolute one stays as it is.
    EXPECT_EQ(os_GetFullPath("not-there", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), std::string(real) + "/not-there");
    EXPECT_EQ(os_GetFullPath("/abs/missing", out, sizeof out), 1);
    EXPECT_STREQ(out, "/abs/missing");
    EXPECT_EQ(os_GetFullPath(".", out, sizeof out), 1);
    EXPECT_STREQ(out, real);
    // Going back comes before the temporary folder disappears and before other tests use relative
    // paths. The null argument means the previous folder is not wanted.
    ASSERT_EQ(os_ChangeDir(previous, nullptr), 0);
    os_Free(previous);
    EXPECT_EQ(os_ChangeDir((dir / "nope").c_str(), &previous), ERR_CHANGEDIR);
    // The variable still held the pointer released above, so null shows that the failed call
    // cleared it.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(std::string(file_GetErrorArg()), dir / "nope");
}

// A tilde is replaced when it is the first character and stands alone or before a separator, so
// "~user/x" and "x~/y" stay as they are. Chunk names keep their backslashes, both in the source
// and in the enclosing part.
TEST(FilePlatform, TildeAndBackslashExpansion)
{
    const char *home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string h = home;
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"~", h},
        {"~/a/b", h + "/a/b"},
        {"~\\a", h + "/a"},
        {"~user/x", "~user/x"},
        {"a\\b\\c", "a/b/c"},
        {"x~/y", "x~/y"},
        {":::chunk1:2*a\\b?c\\d", ":::chunk1:2*a\\b?c\\d"},
    };
    char out[4096];
    for (const Case &c : cases)
        EXPECT_EQ(std::string(os_ExpandPath(c.in, out, sizeof out, 0)), c.out) << c.in;
    // This switch is global: while it is 1, backslashes are kept. It is set back to 0 so that
    // later tests see backslashes converted again.
    file_SetAllowBackslash(1);
    EXPECT_STREQ(os_ExpandPath("a\\b", out, sizeof out, 0), "a\\b");
    file_SetAllowBackslash(0);
    EXPECT_STREQ(os_ExpandPath("a\\b", out, sizeof out, 0), "a/b");
}

TEST(FilePlatform, TimesAreAccessModificationStatusChange)
{
    TempDir dir;
    const std::string path = dir / "t";
    writeFile(path, "x");
    // Set after the open: opening may read the first block, which moves the access time.
    Handle h(file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr));
    // utimensat takes the access time first, then the modification time. The two values differ, so
    // a swap would show.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FileInfo info;
    file_ExamineHandle(h.h, &info);
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(info.times[0], 1000000000);
    EXPECT_EQ(info.times[1], 1200000000);
    // The status-change time cannot be set by a program, so it is compared with what stat reports.
    EXPECT_EQ(info.times[2], st.st_ctime);
    FileStat fs;
    file_InfoToStat(&info, &fs);
    FileDate mod, acc;
    os_TimeToDate(&info.times[1], &mod, 0);
    os_TimeToDate(&info.times[0], &acc, 0);
    // The dates use another order than the times: modification, access, then modification again in
    // the last place instead of the status change.
    EXPECT_EQ(std::memcmp(&fs.dates[0], &mod, sizeof mod), 0);
    EXPECT_EQ(std::memcmp(&fs.dates[1], &acc, sizeof acc), 0);
    EXPECT_EQ(std::memcmp(&fs.dates[2], &mod, sizeof mod), 0);
    time_t back[1];
    ASSERT_EQ(os_DateToTime(&mod, back, 0), 1);
    EXPECT_EQ(back[0], 1200000000);
}

TEST(FilePlatform, Latin1NamesBecomeUtf8OnDiskAndComeBack)
{
    TempDir dir;
    // The encoding is global and is set back to UTF-8 at the end of the test.
    chr_SetEncoding(ENCODING_ISO8859_1);
    const std::string latin = dir / "caf\xE9";
    FileHandle *h = file_Open(latin.c_str(), FILEMODE_WRITE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    file_WriteString(h, "ok");
    file_Close(h);

    struct stat st;
    // stat gets the raw bytes, so these checks see the name as stored: the single byte E9 has
    // become C3 A9, and no file has the one-byte form.
    EXPECT_EQ(stat((dir / "caf\xC3\xA9").c_str(), &st), 0);
    EXPECT_NE(stat(latin.c_str(), &st), 0);
    // The bytes are "caf" (63 61 66), C3 A9 and the newline that ls adds (0a); there is no second
    // entry.
    EXPECT_EQ(run("ls '" + dir.path + "' | od -An -tx1 | tr -d ' \\n'"), "636166c3a90a");

    FileLock *lock = file_Lock(dir.path.c_str(), FILELOCK_READ, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(file_BeginDirScan(lock, nullptr), 0);
    const char *entry = nullptr;
    // Starting from 9 shows that the scan really writes the 0 expected for a file.
    uint32_t isDir = 9;
    ASSERT_EQ(file_NextDirEntry(lock, 0, &entry, &isDir, nullptr), 1);
    EXPECT_STREQ(entry, "caf\xE9");
    EXPECT_EQ(isDir, 0u);
    EXPECT_EQ(file_NextDirEntry(lock, 0, &entry, &isDir, nullptr), 0);
    file_UnLock(lock);

    Handle r(file_Open(latin.c_str(), FILEMODE_READ, nullptr, nullptr));
    ASSERT_NE(r.h, nullptr);
    char shown[4096];
    // The path taken from the system is UTF-8 and must be converted back before it is shown.
    ASSERT_EQ(file_GetHandlePath(r.h, shown, sizeof shown), 1);
    EXPECT_EQ(std::string(file_FilePart(shown)), "caf\xE9");
    // A name that is already UTF-8 goes to the system as it is.
    Handle u(file_Open((dir / "caf\xC3\xA9").c_str(), FILEMODE_READ | FILEMODE_UTF8NAME, nullptr, nullptr));
    EXPECT_NE(u.h, nullptr);
    chr_SetEncoding(ENCODING_UTF8);
}

TEST(FilePlatform, UpdateModeNeverTruncatesAFileItCannotOpen)
{
    // Root may read and write regardless of the mode, so the open below would succeed.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    TempDir dir;
    const std::string path = dir / "writeonly";
    writeFile(path, "precious");
    // Write permission without read makes an update open fail. Falling back to creating the file
    // would still be permitted and would empty it.
    chmod(path.c_str(), 0200);
    EXPECT_EQ(file_Open(path.c_str(), FILEMODE_UPDATE, nullptr, nullptr), nullptr);
    // Owner read is given back so that the content can be checked.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(readFile(path), "precious");
}
