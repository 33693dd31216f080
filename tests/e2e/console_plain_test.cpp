// The console library in plain mode, through pipes: the bytes printed, the lines read, and the
// advanced-only commands refused after their arguments were read.
#include <gtest/gtest.h>

#include "e2e/console_fixture.h"

using contest::Call;
using contest::Lit;
using contest::Listing;
using contest::Quiet;
using contest::Step;
using contest::Store;

namespace {

// Runs the steps as an applet with its input from a file, so a read past the last line meets the
// end of input instead of waiting. -ERRORCODE 9 tells a script error apart from a normal end,
// which gives 0.
e2e::RunResult runSteps(const mvtest::TempDir &dir, const std::vector<Step> &steps, const std::string &input = "",
                        const std::vector<std::string> &options = {})
{
    const std::string applet = e2e::writeApplet(dir, "a.mva", Listing(steps));
    mvtest::writeFile(dir / "input.txt", input);
    std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
    // The extra options must stand before the applet's name, so the applet is pushed last.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(applet);
    return e2e::runPlayer(dir, args, dir / "input.txt");
}

// ConsolePrint joins its values with a blank and ends the line; ConsolePrintNR leaves the line
// open. The percent signs must come through untouched, since text used as a format would lose
// them. Character 0 prints nothing: 'A' and then 'B', the low byte 0x42 of 0x142, follow the "|"
// directly.
TEST(ConsolePlain, PrintingWritesTheBytesAsTheyStand)
{
    mvtest::TempDir dir;
    const e2e::RunResult r = runSteps(dir, {
                                               Quiet("consoleprint", {"\"100%\"", "5"}),
                                               Quiet("consoleprintnr", {"\"%s%d\"", "\"|\""}),
                                               Quiet("consoleprintchr", {"0"}),
                                               Quiet("consoleprintchr", {"65"}),
                                               Quiet("consoleprintchr", {"0x142"}),  // the low byte
                                               Quiet("consoleprint", {"nil", "\"a\\0b\""}),
                                           });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The zero byte is added as a string of its own length, because a plain literal would end at
    // it.
    EXPECT_EQ(r.out, std::string("100% 5\n%s%d |AB") + "Nil a" + std::string(1, '\0') + "b\n");
}

// The script's single bytes 0xE9 and 0xFC leave as the two-byte sequences C3 A9 and C3 BC, both
// from a string and from a character code.
TEST(ConsolePlain, EightBitTextGoesOutAsUtf8)
{
    mvtest::TempDir dir;
    const e2e::RunResult r = runSteps(dir,
                                      {
                                          Quiet("consoleprintnr", {Lit("\xE9")}),
                                          Quiet("consoleprintchr", {"0xFC"}),
                                      },
                                      "", {"-ENCODING", "iso8859_1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\xC3\xA9\xC3\xBC");
}

// Without any argument the step raises an error that Quiet does not catch, so each command needs a
// run of its own.
TEST(ConsolePlain, PrintingNeedsAValue)
{
    mvtest::TempDir dir;
    for (const char *command : {"consoleprint", "consoleprintnr", "consoleprintchr"}) {
        SCOPED_TRACE(command);
        const e2e::RunResult r = runSteps(dir, {Quiet(command)});
        EXPECT_EQ(r.status, 9);
        EXPECT_NE(r.out.find("Not enough arguments!"), std::string::npos) << r.out;
    }
}

TEST(ConsolePlain, ConsolePrintNRIsOnItsWayAtOnce)
{
    // The text must be readable through the pipe while the player waits for input.
    mvtest::TempDir dir;
    const std::string applet =
        e2e::writeApplet(dir, "a.mva", Listing({Quiet("consoleprintnr", {"\"name? \""}), Quiet("readconsolestr")}));
    const std::string fifo = dir / "in.fifo";
    // A fifo keeps the player's input open but empty, which a regular file could not do: there the
    // read would return at once.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The player starts in the background because opening the fifo for reading blocks until
    // descriptor 3 opens it for writing. The loop then looks for output up to 100 times, 0.1 s
    // apart, and out.txt is shown before "x" is sent. That order matters: once the line has
    // arrived the player can end, and its exit would also bring out text that was still held in a
    // buffer.
    const std::string cmd = "cd " + e2e::quote(dir.path) + " && (" + e2e::quote(e2e::playerPath()) +
                            " -QUIET " + e2e::quote(applet) + " <" + e2e::quote(fifo) + " >out.txt &) ; " +
                            "exec 3>" + e2e::quote(fifo) + "; " +
                            "for i in $(seq 100); do [ -s out.txt ] && break; sleep 0.1; done; cat out.txt; "
                            "echo x >&3; exec 3>&-";
    // Text held back until the read returns would leave out.txt empty here, and the result would
    // be an empty string.
    EXPECT_EQ(mvtest::run(cmd), "name? ");
}

// The prompt has no line end, so the 0 that reports success and the line read follow it directly:
// "prompt> 0 abc". The second step reads through the other command, without a prompt, to check
// that the first took exactly one line.
TEST(ConsolePlain, LinesAreReadWithoutTheirEnds)
{
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and "e" is one.
    const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
    // For "several ends", both carriage returns before the first line feed go, and the second line
    // feed is an empty line of its own. At the end of the input a read succeeds with an empty
    // string; it is not an error.
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string input;
        std::string out;
    } cases[] = {
        {"crlf", {}, "abc\r\nnext\n", "prompt> 0 abc\n0 next\n"},
        {"several ends", {}, "abc\r\r\n\n", "prompt> 0 abc\n0 \n"},
        {"end of input", {}, "", "prompt> 0 \n0 \n"},
        {"last line without end", {}, "last", "prompt> 0 last\n0 \n"},
        // Printed back, a line that came in as one byte per character shows as the UTF-8 that
        // was typed; a line kept in UTF-8 would show doubly encoded.
        {"8-bit script", {"-ENCODING", "iso8859_1"}, "\xC3\xA9\n" + gruesse + "\n",
         "prompt> 0 \xC3\xA9\n0 " + gruesse + "\n"},
        {"utf-8 script", {}, gruesse + "\n", "prompt> 0 " + gruesse + "\n0 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        const e2e::RunResult r =
            runSteps(dir, {Call("consoleprompt", {"\"prompt> \""}), Call("readconsolestr", {})}, c.input, c.options);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ConsolePlain, AnUnknownTerminalTypeIsAnErrorOfTheCommand)
{
    // ncurses would end the process; the script gets the error and plain mode goes on.
    mvtest::TempDir dir;
    const std::string applet = e2e::writeApplet(
        dir, "a.mva",
        Listing({Call("enableadvancedconsole"), Call("getconsolesize"), Quiet("consoleprint", {"\"plain\""})}));
    // Both values are put unquoted behind env, so that "-u TERM" splits into an option and its
    // argument and removes the variable.
    for (const char *term : {"TERM=no-such-terminal", "-u TERM"}) {
        SCOPED_TRACE(term);
        int status = 0;
        const std::string out = mvtest::run("cd " + e2e::quote(dir.path) + " && env " + term + " " +
                                                e2e::quote(e2e::playerPath()) + " -QUIET -PRINTERROR -ERRORCODE 9 " +
                                                e2e::quote(applet) + " </dev/null 2>&1",
                                            &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        // The first command reports 1678; 1676 from the next one shows that advanced mode was not
        // entered halfway, and printing still works.
        EXPECT_EQ(out, "1678\n1676\nplain\n");
    }
}

TEST(ConsolePlain, ATimerDoesNotCutAReadShort)
{
    // An interval fires every 2 ms while the line is on its way.
    mvtest::TempDir dir;
    // Reads once with ReadConsoleStr and once with DebugPrompt, whose empty prompt adds nothing to
    // the output. The function tick does nothing: its firing alone is what could disturb a read.
    const std::string applet = e2e::writeApplet(dir, "a.mva", e2e::mainListing(R"(
  getglobal r0, "setinterval"
  loadconst r1, 1
  closure r2, tick
  loadconst r3, 2
  call r0, args=3, results=0
  getglobal r0, "readconsolestr"
  call r0, args=0, results=1
  getglobal r1, "debugprompt"
  loadconst r2, ""
  call r1, args=1, results=1
  getglobal r2, "consoleprint"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  return
  function tick
    return
  end)"));
    // Each sleep of 0.3 s leaves time for many ticks of the 2 ms interval before the next line
    // arrives. A read that gave up on a tick would return without its line, and "hello again"
    // would not come out.
    const std::string out = mvtest::run("cd " + e2e::quote(dir.path) + " && (sleep 0.3; echo hello; sleep 0.3; echo again) | " +
                                        e2e::quote(e2e::playerPath()) + " -QUIET -PRINTERROR " + e2e::quote(applet));
    EXPECT_EQ(out, "hello again\n");
}

// One read returns at most 16383 characters here and leaves the rest of the line for the next. The
// 16383 x's fill the first piece, so b gets "yz". Were the whole line taken at once, b would meet
// the end of the input and be empty.
TEST(ConsolePlain, ALongLineComesInPieces)
{
    mvtest::TempDir dir;
    const e2e::RunResult r = runSteps(dir, {Store("a", "readconsolestr"), Store("b", "readconsolestr"),
                                            Quiet("consoleprint", {"@b"})},
                                      std::string(16383, 'x') + "yz\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "yz\n");
}

// These commands answer without advanced mode, some with a result and some with a fixed error such
// as 1288. SetConsoleTitle takes no arguments as well as surplus ones.
TEST(ConsolePlain, CommandsOfBothModes)
{
    mvtest::TempDir dir;
    const e2e::RunResult r = runSteps(dir, {
                                               Call("haveconsole", {}),
                                               Call("openconsole", {}),
                                               Call("closeconsole", {}),
                                               Call("setconsoletitle", {}),
                                               Call("setconsoletitle", {"\"a\"", "1", "nil"}),
                                               Call("disableadvancedconsole", {}),
                                               Call("decomposeconsolechr", {"0x200341"}),
                                               Call("decomposeconsolechr", {"0x1FF00FF"}),
                                               Call("freeconsolewindow", {"1"}),
                                               Call("freeconsolewindow", {"nil"}),
                                           });
    EXPECT_EQ(r.status, 0) << r.out;
    // 0x1FF00FF has the character 255, pair 0 and nine style bits from bit 16 up. They come back
    // shifted down by 14, without the place of ITALIC: 2 + 4 + 16 + 32 + 64 + 128 + 256 + 512 +
    // 1024 = 2038. Freeing a window gives 1679, as plain mode has no windows.
    EXPECT_EQ(r.out, "0 1\n1288\n1288\n0\n0\n0\n"
                     "0 65 128 3\n"
                     // Every style but NORMAL and ITALIC comes back.
                     "0 255 2038 0\n"
                     "1679\n1679\n");
}

TEST(ConsolePlain, AdvancedOnlyCommandsReadTheirArgumentsAndFail)
{
    // The arguments must pass each command's own checks, because a wrong one raises a different
    // error before the mode is looked at. A command added here needs valid arguments too.
    const struct {
        const char *command;
        std::vector<std::string> args;
    } commands[] = {
        {"createconsolewindow", {"1", "10", "5", "0", "0"}},
        {"selectconsolewindow", {"-1"}},
        {"getconsolewindow", {}},
        {"moveconsolewindow", {"1", "1"}},
        {"touchconsolewindow", {}},
        {"copyconsolewindow", {"1"}},
        {"refreshconsole", {}},
        {"setconsolecursor", {"1", "1"}},
        {"getconsolecursor", {}},
        {"getconsolesize", {}},
        {"getconsoleorigin", {}},
        {"showconsolecursor", {}},
        {"hideconsolecursor", {}},
        {"scrollconsole", {"1"}},
        {"makeconsolechr", {"65"}},
        {"getconsolechr", {}},
        {"getconsolestr", {}},
        {"insertconsolechr", {"65"}},
        {"insertconsolestr", {"\"a\""}},
        {"deleteconsolechr", {}},
        {"insertconsoleline", {}},
        {"deleteconsoleline", {}},
        {"eraseconsole", {}},
        {"clearconsole", {}},
        {"setconsolebackground", {"32"}},
        {"getconsolebackground", {}},
        {"drawconsolehline", {}},
        {"drawconsolevline", {}},
        {"drawconsolebox", {}},
        {"drawconsoleborder", {}},
        {"setconsolestyle", {"128"}},
        {"clearconsolestyle", {"128"}},
        {"getconsolestyle", {}},
        {"startconsolecolormode", {}},
        {"initconsolecolor", {"1", "0xFF0000"}},
        {"setconsolecolor", {"1", "0xFF0000"}},
        {"getconsolecolor", {}},
        {"formatconsoleline", {"1", "128"}},
        {"allocconsolecolor", {"0x123456"}},
        {"freeconsolecolor", {"\"pen8\""}},
        {"setallocconsolecolor", {"\"pen8\"", "0x123456"}},
        {"getallocconsolecolor", {"\"pen1\""}},
        {"readconsolekey", {}},
        {"getconsolecontrolchr", {"0"}},
        {"setconsoleoptions", {"@opts"}},
        {"beepconsole", {}},
        {"flashconsole", {}},
    };
    // "@opts" in an argument list reads the global opts, so the table has to be stored before the
    // steps that use it.
    std::vector<Step> steps = {contest::Raw("  newtable r2, 0, 0\n  setglobal r2, \"opts\"")};
    std::string expected;
    for (const auto &c : commands) {
        steps.push_back(Call(c.command, c.args));
        // One line per command in one run: the steps go on after a 1676, and a command that
        // printed more or ended the run would break the comparison.
        expected += "1676\n";
    }
    mvtest::TempDir dir;
    const e2e::RunResult r = runSteps(dir, steps);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);

    // The arguments are checked before the mode: a wrong one raises its own error.
    const struct {
        const char *command;
        std::vector<std::string> args;
        const char *message;
    } wrong[] = {
        {"createconsolewindow", {"1", "10", "5", "0"}, "Not enough arguments!"},
        {"setconsolecursor", {"\"x\"", "1"}, "Number expected in argument 1!"},
        {"insertconsolestr", {"@opts"}, "String expected in argument 1!"},
        {"setconsoleoptions", {"1"}, "Table expected in argument 1!"},
        {"setconsoleoptions", {"@badopts"}, "Number expected in table argument \"delay\"!"},
        {"getconsolewindow", {"1"}, "Too many arguments for this function!"},
    };
    // Unlike 1676, an argument error ends the run with status 9 even in a Call step, so these
    // cases cannot share one script. Each run defines both tables: opts is empty and serves as a
    // value of the wrong type for a string, while badopts has a string where "delay" needs a
    // number.
    for (const auto &w : wrong) {
        SCOPED_TRACE(w.command);
        const e2e::RunResult e =
            runSteps(dir, {contest::Raw("  newtable r2, 0, 0\n  setglobal r2, \"opts\"\n"
                                        "  newtable r2, 0, 1\n  setindex r2, \"delay\", \"soon\"\n"
                                        "  setglobal r2, \"badopts\""),
                           Call(w.command, w.args)});
        EXPECT_EQ(e.status, 9);
        EXPECT_NE(e.out.find(w.message), std::string::npos) << e.out;
    }
}

}  // namespace
