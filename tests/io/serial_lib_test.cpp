// The serial library through the player, on pseudo-terminals: the device's attributes as stty
// reads them while the applet waits, data to and from python3-serial across a socat pair, the
// time-outs, the receive queue and every way a port is closed.
//
// Pseudo-terminals keep 8 data bits and no parity whatever is asked (CS7 and PARENB do not
// stick, CSTOPB, CRTSCTS and the speeds do) and have no modem lines, so data bits and parity are
// checked as recorded codes here, and DTR and RTS as the failure a device without them gives.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <map>

#include "io/serial_fixture.h"
#include "support/xserver.h"

using sertest::ControlLine;
using sertest::lines;
using sertest::PtyPair;
using sertest::literal;
using sertest::runListing;
using sertest::Script;
using sertest::stty;

namespace {

bool has(const std::vector<std::string> &words, const char *word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

TEST(SerialApplet, OpeningConfiguresTheDeviceAndSettingsApplyAtOnce)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    const std::string before = stty(dev.slave, "-g");
    std::map<char, std::vector<std::string>> seen;
    std::vector<std::string> speeds;
    std::string after;
    ControlLine ctl([&](char m) {
        if (m == 's')
            speeds.push_back(stty(dev.slave, "speed"));
        else if (m == 'c')
            after = stty(dev.slave, "-g");
        else
            seen[m] = sertest::sttyWords(dev.slave);
    });
    Script s;
    s.call("openserialport", {"2", literal(ctl.device())}, 0, false)
        .call("openserialport", {"1", literal(dev.slave), "{baudrate=7,stopbits=1,flowcontrol=1}"}, 0)
        .sync('a')
        .call("getbaudrate", {"1"}, 1)
        .call("getstopbits", {"1"}, 1)
        .call("getflowcontrol", {"1"}, 1)
        .call("setflowcontrol", {"1", "2"}, 0)
        .call("setstopbits", {"1", "0"}, 0)
        .sync('b');
    // Every baud code in the table's order, 600 and 1200 last.
    for (int code = 0; code <= 10; code++)
        s.call("setbaudrate", {"1", std::to_string(code)}, 0, false).call("getbaudrate", {"1"}, 1, true).sync('s');
    // Codes out of range fail and leave the recorded code (and the device) alone.
    for (const char *call : {"setbaudrate", "setdatabits", "setparity", "setstopbits", "setflowcontrol"})
        s.call(call, {"1", "11"}, 0);
    s.call("setbaudrate", {"1", "-1"}, 0)
        .call("setdatabits", {"1", "4"}, 0)
        .call("setparity", {"1", "3"}, 0)
        .call("setstopbits", {"1", "2"}, 0)
        .call("setflowcontrol", {"1", "3"}, 0)
        .call("getbaudrate", {"1"}, 1)
        .sync('s')
        // No modem lines on a pseudo-terminal: the request fails, the recorded state stays off.
        .call("setdtr", {"1", "1"}, 0)
        .call("setrts", {"1", "1"}, 0)
        .call("getdtr", {"1"}, 1)
        .call("getrts", {"1"}, 1)
        // Taken by the device, though it keeps no parity (PARODD sticks, PARENB does not).
        .call("setdatabits", {"1", "3"}, 0)
        .call("setparity", {"1", "1"}, 0)
        .call("getdatabits", {"1"}, 1)
        .call("getparity", {"1"}, 1)
        .call("setparity", {"1", "0"}, 0)
        .call("getparity", {"1"}, 1)
        .call("closeserialport", {"1"}, 0)
        .sync('c');
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<std::string> a = seen['a'];
    for (const char *word : {"115200", "cstopb", "crtscts", "-ixon", "-ixoff", "-ixany", "-icanon", "-echo", "-opost",
                             "-isig", "clocal", "cread", "-icrnl", "-iexten"})
        EXPECT_TRUE(has(a, word)) << word;
    EXPECT_EQ(a.size() > 2 ? a[0] + " " + a[1] : "", "speed 115200");
    const std::vector<std::string> b = seen['b'];
    for (const char *word : {"ixon", "ixoff", "ixany", "-crtscts", "-cstopb"})
        EXPECT_TRUE(has(b, word)) << word;
    EXPECT_EQ(speeds, (std::vector<std::string>{"300", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                                "460800", "600", "1200", "1200"}));
    EXPECT_EQ(after, before) << "closing restores what the open found";
    EXPECT_EQ(r.out, "0\n"
                     "0 7\n0 1\n0 1\n0\n0\n"
                     "0 0\n0 1\n0 2\n0 3\n0 4\n0 5\n0 6\n0 7\n0 8\n0 9\n0 10\n"
                     "1055\n1055\n1055\n1055\n1055\n"
                     "1055\n1055\n1055\n1055\n1055\n0 10\n"
                     "1055\n1055\n0 0\n0 0\n"
                     "0\n0\n0 3\n0 1\n0\n0 0\n"
                     "0\n");
}

TEST(SerialApplet, FailuresAndLookups)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    const std::string device = literal(dev.slave), openArgs = "1, " + device;
    e2e::expectCodeCases({
        {"openserialport", "1, \"/nonexistent/ttyS9\"", 0, "1621"},
        {"openserialport", "1, \"/dev/null\"", 0, "1621"},  // no terminal
        {"getbaudrate", "1", 0, "1619"},
        {"openserialport", openArgs.c_str(), 0, "0"},
        {"readserialdata", "1, 0", 0, "1055"},
        {"readserialdata", "1, -3, 100", 0, "1055"},
        {"writeserialdata", "1, \"\"", 0, "1055"},
        {"writeserialdata", "1, \"\", 100", 0, "1055"},
        {"pollserialqueue", "1", 1, "0 0"},
        {"closeserialport", "7", 0, "1619"},
        {"readserialdata", "7, 1", 0, "1619"},
        {"closeserialport", "1", 0, "0"},
        {"closeserialport", "1", 0, "1619"},
    });

    // The texts name the device and the id.
    for (const auto &[call, text] : std::vector<std::pair<std::string, std::string>>{
             {"openserialport\"\n  loadconst r1, 1\n  loadconst r2, \"/nonexistent/ttyS9\"\n"
              "  call r0, args=2, results=0",
              "Error opening serial port /nonexistent/ttyS9!"},
             {"closeserialport\"\n  loadconst r1, 7\n  call r0, args=1, results=0",
              "Could not find serial connection 7!"}}) {
        e2e::RunResult r = runListing(e2e::mainListing("  .line 2\n  getglobal r0, \"" + call));
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, "\ntest.mvs:2: " + text + "\n");
    }

    // An automatic id names its port until it is closed.
    Script s;
    s.call("openserialport", {"nil", device}, 1, false)
        .raw("  move r20, r41")
        .call("getbaudrate", {"r20"}, 1)
        .call("closeserialport", {"r20"}, 0)
        .call("closeserialport", {"r20"}, 0)
        .call("getbaudrate", {"r20"}, 0);
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0 3\n0\n1041\n1041\n");
}

TEST(SerialApplet, OpeningNeedsAnApplet8)
{
    // Applets this old open their display 1.
    mvtest::XServer server;
    ASSERT_TRUE(server.Start(24, 640, 480));
    server.MakeDefault();
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    const std::string body = "  .line 2\n  getglobal r0, \"openserialport\"\n  loadconst r1, 1\n  loadconst r2, " +
                             literal(dev.slave) + "\n  callcode r0, args=2, results=1\n" +
                             "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0";
    // The version check raises its error: the call's code never reaches the script.
    for (const auto &[major, minor, status, printed] : std::vector<std::tuple<int, int, int, std::string>>{
             {7, 9, 9, "\ntest.mvs:2: This functionality is only available to applets compiled by Marivelle 8.0 or "
                       "higher!\n"},
             {8, 0, 0, "0\n"}}) {
        mvasm::AppletOptions options;
        options.version_major = uint8_t(major);
        options.version_minor = uint8_t(minor);
        e2e::RunResult r = runListing(e2e::mainListing(body), options);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(r.out, printed) << major << "." << minor;
    }
}

// The name is kept whole: the first 30 characters would name another path.
TEST(SerialApplet, ALongDeviceNameOpensThatDevice)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    mvtest::TempDir dir;
    const std::string link = dir / "usb-Example_Serial_Adapter_A1B2C3-if00-port0";
    ASSERT_EQ(symlink(dev.slave.c_str(), link.c_str()), 0);
    ASSERT_GT(link.size(), 30u);
    std::string speed;
    ControlLine ctl([&](char) { speed = stty(dev.slave, "speed"); });
    Script s;
    s.call("openserialport", {"2", literal(ctl.device())}, 0, false)
        .call("openserialport", {"1", literal(link), "{baudrate=8}"}, 0)
        .sync('a');
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(speed, "460800");
}

// ReadSerialData and WriteSerialData bounded by their time-outs, timed by the applet's own
// timer: a silent line, and a far end that reads nothing until the buffers are full.
TEST(SerialApplet, TimeOutsWaitTheirTimeAndNoLonger)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    Script s;
    s.call("openserialport", {"1", literal(dev.slave)}, 0, false);
    for (const char *timeout : {"100", "100", "100", "0", "0", "0"}) {
        s.call("starttimer", {"1"}, 0, false);
        if (std::string(timeout) == "0")
            s.call("readserialdata", {"1", "10"}, 3);
        else
            s.call("readserialdata", {"1", "10", timeout}, 3);
        s.call("gettimer", {"1"}, 1);
    }
    // Fill the line: timed writes of 4 KB until one times out, at most 100000 rounds.
    s.call("repeatstr", {"\"x\"", "4096"}, 1, false)
        .raw("  move r20, r41\n  loadconst r21, 0\nfill:\n  add r21, r21, 1")
        .call("writeserialdata", {"1", "r20", "100"}, 2, false)
        .raw("  testeq 1, r42, 1\n  jump full\n  testlt 1, r21, 100000\n  jump fill\nfull:");
    for (int i = 0; i < 3; i++)
        s.call("starttimer", {"1"}, 0, false).call("writeserialdata", {"1", "r20", "100"}, 2).call("gettimer", {"1"}, 1);
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 18u) << r.out;
    auto timeOf = [&](size_t line) { return std::stod(out[line].substr(2)); };
    double bestTimed = 1e9, bestUntimed = 1e9, bestWrite = 1e9;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(out[2 * i], "0  0 1") << "timed read " << i;
        EXPECT_GE(timeOf(2 * i + 1), 100) << "a wait of 100 ms is not shorter";
        bestTimed = std::min(bestTimed, timeOf(2 * i + 1));
        EXPECT_EQ(out[6 + 2 * i], "0  0 0") << "untimed read " << i;
        bestUntimed = std::min(bestUntimed, timeOf(7 + 2 * i));
        EXPECT_EQ(out[12 + 2 * i], "0 0 1") << "timed write " << i;
        EXPECT_GE(timeOf(13 + 2 * i), 100);
        bestWrite = std::min(bestWrite, timeOf(13 + 2 * i));
    }
    EXPECT_LE(bestTimed, 150);
    EXPECT_LE(bestUntimed, 20);
    EXPECT_LE(bestWrite, 150);
}

// PollSerialQueue counts what the far end sent; ClearSerialQueue and FlushSerialPort drop it.
TEST(SerialApplet, ReceiveQueue)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    bool arrived = true;
    ControlLine ctl([&](char m) {
        const int n = m == 'q' ? 1000 : 700;
        dev.writeAll(mvtest::randomBytes(size_t(n), unsigned(m)));
        arrived = sertest::waitForQueue(dev.slave, n) && arrived;
    });
    Script s;
    s.call("openserialport", {"2", literal(ctl.device())}, 0, false)
        .call("openserialport", {"1", literal(dev.slave)}, 0, false)
        .call("pollserialqueue", {"1"}, 1)
        .sync('q')
        .call("pollserialqueue", {"1"}, 1)
        .call("clearserialqueue", {"1"}, 0)
        .call("pollserialqueue", {"1"}, 1)
        .call("readserialdata", {"1", "10"}, 3)
        .sync('f')
        .call("pollserialqueue", {"1"}, 1)
        .call("flushserialport", {"1"}, 0)
        .call("pollserialqueue", {"1"}, 1)
        .call("readserialdata", {"1", "10"}, 3);
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(arrived);
    EXPECT_EQ(r.out, "0 0\n0 1000\n0\n0 0\n0  0 0\n0 700\n0\n0 0\n0  0 0\n");
}

// Closing restores the attributes the open found: CloseSerialPort, a second open with the same
// id on another device, and shutdown, which closes the ports in the order they were opened.
TEST(SerialApplet, EveryClosePathRestoresTheDevice)
{
    PtyPair first, second;
    ASSERT_FALSE(first.slave.empty());
    ASSERT_FALSE(second.slave.empty());
    const std::string firstBefore = stty(first.slave, "-g"), secondBefore = stty(second.slave, "-g");
    std::vector<std::string> states;
    ControlLine ctl([&](char) {
        states.push_back(stty(first.slave, "-g"));
        states.push_back(stty(second.slave, "-g"));
    });
    Script s;
    s.call("openserialport", {"2", literal(ctl.device())}, 0, false)
        .call("openserialport", {"1", literal(first.slave), "{baudrate=8,stopbits=1}"}, 0)
        .sync('a')
        .call("openserialport", {"1", literal(second.slave), "{baudrate=0,flowcontrol=2}"}, 0)
        .sync('b')
        .call("closeserialport", {"1"}, 0)
        .sync('c');
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n0\n");
    ASSERT_EQ(states.size(), 6u);
    EXPECT_NE(states[0], firstBefore) << "open";
    EXPECT_EQ(states[1], secondBefore);
    EXPECT_EQ(states[2], firstBefore) << "reopening the id closed the first device";
    EXPECT_NE(states[3], secondBefore);
    EXPECT_EQ(states[4], firstBefore);
    EXPECT_EQ(states[5], secondBefore) << "CloseSerialPort";
}

TEST(SerialApplet, ShutdownClosesThePortsInTheirOrder)
{
    PtyPair ptys[3];
    std::string before[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_FALSE(ptys[i].slave.empty());
        before[i] = stty(ptys[i].slave, "-g");
    }
    // The closes as the system saw them, from here on.
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(in, 0);
    int watch[3];
    for (int i = 0; i < 3; i++)
        watch[i] = inotify_add_watch(in, ptys[i].slave.c_str(), IN_CLOSE_WRITE);
    // Opened as 3, 1 and an automatic id, on the devices in an order of their own.
    const int order[3] = {2, 0, 1};
    Script s;
    s.call("openserialport", {"3", literal(ptys[order[0]].slave), "{baudrate=0}"}, 0)
        .call("openserialport", {"1", literal(ptys[order[1]].slave), "{stopbits=1}"}, 0)
        .call("openserialport", {"nil", literal(ptys[order[2]].slave), "{flowcontrol=1}"}, 1, false);
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0\n0\n");
    std::vector<int> closed;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        for (char *p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            closed.push_back(reinterpret_cast<inotify_event *>(p)->wd);
    close(in);
    EXPECT_EQ(closed, (std::vector<int>{watch[order[0]], watch[order[1]], watch[order[2]]}));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(stty(ptys[i].slave, "-g"), before[i]) << i;
}

// A far end that hung up: the next read, timed or not, and the next write are I/O errors.
TEST(SerialApplet, AHungUpLineIsAnIOError)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    ControlLine ctl([&](char) { dev.closeMaster(); });
    Script s;
    s.call("openserialport", {"2", literal(ctl.device())}, 0, false)
        .call("openserialport", {"1", literal(dev.slave)}, 0, false)
        .call("readserialdata", {"1", "10"}, 3)
        .sync('h')
        .call("readserialdata", {"1", "10"}, 3)
        .call("readserialdata", {"1", "10", "1000"}, 3)
        .call("writeserialdata", {"1", "\"x\""}, 2)
        .call("writeserialdata", {"1", "\"x\"", "1000"}, 2)
        .call("closeserialport", {"1"}, 0);
    e2e::RunResult r = runListing(s.listing());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0  0 0\n1622 Nil Nil Nil\n1622 Nil Nil Nil\n1622 Nil Nil\n1622 Nil Nil\n0\n");
}

// 1 MB each way between the applet and python3-serial at the far end of a socat pair, compared
// by SHA-1 digests made on either side.
const char *kPeer = R"(
import hashlib, random, serial, sys
mode, path, ready = sys.argv[1:4]
port = serial.Serial(path, 115200, timeout=30)
open(ready, 'w').close()
assert port.read(1) == b'g'
if mode == 'send':
    data = random.Random(176).randbytes(1 << 20)
    port.write(data)
    port.flush()
    print(hashlib.sha1(data).hexdigest(), len(data))
    assert port.read(1) == b'd'
else:
    data = port.read(1 << 20)
    print(hashlib.sha1(data).hexdigest(), len(data))
    port.write(b'd')
    port.flush()
)";
TEST(SerialApplet, AMegabyteEachWayArrivesWhole)
{
    for (const std::string mode : {"send", "receive"}) {
        SCOPED_TRACE(mode);
        mvtest::TempDir dir;
        sertest::SocatPair pair(dir);
        ASSERT_TRUE(pair.ready());
        mvtest::writeFile(dir / "peer.py", kPeer);
        std::string peerOut;
        const std::string ready = dir / "ready";
        std::thread peer([&] {
            peerOut = mvtest::run("/usr/bin/python3 " + dir / "peer.py " + mode + " " + pair.b + " " + ready);
        });
        // The far end listens before the applet speaks: opening a port drops what was waiting.
        struct stat st;
        for (int i = 0; i < 1000 && stat(ready.c_str(), &st) != 0; i++)
            usleep(10000);
        Script s;
        s.call("openserialport", {"1", literal(pair.a)}, 0, false).call("writeserialdata", {"1", "\"g\""}, 2, false);
        if (mode == "send") {
            s.raw("  loadconst r20, \"\"\n  loadconst r21, 0\nread:")
                .call("readserialdata", {"1", "65536", "5000"}, 3, false)
                .raw("  move r22, r20\n  move r23, r41\n  concat r20, r22, r23\n  add r21, r21, r42\n"
                     "  move r24, r43\n  testeq 1, r43, 1\n  jump done\n  testlt 1, r21, 1048576\n  jump read\ndone:")
                .call("sha1str", {"r20"}, 1, false)
                .raw("  getglobal r50, \"debugprint\"\n  move r51, r41\n  move r52, r21\n  move r53, r24\n"
                     "  call r50, args=3, results=0")
                .call("writeserialdata", {"1", "\"d\""}, 2, false);
        } else {
            std::string block;
            for (int i = 0; i < 256; i++) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", i);
                block += hex;
            }
            s.call("repeatstr", {literal(block), "4096"}, 1, false)
                .raw("  move r20, r41")
                .call("writeserialdata", {"1", "r20"}, 2)
                .call("sha1str", {"r20"}, 1)
                .call("readserialdata", {"1", "1", "30000"}, 3);
        }
        e2e::RunResult r = runListing(s.listing());
        peer.join();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> out = lines(r.out);
        const std::vector<std::string> peerLines = lines(peerOut);
        ASSERT_EQ(peerLines.size(), 1u) << peerOut;
        if (mode == "send") {
            EXPECT_EQ(r.out, peerLines[0] + " 0\n") << "the digest, the bytes read and the last time-out flag";
        } else {
            ASSERT_EQ(out.size(), 3u) << r.out;
            EXPECT_EQ(out[0], "0 1048576 0") << "one write without a time-out takes it all";
            EXPECT_EQ(peerLines[0], out[1].substr(2) + " 1048576");
            EXPECT_EQ(out[2], "0 d 1 0");
        }
    }
}

}  // namespace
