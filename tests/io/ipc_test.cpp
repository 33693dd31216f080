// The message ports in the test program itself, on a private session bus: names the bus could
// not take, messages from dbus-send and a dbus-python peer, what goes on the wire as
// dbus-monitor sees it, ports that others hold, bursts and large texts, and re-creation.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/events/evt_types.h"
#include "io/ipc.h"
#include "io/ipc_fixture.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

using ipctest::Bus;
using ipctest::Child;
using ipctest::Owner;

// The wire tests spell out the path /org/marivelle/port/ in full, so a changed prefix fails them
// as well as moving every name built here.
const std::string kPrefix = std::string(ipc_BusPrefix) + ".";

// One message taken from the queue, copied out of its payload so that it outlives the block.
struct Received {
    std::string sender;
    std::string text;
};

// The user messages posted so far, their payloads freed.
std::vector<Received> takeMessages()
{
    std::vector<Received> got;
    uint32_t type = 0;
    ObjectId id{};
    // Drains the queue until it is empty. Messages of other types are dropped, but their payloads
    // go through the same free call.
    while (evt_GetThreadMessage(&type, &id, nullptr, nullptr)) {
        if (type == TMSG_USERMESSAGE && id.handle) {
            // The payload holds two NUL-ended strings back to back, sender then text: for
            // "x\0hello\0" the text starts at block + 1 + 1. Both are copied here because the
            // block is freed straight after.
            const char *block = static_cast<const char *>(id.handle);
            got.push_back({block, block + std::strlen(block) + 1});
        }
        evt_FreeMessagePayload(type, id.handle);
    }
    return got;
}

// Waits up to 20 s until count messages came (or more did).
std::vector<Received> waitMessages(size_t count)
{
    std::vector<Received> got;
    // 2000 rounds of 10 ms make the limit. The first look comes before any sleep, and a timeout
    // returns what came so far, so callers must check the size themselves.
    for (int i = 0; i < 2000 && got.size() < count; i++) {
        std::vector<Received> more = takeMessages();
        got.insert(got.end(), more.begin(), more.end());
        if (got.size() < count)
            usleep(10000);
    }
    return got;
}

std::string errorText(int32_t code)
{
    char text[ERRWORDS_TEXTSIZE];
    err_GetErrorText(code, text, sizeof text);
    return text;
}

size_t threadCount()
{
    // Linux lists one directory per thread here; the dot test skips "." and "..". If the directory
    // cannot be opened the count stays 0, which makes the "before + 1" check fail instead of
    // passing unnoticed.
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The names of the prefix that the bus lists.
std::vector<std::string> portNames(const Bus &bus)
{
    std::vector<std::string> names;
    const std::string reply = bus.call("ListNames");
    // The opening quote is part of the search text, so the prefix matches only at the start of a
    // listed name. The length is what lies between prefix and closing quote: with a 19-character
    // prefix and port "c" the closing quote is at + 21, and 21 - 1 - 19 = 1.
    for (size_t at = reply.find("\"" + kPrefix); at != std::string::npos; at = reply.find("\"" + kPrefix, at + 1))
        names.push_back(reply.substr(at + 1 + kPrefix.size(), reply.find('"', at + 1) - at - 1 - kPrefix.size()));
    return names;
}

TEST(IpcNames, PortNamesMustSuitBothABusNameAndAnObjectPath)
{
    struct Case {
        std::string port;
        bool valid;
    };
    // The valid names are those that pass both grammars: ASCII letters, digits and "_", in
    // non-empty elements split by dots, none starting with a digit. "lobby.2nd" shows that the
    // digit rule holds for every element, not just the first.
    const Case cases[] = {
        {"a", true},
        {"my_port", true},
        {"Port2", true},
        {"game.lobby", true},
        {"_x", true},
        {std::string(127, 'p'), true},
        {"my-port", false},  // a bus name allows "-", a path does not
        {"1abc", false},
        {"lobby.2nd", false},
        {"a..b", false},
        {"", false},
        {".a", false},
        {"a.", false},
        {"a b", false},
        {"a/b", false},
        {"caf\xC3\xA9", false},
        {"caf\xE9", false},
        {"a:b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        char name[IPC_NAME_SIZE];
        ipc_FormBusName(c.port.c_str(), name);
        // Forming a name does not judge it: bad port names are written out too, cut to leave room
        // for the NUL, and only the validity call tells them apart.
        EXPECT_EQ(std::string(name), (kPrefix + c.port).substr(0, IPC_NAME_SIZE - 1));
        EXPECT_EQ(ipc_IsValidPortBusName(name), c.valid ? 1u : 0u);
    }
    // The bus's own names and unique names are never a port's.
    const std::string tooLong = kPrefix + std::string(256, 'a');
    // In turn: a single element where a bus name needs two, a unique name, an empty last element,
    // and a name beyond the 255 characters D-Bus allows.
    for (const std::string &name : {std::string("org"), std::string(":1.5"), std::string("org.freedesktop."), tooLong})
        EXPECT_EQ(ipc_IsValidPortBusName(name.c_str()), 0u) << name;
}

TEST(IpcNames, LongNamesAreCutAndPathsFollowTheName)
{
    // The prefix and 300 characters exceed the buffer, so the name is cut to 255 characters and a
    // NUL. What remains ends in "q" and so is still valid.
    const std::string port(300, 'q');
    char name[IPC_NAME_SIZE];
    ipc_FormBusName(port.c_str(), name);
    EXPECT_EQ(std::strlen(name), IPC_NAME_SIZE - 1);
    EXPECT_EQ(std::string(name), (kPrefix + port).substr(0, 255));
    EXPECT_EQ(ipc_IsValidPortBusName(name), 1u);

    // A path is one character longer than its name because of the leading slash: 255 + 1
    // characters and the NUL need 257 bytes.
    char path[IPC_NAME_SIZE + 1];
    ipc_FormObjectPath((kPrefix + "game.lobby").c_str(), path);
    std::string expected = "/" + kPrefix + "game/lobby";
    for (char &c : expected)
        if (c == '.')
            c = '/';
    EXPECT_STREQ(path, expected.c_str());
    ipc_FormObjectPath(name, path);
    EXPECT_EQ(std::strlen(path), IPC_NAME_SIZE);
}

class IpcPorts : public ::testing::Test {
protected:
    // The bus is shared by the tests of this process, so a port left open by one test would show
    // up in the name lists of the next.
    Bus &bus = ipctest::processBus();

    void SetUp() override
    {
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
        ASSERT_EQ(evt_InitThreadMessages(), 0);
        ASSERT_EQ(ipc_LoadLibrary(), 0);
        ASSERT_EQ(ipc_IsAvailable(), 1u);
    }

    void TearDown() override
    {
        // The order matters: unloading closes the port first, so that nothing new is posted, then
        // the remaining payloads are freed, and only then does the queue itself go.
        ipc_UnloadLibrary();
        takeMessages();
        evt_FreeThreadMessages();
        // The encoding outlives a test. Without this reset, Latin-1 from the eight-bit test would
        // make the malformed UTF-8 texts of other tests acceptable.
        chr_SetEncoding(ENCODING_UTF8);
    }
};

TEST_F(IpcPorts, MethodCallsWithAStringBecomeUserMessagesFromX)
{
    ASSERT_EQ(ipc_CreatePort("b"), 0);
    EXPECT_TRUE(bus.hasName(kPrefix + "b"));
    // Neither an int32, a signal, nor a call whose string is not the first argument raises
    // anything; the string call after them shows they were all read.
    bus.send("method_call", kPrefix + "b", "int32:7");
    bus.send("signal", kPrefix + "b", "string:signalled");
    bus.send("method_call", kPrefix + "b", "int32:1 string:second");
    bus.send("method_call", kPrefix + "b", "string:'hello \"big world\" \"x\"'");
    std::vector<Received> got = waitMessages(1);
    // Had one of the earlier three sends raised a message, the wait could have ended with that one
    // alone. The pause lets later ones arrive, so that the exact count below catches them.
    usleep(100000);
    for (const Received &r : takeMessages())
        got.push_back(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, "x");
    EXPECT_EQ(got[0].text, "hello \"big world\" \"x\"");
}

TEST_F(IpcPorts, SentMessagesAreOneStringCallToFooAtThePortsPath)
{
    // The peer must own the name before the send, since sending to an unowned name gives
    // ERR_FINDPORT.
    Owner peer(bus, kPrefix + "a");
    ASSERT_EQ(peer.owned, "owned");
    Child monitor;
    ASSERT_TRUE(monitor.start({"/usr/bin/dbus-monitor", "--address", bus.address,
                               "type='method_call',destination='" + kPrefix + "a'"},
                              bus.address));
    // The monitor reports its own connection's name first: from then on it sees every call.
    ASSERT_NE(monitor.line().find("NameAcquired"), std::string::npos);

    ASSERT_EQ(ipc_SendMessage("a", "ping \"x y\" \"2\""), 0);
    EXPECT_EQ(peer.line(), "{\"path\": \"/org/marivelle/port/a\", \"interface\": null, \"member\": \"foo\", "
                           "\"signature\": \"s\", \"args\": [\"ping \\\"x y\\\" \\\"2\\\"\"]}");

    std::string call;
    // Skips whatever the monitor prints before the call. A line starting with "<" ends the search
    // with call still empty, and the checks below then fail.
    for (std::string l = monitor.line(); l[0] != '<'; l = monitor.line()) {
        if (l.rfind("method call", 0) == 0) {
            call = l;
            break;
        }
    }
    // The trailing space keeps a longer name that merely starts with this one from matching.
    EXPECT_NE(call.find("destination=" + kPrefix + "a "), std::string::npos) << call;
    EXPECT_NE(call.find("path=/org/marivelle/port/a; interface=(null); member=foo"), std::string::npos) << call;
    // dbus-monitor prints the argument on the line after the call's header and does not escape the
    // inner quotes.
    EXPECT_EQ(monitor.line(), "   string \"ping \"x y\" \"2\"\"");
    EXPECT_TRUE(peer.leave());
}

TEST_F(IpcPorts, APortThatAnotherHoldsIsRefusedWithoutQueueing)
{
    {
        Owner peer(bus, kPrefix + "c");
        ASSERT_EQ(peer.owned, "owned");
        // Clears the argument left by earlier errors, so the name in the text below must come from
        // this failing call.
        err_SetStringArg("");
        EXPECT_EQ(ipc_CreatePort("c"), ERR_PORTNOTAVAIL);
        EXPECT_EQ(errorText(ERR_PORTNOTAVAIL), "There is already a port with the name c!");
        // Only the peer: no player waits in the queue to take the name over later.
        const std::string owners = bus.call("ListQueuedOwners", "string:" + kPrefix + "c");
        size_t uniques = 0;
        // Unique names start with a colon, so each match is one connection. The list includes the
        // owner itself: 1 means the peer alone, 2 would mean that the refused port had queued.
        for (size_t at = owners.find("string \":"); at != std::string::npos; at = owners.find("string \":", at + 1))
            uniques++;
        EXPECT_EQ(uniques, 1u) << owners;
        EXPECT_TRUE(peer.leave());
    }
    ASSERT_EQ(ipc_CreatePort("c"), 0);
    EXPECT_EQ(portNames(bus), std::vector<std::string>{"c"});
    // A second port gives the first name back.
    ASSERT_EQ(ipc_CreatePort("d"), 0);
    EXPECT_EQ(portNames(bus), std::vector<std::string>{"d"});
    ipc_FreePort();
    EXPECT_TRUE(portNames(bus).empty());
}

TEST_F(IpcPorts, SendingToNoPortOrToTheOwnPortFails)
{
    err_SetStringArg("");
    EXPECT_EQ(ipc_SendMessage("nobody", "hello"), ERR_FINDPORT);
    EXPECT_EQ(errorText(ERR_FINDPORT), "Port \"nobody\" could not be found!");
    ASSERT_EQ(ipc_CreatePort("Self"), 0);
    // The comparison with the own port ignores case and comes before the bus is asked. Bus names
    // are case-sensitive, so a lookup of "sELF" would have ended in ERR_FINDPORT.
    EXPECT_EQ(ipc_SendMessage("sELF", "hello"), ERR_WRONGUSAGE);
    EXPECT_EQ(ipc_SendMessage("Self", "hello"), ERR_WRONGUSAGE);
    // Once the port is gone the name is an unowned one like any other.
    ipc_FreePort();
    EXPECT_EQ(ipc_SendMessage("Self", "hello"), ERR_FINDPORT);
}

TEST_F(IpcPorts, NamesAndTextsLibdbusWouldAbortOnGiveCodes)
{
    const std::string longest(127, 'n');
    // The same bad name gives two codes: creating reports ERR_CREATEPORT, while sending treats it
    // as a port that does not exist.
    for (const char *port : {"my-port", "1abc", "a..b", "", "a.", "caf\xC3\xA9"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(ipc_CreatePort(port), ERR_CREATEPORT);
        // Needed in each round, because the previous one left its own port name as the argument.
        err_SetStringArg("");
        EXPECT_EQ(ipc_SendMessage(port, "hello"), ERR_FINDPORT);
        EXPECT_EQ(errorText(ERR_FINDPORT), "Port \"" + std::string(port) + "\" could not be found!");
    }
    EXPECT_TRUE(portNames(bus).empty());
    // The longest name the event library lets through is a good one.
    ASSERT_EQ(ipc_CreatePort(longest.c_str()), 0);
    EXPECT_EQ(portNames(bus), std::vector<std::string>{longest});

    Owner peer(bus, kPrefix + "texts");
    ASSERT_EQ(peer.owned, "owned");
    // D-Bus strings must be valid UTF-8. These are a bare Latin-1 byte, a lead byte without its
    // continuation, the surrogate U+D800, U+110000 just past the last code point, and an overlong
    // "/".
    for (const char *text : {"caf\xE9", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xC0\xAF"})
        EXPECT_EQ(ipc_SendMessage("texts", text), ERR_SENDMESSAGE);
    ASSERT_EQ(ipc_SendMessage("texts", "caf\xC3\xA9"), 0);
    // Nothing of the refused texts went out: the good one is the first the peer sees.
    EXPECT_EQ(peer.line(), "{\"path\": \"/org/marivelle/port/texts\", \"interface\": null, \"member\": \"foo\", "
                           "\"signature\": \"s\", \"args\": [\"caf\\u00e9\"]}");
    EXPECT_TRUE(peer.leave());
}

TEST_F(IpcPorts, EightBitTextIsSentAsUtf8AndReceivedBack)
{
    // From here on text bytes count as Latin-1, so "caf\xE9", refused under UTF-8, becomes U+00E9
    // on the wire, and 0xFF becomes U+00FF.
    chr_SetEncoding(ENCODING_ISO8859_1);
    Owner peer(bus, kPrefix + "utf");
    ASSERT_EQ(peer.owned, "owned");
    ASSERT_EQ(ipc_SendMessage("utf", "caf\xE9 \xFF"), 0);
    EXPECT_NE(peer.line().find("\"args\": [\"caf\\u00e9 \\u00ff\"]"), std::string::npos);
    EXPECT_TRUE(peer.leave());

    ASSERT_EQ(ipc_CreatePort("latin"), 0);
    bus.send("method_call", kPrefix + "latin", "string:'caf\xC3\xA9'");
    std::vector<Received> got = waitMessages(1);
    ASSERT_EQ(got.size(), 1u);
    // The two UTF-8 bytes C3 A9 come back as the single byte E9.
    EXPECT_EQ(got[0].text, "caf\xE9");
}

TEST_F(IpcPorts, BurstsArriveInOrderAndLargeTextsWhole)
{
    ASSERT_EQ(ipc_CreatePort("burst"), 0);
    Child sender;
    // The last two arguments are the number of messages and the count of "x" after each "number:".
    // With 0 the eighth text is just "7:".
    ASSERT_TRUE(sender.start({"/usr/bin/python3", ipctest::peerScript(), "send", kPrefix + "burst", "1000", "0"},
                             bus.address));
    EXPECT_EQ(sender.line(), "sent");
    EXPECT_EQ(sender.finish(), 0);
    std::vector<Received> got = waitMessages(1000);
    ASSERT_EQ(got.size(), 1000u);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i].text, std::to_string(i) + ":") << i;

    Child big;
    ASSERT_TRUE(big.start({"/usr/bin/python3", ipctest::peerScript(), "send", kPrefix + "burst", "1", "1048576"},
                          bus.address));
    EXPECT_EQ(big.line(), "sent");
    EXPECT_EQ(big.finish(), 0);
    got = waitMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "0:" + std::string(1048576, 'x'));

    // And the other way.
    Owner peer(bus, kPrefix + "sink");
    ASSERT_EQ(peer.owned, "owned");
    // The peer's lines are not read until all messages are sent, so this also checks that sending
    // does not depend on the test reading them.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(ipc_SendMessage("sink", ("m" + std::to_string(i)).c_str()), 0) << i;
    const std::string large(1048576, 'y');
    ASSERT_EQ(ipc_SendMessage("sink", large.c_str()), 0);
    for (int i = 0; i < 1000; i++) {
        const std::string l = peer.line();
        // The closing quote belongs to the search text, otherwise "m1" would also be found in
        // "m10".
        ASSERT_NE(l.find("\"args\": [\"m" + std::to_string(i) + "\"]"), std::string::npos) << i << " " << l;
    }
    EXPECT_NE(peer.line().find("\"args\": [\"" + large + "\"]"), std::string::npos);
    EXPECT_TRUE(peer.leave());
}

TEST_F(IpcPorts, RecreatedPortsLeaveNoThreadOrNameBehind)
{
    // Counted after SetUp has loaded the library, so the difference below comes from ports alone.
    const size_t before = threadCount();
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(ipc_CreatePort(("r" + std::to_string(i)).c_str()), 0) << i;
    // An open port costs one thread. If replaced ports kept theirs, the count would be up to 100
    // higher instead of 1.
    EXPECT_EQ(threadCount(), before + 1);
    EXPECT_EQ(portNames(bus), std::vector<std::string>{"r99"});
    // The port still works after all that.
    bus.send("method_call", kPrefix + "r99", "string:last");
    std::vector<Received> got = waitMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "last");
    ipc_FreePort();
    // There is no wait before this check, so the port's thread must have ended by the time
    // ipc_FreePort returns.
    EXPECT_EQ(threadCount(), before);
    EXPECT_TRUE(portNames(bus).empty());
}

TEST_F(IpcPorts, TheEventLibraryReachesThePortsThroughTheirHost)
{
    // The host is a table of function pointers, and the checks below compare addresses, so a
    // wrapper around one of these functions would fail them.
    const EvtPortHost *host = ipc_PortHost();
    ASSERT_NE(host, nullptr);
    // Opened on first use, not at the event library's start.
    EXPECT_EQ(host->loadLibrary, nullptr);
    EXPECT_EQ(host->createPort, &ipc_CreatePort);
    EXPECT_EQ(host->sendMessage, &ipc_SendMessage);
    EXPECT_EQ(host->freePort, &ipc_FreePort);
    EXPECT_EQ(host->unloadLibrary, &ipc_UnloadLibrary);
    // Closing the library also closes the port; the next use opens it again.
    ASSERT_EQ(ipc_CreatePort("host"), 0);
    ipc_UnloadLibrary();
    EXPECT_EQ(ipc_IsAvailable(), 0u);
    EXPECT_TRUE(portNames(bus).empty());
    // Called with the library closed: creating a port has to open it by itself, without
    // ipc_LoadLibrary.
    ASSERT_EQ(ipc_CreatePort("host"), 0);
    EXPECT_EQ(ipc_IsAvailable(), 1u);
    EXPECT_EQ(portNames(bus), std::vector<std::string>{"host"});
}

}  // namespace
