// The requester library through the player, without a desktop dialog: every requester asks on
// the console. The answers come from a file on standard input, and standard output is compared
// byte for byte with the transcript a user would see: the prompts, then one line per call with
// its error code (0 on success) and its results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/requester_calls.h"

namespace {
using e2e::Arg;
using e2e::C;
using e2e::Call;
using e2e::callListing;
using e2e::L;
using e2e::T;

// The exit status and standard output of one run; standard error is not kept.
struct Outcome {
    int status;
    std::string out;
};

// Turns the calls into one applet, stores the input as a file and runs the player with that file
// as its standard input, so the end of input follows directly after the last answer.
Outcome runCalls(const mvtest::TempDir &dir, const std::vector<Call> &calls, const std::string &input,
             mvasm::AppletOptions options = {})
{
    // A reachable X server would bring up the desktop dialogs instead.
    unsetenv("DISPLAY");
    const std::string applet = e2e::writeApplet(dir, "req.mva", callListing(calls), std::move(options));
    const std::string inputFile = dir / "answers.txt";
    mvtest::writeFile(inputFile, input);
    // A script error would end the run with status 9 and put its message into the compared output.
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet}, inputFile);
    return {r.status, r.out};
}

// One call with what the user types and the whole output expected. The typed text is not echoed,
// so the results follow the prompt on the same line: input "2" gives "Your choice: 0 2", where 0
// is the error code and 2 the answer.
struct PromptCase {
    const char *name;
    Call call;
    std::string input;
    std::string transcript;
};

void expectTranscripts(const std::vector<PromptCase> &cases)
{
    // The cases share one directory. file.txt and sub are there for the file and folder prompts,
    // whose answers name them by relative path; the other prompts do not need them.
    mvtest::TempDir dir;
    mvtest::writeFile(dir / "file.txt", "x");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    for (const PromptCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a player run of its own with a single call, so input left over from one
        // case cannot answer the next.
        Outcome r = runCalls(dir, {c.call}, c.input);
        // A cancelled requester is a normal result, so the status is 0 for those cases as well.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.transcript);
    }
}

// There is no line feed after the last prompt, so whatever is printed next continues that line.
const char kThree[] = "Body\n(1) Yes\n(2) No\n(3) Maybe\nYour choice: ";
// After a bad choice only the question comes again, not the body and the labels.
const char kInvalidThree[] = "Invalid choice. Valid choices between 1 and 3, try again.\nYour choice: ";

TEST(RequesterConsole, SystemPromptNumbersTheLabelsAndTheLastAnswersZero)
{
    // The answer is the label's number except for the last, which gives 0: with Yes|No|Maybe, 1
    // gives 1, 2 gives 2 and 3 gives 0. The end of input gives 0 too. A single label leaves
    // nothing to choose, so the call returns without reading a line.
    const Call three = C("systemrequest", {L("\"T\""), L("\"Body\""), L("\"Yes|No|Maybe\"")});
    expectTranscripts({
        {"first", three, "1\n", std::string(kThree) + "0 1\n"},
        {"second", three, "2\n", std::string(kThree) + "0 2\n"},
        {"last", three, "3\n", std::string(kThree) + "0 0\n"},
        {"out of range and empty ask again", three, "4\n\n0\nx\n2\n",
         std::string(kThree) + kInvalidThree + kInvalidThree + kInvalidThree + kInvalidThree + "0 2\n"},
        {"end of input cancels", three, "", std::string(kThree) + "0 0\n"},
        {"a last line without a line feed counts", three, "2", std::string(kThree) + "0 2\n"},
        {"OK answers at once", C("systemrequest", {L("\"T\""), L("\"Body\""), L("\"OK\"")}), "1\n",
         "Body\n0 0\n"},
        {"no bar answers at once", C("systemrequest", {L("\"T\""), L("\"Body\""), L("\"Continue\"")}), "",
         "Body\n0 0\n"},
        {"labels end at the first empty one",
         C("systemrequest", {L("\"T\""), L("\"Body\""), L("\"A|B||C\""), L("2")}), "3\n1\n",
         "Body\n(1) A\n(2) B\nYour choice: Invalid choice. Valid choices between 1 and 2, try again.\n"
         "Your choice: 0 1\n"},
        // Texts are printed as they are, never as formats.
        {"percent signs stay", C("systemrequest", {L("\"T\""), L("\"%s %d\""), L("\"%n|%s\"")}), "1\n",
         "%s %d\n(1) %n\n(2) %s\nYour choice: 0 1\n"},
    });
}

TEST(RequesterConsole, ListPromptAnswersFromZeroAndEmptyCancels)
{
    // The answer is the entry's table index, one less than the number typed: 2 gives 1. A cancel
    // therefore needs a value of its own, -1, because 0 is the first entry.
    const Call list =
        C("listrequest", {L("\"T\""), L("\"Pick\""), T({{"0", "\"red\""}, {"1", "\"\""}, {"2", "3"}}), L("7")});
    // The empty entry is shown as a single blank after its number, and the number 3 is shown as
    // text.
    const std::string shown = "Pick\n(1) red\n(2)  \n(3) 3\nYour choice: ";
    expectTranscripts({
        {"second", list, "2\n", shown + "0 1\n"},
        {"first", list, "1\n", shown + "0 0\n"},
        {"empty line", list, "\n", shown + "0 -1\n"},
        {"invalid asks again", list, "4\nabc\n3\n",
         shown + "Invalid choice. Valid choices between 1 and 3, try again.\nYour choice: " +
             "Invalid choice. Valid choices between 1 and 3, try again.\nYour choice: 0 2\n"},
        {"end of input", list, "", shown + "0 -1\n"},
        {"options table", C("listrequest", {L("\"T\""), L("\"Pick\""), T({{"0", "\"a\""}}), T({{"\"active\"", "0"}})}),
         "1\n", "Pick\n(1) a\nYour choice: 0 0\n"},
    });
}

TEST(RequesterConsole, StringPromptChecksLengthAndDigits)
{
    // Two results are printed after the code: the text and a flag. The flag tells an empty answer,
    // "0  1", from a cancel, "0  0", as the text is empty in both.
    const Call plain = C("stringrequest", {L("\"T\""), L("\"Name\"")}, 2);
    // The fourth argument is the type and the fifth the maximum length, the same settings that the
    // table form names "type" and "maxlength". The limit counts characters: the three umlauts
    // below take six bytes in UTF-8 and still fit into 3.
    const Call three = C("stringrequest", {L("\"T\""), L("\"Name\""), L("\"\""), L("0"), L("3")}, 2);
    // Type 3 takes digits and nothing else, so a sign or a decimal point is refused: -5 and 4.5
    // ask again, 42 is taken.
    const Call digits = C("stringrequest", {L("\"T\""), L("\"Age\""), L("\"12\""), L("3")}, 2);
    expectTranscripts({
        {"a text", plain, "Bob Smith\n", "Name: 0 Bob Smith 1\n"},
        {"an empty line is an empty answer", plain, "\n", "Name: 0  1\n"},
        {"end of input cancels", plain, "", "Name: 0  0\n"},
        {"too long asks again", three, "abcd\nabc\n",
         "Name: String too long, 3 characters max. Try again.\nName: 0 abc 1\n"},
        {"characters, not bytes", three, "\xC3\xA4\xC3\xB6\xC3\xBC\n", "Name: 0 \xC3\xA4\xC3\xB6\xC3\xBC 1\n"},
        {"digits only", digits, "-5\n4.5\n42\n",
         "Age: Only numbers accepted, try again.\nAge: Only numbers accepted, try again.\nAge: 0 42 1\n"},
        {"both rules apply again", C("stringrequest", {L("\"T\""), L("\"N\""), T({{"\"type\"", "3"}, {"\"maxlength\"", "2"}})}, 2),
         "123\nab\n12\n", "N: String too long, 2 characters max. Try again.\nN: Only numbers accepted, try again.\nN: 0 12 1\n"},
        {"percent signs stay", C("stringrequest", {L("\"T\""), L("\"%s%n\"")}, 2), "%d\n", "%s%n: 0 %d 1\n"},
    });
}

TEST(RequesterConsole, ColourPromptTakesAHashAndSixHexDigits)
{
    // The result is red, green and blue in one number: #FF8000 is 255 * 65536 + 128 * 256 =
    // 16744448. A cancel gives -1, which no colour can be, while 0 would be black.
    const Call colour = C("colorrequest", {L("\"T\"")});
    const std::string ask = "Enter RGB color in a hexadecimal notation: ";
    const std::string prefix = "Error. Color must be prefixed with a '#' character.\n";
    // The same message answers a wrong number of digits and a character that is not hexadecimal,
    // so #12345 and #12zz56 both lead to it.
    const std::string six = "Error. Color must use be 6 characters (two per red, green, blue).\n";
    expectTranscripts({
        {"a colour", colour, "#FF8000\n", ask + "0 16744448\n"},
        {"lower case", colour, "#00ff00\n", ask + "0 65280\n"},
        {"no hash, then seven digits, then five", colour, "ff0000\n#1234567\n#12345\n#000001\n",
         ask + prefix + ask + six + ask + six + ask + "0 1\n"},
        {"not hexadecimal", colour, "#12zz56\n#123456\n", ask + six + ask + "0 1193046\n"},
        // The carriage return counts as a character of the line.
        {"CR LF fails", colour, "#ff0000\r\n", ask + six + ask + "0 -1\n"},
        {"empty line cancels", colour, "\n", ask + "0 -1\n"},
        {"end of input cancels", colour, "", ask + "0 -1\n"},
    });
}

TEST(RequesterConsole, FontPromptReadsNameAndSize)
{
    // The result is a table, so the listed keys are printed after the code in this order. "DejaVu
    // Sans DejaVu Sans 12 80 0 0" is name, family, size, weight, slant and bold.
    const Call font = C("fontrequest", {L("\"T\"")}, 1, {"\"name\"", "\"family\"", "\"size\"", "\"weight\"", "\"slant\"", "\"bold\""});
    const std::string ask = "Enter font name: ";
    // An empty line cancels at the name but is an invalid size at the second question. A cancel
    // still returns a table, with empty name and family and size 0; the two empty strings are why
    // three blanks stand in a row.
    expectTranscripts({
        {"name and size", font, "DejaVu Sans\nbig\n\n12\n",
         ask + "Enter font size: Error. Invalid size specified.\nEnter font size: Error. Invalid size specified.\n"
               "Enter font size: 0 DejaVu Sans DejaVu Sans 12 80 0 0\n"},
        {"empty name cancels", font, "\n", ask + "0   0 80 0 0\n"},
        {"end of input while asking the size cancels", font, "Sans\n", ask + "Enter font size: 0   0 80 0 0\n"},
    });
}

TEST(RequesterConsole, FilePromptChecksExistenceKindAndOverwrite)
{
    const Call open = C("filerequest", {L("\"Open\"")});
    // Mode 2 is the save mode: a name that does not exist is accepted at once, and an existing one
    // leads to the overwrite question.
    const Call save = C("filerequest", {L("\"Save\""), L("\"*\""), L("2")});
    // In this mode the result is a table and not a string. Entries 0 and 1 are printed: the chosen
    // name, then the empty string that closes the list, which leaves a blank at the end of the
    // line.
    const Call multi = C("filerequest", {L("\"Open\""), L("\"\""), L("65537")}, 1, {"0", "1"});
    const Call multiCancelled = C("filerequest", {L("\"Open\""), L("\"\""), L("1")}, 1, {"0"});
    // A refused name asks again and a cancel gives an empty string. The overwrite question goes by
    // the first letter, so "yes" and "Yo" both accept, while "n" goes back to asking for a name.
    expectTranscripts({
        {"missing, then a folder, then a file", open, "missing.txt\nsub\nfile.txt\n",
         "Open: missing.txt does not exist, try again.\nOpen: sub is a directory, try again.\nOpen: 0 file.txt\n"},
        {"inside a folder", open, "sub/../file.txt\n", "Open: 0 sub/../file.txt\n"},
        {"empty line cancels", open, "\n", "Open: 0 \n"},
        {"end of input cancels", open, "", "Open: 0 \n"},
        {"save: a new name is taken", save, "new.txt\n", "Save: 0 new.txt\n"},
        {"save: only y or Y overwrites", save, "file.txt\nn\nfile.txt\nyes\n",
         "Save: file.txt does already exist. Overwrite? (y/n) Save: file.txt does already exist. Overwrite? (y/n) "
         "0 file.txt\n"},
        {"save: Y", save, "file.txt\nYo\n", "Save: file.txt does already exist. Overwrite? (y/n) 0 file.txt\n"},
        {"save: end of input at the question cancels", save, "file.txt\n",
         "Save: file.txt does already exist. Overwrite? (y/n) 0 \n"},
        {"multiple selection: one name, then the empty end", multi, "file.txt\n", "Open: 0 file.txt \n"},
        {"multiple selection cancelled", multiCancelled, "\n", "Open: 0 \n"},
    });
}

TEST(RequesterConsole, FolderPromptWantsAFolder)
{
    // The reverse of the file prompt: here a file is refused and a folder taken. Mode 2 can be
    // given as a number or as the "mode" field of a table, and the cases use both forms.
    const Call folder = C("pathrequest", {L("\"Folder\"")});
    expectTranscripts({
        {"a file, then a folder", folder, "file.txt\nnothing\nsub\n",
         "Folder: file.txt is not a directory, try again.\nFolder: nothing does not exist, try again.\n"
         "Folder: 0 sub\n"},
        {"save mode asks before taking an existing one", C("pathrequest", {L("\"Folder\""), L("2")}), "sub\ny\n",
         "Folder: sub does already exist. Overwrite? (y/n) 0 sub\n"},
        {"save mode takes a new one", C("pathrequest", {L("\"Folder\""), T({{"\"mode\"", "2"}})}), "newdir\n",
         "Folder: 0 newdir\n"},
        {"cancelled", folder, "", "Folder: 0 \n"},
    });
}

// Every prompt ends at the end of input as a cancel, never waiting or looping.
TEST(RequesterConsole, EndOfInputCancelsEveryPrompt)
{
    mvtest::TempDir dir;
    // All seven calls run in one applet on an empty input, so each must return for the next to be
    // reached.
    Outcome r = runCalls(dir,
                     {C("systemrequest", {L("\"T\""), L("\"S\""), L("\"A|B\"")}),
                      C("listrequest", {L("\"T\""), L("\"L\""), T({{"0", "\"a\""}})}),
                      C("stringrequest", {L("\"T\""), L("\"Text\"")}, 2),
                      C("fontrequest", {L("\"T\"")}, 1, {"\"name\""}),
                      C("colorrequest", {L("\"T\"")}),
                      C("filerequest", {L("\"File\"")}),
                      C("pathrequest", {L("\"Folder\"")})},
                     "");
    EXPECT_EQ(r.status, 0);
    // The cancel values differ by command: 0 for the system requester, -1 for the list and the
    // colour, an empty text with flag 0 for the string, and empty names for the rest.
    EXPECT_EQ(r.out, "S\n(1) A\n(2) B\nYour choice: 0 0\n"
                     "L\n(1) a\nYour choice: 0 -1\n"
                     "Text: 0  0\n"
                     "Enter font name: 0 \n"
                     "Enter RGB color in a hexadecimal notation: 0 -1\n"
                     "File: 0 \n"
                     "Folder: 0 \n");
}

// What the commands refuse before anything is asked; nothing is printed but the codes.
TEST(RequesterConsole, RefusedArguments)
{
    mvtest::TempDir dir;
    // The checks cover preset values as well as modes: with type 3 the starting text must itself
    // be digits, so "12a" and "0x10" are refused before any prompt appears.
    Outcome r = runCalls(dir,
                     {
                         // A table form must be the last argument.
                         C("stringrequest", {L("\"T\""), L("\"B\""), T({}), L("1")}),
                         C("filerequest", {L("\"T\""), T({}), L("0")}),
                         C("pathrequest", {L("\"T\""), T({}), L("\"x\"")}),
                         C("fontrequest", {L("\"T\""), T({}), L("12")}),
                         // Other platforms only.
                         C("imagerequest", {}),
                         C("permissionrequest", {L("1")}),
                         // Modes, types and lengths.
                         C("filerequest", {L("\"T\""), L("\"\""), L("4")}),
                         C("filerequest", {L("\"T\""), L("\"\""), L("5")}),
                         C("filerequest", {L("\"T\""), L("\"\""), L("3")}),
                         C("filerequest", {L("\"T\""), T({{"\"mode\"", "65540"}})}),
                         C("pathrequest", {L("\"T\""), L("1")}),
                         C("stringrequest", {L("\"T\""), L("\"B\""), L("\"\""), L("1")}),
                         C("stringrequest", {L("\"T\""), L("\"B\""), L("\"\""), L("0"), L("-1")}),
                         C("stringrequest", {L("\"T\""), L("\"B\""), L("\"12a\""), L("3")}),
                         C("stringrequest", {L("\"T\""), L("\"B\""), T({{"\"text\"", "\"0x10\""}, {"\"type\"", "3"}})}),
                         C("listrequest", {L("\"T\""), L("\"B\""), T({})}),
                         // Filters.
                         C("filerequest", {L("\"T\""), T({{"\"filters\"", "\"x\""}, {"\"mode\"", "9"}})}),
                     },
                     "");
    // The listing uses callcode, which hands the error code to the script instead of ending the
    // run, so all calls are made and the status stays 0.
    EXPECT_EQ(r.status, 0);
    // One line per call, in order: four misplaced tables, two commands of other platforms, then
    // eleven bad values. A refused call's result prints as Nil.
    EXPECT_EQ(r.out, "1193 Nil\n1193 Nil\n1193 Nil\n1193 Nil\n1288 Nil\n1288 Nil\n"
                     "1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n1055 Nil\n"
                     "1055 Nil\n1055 Nil\n");
}

// The filter list's errors end the run with their messages.
TEST(RequesterConsole, FilterListErrors)
{
    struct Case {
        const char *name;
        std::string setup;  // builds the filters table in r2
        // The complete standard output, which starts with the line feed that comes before an error
        // message.
        std::string printed;
    } cases[] = {
        {"an element that is no table", "  loadconst r3, \"mva\"\n  setindex r2, 0, r3\n",
         "\ntest.mvs:1: Table or Nil expected!\n"},
        {"no description",
         "  newtable r3, 0, 0\n  setindex r3, \"filter\", \"mva\"\n  setindex r2, 0, r3\n",
         "\ntest.mvs:1: Table field \"Description\" must be specified!\n"},
        {"no filter in the second",
         "  newtable r3, 0, 0\n  setindex r3, \"description\", \"A\"\n  setindex r3, \"filter\", \"a\"\n"
         "  setindex r2, 0, r3\n  newtable r4, 0, 0\n  setindex r4, \"description\", \"B\"\n  setindex r2, 1, r4\n",
         "\ntest.mvs:1: Table field \"filter\" must be specified!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::TempDir dir;
        const std::string body = "  .line 1\n  getglobal r0, \"filerequest\"\n  loadconst r1, \"T\"\n"
                                 "  newtable r5, 0, 0\n  newtable r2, 0, 0\n" +
                                 c.setup + "  setindex r5, \"filters\", r2\n  move r2, r5\n"
                                 "  call r0, args=2, results=0\n";
        const std::string applet = e2e::writeApplet(dir, "f.mva", e2e::mainListing(body));
        // No input file is needed, as the filter list is checked before the requester asks for a
        // name.
        e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
        // 9 is the value given with -ERRORCODE, so it shows that the run ended by the script
        // error.
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, c.printed);
    }
}

}  // namespace
