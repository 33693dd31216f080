// The dos library's path commands in a test's VM: the parts of paths as tables of cases, the
// wildcard matcher beside Python's fnmatch, attributes and dates beside stat, and the folders,
// files and temporary files the commands make.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <random>

#include "core/os/os.h"
#include "io/dos_fixture.h"
#include "io/dos_path.h"

namespace {

using dostest::DosLib;
using dostest::Result;

// A path that names a piece inside another file. The path commands below refuse it with
// ERR_WRONGUSAGE, except FilePart, which answers with the name between the '*' and the '?', here
// "x.txt" without its "dir/".
constexpr const char *kChunk = ":::chunk0:4*dir/x.txt?/some/applet";

// One input and its expected answer. The null pointer for a refusal stays apart from an expected
// "", which is a valid answer with code 0.
struct TextCase {
    const char *in;
    const char *out;  // nullptr: ERR_WRONGUSAGE
};

class DosPath : public DosLib {
protected:
    // Runs the command once per row with that one argument. The checks are EXPECTs, so a failing
    // row does not hide the rows after it, and the messages name the command and the input because
    // the line number is the same for each row.
    void Table(const char *command, const std::vector<TextCase> &cases)
    {
        for (const TextCase &c : cases) {
            Result r = Call(command, {c.in});
            if (!c.out) {
                EXPECT_EQ(r.code, ERR_WRONGUSAGE) << command << " " << c.in;
            } else {
                EXPECT_EQ(r.code, 0) << command << " " << c.in;
                EXPECT_EQ(r.str(), c.out) << command << " " << c.in;
            }
        }
    }
    // Resolves links, so that expected paths can be compared with what the commands report.
    // realpath allocates its answer when given no buffer, hence the free. A path that does not
    // resolve gives "", which then fails the comparison instead of crashing it.
    std::string Real(const std::string &path)
    {
        char *r = realpath(path.c_str(), nullptr);
        std::string s = r ? r : "";
        std::free(r);
        return s;
    }
    // A failed getcwd gives "", since the conversion from a null char pointer would be undefined.
    std::string Cwd()
    {
        char buf[PATH_MAX];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
};

TEST_F(DosPath, PartsOfPaths)
{
    // The cut comes after the last '/', '\' or ':', and that separator stays in the answer. In
    // "dir/Work:file" the ':' is the later one, so the answer is "dir/Work:", and "//file" keeps
    // both slashes.
    Table("PathPart", {{"a/b/c", "a/b/"},
                       {"a/b/", "a/b/"},
                       {"Work:file", "Work:"},
                       {"Work:dir/file", "Work:dir/"},
                       {"dir/Work:file", "dir/Work:"},
                       {"/file", "/"},
                       {"//file", "//"},
                       {"file", ""},
                       {"a\\b\\c", "a\\b\\"},
                       {"", ""},
                       {kChunk, nullptr}});
    // The counterpart of PathPart: what follows the last separator. A lone "/" is the exception
    // and comes back whole, although "a/b/" and "x:" leave nothing.
    Table("FilePart", {{"a/b/c", "c"},
                       {"a/b/", ""},
                       {"Work:file", "file"},
                       {"Work:dir/file", "file"},
                       {"a\\b", "b"},
                       {"file", "file"},
                       {"/", "/"},
                       {"x", "x"},
                       {"x:", ""},
                       {kChunk, "x.txt"}});
    Table("MakeHostPath", {{"a\\b\\c", "a/b/c"}, {"/x/y", "/x/y"}, {kChunk, nullptr}});
    // The number is 1 or 0 for the command's answer and -1 for a refusal. A leading '~' counts as
    // absolute, a volume name such as "Work:" does not.
    for (const auto &[path, absolute] : std::vector<std::pair<const char *, int>>{
             {"/x", 1}, {"~/x", 1}, {"x/y", 0}, {"Work:x", 0}, {"", -1}, {kChunk, -1}}) {
        Result r = Call("IsAbsolutePath", {path});
        if (absolute < 0)
            EXPECT_EQ(r.code, ERR_WRONGUSAGE) << path;
        else
            EXPECT_EQ(r.num(), absolute) << path;
    }
}

// The joined path holds at most 1023 bytes. A part that does not fit is cut without an error, but
// a first part that leaves no room for the separator is refused.
TEST_F(DosPath, FullPathJoinsWithinItsLimit)
{
    struct Case {
        std::vector<DosLib::Arg> parts;
        std::string out;
    };
    // With 1022 bytes the '/' makes 1023, so nothing of "bcd" fits. With 1000 bytes and the '/'
    // there is room for 1023 - 1001 = 22 of the 100 'q'. A separator already at the end of a part,
    // '/' or '\', is not doubled.
    const std::string long1022(1022, 'p'), long1023(1023, 'p');
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, "a/b/c"},
        {{"a/", "b"}, "a/b"},
        {{"a\\", "b"}, "a\\b"},
        {{"", "b"}, "b"},
        {{"a", ""}, "a/"},
        // The '/' takes the last byte of room; the part is cut at the limit.
        {{long1022, "bcd"}, long1022 + "/"},
        {{std::string(1000, 'p'), std::string(100, 'q')}, std::string(1000, 'p') + "/" + std::string(22, 'q')},
    };
    for (const Case &c : cases) {
        Result r = Call("FullPath", c.parts);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.str(), c.out);
        // Checked apart from the text, so a wrong expectation in the table cannot raise the limit
        // unnoticed.
        EXPECT_LE(r.str().size(), 1023u);
    }
    // 1023 bytes already fill the result, so not even the '/' fits and the call fails instead of
    // cutting. A single part is an error too: there is nothing to join.
    EXPECT_EQ(Code("FullPath", {long1023, "b"}), ERR_MEM);
    EXPECT_EQ(Code("FullPath", {"a"}), ERR_MISSINGPARAMTR);
}

// The part of the path that exists is resolved through its links, and the rest is appended as it
// was written. Once a component is missing, a later ".." is plain text, because there is no folder
// it could be resolved against.
TEST_F(DosPath, CanonizeResolvesWhatExistsAndKeepsTheRest)
{
    ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
    Put("d/f", "x");
    ASSERT_EQ(symlink(Path("d").c_str(), Path("link").c_str()), 0);
    // The temporary folder may itself lie behind a link, so expected paths start from its resolved
    // form and not from dir.path.
    const std::string real = Real(dir.path);
    EXPECT_EQ(Call("CanonizePath", {Path("link/f")}).str(), real + "/d/f");
    EXPECT_EQ(Call("CanonizePath", {Path("link")}).str(), real + "/d");
    // "link" becomes "d", "missing" does not exist, and so "missing/../x" stays unshortened.
    EXPECT_EQ(Call("CanonizePath", {Path("link/missing/../x")}).str(), real + "/d/missing/../x");
    EXPECT_EQ(Call("CanonizePath", {Path("nothing/at/all")}).str(), real + "/nothing/at/all");
    // Here just the root exists, so the "." in the middle survives as well.
    EXPECT_EQ(Call("CanonizePath", {"/no-such-root-zz/a/./b"}).str(), "/no-such-root-zz/a/./b");
    // A relative path with nothing to resolve hangs from the resolved current folder, with or
    // without a folder part of its own.
    EXPECT_EQ(Call("CanonizePath", {"no-such-file-zz"}).str(), Real(Cwd()) + "/no-such-file-zz");
    EXPECT_EQ(Call("CanonizePath", {"no-such-dir-zz/x"}).str(), Real(Cwd()) + "/no-such-dir-zz/x");
    // The backslash is taken as a separator before the path is resolved, and comes back as '/'.
    EXPECT_EQ(Call("CanonizePath", {Path("d") + "\\missing"}).str(), real + "/d/missing");
    EXPECT_EQ(Code("CanonizePath", {""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("CanonizePath", {kChunk}), ERR_WRONGUSAGE);
}

TEST_F(DosPath, FoldersOfTheProgramAndTheStart)
{
    std::string self(4096, '\0');
    // readlink writes no terminator and returns -1 on failure. The buffer is cut to the length
    // returned, and the max turns a failure into an empty string instead of a huge size.
    self.resize(size_t(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    EXPECT_EQ(Call("GetProgramDirectory", std::vector<Arg>{}).str(), self.substr(0, self.rfind('/')));
    char start[1024];
    plr_GetStartDir(start, sizeof start);
    EXPECT_EQ(Call("GetStartDirectory", std::vector<Arg>{}).str(), start);
    EXPECT_EQ(Call("GetCurrentDirectory", std::vector<Arg>{}).str(), Real(Cwd()));
    // The current folder belongs to the whole process, so it is remembered here and put back at
    // the end, or later tests with relative paths would run in a temporary folder that is gone.
    const std::string before = Cwd();
    Ok("ChangeDirectory", {dir.path});
    EXPECT_EQ(Call("GetCurrentDirectory", std::vector<Arg>{}).str(), Real(dir.path));
    EXPECT_EQ(Code("ChangeDirectory", {Path("missing")}), ERR_CHANGEDIR);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(DosPath, MatchPatternExamples)
{
    struct Case {
        const char *s, *pattern;
        int match;
    };
    // '#' stands for exactly one digit and ';' separates alternatives. An empty alternative is not
    // skipped: "b" matches "a;b" but neither "a;;b" nor ";b". A class without its ']' matches
    // nothing, not even its own text. A ']' that comes first in a class is a member of it, and a
    // '-' at either end is a plain character. "[c-a]" does not match 'b' but does match '-'.
    const Case cases[] = {
        {"a.jpg", "*.png;*.jpg", 1}, {"a.png", "*.png;*.jpg", 1}, {"a.gif", "*.png;*.jpg", 0},
        {"file7", "file#", 1},       {"fileX", "file#", 0},       {"file", "file#", 0},
        {"banana", "[!a-c]*", 0},    {"danana", "[!a-c]*", 1},    {"track12", "*#", 1},
        {"track", "*#", 0},          {"anything", "", 0},         {"", "", 0},
        {"", "*", 1},                {"", "**", 1},               {"]", "[]]", 1},
        {"-", "[a-]", 1},            {"b", "[a-]", 0},            {"-", "[-a]", 1},
        {"ABC", "abc", 0},           {"abc", "abc", 1},           {"abc", "a*c", 1},
        {"ac", "a?c", 0},            {"abc", "a?c", 1},           {"b", "a;;b", 0},
        {"b", "a;b", 1},             {"b", ";b", 0},              {"a", "a;", 1},
        {"x", "[abc", 0},            {"[abc", "[abc", 0},         {"a", "[!]a]", 0},
        {"b", "[!]a]", 1},           {"]", "[!]a]", 0},           {"b", "[c-a]", 0},
        {"-", "[c-a]", 1},           {"9", "*[0-9]", 1},          {"a1b2", "*#*#", 1},
        {"abcabd", "*abd", 1},       {"abcab", "*abd", 0},        {"x.tar.gz", "*.*.gz", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Call("MatchPattern", {c.s, c.pattern}).num(), c.match) << c.s << " ~ " << c.pattern;
    // Only the first 1022 bytes of a pattern count.
    EXPECT_EQ(Call("MatchPattern", {std::string(1022, 'a'), std::string(1022, 'a') + "b"}).num(), 1);
    // Star after star over a long string: no blow-up.
    EXPECT_EQ(Call("MatchPattern", {std::string(20000, 'a'), "*a*a*a*a*a*a*a*a*a*a*b"}).num(), 0);
}

// Random patterns over a small alphabet beside Python's fnmatchcase, where both define the same
// thing: every class closed, no descending range, no empty pattern.
TEST_F(DosPath, MatchPatternAgreesWithFnmatch)
{
    // The fixed seed keeps the cases repeatable. The alphabet leaves out '#' and ';', which are
    // plain characters to fnmatch but not to this matcher. Patterns that shared() rejects are
    // drawn again without being counted, so the output is always 4000 patterns with 4 subjects
    // each.
    const std::string program = R"(
import fnmatch, random
random.seed(99)
def shared(p):
    if not p: return False
    i = 0
    while i < len(p):
        if p[i] == '[':
            j = i + 1
            if j < len(p) and p[j] == '!': j += 1
            first = j
            while j < len(p) and (p[j] != ']' or j == first): j += 1
            if j >= len(p): return False
            body = p[first:j]
            k = 0
            while k < len(body):
                if k + 2 < len(body) and body[k+1] == '-':
                    if body[k] >= body[k+2]: return False
                    k += 3
                else:
                    k += 1
            i = j + 1
        else:
            i += 1
    return True
n = 0
while n < 4000:
    p = ''.join(random.choice('ab-*?[]!') for _ in range(random.randint(1, 8)))
    if not shared(p): continue
    for _ in range(4):
        s = ''.join(random.choice('ab-]![') for _ in range(random.randint(0, 6)))
        print(p, s, int(fnmatch.fnmatchcase(s, p)), sep='\t')
    n += 1
)";
    std::istringstream in(dostest::py(program));
    int compared = 0;
    for (std::string line; std::getline(in, line);) {
        // The fields are pattern, subject and result. Searching for the tabs from both ends copes
        // with an empty subject: in "a*", tab, tab, "0" they stand at 2 and 3, which gives a
        // subject of length 3 - 2 - 1 = 0.
        const size_t t1 = line.find('\t'), t2 = line.rfind('\t');
        const std::string p = line.substr(0, t1), s = line.substr(t1 + 1, t2 - t1 - 1);
        const int expected = line[t2 + 1] - '0';
        // Calls the matcher directly with its lengths, without a trip through the VM for each of
        // the thousands of cases.
        EXPECT_EQ(dos_MatchPattern(s.data(), s.size(), p.data(), p.size()), expected) << "'" << s << "' ~ '" << p << "'";
        ++compared;
    }
    // Without this count the test would pass with no comparison made if Python failed to start or
    // stopped early.
    EXPECT_EQ(compared, 16000);
}

TEST_F(DosPath, AttributesAndDatesBesideStat)
{
    Put("f", "12345");
    // Asks the stat program, so the expected values do not come from the code under test. The
    // answer is cut at its newline.
    auto stat_ = [&](const char *format) {
        std::string out = mvtest::run("stat -c '" + std::string(format) + "' '" + Path("f") + "'");
        return out.substr(0, out.find('\n'));
    };
    // Flags set the rights that stat shows.
    struct FlagCase {
        int flags;
        const char *mode;
    };
    // Each row replaces the rights left by the row before: "444" after "600" must lose the write
    // right, not add to it.
    for (const FlagCase &c : {FlagCase{FILEATTR_READ_USR | FILEATTR_WRITE_USR, "600"},
                              FlagCase{FILEATTR_READ_USR | FILEATTR_READ_GRP | FILEATTR_READ_OTH, "444"},
                              FlagCase{FILEATTR_NORMAL, "644"},
                              FlagCase{FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR |
                                           FILEATTR_EXECUTE_GRP,
                                       "710"}}) {
        ASSERT_EQ(CallOpts("SetFileAttributes", {Path("f")}, {{"flags", c.flags}}).code, 0);
        EXPECT_EQ(stat_("%a"), c.mode);
    }
    // Dates through local time in a zone with summer time; one given keeps the other.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new zone. The stat and date programs started later inherit
    // the variable as well.
    tzset();
    // Builds the option table by hand, because the dates are strings. With key and value pushed,
    // the table lies at -3.
    auto setDates = [&](const char *key, const char *value) {
        return Call("SetFileAttributes", [&] {
            PushArgs({Path("f")});
            vm_NewTable(L);
            vm_PushCString(L, key);
            vm_PushCString(L, value);
            vm_SetTable(L, -3);
        });
    };
    // Two calls with one date each: the second must leave the modification time of the first
    // alone.
    ASSERT_EQ(setDates("time", "04-Jul-2021 12:00:00").code, 0);
    ASSERT_EQ(setDates("lastaccesstime", "04-jan-2021 12:00:00").code, 0);
    // Access time first, as in the format below. Noon on 4 January is 11:00 UTC, 1609758000; noon
    // on 4 July is 10:00 UTC because of summer time, 1625392800. An offset fixed for the year
    // would get one of them wrong by 3600.
    const std::string both = std::to_string(1609758000) + " " + std::to_string(1625392800);
    EXPECT_EQ(stat_("%X %Y"), both);
    // Day 31 in any month passes and is carried over by the conversion.
    ASSERT_EQ(setDates("time", "31-Feb-2020 10:00:00").code, 0);
    // February 2020 has 29 days, so day 31 runs two days over, to 2 March.
    EXPECT_EQ(mvtest::run("LC_ALL=C TZ=Europe/Berlin date -r '" + Path("f") + "' '+%d-%b-%Y %H:%M:%S'"),
              "02-Mar-2020 10:00:00\n");
    // Compared again after the refused dates: a call that reports ERR_INVALIDDATE must not have
    // changed either time.
    const std::string kept = stat_("%X %Y");
    // One fault per string: each separator in turn, then each number just outside its range, an
    // unknown month and texts that end too soon.
    for (const char *bad : {"04/Jul-2021 12:00:00", "04-Jul/2021 12:00:00", "04-Jul-2021 12/00:00",
                            "04-Jul-2021 12:00/00", "32-Jul-2021 12:00:00", "00-Jul-2021 12:00:00",
                            "04-Jul-2021 24:00:00", "04-Jul-2021 12:60:00", "04-Jul-2021 12:00:60",
                            "04-Foo-2021 12:00:00", "Foo", "", "04-Jul-2021 12:00"}) {
        EXPECT_EQ(setDates("time", bad).code, ERR_INVALIDDATE) << bad;
        EXPECT_EQ(setDates("lastaccesstime", bad).code, ERR_INVALIDDATE) << bad;
    }
    EXPECT_EQ(stat_("%X %Y"), kept);
    unsetenv("TZ");
    tzset();

    EXPECT_EQ(CallOpts("SetFileAttributes", {Path("missing")}, {{"flags", 1}}).code, ERR_LOCK2);
    EXPECT_EQ(CallOpts("SetFileAttributes", {kChunk}, {{"flags", 1}}).code, ERR_WRONGUSAGE);
    // Option values are checked for their type: "flags" wants a number, and "time", in the call
    // after this one, wants a string.
    EXPECT_EQ(setDates("flags", "x").code, ERR_NUMTABLEARG);
    EXPECT_EQ(Call("SetFileAttributes", [&] {
                  PushArgs({Path("f")});
                  vm_NewTable(L);
                  vm_PushCString(L, "time");
                  vm_PushNumber(L, 5);
                  vm_SetTable(L, -3);
              }).code,
              ERR_STRTABLEARG);
}

TEST_F(DosPath, ExistsSizesAndKinds)
{
    Put("f", "12345");
    ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
    EXPECT_EQ(Call("Exists", {Path("f")}).num(), 1);
    EXPECT_EQ(Call("Exists", {Path("d")}).num(), 1);
    EXPECT_EQ(Call("Exists", {Path("none")}).num(), 0);
    EXPECT_EQ(Call("Exists", {""}).num(), 0);
    EXPECT_EQ(Call("HaveVolume", {"/"}).num(), 1);
    EXPECT_EQ(Call("HaveVolume", {""}).num(), 0);
    EXPECT_EQ(Call("FileSize", {Path("f")}).num(), 5);
    // A folder and a missing file both give -1 with no error, so a script cannot tell them apart
    // by size.
    EXPECT_EQ(Call("FileSize", {Path("d")}).num(), -1);
    EXPECT_EQ(Call("FileSize", {Path("none")}).num(), -1);
    EXPECT_EQ(Call("IsDirectory", {Path("d")}).num(), 1);
    EXPECT_EQ(Call("IsDirectory", {Path("f")}).num(), 0);
    // Unlike Exists, which answers 0, this is an error for a missing path; 0 means that something
    // is there and is not a folder.
    EXPECT_EQ(Code("IsDirectory", {Path("none")}), ERR_STAT);
    EXPECT_EQ(Call("GetVolumeInfo", {"/", 1}).num(), 0);
    EXPECT_EQ(Code("GetVolumeInfo", {"", 1}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("GetVolumeName", {"/"}).str(), "unimplemented");
    EXPECT_EQ(Code("GetVolumeName", {""}), ERR_WRONGUSAGE);
}

TEST_F(DosPath, FoldersAndFilesMade)
{
    const std::string abc = Path("a/b/c");
    Ok("MakeDirectory", {abc});
    // Repeating the call succeeds: a folder that is already there is the wanted result.
    Ok("MakeDirectory", {abc});
    struct stat st;
    ASSERT_EQ(stat(abc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0755, with 077 it is 0700.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    Put("file", "x");
    EXPECT_EQ(Code("MakeDirectory", {Path("file/sub")}), ERR_CREATEDIR);
    EXPECT_EQ(Code("MakeDirectory", {""}), ERR_WRONGUSAGE);

    // Takes the parent and the name apart and returns the resolved path. In contrast to
    // MakeDirectory, a name that is already taken is an error.
    Result made = Call("CreateDirectory", {Path("a/b"), "new"});
    EXPECT_EQ(made.code, 0);
    EXPECT_EQ(made.str(), Real(Path("a/b/new")));
    EXPECT_EQ(Code("CreateDirectory", {Path("a/b"), "c"}), ERR_CREATEDIR);
    EXPECT_EQ(Code("CreateDirectory", {Path("a/b"), ""}), ERR_WRONGUSAGE);

    Result file = Call("CreateFile", {Path("a"), "n.txt"});
    EXPECT_EQ(file.code, 0);
    EXPECT_EQ(file.str(), Real(Path("a/n.txt")));
    EXPECT_EQ(Text("a/n.txt"), "");
    // An existing file must be refused before it is opened for writing in a way that empties it,
    // so its contents are checked after the error.
    Put("a/keep.txt", "contents");
    EXPECT_EQ(Code("CreateFile", {Path("a"), "keep.txt"}), ERR_WRITEFILE);
    EXPECT_EQ(Text("a/keep.txt"), "contents");
    // A dangling link is something there too: nothing is made at its far end.
    ASSERT_EQ(symlink(Path("far").c_str(), Path("a/dangling").c_str()), 0);
    EXPECT_EQ(Code("CreateFile", {Path("a"), "dangling"}), ERR_WRITEFILE);
    EXPECT_NE(access(Path("far").c_str(), F_OK), 0);
    EXPECT_EQ(Code("CreateFile", {Path("a"), ""}), ERR_WRONGUSAGE);
}

TEST_F(DosPath, TemporaryFilesGoAtShutdownAndNothingElse)
{
    const std::string folder = os_GetTempFolder();
    Result a = Call("GetTempFileName", std::vector<Arg>{}), b = Call("GetTempFileName", std::vector<Arg>{});
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(b.code, 0);
    EXPECT_NE(a.str(), b.str());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(a.str().rfind(folder + "/marivelle.", 0), 0u) << a.str();
    // The command makes the file and does not just invent a name, so the name is already taken
    // when the script gets it.
    EXPECT_EQ(access(a.str().c_str(), F_OK), 0);
    // A file put in the place of one is removed, never followed.
    Put("victim", "stays");
    ASSERT_EQ(unlink(b.str().c_str()), 0);
    ASSERT_EQ(symlink(Path("victim").c_str(), b.str().c_str()), 0);
    // Called by hand while the test still runs, so that what it removed can be looked at.
    dos_Shutdown(L);
    EXPECT_NE(access(a.str().c_str(), F_OK), 0);
    struct stat st;
    // access would follow the link to its target; lstat asks about the link itself, which must be
    // gone while its target stays.
    EXPECT_NE(lstat(b.str().c_str(), &st), 0);
    EXPECT_EQ(Text("victim"), "stays");
}

}  // namespace
