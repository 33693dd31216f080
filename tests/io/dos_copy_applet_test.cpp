// Copying, moving, deleting and renaming files and trees in a running player, on trees the test
// makes: copies beside cp -a, the argument forms and options, the callbacks' answers, failures,
// moves by rename and across devices, deletes, stepping through an asynchronous job, and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"

namespace {

// One argument of a call in a listing: a literal, "@name" for the function of that name, or
// "{key=value;...}" for a table of such values.
void loadValue(std::ostringstream &s, int reg, const std::string &v)
{
    if (!v.empty() && v[0] == '@')
        s << "  closure r" << reg << ", " << v.substr(1) << "\n";
    else
        s << "  loadconst r" << reg << ", " << v << "\n";
}

void loadArg(std::ostringstream &s, int reg, const std::string &a)
{
    if (a.empty() || a[0] != '{') {
        loadValue(s, reg, a);
        return;
    }
    s << "  newtable r" << reg << ", 0, 0\n";
    std::vector<std::string> pairs(1);
    bool quoted = false;
    for (char ch : a.substr(1, a.size() - 2)) {
        if (ch == '"')
            quoted = !quoted;
        if (ch == ';' && !quoted)
            pairs.emplace_back();
        else
            pairs.back() += ch;
    }
    for (const std::string &kv : pairs) {
        if (kv.empty())
            continue;
        const size_t eq = kv.find('=');
        loadValue(s, 40, kv.substr(eq + 1));
        s << "  setindex r" << reg << ", \"" << kv.substr(0, eq) << "\", r40\n";
    }
}

struct Call {
    std::string command;
    std::vector<std::string> args;
};

// Each call through callcode, its code printed; answers (action -> number) set before it for the
// callbacks below.
std::string callLine(const Call &c, int line)
{
    std::ostringstream s;
    s << "  .line " << line << "\n  getglobal r0, \"" << c.command << "\"\n";
    for (size_t i = 0; i < c.args.size(); ++i)
        loadArg(s, int(i) + 1, c.args[i]);
    s << "  callcode r0, args=" << c.args.size() << ", results=1\n";
    s << "  getglobal r10, \"debugprint\"\n  move r11, r0\n  call r10, args=1, results=0\n";
    return s.str();
}

// The callbacks: "report" prints the action and the keys a test looks at and returns
// answers[action] (nil when none); "failer" answers the failure call with its userdata, and for
// -1 first makes the source readable; "ender" calls End; "raiser" calls what is not a function.
const char *kCallbacks = R"(
  function report params=1
    getglobal r1, "debugprint"
    loadconst r2, "cb"
    getglobal r3, "rawget"
    move r4, r0
    loadconst r5, "action"
    call r3, args=2, results=1
    getglobal r4, "rawget"
    move r5, r0
    loadconst r6, "copied"
    call r4, args=2, results=1
    getglobal r5, "rawget"
    move r6, r0
    loadconst r7, "filesize"
    call r5, args=2, results=1
    getglobal r6, "rawget"
    move r7, r0
    loadconst r8, "file"
    call r6, args=2, results=1
    testeq 0, r6, nil
    jump named
    getglobal r6, "rawget"
    move r7, r0
    loadconst r8, "destination"
    call r6, args=2, results=1
  named:
    getglobal r7, "filepart"
    move r8, r6
    call r7, args=1, results=1
    move r6, r7
    getglobal r7, "rawget"
    move r8, r0
    loadconst r9, "userdata"
    call r7, args=2, results=1
    call r1, args=6, results=0
    getglobal r1, "rawget"
    getglobal r2, "answers"
    getindex r3, r0, "action"
    call r1, args=2, results=1
    return r1, values=1
  end
  function failer params=1
    getindex r1, r0, "action"
    testeq 1, r1, 3
    jump failed
    loadconst r1, 0
    return r1, values=1
  failed:
    getglobal r1, "rawget"
    move r2, r0
    loadconst r3, "userdata"
    call r1, args=2, results=1
    testeq 1, r1, -1
    jump fix
    return r1, values=1
  fix:
    getglobal r1, "execute"
    loadconst r2, "chmod 0644 "
    getindex r3, r0, "source"
    concat r2, r2, r3
    call r1, args=1, results=0
    loadconst r1, -1
    return r1, values=1
  end
  function canceller params=1
    getglobal r1, "cancelasyncoperation"
    getglobal r2, "h"
    call r1, args=1, results=0
    loadconst r1, 0
    return r1, values=1
  end
  function ender params=1
    getglobal r1, "end"
    call r1, args=0, results=0
    return
  end
  function raiser params=1
    getglobal r1, "nosuchcommand"
    call r1, args=0, results=0
    return
  end
)";

// answers: action -> result of "report".
std::string answersLine(const std::vector<std::pair<int, std::string>> &answers)
{
    std::ostringstream s;
    s << "  newtable r30, 0, 0\n";
    for (const auto &[action, value] : answers)
        s << "  loadconst r31, " << value << "\n  setindex r30, " << action << ", r31\n";
    s << "  setglobal r30, \"answers\"\n";
    return s.str();
}

std::string listing(const std::string &body)
{
    return "function main source=\"" + std::string(e2e::kChunkName) + "\" line=0\n" + body + "\n  return\n" +
           kCallbacks + "end\n";
}

using Answers = std::vector<std::pair<int, std::string>>;

// The applet of the calls, each printing its code, with the callbacks' answers set first.
std::string callsApplet(const mvtest::TempDir &dir, const char *name, const std::vector<Call> &calls,
                        const Answers &answers)
{
    std::string body = answersLine(answers);
    int line = 1;
    for (const Call &c : calls)
        body += callLine(c, line++);
    return e2e::writeApplet(dir, name, listing(body));
}

e2e::RunResult runCalls(const mvtest::TempDir &dir, const std::vector<Call> &calls, const Answers &answers = {})
{
    return e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", callsApplet(dir, "copy.mva", calls, answers)});
}

std::string sh(const std::string &cmd)
{
    std::string out = mvtest::run(cmd);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string q(const std::string &s)
{
    return e2e::quote(s);
}

// A tree with nested and empty folders, files from 0 B to 1 MiB, spaces and UTF-8 in names, and
// dates and modes of its own.
void makeTree(const std::string &root)
{
    ASSERT_EQ(sh("set -e; mkdir -p " + q(root) + " && cd " + q(root) +
                 " && mkdir -p 'a b/ünï' empty 'a b/deep/er/est' && : > zero && head -c 1048576 /dev/urandom > big"
                 " && printf 'one' > 'a b/one file' && head -c 70000 /dev/urandom > 'a b/ünï/mid.bin'"
                 " && printf x > 'a b/deep/er/est/leaf.txt' && chmod 0600 zero && chmod 0750 'a b/deep'"
                 " && touch -d '2011-03-04 17:05:09' big 'a b/one file' 'a b/deep/er/est' 'a b/deep' empty"
                 " && echo ok"),
              "ok");
}

std::string statList(const std::string &root)
{
    return sh("cd " + q(root) + " && find . -mindepth 1 | LC_ALL=C sort | xargs -d '\\n' stat -c '%n %a %Y'");
}

TEST(DosCopyApplet, ATreeCopiesAsCpA)
{
    mvtest::TempDir dir;
    makeTree(dir / "src");
    ASSERT_EQ(sh("mkdir " + q(dir / "ref") + " && cp -a " + q(dir / "src") + "/. " + q(dir / "ref") + " && echo ok"), "ok");
    // The missing levels of the destination are made; the source folder's name is not added.
    e2e::RunResult r = runCalls(dir, {{"copyfile", {"\"src\"", "\"out/new/level\""}}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(sh("diff -r " + q(dir / "ref") + " " + q(dir / "out/new/level") + " && echo same"), "same");
    EXPECT_EQ(statList(dir / "out/new/level"), statList(dir / "ref"));
}

TEST(DosCopyApplet, FormsAndOptions)
{
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && mkdir -p t/sub t/keep && echo a > t/x.txt && echo b > t/y.dat"
                 " && echo c > t/sub/z.txt && echo d > t/keep/w.txt && head -c 1048576 /dev/urandom > big && head -c 100000 /dev/urandom > mid"
                 " && echo ok"),
              "ok");
    e2e::RunResult r = runCalls(
        dir, {
                 {"copyfile", {"\"t\"", "\"o1\"", "{}", "1"}},                          // a table, then more
                 {"copyfile", {"\"t/x.txt\"", "\"o1\"", "\"\"", "5"}},                   // no function
                 {"copyfile", {"\"t/x.txt\"", "\"o1\"", "{pattern=\"*.txt\"}"}},         // a file with a pattern
                 {"copyfile", {"\"t\"", "\"o1\"", "{newname=\"n\"}"}},                   // a folder with a new name
                 {"copyfile", {"\"t\"", "\"p1\"", "{pattern=\"*.txt;sub\";matchdir=1}"}},
                 {"copyfile", {"\"t\"", "\"p0\"", "{pattern=\"*.txt\";matchdir=0}"}},
                 {"copyfile", {"\"t\"", "\"pp\"", "nil", "nil", "nil", "\"*.dat\"", "1"}},  // positional pattern
                 {"copyfile", {"\"t/x.txt\"", "\"nn\"", "{newname=\"renamed.txt\"}"}},
                 {"copyfile", {"\"t/y.dat\"", "\"fdst.bin\"", "{filedst=1}"}},
                 {"copyfile", {"\"t/y.dat\"", "\"nodir/t.bin\"", "{filedst=1}"}},
                 {"copyfile", {"\"missing\"", "\"o2\""}},
                 {"copyfile", {"\"/proc/self/status\"", "\"o3\""}},  // longer than the size it reports
                 {"copyfile", {"\"mid\"", "\"b1\"", "{buffersize=1}"}},
                 {"copyfile", {"\"mid\"", "\"bm\"", "{buffersize=1048576}"}},
                 {"copyfile", {"\"big\"", "\"bm\"", "{buffersize=1048576}"}},
             });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "1193\n1185\n1481\n1055\n0\n0\n0\n0\n0\n1052\n1045\n1009\n0\n0\n0\n");
    // The partial file of a read error stays.
    EXPECT_EQ(access((dir / "o3/status").c_str(), F_OK), 0);
    EXPECT_EQ(mvtest::readFile(dir / "fdst.bin"), "b\n");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find p1 p0 pp nn -type f | LC_ALL=C sort | tr '\\n' ' '"),
              "nn/renamed.txt p0/keep/w.txt p0/sub/z.txt p0/x.txt p1/sub/z.txt p1/x.txt pp/y.dat ");
    // matchdir 0 enters and makes every folder; 1 only the matching ones.
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find p1 p0 -type d | LC_ALL=C sort | tr '\\n' ' '"),
              "p0 p0/keep p0/sub p1 p1/sub ");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && cmp mid b1/mid && cmp mid bm/mid && cmp big bm/big && echo same"), "same");
}

// The answers of the destination-exists call: -1 aborts (success, nothing written), 0 skips, any
// other number overwrites; a progress answer of 1 ends with success and the partial file gone.
TEST(DosCopyApplet, CallbackAnswers)
{
    struct Case {
        const char *overwrite;  // answer to COPYFILE_OVERWRITE
        const char *content;    // of the destination afterwards
    };
    // A non-number counts as 0 here.
    const Case cases[] = {{"-1", "old"}, {"0", "old"}, {"2", "new"}, {"\"x\"", "old"}};
    for (const Case &c : cases) {
        mvtest::TempDir dir;
        mvtest::writeFile(dir / "s.txt", "new");
        ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
        mvtest::writeFile(dir / "d/s.txt", "old");
        e2e::RunResult r = runCalls(dir, {{"copyfile", {"\"s.txt\"", "\"d\"", "{callback=@report;userdata=\"u\"}"}}},
                                    {{1, c.overwrite}, {0, "0"}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mvtest::readFile(dir / "d/s.txt"), c.content) << c.overwrite;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "cb 1 Nil Nil s.txt u") << c.overwrite;
    }
    // Progress 1: the first block's call ends the copy; the partial file goes.
    mvtest::TempDir dir;
    ASSERT_EQ(sh("head -c 100000 /dev/urandom > " + q(dir / "big") + " && echo ok"), "ok");
    e2e::RunResult r = runCalls(dir, {{"copyfile", {"\"big\"", "\"d\"", "{callback=@report}"}}}, {{0, "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "cb 0 16384 100000 big Nil\n0\n");
    EXPECT_NE(access((dir / "d/big").c_str(), F_OK), 0);
    // A non-number from the progress call is 1190, from the overwrite call it counts as 0.
    r = runCalls(dir, {{"copyfile", {"\"big\"", "\"e\"", "{callback=@report}"}}}, {{0, "\"x\""}});
    EXPECT_EQ(r.out, "cb 0 16384 100000 big Nil\n1190\n");
    EXPECT_NE(access((dir / "e/big").c_str(), F_OK), 0);
    // An error raised in the callback is the command's; End ends the run without one.
    r = runCalls(dir, {{"copyfile", {"\"big\"", "\"f\"", "{callback=@raiser}"}}});
    EXPECT_EQ(r.out, "1133\n") << r.err;  // the function that is not there
    EXPECT_NE(access((dir / "f/big").c_str(), F_OK), 0);
    // Even with "failonerror" 0 (here from the destination-exists call).
    mvtest::writeFile(dir / "f/big", "old");
    r = runCalls(dir, {{"copyfile", {"\"big\"", "\"f\"", "{callback=@raiser;failonerror=0}"}}});
    EXPECT_EQ(r.out, "1133\n") << r.err;
    EXPECT_EQ(mvtest::readFile(dir / "f/big"), "old");
    r = runCalls(dir, {{"copyfile", {"\"big\"", "\"g\"", "{callback=@ender}"}}, {"debugprint", {"\"after\""}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(DosCopyApplet, MovesDeletesAndRenames)
{
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && mkdir -p m/sub && echo a > m/a && echo b > m/sub/b && echo x > exists"
                 " && mkdir -p d/s1/s2 && echo 1 > d/f1 && echo 2 > d/s1/f2 && echo 3 > d/s1/s2/f3"
                 " && cp -a d e && cp -a d k && cp -a d p && mkdir a c && echo t > a/b.txt && echo ok"),
              "ok");
    struct stat before;
    ASSERT_EQ(stat((dir / "m").c_str(), &before), 0);
    e2e::RunResult r = runCalls(
        dir, {
                 {"movefile", {"\"m\"", "\"exists\""}},
                 {"movefile", {"\"m\"", "\"moved\"", "{callback=@report}"}},
                 {"deletefile", {"\"d/\""}},
                 {"deletefile", {"\"e\""}},
                 {"deletefile", {"\"missing\""}},
                 {"deletefile", {"\"missing\"", "{mustexist=1}"}},
                 {"deletefile", {"\"k\"", "{recursive=0}"}},
                 {"deletefile", {"\"p\"", "{pattern=\"f*\";matchdir=0}"}},
                 {"rename", {"\"a/b.txt\"", "\"c/d.txt\""}},
                 {"rename", {"\":::chunk\"", "\"x\""}},
                 {"deletefile", {"\":::chunk\""}},
             });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // No progress calls for a rename on one device.
    EXPECT_EQ(r.out, "1055\n0\n0\n0\n0\n1286\n0\n0\n0\n1055\n1055\n");
    struct stat after;
    ASSERT_EQ(stat((dir / "moved").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(mvtest::readFile(dir / "exists"), "x\n");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find d e k p a c moved 2>/dev/null | LC_ALL=C sort | tr '\\n' ' '"),
              "a a/d.txt c d k k/s1 k/s1/f2 k/s1/s2 k/s1/s2/f3 moved moved/a moved/sub moved/sub/b p p/s1 p/s1/s2 ");
}

// One block per step: a 1 MiB file at 16384 bytes a block reports copied rising by 16384; a job
// cancelled halfway leaves no descriptor open and its partial file goes.
TEST(DosCopyApplet, AsyncSteps)
{
    mvtest::TempDir dir;
    ASSERT_EQ(sh("head -c 1048576 /dev/urandom > " + q(dir / "big") + " && echo ok"), "ok");
    std::ostringstream s;
    s << answersLine({{0, "0"}});
    s << "  getglobal r0, \"copyfile\"\n  loadconst r1, \"big\"\n  loadconst r2, \"out\"\n";
    loadArg(s, 3, "{callback=@report;async=1}");
    s << "  call r0, args=3, results=1\n  setglobal r0, \"h\"\n";
    s << "loop:\n  getglobal r0, \"continueasyncoperation\"\n  getglobal r1, \"h\"\n  call r0, args=1, results=1\n"
         "  testeq 1, r0, 0\n  jump loop\n";
    // The player's open descriptors are counted by a shell it starts, before the job and after it.
    mvtest::writeFile(dir / "fds.sh", "ls /proc/$PPID/fd | wc -l >> fds\n");
    const char *fdCount = "  getglobal r0, \"execute\"\n  loadconst r1, \"sh fds.sh\"\n  call r0, args=1, results=0\n";
    s << fdCount;
    s << "  getglobal r0, \"copyfile\"\n  loadconst r1, \"big\"\n  loadconst r2, \"half\"\n";
    loadArg(s, 3, "{async=1}");
    s << "  call r0, args=3, results=1\n  setglobal r0, \"h\"\n";
    for (int i = 0; i < 32; ++i)
        s << "  getglobal r0, \"continueasyncoperation\"\n  getglobal r1, \"h\"\n  call r0, args=1, results=0\n";
    s << "  getglobal r0, \"cancelasyncoperation\"\n  getglobal r1, \"h\"\n  call r0, args=1, results=0\n";
    s << fdCount;
    // A job that cancels itself from its callback goes when that step returns.
    s << "  getglobal r0, \"copyfile\"\n  loadconst r1, \"big\"\n  loadconst r2, \"self\"\n";
    loadArg(s, 3, "{async=1;callback=@canceller}");
    s << "  call r0, args=3, results=1\n  setglobal r0, \"h\"\n";
    for (int i = 0; i < 2; ++i)
        s << "  getglobal r0, \"continueasyncoperation\"\n  getglobal r1, \"h\"\n  call r0, args=1, results=0\n";
    s << "  getglobal r0, \"continueasyncoperation\"\n  getglobal r1, \"h\"\n  callcode r0, args=1, results=1\n"
         "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0\n";
    const std::string applet = e2e::writeApplet(dir, "async.mva", listing(s.str()));
    e2e::RunResult r = e2e::runPlayer(dir, {"-QUIET", "-PRINTERROR", applet});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected;
    for (int n = 1; n <= 64; ++n)
        expected += "cb 0 " + std::to_string(n * 16384) + " 1048576 big Nil\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(sh("cmp " + q(dir / "big") + " " + q(dir / "out/big") + " && echo same"), "same");
    EXPECT_NE(access((dir / "half/big").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "self/big").c_str(), F_OK), 0);
    // Gone: its handle names nothing any more.
    EXPECT_EQ(r.out.substr(expected.size()), "1041\n") << r.err;
    const std::string counts = mvtest::readFile(dir / "fds");
    ASSERT_EQ(counts.size() % 2, 0u) << counts;
    EXPECT_EQ(counts.substr(0, counts.size() / 2), counts.substr(counts.size() / 2)) << counts;
}

// Links are copied and deleted as links: never entered, and what they point at stays.
TEST(DosCopyApplet, LinksAreNeverFollowed)
{
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && mkdir -p outside t/in && echo keep > outside/f && echo a > t/in/a"
                 " && ln -s ../outside t/out && ln -s .. t/in/cycle && ln -s in/a t/alink && echo ok"),
              "ok");
    e2e::RunResult r = runCalls(dir, {{"copyfile", {"\"t\"", "\"c\""}}, {"deletefile", {"\"t\""}}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find c outside t 2>/dev/null | LC_ALL=C sort | tr '\\n' ' '"),
              "c c/alink c/in c/in/a c/in/cycle c/out outside outside/f ");
    EXPECT_EQ(sh("readlink " + q(dir / "c/out") + " " + q(dir / "c/in/cycle") + " | tr '\\n' ' '"), "../outside .. ");
}

// Runs the calls' applet inside a mount namespace of its own with a 1 MiB tmpfs at "small"; what
// the tmpfs holds afterwards is listed behind the applet's lines, since it goes with the namespace.
e2e::RunResult runWithTmpfs(const mvtest::TempDir &dir, const std::vector<Call> &calls, const Answers &answers)
{
    const std::string applet = callsApplet(dir, "tmpfs.mva", calls, answers);
    mkdir((dir / "small").c_str(), 0755);
    return e2e::runProgram(dir, "/usr/bin/unshare",
                           {"-m", "sh", "-c",
                            "mount --make-rprivate / && mount -t tmpfs -o size=1m tmpfs small && \"$0\" \"$@\"; "
                            "echo status $?; cd small && find . | LC_ALL=C sort",
                            e2e::playerPath(), "-QUIET", "-PRINTERROR", applet});
}

TEST(DosCopyApplet, AnotherDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && head -c 1500000 /dev/urandom > big && mkdir -p m/sub && echo a > m/a"
                 " && echo bb > m/sub/b && echo ok"),
              "ok");
    e2e::RunResult r = runWithTmpfs(dir, {
                                             {"copyfile", {"\"big\"", "\"small\""}},
                                             {"movefile", {"\"m\"", "\"small/moved\"", "{callback=@report}"}},
                                             {"movefile", {"\"small\"", "\"elsewhere\""}},
                                         },
                                     {{1, "0"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The write error leaves no partial file; the move copies with MOVEFILE_COPY reports, deletes
    // each source (MOVEFILE_DELETE) and its folders after their contents.
    std::istringstream in(r.out);
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);)
        got.push_back(l);
    ASSERT_EQ(got.size(), 15u) << r.out << r.err;
    EXPECT_EQ(got[0], "1005");
    // The top folder goes last, after everything it held.
    EXPECT_EQ(got[6], "cb 2 Nil Nil m Nil");
    std::multiset<std::string> calls(got.begin() + 1, got.begin() + 6);
    EXPECT_EQ(calls, (std::multiset<std::string>{"cb 1 2 2 a Nil", "cb 2 Nil Nil a Nil", "cb 1 3 3 b Nil",
                                                  "cb 2 Nil Nil b Nil", "cb 2 Nil Nil sub Nil"}));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 7, got.end()),
              (std::vector<std::string>{"0", "1055", "status 0", ".", "./moved", "./moved/a", "./moved/sub",
                                        "./moved/sub/b"}));
    EXPECT_NE(access((dir / "m").c_str(), F_OK), 0);
}

// The permission cases run as nobody: root writes and reads whatever the modes say.
e2e::RunResult runAsNobody(const mvtest::TempDir &dir, const std::vector<Call> &calls, const Answers &answers)
{
    const std::string applet = callsApplet(dir, "nobody.mva", calls, answers);
    chmod(applet.c_str(), 0644);
    return e2e::runProgram(dir, "/usr/bin/setpriv",
                           {"--reuid=65534", "--regid=65534", "--clear-groups", e2e::playerPath(), "-QUIET",
                            "-PRINTERROR", applet});
}

TEST(DosCopyApplet, ProtectedDestinationsAndUnreadableSources)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the player as another user";
    struct Case {
        const char *answer;  // to COPYFILE_UNPROTECT
        const char *code;
        const char *content;
        const char *mode;
        const char *progress;  // the progress line of a copy that went through
    };
    // -1 aborts, 0 skips, 1 clears the protection, 2 copies onto it as it is (and fails).
    const Case cases[] = {{"-1", "0", "old", "444", ""},
                          {"0", "0", "old", "444", ""},
                          {"1", "0", "new", "644", "cb 0 4 4 s Nil\n"},
                          {"2", "1052", "old", "444", ""}};
    for (const Case &c : cases) {
        mvtest::TempDir dir;
        ASSERT_EQ(sh("cd " + q(dir.path) + " && chmod 0777 . && mkdir d && echo new > s && echo old > d/s"
                     " && chown -R 65534:65534 . && chmod 0444 d/s && echo ok"),
                  "ok");
        e2e::RunResult r = runAsNobody(dir, {{"copyfile", {"\"s\"", "\"d\"", "{callback=@report}"}}},
                                       {{1, "2"}, {2, c.answer}, {0, "0"}});
        EXPECT_EQ(r.out, std::string("cb 1 Nil Nil s Nil\ncb 2 Nil Nil s Nil\n") + c.progress + c.code + "\n")
            << c.answer << r.err;
        EXPECT_EQ(mvtest::readFile(dir / "d/s"), std::string(c.content) + "\n") << c.answer;
        EXPECT_EQ(sh("stat -c %a " + q(dir / "d/s")), c.mode) << c.answer;
    }
    // An unreadable file (it cannot be locked): failonerror 1 ends with 1286; 0 without callback
    // skips it; the failure call's 0 skips, 1 aborts, -1 retries (the callback made it readable).
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && chmod 0777 . && mkdir t && echo a > t/a && echo z > t/z && echo n > t/n"
                 " && chown -R 65534:65534 . && chmod 0 t/n && echo ok"),
              "ok");
    e2e::RunResult r = runAsNobody(dir,
                                   {
                                       {"copyfile", {"\"t\"", "\"o1\""}},
                                       {"copyfile", {"\"t\"", "\"o2\"", "{failonerror=0}"}},
                                       {"copyfile", {"\"t\"", "\"o3\"", "{failonerror=0;callback=@failer;userdata=0}"}},
                                       {"copyfile", {"\"t\"", "\"o5\"", "{failonerror=0;callback=@failer;userdata=1}"}},
                                       {"copyfile", {"\"t\"", "\"o4\"", "{failonerror=0;callback=@failer;userdata=-1}"}},
                                   },
                                   {});
    EXPECT_EQ(r.out, "1286\n0\n0\n0\n0\n") << r.err;
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find o2 o3 o4 -type f | LC_ALL=C sort | tr '\\n' ' '"),
              "o2/a o2/z o3/a o3/z o4/a o4/n o4/z ");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find o5 -name n | wc -l"), "0");
    // An unreadable folder is an error of the walk: fatal whatever "failonerror" says.
    ASSERT_EQ(sh("cd " + q(dir.path) + " && mkdir -p w/locked && echo a > w/a && chown -R 65534:65534 w"
                 " && chmod 0 w/locked && echo ok"),
              "ok");
    r = runAsNobody(dir, {{"copyfile", {"\"w\"", "\"ow\"", "{failonerror=0}"}}}, {});
    EXPECT_EQ(r.out, "1286\n") << r.err;
}

// A write-protected file is skipped without callback or "force" and deleted with "force"; a
// status answer of 1 aborts without error.
TEST(DosCopyApplet, ProtectedFilesAndAbortedDeletes)
{
    mvtest::TempDir dir;
    ASSERT_EQ(sh("cd " + q(dir.path) + " && mkdir -p w x && echo p > w/p && chmod 0444 w/p && echo q > w/q"
                 " && echo 1 > x/1 && echo 2 > x/2 && echo ok"),
              "ok");
    e2e::RunResult r = runCalls(dir,
                                {
                                    {"deletefile", {"\"w/\""}},
                                    {"deletefile", {"\"x\"", "{callback=@report}"}},
                                    {"deletefile", {"\"w\"", "{force=1}"}},
                                },
                                {{0, "1"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0\ncb 0 Nil Nil "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "0\n0\n");
    EXPECT_EQ(sh("cd " + q(dir.path) + " && find w x 2>/dev/null | LC_ALL=C sort | tr '\\n' ' '"), "x x/1 x/2 ");
}

}  // namespace
