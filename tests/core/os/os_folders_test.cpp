/*
 * Checks the special-folder lookup, the program folder and the temporary file names against the
 * real file system. The inputs are process-wide: environment variables, the current folder and the
 * temp folder setting, so the tests put back what they change. EnvGuard and TempDir do this in
 * their destructors, while chdir and os_SetTempFolder are undone by hand at the end of a test.
 * Lookups go through folder(), which hands back both the text and the return code.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/os/os.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one test and puts it back afterwards.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        // Kept apart from old_, so that a variable that was set but empty comes back as empty and
        // not as unset.
        had_ = old != nullptr;
        // The text is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char *name_;
    bool had_;
    std::string old_;
};

class TempDir {
public:
    TempDir()
    {
        // This has to be a writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/mvcore.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The 'Z' fill means that a result compares equal to "" only if the function wrote a terminator
// itself. A caller may pass a smaller size to provoke a refusal, but not one above the 1024 bytes
// of the buffer.
std::string folder(int code, int32_t *result = nullptr, int32_t size = 1024)
{
    char buf[1024];
    std::memset(buf, 'Z', sizeof buf);
    int32_t r = os_GetSpecialFolder(code, buf, size);
    if (result)
        *result = r;
    return buf;
}

TEST(SpecialFolder, ProgramPathIsThisExecutable)
{
    char real[PATH_MAX];
    ASSERT_NE(realpath(MV_BINARY_DIR "/tests/test_core", real), nullptr);
    int32_t r = 0;
    EXPECT_EQ(folder(SPECIALFOLDER_PROGRAM, &r), real);
    EXPECT_EQ(r, 1);

    char dir[1024];
    os_GetProgramFolder(dir, sizeof dir, 1);
    // No separator is added here, so the program folder must end in a slash.
    EXPECT_EQ(std::string(dir) + "test_core", real);
}

TEST(SpecialFolder, HomeUserAndTemp)
{
    EnvGuard home("HOME", "/home/someone");
    EnvGuard user("USER", "someone");
    int32_t r = 0;
    EXPECT_EQ(folder(SPECIALFOLDER_USERHOME, &r), "/home/someone");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(folder(SPECIALFOLDER_USERNAME, &r), "someone");
    EXPECT_EQ(r, 1);
    os_SetTempFolder("/var/elsewhere");
    // The setting made just above must not show: this code answers "/tmp" whatever
    // os_SetTempFolder was given.
    EXPECT_EQ(folder(SPECIALFOLDER_TEMPFILES, &r), "/tmp");
    EXPECT_EQ(r, 1);
    os_SetTempFolder(nullptr);
}

TEST(SpecialFolder, UnsetVariablesGiveAnEmptyTerminatedAnswer)
{
    EnvGuard home("HOME", nullptr);
    EnvGuard user("USER", nullptr);
    int32_t r = 1;
    EXPECT_EQ(folder(SPECIALFOLDER_USERHOME, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(folder(SPECIALFOLDER_USERNAME, &r), "");
    EXPECT_EQ(r, 0);
}

TEST(SpecialFolder, UnansweredCodesAreEmpty)
{
    for (int code : {1, 2, 3, 4, 5, 8, 9, 10, 11, 14, 16, -1}) {
        int32_t r = 1;
        EXPECT_EQ(folder(code, &r), "") << code;
        EXPECT_EQ(r, 0) << code;
    }
}

TEST(SpecialFolder, StartFolderStaysAfterChangingFolder)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string start = folder(SPECIALFOLDER_STARTDIR);
    EXPECT_EQ(start, cwd);  // nothing has changed the folder before this test
    // Moving away tells a remembered start folder from one that is read afresh at each call.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(folder(SPECIALFOLDER_STARTDIR), start);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(SpecialFolder, PreferencesFolderIsCreatedUnderHome)
{
    TempDir home;
    // Declared after the folder and so destroyed first: HOME is put back before the folder it
    // names is deleted.
    EnvGuard env("HOME", home.path().c_str());
    int32_t r = 0;
    std::string expected = home.path() + "/.marivelle-kit/preferences";
    EXPECT_EQ(folder(SPECIALFOLDER_PREFERENCES, &r), expected);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds the folders there.
    EXPECT_EQ(folder(SPECIALFOLDER_PREFERENCES, &r), expected);
    EXPECT_EQ(r, 1);
}

TEST(SpecialFolder, PreferencesRefusedWithoutHome)
{
    EnvGuard env("HOME", nullptr);
    // Working from a new, empty folder makes a path wrongly built from a missing HOME visible,
    // whether it is relative or starts at the root; the two exists checks below cover both.
    TempDir cwd;
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    int32_t r = 1;
    EXPECT_EQ(folder(SPECIALFOLDER_PREFERENCES, &r), "");
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(fs::exists(cwd.path() + "/.marivelle-kit"));
    EXPECT_FALSE(fs::exists("/.marivelle-kit"));
    ASSERT_EQ(chdir(old), 0);
}

TEST(SpecialFolder, PreferencesRefusedWhenAFileBlocksTheFolder)
{
    TempDir home;
    EnvGuard env("HOME", home.path().c_str());
    // A plain file takes the name of the first folder level, so the folder below it cannot be
    // created, even by root.
    FILE *f = std::fopen((home.path() + "/.marivelle-kit").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int32_t r = 1;
    EXPECT_EQ(folder(SPECIALFOLDER_PREFERENCES, &r), "");
    EXPECT_EQ(r, 0);
}

TEST(SpecialFolder, PreferencesPathThatDoesNotFitIsRefused)
{
    TempDir home;
    EnvGuard env("HOME", home.path().c_str());
    int32_t r = 1;
    // The temporary home path alone has 18 characters, so 10 bytes cannot hold the answer.
    EXPECT_EQ(folder(SPECIALFOLDER_PREFERENCES, &r, 10), "");
    EXPECT_EQ(r, 0);
}

TEST(TempFileName, OneSlashBeforeThePatternAndAnEmptyPrivateFile)
{
    TempDir dir;
    // The folder is given without and with a trailing slash, and both must lead to the same prefix
    // with a single slash.
    for (const std::string &setting : {dir.path(), dir.path() + "/"}) {
        os_SetTempFolder(setting.c_str());
        char name[1024];
        ASSERT_EQ(os_MakeTempFileName(name, sizeof name), 0) << setting;
        std::string s = name;
        std::string prefix = dir.path() + "/marivelle.";
        ASSERT_EQ(s.substr(0, prefix.size()), prefix) << s;
        EXPECT_EQ(s.size(), prefix.size() + 6);
        EXPECT_EQ(s.find("XXXXXX"), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // The mask picks the group and other permission bits; a mode of 0600 gives 0, while 0644
        // would give 044.
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    char a[1024], b[1024];
    ASSERT_EQ(os_MakeTempFileName(a, sizeof a), 0);
    ASSERT_EQ(os_MakeTempFileName(b, sizeof b), 0);
    EXPECT_STRNE(a, b);
    os_SetTempFolder(nullptr);
    EXPECT_STREQ(os_GetTempFolder(), "/tmp");
}

TEST(TempFileName, MissingFolderOrShortBufferFails)
{
    os_SetTempFolder("/nonexistent-mv-folder");
    char name[1024];
    EXPECT_EQ(os_MakeTempFileName(name, sizeof name), -1);
    os_SetTempFolder(nullptr);
    // A name under /tmp takes 15 characters of prefix, 6 of random suffix and the terminator, 22
    // bytes in all, so 12 are too few.
    char tiny[12];
    EXPECT_EQ(os_MakeTempFileName(tiny, sizeof tiny), -1);
}

}  // namespace
