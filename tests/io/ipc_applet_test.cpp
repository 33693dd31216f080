// Message ports between whole players on a private session bus: two scripts talking both ways,
// a bus that cannot be reached, and a libdbus that lacks an entry point.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "io/ipc.h"
#include "io/ipc_fixture.h"
#include "io/net_applet.h"
#include "support/test_support.h"

namespace {

using ipctest::Bus;

// A listing call: the global command with literal arguments, its results into r40.. .
std::string call(const std::string &fn, const std::vector<std::string> &args, int results = 0)
{
    std::ostringstream o;
    o << "    getglobal r40, \"" << fn << "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        // An argument such as r31 is a register and is copied with move. Anything else is pasted
        // as a literal, so strings must bring their own quotes: "\"ready\"" as the first argument
        // gives loadconst r41, "ready". The leading quote also keeps a string like "r2" from being
        // taken for a register.
        if (a.rfind("r", 0) == 0 && a.size() > 1 && std::isdigit(static_cast<unsigned char>(a[1])))
            o << "    move r" << 41 + i << ", " << a << "\n";
        else
            o << "    loadconst r" << 41 + i << ", " << a << "\n";
    }
    o << "    call r40, args=" << args.size() << ", results=" << results << "\n";
    return o.str();
}

// A script that opens its port, sends one message when told to (send non-empty), waits for one
// OnUserMessage and prints what it carries, answering it when asked to (answer non-empty).
std::string portListing(const std::string &port, const std::vector<std::string> &send,
                        const std::vector<std::string> &answer)
{
    // The main code and the handler grow in separate streams because the function body has to
    // follow the main code in the listing; they are joined at the end.
    std::ostringstream s;
    // The handler is installed before the port is created, so no message can arrive while there is
    // nothing to receive it.
    s << "  .line 1\n  newtable r31, 0, 0\n  closure r32, handler\n  setindex r31, \"onusermessage\", r32\n";
    s << "  getglobal r30, \"installeventhandler\"\n  move r33, r31\n  call r30, args=1, results=0\n";
    s << call("createport", {"\"" + port + "\""});
    // This line tells the test that createport has returned, so another player can now address the
    // port.
    s << call("debugprint", {"\"ready\""});
    if (!send.empty())
        s << call("sendmessage", send);
    // The script keeps waiting for events until the handler has set the global "done", since other
    // events may wake it first.
    s << "wait:\n  getglobal r30, \"waitevent\"\n  call r30, args=0, results=0\n";
    s << "  getglobal r30, \"done\"\n  testeq 1, r30, nil\n  jump wait\n";
    std::ostringstream h;
    h << "  function handler params=1\n";
    // Each field goes into a global at once, because the next round reuses r40 to r42 and would
    // overwrite it.
    for (const char *k : {"action", "command", "rawargs", "argc"}) {
        h << "    getglobal r40, \"rawget\"\n    move r41, r0\n    loadconst r42, \"" << k << "\"\n";
        h << "    call r40, args=2, results=1\n    setglobal r40, \"m_" << k << "\"\n";
    }
    h << "    getglobal r40, \"debugprint\"\n";
    // The four saved fields land in r41 to r44, right behind debugprint in r40, in the order the
    // tests expect them on the line.
    int i = 41;
    for (const char *k : {"action", "command", "rawargs", "argc"})
        h << "    getglobal r" << i++ << ", \"m_" << k << "\"\n";
    h << "    call r40, args=4, results=0\n";
    // The answer goes out from inside the handler, before "done" is set, so the script cannot
    // leave its wait loop without having sent it.
    if (!answer.empty())
        h << call("sendmessage", answer);
    h << "    loadconst r1, 1\n    setglobal r1, \"done\"\n    return\n  end\n";
    return e2e::mainListing(s.str() + h.str());
}

TEST(IpcApplets, TwoPlayersExchangeMessagesBothWays)
{
    // The bus is declared before the players, so it is destroyed after them and outlives their
    // connections even when an assertion ends the test early.
    Bus bus;
    ASSERT_FALSE(bus.address.empty());
    mvtest::TempDir dir;
    const std::string b = e2e::writeApplet(
        dir, "b.mva", portListing("b", {}, {"\"a\"", "\"pong\"", "\"1 2\"", "\"\""}));
    const std::string a = e2e::writeApplet(
        dir, "a.mva", portListing("a", {"\"b\"", "\"ping\"", "\"hello world\"", "\"x\""}, {}));
    const std::vector<std::pair<std::string, std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address}};

    // B must have printed "ready" before A starts, because A sends right after its own "ready" and
    // needs port b to exist by then.
    netapp::LivePlayer playerB;
    ASSERT_TRUE(playerB.start(dir, b, env));
    ASSERT_EQ(playerB.line(), "ready") << playerB.errors();
    netapp::LivePlayer playerA;
    ASSERT_TRUE(playerA.start(dir, a, env));
    ASSERT_EQ(playerA.line(), "ready") << playerA.errors();

    // The quoted arguments arrive as SendMessage wrote them.
    EXPECT_EQ(playerB.line(), "OnUserMessage ping \"hello world\" \"x\" 2");
    // The empty second argument still counts: "1 2" and "" arrive as two quoted arguments, hence
    // argc 2.
    EXPECT_EQ(playerA.line(), "OnUserMessage pong \"1 2\" \"\" 2");
    EXPECT_EQ(playerB.finish(), 0) << playerB.errors();
    EXPECT_EQ(playerA.finish(), 0) << playerA.errors();
    // Both ports went with their players.
    EXPECT_EQ(bus.call("ListNames").find(ipc_BusPrefix), std::string::npos);
}

// Runs the cases' applet with the environment given; the applet's lines and exit status.
e2e::RunResult runCases(const mvtest::TempDir &dir, const std::vector<e2e::CodeCase> &cases,
                        const std::vector<std::string> &env)
{
    const std::string applet = e2e::writeApplet(dir, "cases.mva", e2e::codeCasesListing(cases));
    std::vector<std::string> args = env;
    for (const char *a : {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"})
        args.push_back(a);
    // env takes NAME=value words up to the first word that is not one, and runs that as the
    // program. The player path therefore goes in just behind the assignments: with one of them, at
    // index 1, ahead of -QUIET.
    args.insert(args.begin() + long(env.size()), e2e::playerPath());
    args.push_back(applet);
    return e2e::runProgram(dir, "/usr/bin/env", args);
}

TEST(IpcApplets, ABusThatCannotBeReachedFailsBothCommands)
{
    mvtest::TempDir dir;
    const std::vector<e2e::CodeCase> cases = {
        {"createport", "\"a\"", 0, "1256"},
        {"sendmessage", "\"b\",\"hello\"", 0, "1275"},
        {"debugprint", "\"goes on\"", 0, "0"},
    };
    // Nothing creates dead-socket in the fresh temporary directory, so connecting to that address
    // fails.
    const e2e::RunResult r = runCases(dir, cases, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "dead-socket")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last case gives two lines, the text debugprint writes and then its code 0.
    EXPECT_EQ(r.out, "1256\n1275\ngoes on\n0\n");
}

// Printing a command's code: callcode, then debugprint of the code.
std::string printCode(const std::string &fn, const std::vector<std::string> &args)
{
    // Unlike call(), this takes literals only. The code comes back in r40, and debugprint is set
    // up from r50 so that loading it does not overwrite the code.
    std::ostringstream o;
    o << "    getglobal r40, \"" << fn << "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        o << "    loadconst r" << 41 + i << ", " << args[i] << "\n";
    o << "    callcode r40, args=" << args.size() << ", results=1\n";
    o << "    getglobal r50, \"debugprint\"\n    move r51, r40\n    call r50, args=1, results=0\n";
    return o.str();
}

TEST(IpcApplets, ABusThatGoesAwayLeavesThePlayerRunning)
{
    Bus bus;
    ASSERT_FALSE(bus.address.empty());
    mvtest::TempDir dir;
    // The sleep gives the test 1500 ms after "ready" to kill the daemon, so both later commands
    // meet a bus that was there when the port was made.
    const std::string applet = e2e::writeApplet(
        dir, "gone.mva",
        e2e::mainListing("  .line 1\n" + call("createport", {"\"a\""}) + call("debugprint", {"\"ready\""}) +
                         call("sleep", {"1500"}) + printCode("sendmessage", {"\"b\"", "\"hello\""}) +
                         printCode("createport", {"\"c\""}) + call("debugprint", {"\"goes on\""})));
    netapp::LivePlayer player;
    ASSERT_TRUE(player.start(dir, applet, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}));
    ASSERT_EQ(player.line(), "ready") << player.errors();
    ASSERT_EQ(kill(bus.pid, SIGKILL), 0);
    // Clearing the pid keeps the Bus destructor from signalling a process that may since have been
    // given the same number.
    bus.pid = -1;
    EXPECT_EQ(player.line(), "1275");
    EXPECT_EQ(player.line(), "1256");
    // libdbus by default ends a process whose shared bus connection drops; this line and the exit
    // status 0 show that the player carried on.
    EXPECT_EQ(player.line(), "goes on");
    EXPECT_EQ(player.finish(), 0) << player.errors();
}

// The entry points the back end resolves; a libdbus without any one of them is not used.
const char *const kEntryPoints[] = {
    "dbus_error_init",
    "dbus_error_free",
    "dbus_error_is_set",
    "dbus_bus_get",
    "dbus_bus_get_private",
    "dbus_bus_request_name",
    "dbus_bus_release_name",
    "dbus_bus_name_has_owner",
    "dbus_connection_read_write",
    "dbus_connection_get_unix_fd",
    "dbus_connection_pop_message",
    "dbus_connection_send",
    "dbus_connection_flush",
    "dbus_connection_close",
    "dbus_connection_set_exit_on_disconnect",
    "dbus_connection_unref",
    "dbus_message_new_method_call",
    "dbus_message_unref",
    "dbus_message_get_type",
    "dbus_message_iter_init",
    "dbus_message_iter_get_arg_type",
    "dbus_message_iter_get_basic",
    "dbus_message_iter_init_append",
    "dbus_message_iter_append_basic",
};

TEST(IpcApplets, ALibdbusWithoutOneEntryPointLeavesPortsUnavailable)
{
    // A working bus is supplied so that the 1025 codes can only come from the library, not from a
    // failed connection.
    Bus bus;
    ASSERT_FALSE(bus.address.empty());
    mvtest::TempDir dir;
    const std::vector<e2e::CodeCase> cases = {
        {"createport", "\"a\"", 0, "1025"},
        {"sendmessage", "\"b\",\"hello\"", 0, "1025"},
        {"debugprint", "\"goes on\"", 0, "0"},
    };
    for (const char *missing : kEntryPoints) {
        SCOPED_TRACE(missing);
        // Every other entry point is there, and does nothing: none of them may be called.
        std::string source;
        // With 24 names listed, each stub defines 23. A call into any of them traps and kills the
        // player, which the status check then reports.
        for (const char *name : kEntryPoints)
            if (std::string(name) != missing)
                source += std::string("void ") + name + "(void) { __builtin_trap(); }\n";
        // Each missing name gets its own folder, and the check after the loop uses one of them
        // again.
        const std::string folder = dir / (std::string("lib-") + missing);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        mvtest::writeFile(folder + "/stub.c", source);
        // The file carries the library's runtime name, so the loader finds it through
        // LD_LIBRARY_PATH ahead of the system copy.
        ASSERT_EQ(std::system(("cc -shared -fPIC -o '" + folder + "/libdbus-1.so.3' '" + folder + "/stub.c'").c_str()),
                  0);
        const e2e::RunResult r =
            runCases(dir, cases, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address, "LD_LIBRARY_PATH=" + folder});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1025\n1025\ngoes on\n0\n");
    }
    // The error names the library.
    const std::string applet = e2e::writeApplet(dir, "plain.mva", e2e::mainListing("  .line 1\n" + call("createport", {"\"a\""})));
    const e2e::RunResult r = e2e::runProgram(
        dir, "/usr/bin/env",
        {"LD_LIBRARY_PATH=" + (dir / "lib-dbus_bus_get_private"), e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet});
    // Here createport is made with a plain call, not callcode, so its failure ends the script and
    // the player exits with the number given after -ERRORCODE.
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("Cannot open libdbus !"), std::string::npos) << r.out << r.err;
}

}  // namespace
