// Programs and documents started by scripts in a running player: how command lines reach the
// program (printf shows its argv as it arrives), output files, working folders, documents handed
// to a recording xdg-open, watched runs with their RunOutput and RunFinished events, Execute
// through the shell and with its output captured, the descriptors a child inherits, reaped
// children, linked programs and the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "e2e/display_run.h"
#include "io/dos_run_applet.h"
#include "support/x_close.h"
#include "support/xserver.h"

using runapp::lit;
using runapp::Script;

namespace {

// The program itself and not a shell's builtin. It repeats its format for each argument, so "[%s]"
// puts brackets around each one and shows where the command line was split.
const char *kPrintf = "/usr/bin/printf";

// The programs report resolved folders, while the temporary folder may lie behind a link. A path
// that does not resolve is returned unchanged.
std::string realDir(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

// The execute right is set afterwards, because the scripts are started by their own names and not
// as an argument of sh.
void writeScript(const std::string &path, const std::string &body)
{
    mvtest::writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Each case's code is printed before the run's output, so an error shows where it happened.
TEST(DosRunApplet, CommandLinesReachTheProgramAsSplit)
{
    mvtest::TempDir dir;
    // The space in the folder's name tests both forms: in a single command line the program must
    // be quoted, while as an argument of its own it needs no quotes.
    ASSERT_EQ(mkdir((dir / "my tools").c_str(), 0755), 0);
    ASSERT_EQ(symlink(kPrintf, (dir / "my tools/show").c_str()), 0);
    std::string many;
    // With the format and a last one, 127 arguments.
    for (int i = 0; i < 125; i++)
        many += "a ";
    // With one argument the text is the whole command line. With an option table in third place,
    // the first argument is the program and the second its arguments. The format "%.0s" prints
    // nothing for each argument, so the long row shows that the run started and not what it
    // received. A '>' inside quotes is an ordinary argument, not a redirection.
    struct Case {
        std::vector<std::string> args;  // of Run
        int code;
        const char *output;             // the joined RunOutput text of a run that started
    } cases[] = {
        {{lit(std::string(kPrintf) + " [%s] one \"two three\"")}, 0, "[one][two three]"},
        {{lit(kPrintf), lit("[%s] one \"two three\""), "{}"}, 0, "[one][two three]"},
        {{lit("\"" + (dir / "my tools/show") + "\" [%s] -a -b")}, 0, "[-a][-b]"},
        {{lit(dir / "my tools/show"), lit("[%s] -a -b"), "{}"}, 0, "[-a][-b]"},
        // 127 arguments after the format.
        {{lit(kPrintf), lit("%.0s " + many + "b"), "{}"}, 0, ""},
        {{lit(kPrintf), lit("[%s] \"x > y\" \">\""), "{}"}, 0, "[x > y][>]"},
    };
    // Refused before anything starts: the same without handlers, where no record is made.
    struct Refused {
        // The first row has one word more than the longest accepted one, 128 arguments against
        // 127. The next ones leave a quote open or name no program, and the last one asks for a
        // folder that does not exist.
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{lit(kPrintf), lit("%.0s " + many + "b c"), "{}"}, 1055},
        {{lit(std::string(kPrintf) + " \"[%s]")}, 1055},
        {{lit("\"" + std::string(kPrintf))}, 1055},
        {{lit("\"")}, 1055},
        {{lit("")}, 1055},
        {{lit(kPrintf), lit("x"), "{directory=\"missing-folder\"}"}, 1286},
    };
    Script s;
    // These come before handlers() so that no event handler is installed yet. A refusal must reach
    // the script as a code in either state.
    for (const Refused &c : refused) {
        s.code("run", c.args, {"code"});
        s.print({"g:code"});
    }
    s.handlers();
    int ends = 0;
    for (const Case &c : cases) {
        s.code("run", c.args, {"code"});
        s.print({"g:code"});
        // waitEnds takes the total since the start, hence the running count. Waiting here before
        // the next run keeps the output of one case out of the text of another.
        s.waitEnds(++ends);
        s.printOutput("out");
    }
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream in(r.out);
    std::string line;
    // The lines are read back in the order in which the script made them: one code for each
    // refused row, then three lines for each started run, which are its code, the "fin" line of
    // the handler and the "out" line with the joined output.
    for (const Refused &c : refused) {
        ASSERT_TRUE(std::getline(in, line)) << r.out;
        EXPECT_EQ(line, std::to_string(c.code)) << c.args[0];
    }
    for (const Case &c : cases) {
        ASSERT_TRUE(std::getline(in, line)) << r.out;
        EXPECT_EQ(line, std::to_string(c.code)) << c.args[0];
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line.rfind("fin ", 0), 0u) << line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "out " + std::string(c.output)) << c.args[0];
    }
}

TEST(DosRunApplet, OutputFilesAndWorkingFolders)
{
    mvtest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    Script s;
    // Started before the handlers are installed, so this run and the next have no record and
    // nothing can be waited for. The redirection is taken out of the command line: the file holds
    // "[x]", without brackets for the '>' or the file name.
    s.code("run", {lit(std::string(kPrintf) + " [%s] x > lone.log")}, {"c1"});
    // The ">&2" inside the quotes belongs to the shell that is started, the ">both.log" outside
    // them to the command line. The file receives both streams of the program.
    s.code("run", {lit("/bin/sh"), lit("-c \"echo err >&2; echo out\" >both.log"), "{}"}, {"c2"});
    s.handlers();
    s.code("run", {lit("/bin/pwd"), lit(""), "{directory=\"sub\"}"}, {"c3"});
    s.waitEnds(1);
    s.print({"g:c1", "g:c2", "g:c3"});
    s.printOutput("pwd");
    s.call("getcurrentdirectory", {}, {"cwd"});
    s.print({"g:cwd"});
    // The runs without a record write their files in their own time.
    s.call("wait", {"50", "1"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Polls for up to 500 times 10 ms, 5 seconds. The 8 bytes are "err\n" and "out\n" together, so
    // the loop does not stop at a half-written file.
    for (int i = 0; i < 500 && (mvtest::readFile(dir / "both.log").size() < 8 || mvtest::readFile(dir / "lone.log").empty());
         i++)
        usleep(10000);
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    // The handler prints this while the script waits, before the codes. The two spaces surround
    // the empty arguments, and the dashes stand for the return code and user data that were not
    // asked for.
    EXPECT_EQ(line, "fin /bin/pwd  - -");
    std::getline(in, line);
    EXPECT_EQ(line, "0 0 0");
    std::getline(in, line);
    EXPECT_EQ(line, "pwd " + realDir(dir / "sub"));
    EXPECT_EQ(mvtest::readFile(dir / "lone.log"), "[x]");
    const std::string both = mvtest::readFile(dir / "both.log");
    // The two lines are looked for separately, so the test does not depend on their order.
    EXPECT_NE(both.find("err\n"), std::string::npos) << both;
    EXPECT_NE(both.find("out\n"), std::string::npos) << both;
}

TEST(DosRunApplet, DocumentsGoToTheDesktopOpener)
{
    mvtest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    // The recording opener, and programs whose names have extensions.
    writeScript(dir / "bin/xdg-open", "printf '%s|' \"$@\" >> '" + dir / "opened.txt" + "'\n");
    writeScript(dir / "bin/notes.txt", "echo ran notes \"$@\" >> '" + dir / "ran.txt" + "'\n");
    writeScript(dir / "bin/TOOL.EXE", "echo ran tool \"$@\" >> '" + dir / "ran.txt" + "'\n");
    Script s;
    s.call("getenv", {"\"PATH\""}, {"path"});
    // Puts the test's folder in front of the old PATH, so that its xdg-open is found before an
    // installed one.
    s.raw("  loadconst r1, " + lit(dir / "bin:") + "\n  getglobal r2, \"path\"\n  concat r1, r1, r2\n"
          "  setglobal r1, \"newpath\"\n");
    s.call("setenv", {"\"PATH\"", "g:newpath"});
    s.handlers({"runfinished"});
    // Three ways a name with an extension can go: a document is handed to the opener and its
    // arguments are dropped, forceexe runs the same file as a program with them, and an ".EXE"
    // counts as a program without being forced.
    s.call("run", {"\"notes.txt\"", "\"dropped args\"", "{}"});
    s.call("run", {"\"notes.txt\"", "\"kept\"", "{forceexe=1}"});
    s.call("run", {"\"TOOL.EXE\"", "\"x\"", "{}"});
    // The opener's run is counted like the other two, so its record is complete when the files are
    // read.
    s.waitEnds(3);
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The opener writes a '|' after each argument, so this text means exactly one argument and a
    // single call.
    EXPECT_EQ(mvtest::readFile(dir / "opened.txt"), "notes.txt|");
    const std::string ran = mvtest::readFile(dir / "ran.txt");
    // The runs overlap, so their lines may come in either order.
    EXPECT_NE(ran.find("ran notes kept\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("ran tool x\n"), std::string::npos) << ran;
}

TEST(DosRunApplet, WatchedRunsReportOutputAndEnd)
{
    mvtest::TempDir dir;
    std::string text;
    // About 449 kB in all, several times the 64 kB that a Linux pipe holds by default, so the
    // output has to arrive in more than one event.
    for (int i = 0; i < 20000; i++)
        text += "line " + std::to_string(i) + " of the text\n";
    mvtest::writeFile(dir / "text.txt", text);
    Script s;
    s.handlers();
    // Output joined from its pieces.
    s.call("run", {lit("/bin/cat"), lit(dir / "text.txt"), "{}"});
    // The output is used only after the end was reported. The comparison with the whole text below
    // therefore also checks that no piece comes after RunFinished.
    s.waitEnds(1);
    s.call("stringtofile", {"g:out", lit(dir / "joined.txt")});
    // The handler appends to "out", so it is emptied after each file, or the next one would begin
    // with this text.
    s.set("out", "\"\"");
    // Invalid UTF-8 becomes '?' unless raw.
    s.call("run", {lit("/bin/sh"), lit("-c \"printf 'a\\377b'\""), "{}"});
    s.waitEnds(2);
    s.call("stringtofile", {"g:out", lit(dir / "cooked.txt")});
    s.set("out", "\"\"");
    // The same command as before. The shell's printf turns \377 into the byte 0xFF, which cannot
    // occur in UTF-8; raw mode must pass it on unchanged where the first run gave "a?b".
    s.call("run", {lit("/bin/sh"), lit("-c \"printf 'a\\377b'\""), "{rawmode=1}"});
    s.waitEnds(3);
    s.call("stringtofile", {"g:out", lit(dir / "raw.txt")});
    // The end's table: returncode only when asked, args empty when none, the userdata.
    s.call("run", {lit("/bin/sh"), lit("-c \"exit 3\""), "{returncode=1;userdata=\"ud\"}"});
    s.waitEnds(4);
    // The form without an option table: one command line, and the user data as the third argument.
    // The event still reports program and arguments apart, and without a request for the return
    // code there is a dash in its place.
    s.call("run", {lit("/bin/sh -c \"exit 3\""), "1", "\"form2\""});
    s.waitEnds(5);
    s.call("run", {lit("/bin/true"), lit(""), "{returncode=1}"});
    s.waitEnds(6);
    // A program that cannot be started is no error of the call. The run ends like others, with
    // 127, the code shells use for a command not found.
    s.call("run", {lit("/nonexistent/program"), lit(""), "{returncode=1}"});
    s.waitEnds(7);
    // The shell ends itself with signal 15, which is reported in the shells' way as 128 + 15 =
    // 143.
    s.call("run", {lit("/bin/sh"), lit("-c \"kill -TERM $$\""), "{returncode=1}"});
    s.waitEnds(8);
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mvtest::readFile(dir / "joined.txt"), text);
    EXPECT_EQ(mvtest::readFile(dir / "cooked.txt"), "a?b");
    EXPECT_EQ(mvtest::readFile(dir / "raw.txt"), "a\377b");
    // The wait after each run fixes the order of these lines. The handler only collects RunOutput
    // and prints nothing for it, so the player's output consists of the ends alone.
    const std::string ends = "fin /bin/cat " + dir / "text.txt" + " - -\n" +
                             "fin /bin/sh -c \"printf 'a\\377b'\" - -\n"
                             "fin /bin/sh -c \"printf 'a\\377b'\" - -\n"
                             "fin /bin/sh -c \"exit 3\" 3 ud\n"
                             "fin /bin/sh -c \"exit 3\" - form2\n"
                             "fin /bin/true  0 -\n"
                             "fin /nonexistent/program  127 -\n"
                             "fin /bin/sh -c \"kill -TERM $$\" 143 -\n";
    EXPECT_EQ(r.out, ends);
}

TEST(DosRunApplet, IgnoredHandlersChooseTheWay)
{
    mvtest::TempDir dir;
    Script s;
    s.handlers();
    // Both ignored: no record, nothing reported; the marker file shows that it ran.
    s.call("run", {lit("/bin/sh"), lit("-c \"echo a > a.txt\""), "{ignorehandlers=\"runf|runo\"}"});
    s.call("run", {lit("/bin/sh"), lit("-c \"echo b > b.txt\""), "{ignorehandlers=\"\"}"});
    // Output ignored: the end comes, the output does not.
    s.call("run", {lit("/bin/sh"), lit("-c \"echo hidden\""), "{ignorehandlers=\"RUNO\"}"});
    // The count is 1 although three runs were started, because the two before this one have no
    // record and send no event. The option "RUNO" also shows that the case of a name does not
    // matter.
    s.waitEnds(1);
    s.printOutput("out");
    // A name that is not a prefix ignores nothing.
    s.call("run", {lit("/bin/sh"), lit("-c \"echo seen\""), "{ignorehandlers=\"runoutputs|finished\"}"});
    s.waitEnds(2);
    // The text ends with echo's own newline and the print adds another, which makes the blank line
    // at the end of the expected output.
    s.printOutput("out");
    s.call("wait", {"50", "1"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Output nobody reads goes where the player's own goes.
    EXPECT_EQ(r.out, "hidden\nfin /bin/sh -c \"echo hidden\" - -\nout \nfin /bin/sh -c \"echo seen\" - -\nout seen\n\n");
    // The runs without a record may outlive the player, so their files are awaited for up to 5
    // seconds.
    for (int i = 0; i < 500 && (mvtest::readFile(dir / "a.txt").empty() || mvtest::readFile(dir / "b.txt").empty()); i++)
        usleep(10000);
    EXPECT_EQ(mvtest::readFile(dir / "a.txt"), "a\n");
    EXPECT_EQ(mvtest::readFile(dir / "b.txt"), "b\n");
}

TEST(DosRunApplet, ExecuteRunsThroughTheShellInItsFolder)
{
    mvtest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    Script s;
    // Shell syntax is the documented form of the call.
    s.call("execute", {lit("echo"), lit("$((1+2)) > where.txt; pwd >> where.txt"), "{directory=\"sub\"}"});
    // The option moves the child alone: the script's own current folder must be the same
    // afterwards.
    s.call("getcurrentdirectory", {}, {"cwd"});
    s.print({"g:cwd"});
    // A single command line goes through the shell as well, so its redirection works without an
    // option table.
    s.call("execute", {lit("echo form2 > form2.txt")});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The 3 shows that the shell did the arithmetic, and the file's place shows that relative
    // names start from the given folder. Nothing is polled for here, because Execute returns after
    // the command has ended.
    EXPECT_EQ(mvtest::readFile(dir / "sub/where.txt"), "3\n" + realDir(dir / "sub") + "\n");
    EXPECT_EQ(r.out, realDir(dir.path) + "\n");
    EXPECT_EQ(mvtest::readFile(dir / "form2.txt"), "form2\n");
}

TEST(DosRunApplet, ExecuteCapturesTheExactBytes)
{
    mvtest::TempDir dir;
    Script s;
    s.call("execute", {lit("/bin/sh"), lit("-c \"head -c 20000000 /dev/zero; printf 'x\\000y'; exit 5\""),
                       "{captureoutput=1}"},
           {"code", "data"});
    // Written to a file by the script, since a text with zero bytes of this size is better
    // compared there than in the printed output.
    s.call("stringtofile", {"g:data", lit(dir / "captured.bin")});
    s.print({"g:code"});
    // Success without output gives an empty string of length 0, so a script can use the second
    // result without a check for nil.
    s.call("execute", {lit("/bin/true"), lit(""), "{captureoutput=1}"}, {"code", "data"});
    s.call("strlen", {"g:data"}, {"len"});
    s.print({"g:code", "g:len"});
    s.call("execute", {lit("/nonexistent/program"), lit(""), "{captureoutput=1}"}, {"code", "data"});
    s.print({"g:code"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "5\n0 0\n127\n");
    const std::string bin = mvtest::readFile(dir / "captured.bin");
    // 20000000 zero bytes and the three of "x\0y". A capture that treated a zero byte as the end
    // of a string would give nothing.
    ASSERT_EQ(bin.size(), 20000003u);
    EXPECT_EQ(bin.find_first_not_of('\0'), 20000000u);
    // The length has to be given: built from the literal alone, the expected string would end
    // after the 'x'.
    EXPECT_EQ(bin.substr(20000000), std::string("x\0y", 3));
}

TEST(DosRunApplet, ChildrenInheritNoDescriptorsOfThePlayer)
{
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "held.txt", "held");
    ASSERT_EQ(mkdir((dir / "scan").c_str(), 0755), 0);
    mvtest::writeFile(dir / "scan/a", "");
    Script s;
    // The two files and the folder are deliberately left open, so that the player holds
    // descriptors of its own when the child starts.
    s.call("openfile", {"1", lit(dir / "held.txt")});
    s.call("openfile", {"2", lit(dir / "written.txt"), "1006"});
    s.call("opendirectory", {"1", lit(dir / "scan")});
    // Reads one entry, so that the folder is in use and not just named.
    s.call("nextdirectoryentry", {"1"}, {"entry"});
    // The shell lists its own descriptors: $$ is its process number, and ls only reads that folder
    // from outside.
    s.call("execute", {lit("/bin/sh"), lit("-c \"ls /proc/$$/fd\""), "{captureoutput=1}"}, {"code", "fds"});
    s.print({"g:fds"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // What the same shell has open when this test starts it (the shell's own and what the test
    // was given), the three standard ones among them: the player adds nothing to it.
    const std::string baseline = mvtest::run("/bin/sh -c 'ls /proc/$$/fd' </dev/null 2>/dev/null");
    // Guards the comparison: had the listing failed, an empty baseline would say nothing about the
    // player.
    ASSERT_EQ(baseline.rfind("0\n1\n", 0), 0u) << baseline;
    EXPECT_EQ(r.out, baseline + "\n");
}

TEST(DosRunApplet, RunsWithoutRecordLeaveNoZombie)
{
    mvtest::TempDir dir;
    Script s;
    // No handlers are installed in this script, so nothing in it is told about the ends, and the
    // player itself has to collect the children.
    for (int i = 0; i < 5; i++)
        s.call("run", {lit("/bin/true")});
    s.call("run", {lit("/bin/sh"), lit("-c \"exit 4\""), "{}"});
    // Gives the children time to end and the player a chance to collect them before they are
    // listed.
    s.call("wait", {"300", "1"});
    // The shell is the player's child; ps lists the player's children and their states.
    s.call("execute", {lit("/bin/sh"), lit("-c \"ps -o stat= --ppid $PPID\""), "{captureoutput=1}"},
           {"code", "states"});
    s.print({"g:states"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // ps shows a state that begins with 'Z' for a child that has ended but was not collected. The
    // request has no header, so a 'Z' can come only from a state.
    EXPECT_EQ(r.out.find('Z'), std::string::npos) << r.out;
    // Only the shell itself is left.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

// Section 26: files linked into the applet, each with its bytes inline.
mvasm::AppletSection linkedFiles(const std::vector<std::pair<std::string, std::string>> &files)
{
    // The layout is the number of files, a zero word, and then for each file its name with a
    // closing zero byte, the length of its contents and the contents themselves.
    std::vector<uint8_t> b;
    // Appends the highest byte first: 258 becomes 0, 0, 1, 2.
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    };
    u32(uint32_t(files.size()));
    u32(0);
    for (const auto &[name, bytes] : files) {
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        u32(uint32_t(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    return mvasm::SectionRaw(26, b);
}

TEST(DosRunApplet, LinkedProgramsRunFromOneTemporaryCopy)
{
    // The second folder serves as the player's TMPDIR, which keeps the copy of the linked program
    // apart from the applet and the record of the runs.
    mvtest::TempDir dir, temp;
    Script s;
    s.handlers({"runfinished"});
    // The copy keeps the extension: without forceexe it would be a document.
    s.call("run", {lit("tools/hello.sh"), lit("first"), "{forceexe=1}"});
    s.waitEnds(1);
    // The other spelling must find the same linked file, and its copy must be used again instead
    // of a second one being made.
    s.call("run", {lit("TOOLS/Hello.sh"), lit("second"), "{forceexe=1}"});
    s.waitEnds(2);
    mvasm::AppletOptions o;
    // The linked script records its own mode and then its path with the first argument, two lines
    // per run. $0 is the path of the copy, which the test has no other way to learn.
    o.sections.push_back(linkedFiles(
        {{"tools/hello.sh", "#!/bin/sh\nstat -c '%a' \"$0\" >> '" + dir / "ran.txt" + "'\necho \"$0 $1\" >> '" +
                                dir / "ran.txt" + "'\n"}}));
    const std::string applet = e2e::writeApplet(dir, "run.mva", s.listing(), o);
    // Started through env, so that TMPDIR changes for the player and not for the test's own
    // process.
    const e2e::RunResult r =
        e2e::runProgram(dir, "/usr/bin/env", {"TMPDIR=" + temp.path, e2e::playerPath(), "-QUIET", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream in(mvtest::readFile(dir / "ran.txt"));
    std::string mode1, run1, mode2, run2;
    std::getline(in, mode1);
    std::getline(in, run1);
    std::getline(in, mode2);
    std::getline(in, run2);
    // Rights for the owner alone, and the execute right must be among them for the copy to start.
    EXPECT_EQ(mode1, "700") << r.out << r.err;
    EXPECT_EQ(mode2, "700");
    // The path ends at the first space, which separates it from the argument.
    const std::string copy = run1.substr(0, run1.find(' '));
    EXPECT_EQ(run1, copy + " first");
    // The same path in both runs is the proof that there was a single copy.
    EXPECT_EQ(run2, copy + " second");
    EXPECT_EQ(copy.substr(copy.size() - 3), ".sh");
    EXPECT_NE(copy.find("/marivelle."), std::string::npos) << copy;
    // Gone with the player.
    EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy;
}

TEST(DosRunApplet, EnvironmentAsChildrenSeeIt)
{
    mvtest::TempDir dir;
    Script s;
    // Clears what the test itself may have inherited, so the first answer does not depend on where
    // it runs.
    s.call("unsetenv", {"\"MV_RUN_TEST\""});
    s.call("getenv", {"\"MV_RUN_TEST\""}, {"v", "set"});
    // The bracket marks the start of the line. An empty value between two separators gives the two
    // spaces in "[  0".
    s.print({"\"[\"", "g:v", "g:set"});
    // A number is accepted as the value and comes back as the text "1".
    s.call("setenv", {"\"MV_RUN_TEST\"", "1"});
    s.call("getenv", {"\"MV_RUN_TEST\""}, {"v", "set"});
    s.print({"g:v", "g:set"});
    s.call("setenv", {"\"MV_RUN_TEST\"", "\"two words\""});
    // Asks a child process, which sees the change only if it reached the real environment and not
    // just a table of the player.
    s.call("execute", {lit("/usr/bin/printenv"), lit("MV_RUN_TEST"), "{captureoutput=1}"}, {"code", "seen"});
    s.print({"g:seen"});
    s.call("unsetenv", {"\"MV_RUN_TEST\""});
    // printenv prints nothing and ends with 1 when the variable is missing, so the code shows that
    // it was removed and not merely emptied.
    s.call("execute", {lit("/usr/bin/printenv"), lit("MV_RUN_TEST"), "{captureoutput=1}"}, {"code", "seen"});
    s.print({"g:code", "g:seen"});
    // A name with '=' could not be told from its value in the environment, so it is refused with a
    // code.
    s.code("setenv", {"\"a=b\"", "\"c\""}, {"code"});
    s.print({"g:code"});
    const e2e::RunResult r = runapp::runScript(dir, s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "[  0\n1 1\ntwo words\n\n1 \n1440\n");
}

TEST(DosRunApplet, ArgumentsReachProgramsInUtf8InLatin1Mode)
{
    mvtest::TempDir dir;
    Script s;
    // The byte E9 is an 'é' in ISO 8859-1 and not valid UTF-8 on its own. The redirection stands
    // inside the quotes, so the started shell writes the argument to the file just as it got it.
    s.call("execute", {lit("/bin/sh"), lit("-c \"printf %s \xE9 >iso.txt\""), "{captureoutput=1}"}, {"code"});
    s.print({"g:code"});
    const std::string applet = e2e::writeApplet(dir, "run.mva", s.listing());
    const e2e::RunResult r =
        e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", "-ENCODING", "iso8859_1", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n");
    // C3 A9 is the same letter in UTF-8: the argument was converted on its way out and not passed
    // on as the single byte.
    EXPECT_EQ(mvtest::readFile(dir / "iso.txt"), "\xC3\xA9");
}

TEST(DosRunDisplay, ACloseRequestEndsACapturingExecute)
{
    // Declared before the run, so that it is destroyed after it and the player never loses its
    // display first.
    mvtest::XServer x;
    ASSERT_TRUE(x.Start());
    mvtest::TempDir dir;
    Script s;
    // Tells the test that the script has started. The close request is not sent before this text
    // was seen.
    s.print({"\"waiting\""});
    // A program that goes on until its output has nowhere to go, which is once the player is gone.
    s.call("execute", {lit("/bin/sh"), lit("-c \"while :; do echo x; sleep 0.1; done\""), "{captureoutput=1}"});
    const std::string applet = e2e::writeApplet(dir, "run.mva", s.listing(), {}, "test.mvs", true);
    e2e::BackgroundRun run(x, dir, applet, {}, e2e::BackgroundProgram::Errors::IntoOutput);
    ASSERT_TRUE(run.WaitFor("waiting")) << run.Output();
    // The window is looked up by its title, and the request goes to that window.
    const std::string window = run.Window("Marivelle", true);
    ASSERT_FALSE(window.empty());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(mvtest::RequestClose(x.name, window));
    // The child never ends by itself, so a player that waited for it without looking at its window
    // would still be running after these 20 seconds.
    ASSERT_TRUE(run.Ended(20000)) << run.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    // Closing the window is a normal end: the script is left in the middle of its call without an
    // error code.
    EXPECT_EQ(run.status, 0) << run.Output();
}

}  // namespace
