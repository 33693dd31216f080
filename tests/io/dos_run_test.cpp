// The pieces of running programs that need no player: command lines split into program and
// arguments, argument vectors with their output redirection, programs told from documents, the
// exit codes of wait statuses, children started and watched by their reader threads, and the
// directory trees stored inside applets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/events/evt_queue.h"
#include "core/files/file.h"
#include "io/dos_dir.h"
#include "io/dos_fixture.h"
#include "io/dos_run.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// The two strings are compared only when code is 0, so the empty ones in a failing row say nothing
// about what a failed split leaves behind.
struct SplitCase {
    const char *line;
    int32_t code;
    const char *program;
    const char *arguments;
};

TEST(DosRunSplit, CommandLines)
{
    // Spaces between program and arguments are dropped, but those inside the arguments stay: "prog
    // spaced   out" gives "spaced   out". A quoted program loses its quotes, and a quote that
    // never closes is a usage error.
    const SplitCase cases[] = {
        {"/usr/bin/printf", 0, "/usr/bin/printf", ""},
        {"/usr/bin/printf [%s] a b", 0, "/usr/bin/printf", "[%s] a b"},
        {"prog    spaced   out", 0, "prog", "spaced   out"},
        {"\"/opt/my tools/run\" -a -b", 0, "/opt/my tools/run", "-a -b"},
        {"\"/opt/my tools/run\"", 0, "/opt/my tools/run", ""},
        {"\"/opt/my tools/run", ERR_WRONGUSAGE, "", ""},
        {"\"", ERR_WRONGUSAGE, "", ""},
        {"prog ", 0, "prog", ""},
    };
    for (const SplitCase &c : cases) {
        std::string program, arguments;
        EXPECT_EQ(dos_SplitCommandLine(c.line, program, arguments), c.code) << c.line;
        if (c.code == 0) {
            EXPECT_EQ(program, c.program) << c.line;
            EXPECT_EQ(arguments, c.arguments) << c.line;
        }
    }
}

struct VectorCase {
    const char *arguments;
    int32_t code;
    std::vector<std::string> argv;  // after element 0
    const char *output;
};

TEST(DosRunSplit, ArgumentVectors)
{
    // A redirection may stand anywhere and takes itself and its file name out of the vector: "x >
    // out.log y" leaves x and y. Quoting matters: "" is an argument of its own, and a quoted > is
    // plain text.
    const VectorCase cases[] = {
        {"", 0, {}, ""},
        {"one \"two three\"", 0, {"one", "two three"}, ""},
        {"  -a   -b  ", 0, {"-a", "-b"}, ""},
        {"x > out.log y", 0, {"x", "y"}, "out.log"},
        {"x >out.log", 0, {"x"}, "out.log"},
        {"> \"my log\" x", 0, {"x"}, "my log"},
        {"\"\" x", 0, {"", "x"}, ""},
        {"a \"unclosed", ERR_WRONGUSAGE, {}, ""},
        {"\">\" x", 0, {">", "x"}, ""},
    };
    for (const VectorCase &c : cases) {
        // A fresh vector for each row, so that nothing from the row before can satisfy the checks.
        RunVector v;
        EXPECT_EQ(dos_BuildRunVector("prog", c.arguments, v), c.code) << c.arguments;
        if (c.code != 0)
            continue;
        // Has to stop the test here, because begin() + 1 below needs at least one element.
        ASSERT_FALSE(v.argv.empty());
        EXPECT_EQ(v.argv[0], "prog");
        EXPECT_EQ(std::vector<std::string>(v.argv.begin() + 1, v.argv.end()), c.argv) << c.arguments;
        EXPECT_EQ(v.outputFile, c.output) << c.arguments;
    }
}

TEST(DosRunSplit, AtMost127Arguments)
{
    std::string args;
    // Builds "a0 a1 ... a126 ". The trailing space lets the later calls append one more token.
    for (int i = 0; i < 127; i++)
        args += "a" + std::to_string(i) + " ";
    RunVector v;
    ASSERT_EQ(dos_BuildRunVector("prog", args.c_str(), v), 0);
    // 127 arguments plus the program name in element 0.
    EXPECT_EQ(v.argv.size(), 128u);
    EXPECT_EQ(v.argv.back(), "a126");
    // The output file is no argument.
    EXPECT_EQ(dos_BuildRunVector("prog", (args + "> f").c_str(), v), 0);
    EXPECT_EQ(v.outputFile, "f");
    // This would be the 128th argument, one past the limit.
    EXPECT_EQ(dos_BuildRunVector("prog", (args + "one-more").c_str(), v), ERR_WRONGUSAGE);
}

TEST(DosRunSplit, ProgramsAndDocuments)
{
    struct Case {
        const char *path;
        uint32_t flags;
        // The expected answer. Only a dot in the last path part counts, so
        // /home/user.name/bin/tool is a program while ./run.sh is not. The .exe ending counts in
        // either case, but only behind a name of two characters or more: ab.exe passes, a.exe does
        // not.
        uint32_t program;
    } cases[] = {
        {"/usr/bin/printf", 0, 1},
        {"notes.txt", 0, 0},
        {"notes.txt", RUNFLAG_FORCEEXE, 1},
        {"SETUP.EXE", 0, 1},
        {"ab.exe", 0, 1},
        {"a.exe", 0, 0},
        {".exe", 0, 0},
        {"/home/user.name/bin/tool", 0, 1},
        {"https://example.invalid/page.html", 0, 0},
        {"https://example.invalid/page", 0, 1},
        {"mailto:someone", 0, 1},
        {"./run.sh", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dos_IsProgramPath(c.path, c.flags), c.program) << c.path << " " << c.flags;
}

TEST(DosRunSplit, ExitCodesOfStatuses)
{
    // A child killed by a signal gives 128 plus the signal number: 128 + 15 for TERM is 143, 128 +
    // 9 for KILL is 137. In the commands $$ is the shell's own pid, so it ends itself.
    struct Case {
        const char *command;
        int32_t code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 143},
        {"kill -KILL $$", 137},
    };
    for (const Case &c : cases) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", c.command, static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit keeps the child from running the test program's
            // exit handlers, and 120 is no row's expected code, so the failure shows up as a
            // mismatch.
            _exit(120);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(dos_ExitCodeOf(status), c.code) << c.command;
    }
}

// ---- watched runs without a player ----

class DosWatched : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(evt_InitThreadMessages(), 0); }
    void TearDown() override
    {
        // Records go before the message queue, since their reader threads post into it.
        for (RunningProgram *p : records)
            dos_DropRunningProgram(nullptr, p);
        evt_FreeThreadMessages();
    }
    RunningProgram *start(const char *program, const char *arguments, uint32_t flags)
    {
        RunningProgram *p = dos_NewRunningProgram(program, arguments);
        p->flags = flags | RUNFLAG_ASYNC;
        p->readOutput = (flags & RUNFLAG_CAPTURE) ? 1 : 0;
        // Recorded before the start, so that TearDown drops the record even if the start fails.
        records.push_back(p);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(dos_StartWatchedRun(p), 0);
        return p;
    }
    // Polls until the run has finished or the time is up. The tests read exitCode and the captured
    // bytes only after this has returned true.
    bool waitFinished(RunningProgram *p, int ms = 20000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!p->finished.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Loads the flag once more, so a run that ended during the last sleep still counts.
        return p->finished.load() != 0;
    }
    std::vector<RunningProgram *> records;
};

TEST_F(DosWatched, CaptureHoldsTheExactBytesAndTheExitCode)
{
    // Zero bytes and 20 MB, well past any one read or pipe buffer.
    RunningProgram *p = start("/bin/sh", "-c \"head -c 20000000 /dev/zero; printf 'a\\000b'; exit 3\"", RUNFLAG_CAPTURE);
    ASSERT_TRUE(waitFinished(p));
    EXPECT_EQ(p->exitCode, 3);
    // 20000000 zeros, then a, a zero byte and b. The checks below index into the buffer, so a
    // wrong length must end the test here.
    ASSERT_EQ(p->capturedLength, 20000003u);
    // Both strings get an explicit length; without it they would end at the zero byte after a.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p->captured) + 20000000, 3), std::string("a\0b", 3));
    bool zeros = true;
    // Stops at the first wrong byte, which gives one failure instead of one for each byte.
    for (uint32_t i = 0; i < 20000000 && zeros; i++)
        zeros = p->captured[i] == 0;
    EXPECT_TRUE(zeros);
}

TEST_F(DosWatched, EndsReportedForEveryKindOfEnd)
{
    // A program that does not exist still starts without an error, as start() expects 0 for every
    // row; the failure only shows as exit code 127.
    struct Case {
        const char *program;
        const char *arguments;
        int32_t code;
    } cases[] = {
        {"/bin/true", nullptr, 0},
        {"/bin/sh", "-c \"exit 3\"", 3},
        {"/nonexistent/program", nullptr, 127},
        // Killed by a signal: the end is reported all the same.
        {"/bin/sh", "-c \"kill -TERM $$\"", 143},
    };
    for (const Case &c : cases) {
        RunningProgram *p = start(c.program, c.arguments, RUNFLAG_CAPTURE);
        ASSERT_TRUE(waitFinished(p)) << c.program;
        EXPECT_EQ(p->exitCode, c.code) << c.program;
    }
}

TEST_F(DosWatched, AFreeStopsTheReaderAndLeavesTheProgramRunning)
{
    RunningProgram *p = start("/bin/sleep", "30", RUNFLAG_CAPTURE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Copied now, because p must not be touched after the drop.
    const pid_t pid = p->pid;
    ASSERT_GT(pid, 0);
    const auto before = std::chrono::steady_clock::now();
    // Takes p off the list, or TearDown would drop it a second time.
    records.clear();
    dos_DropRunningProgram(nullptr, p);
    // The program sleeps for 30 seconds, so a drop that waited for its end would be far over this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(kill(pid, 0), 0);
    kill(pid, SIGKILL);
    // Reaped by the player once it ended: it is soon gone altogether.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        // A killed child that nobody has waited for still counts as existing, so this turns true
        // only after it has been reaped. The loop allows about 5 seconds.
        gone = kill(pid, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST_F(DosWatched, OutputPiecesBecomeRunOutputMessages)
{
    // Set up by hand, because start() reads output only together with RUNFLAG_CAPTURE and here it
    // is read without a capture. The sleep parts the two writes.
    RunningProgram *p = dos_NewRunningProgram("/bin/sh", "-c \"printf one; sleep 0.3; printf two\"");
    p->flags = RUNFLAG_ASYNC;
    p->readOutput = 1;
    records.push_back(p);
    ASSERT_EQ(dos_StartWatchedRun(p), 0);
    std::string joined;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < until) {
        uint32_t type;
        ObjectId id;
        int32_t time, count;
        if (!evt_GetThreadMessage(&type, &id, &time, &count)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (type == TMSG_RUNOUTPUT) {
            auto *out = static_cast<RunOutputPayload *>(id.handle);
            EXPECT_EQ(out->program, p);
            // A zero byte follows the text and is not counted in length.
            EXPECT_EQ(out->text[out->length], 0);
            joined.append(out->text, out->length);
            // Whoever takes the message frees its payload.
            evt_FreeMessagePayload(type, out);
        } else {
            // The end carries the record itself, not a payload, so nothing is freed here. The loop
            // stops at it, so any output posted later would be missing from joined.
            EXPECT_EQ(type, uint32_t(TMSG_RUNFINISHED));
            EXPECT_EQ(id.handle, p);
            ended = true;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(joined, "onetwo");
}

// ---- stored trees ----

std::string u32(uint32_t v)
{
    // Highest byte first: 0x01020304 becomes the bytes 1, 2, 3, 4.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string entry(uint8_t kind, const std::string &name)
{
    // Kind byte, name length in two bytes with the high one first, then the name without a
    // terminator. Starting from a std::string makes each + append a character instead of adding
    // numbers.
    return std::string(1, char(kind)) + char(name.size() >> 8) + char(name.size() & 255) + name;
}
std::string fileEntry(const std::string &name, uint32_t offset, uint32_t size)
{
    return entry(1, name) + u32(offset) + u32(size);
}

// Closes the file before returning, so the tree is used without it. A root that is not null
// belongs to the caller, who frees it with dos_FreeDirTree.
DirTreeNode *readTree(const mvtest::TempDir &dir, const std::string &bytes, int32_t *err)
{
    const std::string path = dir / "tree.bin";
    mvtest::writeFile(path, bytes);
    FileHandle *f = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    DirTreeNode *root = dos_ReadDirTree(f, err);
    file_Close(f);
    return root;
}

// Writes one level and all below it as text: files as name@offset+size, directories as name{...},
// siblings parted by commas. A null node gives an empty string.
std::string describe(const DirTreeNode *n)
{
    std::string s;
    for (; n; n = n->next) {
        s += n->name;
        if (n->isDirectory)
            s += "{" + describe(n->children) + "}";
        else
            s += "@" + std::to_string(n->offset) + "+" + std::to_string(n->size);
        if (n->next)
            s += ",";
    }
    return s;
}

TEST(DosStoredTree, ReadsNestedLevels)
{
    mvtest::TempDir dir;
    // Each zero byte closes one level: deeper, then sub, then the root. Kind 7 is read as a
    // directory just like kind 2.
    const std::string bytes = fileEntry("a.txt", 10, 3) + entry(2, "sub") + fileEntry("b", 0x01020304, 0) +
                              entry(7, "deeper") + std::string(1, '\0') + std::string(1, '\0') +
                              fileEntry("last", 1, 2) + std::string(1, '\0');
    // Starts at a value other than 0, to show that success writes the code too.
    int32_t err = -1;
    DirTreeNode *root = readTree(dir, bytes, &err);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(describe(root->children), "a.txt@10+3,sub{b@16909060+0,deeper{}},last@1+2");
    dos_FreeDirTree(root);

    // A lone end mark is a valid tree: there is a root, but it has no children.
    root = readTree(dir, std::string(1, '\0'), &err);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->children, nullptr);
    dos_FreeDirTree(root);
}

TEST(DosStoredTree, RefusesBrokenTrees)
{
    mvtest::TempDir dir;
    std::string negative = entry(1, "x");
    // Overwrites the two length bytes behind the kind with 0xFFFF, which is -1 as a signed 16-bit
    // number.
    negative[1] = char(0xFF);
    negative[2] = char(0xFF);
    std::string deep;
    for (uint32_t i = 0; i < DOS_TREE_MAXDEPTH + 1; i++)
        deep += entry(2, "d");
    // One end mark for each of the DOS_TREE_MAXDEPTH + 1 directories and one for the root. The
    // tree is otherwise complete, so only its depth can be the reason for refusing it.
    deep += std::string(DOS_TREE_MAXDEPTH + 2, '\0');
    struct Case {
        const char *what;
        // The cuts fall inside an entry: 6 bytes of "abcdef" are the 3 header bytes and "abc", and
        // 8 bytes of the file "a" end right behind its offset.
        std::string bytes;
        int32_t code;
    } cases[] = {
        {"empty", "", ERR_READ},
        {"name cut short", entry(1, "abcdef").substr(0, 6), ERR_MEM},
        {"negative name length", negative + u32(0) + u32(0) + '\0', ERR_MEM},
        {"file without its size", fileEntry("a", 1, 2).substr(0, 8), ERR_READ},
        {"level without its end", fileEntry("a", 1, 2) + entry(2, "s"), ERR_READ},
        {"nested too deep", deep, ERR_MEM},
    };
    for (const Case &c : cases) {
        // Reset for each row, so that a code left by the row before cannot pass.
        int32_t err = 0;
        EXPECT_EQ(readTree(dir, c.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.code) << c.what;
    }
}

}  // namespace

// ---- the commands in a VM of their own ----

namespace {

using dostest::DosLib;

TEST_F(DosLib, ACaptureGivesCodeAndBytesAndLeavesNoRecord)
{
    const dostest::Result r =
        CallOpts("Execute", {"/bin/sh", "-c \"printf 'a\\000b'; exit 2\""}, {{"captureoutput", 1}});
    ASSERT_EQ(r.code, 0);
    // The exit code comes first, then the output.
    ASSERT_EQ(r.types.size(), 2u);
    EXPECT_EQ(r.num(0), 2);
    EXPECT_EQ(r.str(1), std::string("a\0b", 3));
    EXPECT_EQ(dos_GetRunningPrograms(), nullptr);
    // Nothing written is an empty string.
    const dostest::Result none = CallOpts("Execute", {"/bin/true", ""}, {{"captureoutput", 1}});
    ASSERT_EQ(none.types.size(), 2u);
    EXPECT_EQ(none.types[1], VT_STRING);
    EXPECT_EQ(none.str(1), "");
}

TEST_F(DosLib, RunsWithoutHandlersKeepNoRecord)
{
    EXPECT_EQ(Code("Run", {"/bin/true"}), 0);
    EXPECT_EQ(dos_GetRunningPrograms(), nullptr);
}

TEST_F(DosLib, EnvironmentCommands)
{
    // A value inherited from the shell that runs the tests would spoil the first check.
    unsetenv("MV_DOS_ENV");
    dostest::Result r = Call("GetEnv", {"MV_DOS_ENV"});
    EXPECT_EQ(r.str(0), "");
    // The second result tells whether the variable exists, which an empty string alone leaves
    // open.
    EXPECT_EQ(r.num(1), 0);
    Ok("SetEnv", {"MV_DOS_ENV", "1"});
    // Looks at the process's own environment, so SetEnv is not judged by GetEnv alone.
    EXPECT_STREQ(getenv("MV_DOS_ENV"), "1");
    r = Call("GetEnv", {"MV_DOS_ENV"});
    EXPECT_EQ(r.str(0), "1");
    EXPECT_EQ(r.num(1), 1);
    Ok("UnsetEnv", {"MV_DOS_ENV"});
    EXPECT_EQ(getenv("MV_DOS_ENV"), nullptr);
    // A name may neither contain = nor be empty.
    EXPECT_EQ(Code("SetEnv", {"a=b", "c"}), ERR_SETENV);
    EXPECT_EQ(Code("SetEnv", {"", "c"}), ERR_SETENV);
    EXPECT_EQ(Code("UnsetEnv", {"a=b"}), ERR_UNSETENV);
}

}  // namespace
