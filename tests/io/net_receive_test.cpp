// The receive and send engines over loopback peers and over streams in memory: modes and sinks,
// time-outs, the event step, the script callbacks, and stepped receives.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/files/file.h"
#include "net_fixture.h"
#include "support/test_support.h"

using namespace nettest;

namespace {

// What the collecting data callback saw.
std::string g_collected;
std::vector<std::set<std::string>> g_keys;
int g_callbackResult = 0;  // 0 a number 0, 1 the number 1, 2 no number
NetConnection *g_closeFromCallback = nullptr;

std::set<std::string> tableKeys(VMState *L, int t)
{
    std::set<std::string> keys;
    vm_PushNil(L);
    while (vm_Next(L, t)) {
        keys.insert(vm_ToString(L, -2));
        vm_Pop(L, 1);
    }
    return keys;
}

int collectData(VMState *L)
{
    g_keys.push_back(tableKeys(L, 1));
    vm_PushCString(L, "data");
    vm_RawGet(L, 1);
    g_collected.append(vm_ToString(L, -1), vm_StringLength(L, -1));
    if (g_closeFromCallback) {
        net_CloseConnection(g_closeFromCallback);
        g_closeFromCallback = nullptr;
    }
    if (g_callbackResult == 2)
        vm_NewTable(L);  // no number (nil would count as 0)
    else
        vm_PushNumber(L, g_callbackResult);
    return 1;
}

enum SinkKind { SINK_STRING, SINK_CALLBACK, SINK_FILE, SINK_BUFFER, SINK_GROWABLE };
const char *const kSinkNames[] = {"string", "callback", "file", "buffer", "growable"};

// One receive into one sink, its outcome in one shape: the code (3 for the string results), the
// bytes the sink got, and the completion (the done flag, or for the other sinks code 0).
struct Outcome {
    int32_t code;
    std::string data;
    bool complete;
};

}  // namespace

class NetReceiveTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        g_collected.clear();
        g_keys.clear();
        g_callbackResult = 0;
        g_closeFromCallback = nullptr;
    }

    Outcome receiveInto(SinkKind sink, NetConnection *c, int32_t mode, uint64_t count, uint64_t capacity)
    {
        Outcome o{};
        vm_SetTop(L, 0);
        uint64_t got = 0;
        switch (sink) {
        case SINK_STRING: {
            auto r = receiveString(c, mode, count, 1);
            return {r.code, r.data, r.done == 1};
        }
        case SINK_CALLBACK: {
            g_collected.clear();
            vm_PushCClosure(L, collectData, 0);
            vm_PushCString(L, "mine");
            DataCallbackRef cb{1, 2};
            auto r = receiveString(c, mode, count, 1, &cb);
            EXPECT_EQ(r.data, "");
            return {r.code, g_collected, r.done == 1};
        }
        case SINK_FILE: {
            mvtest::TempDir dir;
            FileHandle *f = file_Open((dir / "sink").c_str(), FILEMODE_WRITE, nullptr, nullptr);
            EXPECT_NE(f, nullptr);
            o.code = net_Receive(L, c, nullptr, mode, count, 1, nullptr, nullptr, nullptr, f, &got, nullptr);
            file_Close(f);
            o.data = mvtest::readFile(dir / "sink");
            break;
        }
        case SINK_BUFFER: {
            std::vector<uint8_t> buf(capacity, 0xEE);
            uint64_t cap = capacity;
            o.code = net_Receive(L, c, nullptr, mode, count, 1, buf.data(), nullptr, &cap, nullptr, &got, nullptr);
            if (mode == RECEIVELINE)
                o.data.assign(reinterpret_cast<const char *>(buf.data()),
                              strnlen(reinterpret_cast<const char *>(buf.data()), capacity));
            else
                o.data.assign(reinterpret_cast<const char *>(buf.data()), std::min<uint64_t>(got, capacity));
            break;
        }
        case SINK_GROWABLE: {
            uint8_t *buf = nullptr;
            uint64_t cap = 0;
            o.code = net_Receive(L, c, nullptr, mode, count, 1, nullptr, &buf, &cap, nullptr, &got, nullptr);
            if (buf && mode == RECEIVELINE)
                o.data = reinterpret_cast<const char *>(buf);
            else if (buf)
                o.data.assign(reinterpret_cast<const char *>(buf), got);
            std::free(buf);
            break;
        }
        }
        o.complete = o.code == 0;
        return o;
    }
};

// The three modes into the five sinks over a real loopback stream that arrives in segments.
TEST_F(NetReceiveTest, ModesIntoEverySink)
{
    const std::string longLine(1023, 'a');
    const struct Case {
        const char *what;
        int32_t mode;
        uint64_t count;
        std::vector<std::string> segments;  // then the peer closes
        std::string expect;
        bool complete;
        uint64_t capacity;                  // of the fixed buffer
        int32_t fixedBufferCode;            // when the fixed buffer ends otherwise (0: as the others)
    } cases[] = {
        {"line split across segments", RECEIVELINE, 0, {"ab", "c\r", "\nd\n"}, "abc", true, 64, 0},
        {"carriage returns anywhere", RECEIVELINE, 0, {"x\ry\r\r\n"}, "xy", true, 64, 0},
        {"1023 characters fit 1024 bytes", RECEIVELINE, 0, {longLine + "\n"}, longLine, true, 1024, 0},
        {"1024 characters do not", RECEIVELINE, 0, {longLine + "a\n"}, longLine + "a", true, 1024, ERR_MEM},
        {"a line the peer never ends", RECEIVELINE, 0, {"ab"}, "ab", false, 64, 0},
        {"bytes: the count", RECEIVEBYTES, 5, {"hel", "lo world"}, "hello", true, 64, 0},
        {"bytes: closed before the count", RECEIVEBYTES, 20, {"short"}, "short", false, 64, 0},
        {"all: data then close", RECEIVEALL, 0, {"xyz", "123"}, "xyz123", true, 64, 0},
        {"all: close without data", RECEIVEALL, 0, {}, "", false, 64, 0},
    };
    for (const Case &k : cases) {
        std::vector<std::string> part = {"send"};
        for (const std::string &s : k.segments)
            part.push_back(mvtest::hex(s));
        mvtest::Peer peer;
        ASSERT_TRUE(peer.start(mvtest::scriptedPeer(4, part)));
        for (SinkKind sink : {SINK_STRING, SINK_CALLBACK, SINK_FILE, SINK_BUFFER, SINK_GROWABLE}) {
            SCOPED_TRACE(std::string(k.what) + " into " + kSinkNames[sink]);
            NetConnection *c = connect(peer);
            ASSERT_NE(c, nullptr);
            const Outcome o = receiveInto(sink, c, k.mode, k.count, k.capacity);
            net_CloseConnection(c);
            if (sink == SINK_BUFFER && k.fixedBufferCode) {
                EXPECT_EQ(o.code, k.fixedBufferCode);
                continue;
            }
            const bool scriptResults = sink == SINK_STRING || sink == SINK_CALLBACK;
            if (scriptResults) {
                EXPECT_EQ(o.code, 3);
                EXPECT_EQ(o.complete, k.complete);
            } else {
                EXPECT_EQ(o.code, k.complete ? 0 : ERR_RECVCLOSED);
            }
            EXPECT_EQ(o.data, k.expect);
        }
    }
}

// Two lines, one ended by CR LF and one by LF alone, read one after the other.
TEST_F(NetReceiveTest, ConsecutiveLinesKeepTheRestBuffered)
{
    mvtest::Peer peer;
    ASSERT_TRUE(peer.start(mvtest::scriptedPeer(4, {"send", mvtest::hex("one\r\ntwo\nrest")})));
    NetConnection *c = connect(peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(receiveString(c, RECEIVELINE, 0, 1).data, "one");
    EXPECT_EQ(receiveString(c, RECEIVELINE, 0, 1).data, "two");
    auto rest = receiveString(c, RECEIVEALL, 0, 1);
    EXPECT_EQ(rest.data, "rest");
    EXPECT_EQ(rest.count, 4);
    net_CloseConnection(c);
}

// Without waiting a receive gives what the buffer holds and what one refill brings.
TEST_F(NetReceiveTest, NoWaitTakesTheBufferAndOneRefill)
{
    MemoryStream m;
    m.segments = {"aaa", "bbb", "ccc"};
    m.silentEnd = true;
    NetConnection *c = memoryConnection(&m);
    auto first = receiveString(c, RECEIVEBYTES, 1, 1);
    EXPECT_EQ(first.data, "a");
    EXPECT_EQ(m.calls, 1u);
    auto r = receiveString(c, RECEIVEALL, 0, 0);
    EXPECT_EQ(r.data, "aabbb");
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(m.calls, 2u);
    // Nothing buffered and nothing coming: at once, empty.
    m.segments.clear();
    m.next = 0;
    r = receiveString(c, RECEIVEALL, 0, 0);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.count, 0);
    net_CloseConnection(c);
}

// A silent peer ends a waiting receive after the network time-out; a time-out of 0 waits on.
TEST_F(NetReceiveTest, TimeoutsOfReceives)
{
    mvtest::Peer silent;
    ASSERT_TRUE(silent.start(mvtest::scriptedPeer(4, {"silent"})));
    NetConnection *c = connect(silent);
    ASSERT_NE(c, nullptr);
    net_SetNetworkTimeout(300);
    uint8_t buf[64];
    uint64_t cap = sizeof buf, got = 0;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(net_Receive(L, c, nullptr, RECEIVELINE, 0, 1, buf, nullptr, &cap, nullptr, &got, nullptr),
              ERR_RECVTIMEOUT);
    EXPECT_GE(msSince(began), 300u);
    EXPECT_LT(msSince(began), 2000u);
    // The script's form reports the time-out in its results, not as an error.
    auto r = receiveString(c, RECEIVEALL, 0, 1);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.done, 0);
    net_CloseConnection(c);

    mvtest::Peer later;
    ASSERT_TRUE(later.start(mvtest::scriptedPeer(4, {"later", "700", mvtest::hex("late\n")})));
    c = connect(later);
    ASSERT_NE(c, nullptr);
    net_SetNetworkTimeout(0);
    began = std::chrono::steady_clock::now();
    r = receiveString(c, RECEIVELINE, 0, 1);
    EXPECT_EQ(r.data, "late");
    EXPECT_EQ(r.done, 1);
    EXPECT_GE(msSince(began), 650u);
    net_CloseConnection(c);
}

// A peer that stops reading ends a send after the network time-out with what went out; a peer
// gone mid-send gives "closed", and the process lives on.
TEST_F(NetReceiveTest, TimeoutsAndClosesOfSends)
{
    const std::string block(32 << 20, 'z');
    mvtest::Peer noread;
    ASSERT_TRUE(noread.start(mvtest::scriptedPeer(4, {"noread"})));
    NetConnection *c = connect(noread);
    ASSERT_NE(c, nullptr);
    net_SetNetworkTimeout(300);
    uint64_t sent = 0;
    uint32_t code = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(net_SendAll(L, c, 0, block.data(), block.size(), &sent, &code), SOCKSTATUS_TIMEOUT);
    EXPECT_GE(msSince(began), 300u);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, block.size());
    EXPECT_EQ(code, 0u);
    // With return-early the same send comes back at once with nothing more sent.
    uint64_t more = 0;
    EXPECT_EQ(net_SendAll(L, c, 1, block.data(), block.size(), &more, &code), 0);
    EXPECT_EQ(more, 0u);
    net_CloseConnection(c);

    mvtest::Peer reset;
    ASSERT_TRUE(reset.start(mvtest::scriptedPeer(4, {"reset", "1000"})));
    c = connect(reset);
    ASSERT_NE(c, nullptr);
    net_SetNetworkTimeout(5000);
    EXPECT_EQ(net_SendAll(L, c, 0, block.data(), block.size(), &sent, &code), SOCKSTATUS_CLOSED);
    EXPECT_LT(sent, block.size());
    EXPECT_EQ(net_Send(L, c, block.data(), block.size()), ERR_SOCKET);
    EXPECT_STREQ(err_Words().stringArg, "closed");
    net_CloseConnection(c);
}

namespace {

uint32_t g_eventSteps = 0;
uint32_t g_stopAfter = 0;
uint32_t g_stopCode = 0;
bool g_endInstead = false;

int32_t countingPump(VMState *, uint32_t flags, uint32_t, uint32_t *result)
{
    EXPECT_EQ(flags, 2u);
    if (++g_eventSteps < g_stopAfter)
        return 0;
    if (g_endInstead) {
        vm_SetEndRequested(1);
        return 0;
    }
    *result = g_stopCode;
    return 1;
}

}  // namespace

// A blocked receive lets events run about every millisecond; the pump's code ends it, and so does
// End; a connection that runs no events never calls the pump.
TEST_F(NetReceiveTest, EventStepsOfABlockedReceive)
{
    mvtest::Peer silent;
    ASSERT_TRUE(silent.start(mvtest::scriptedPeer(4, {"silent"})));
    NetConnection *c = connect(silent);
    ASSERT_NE(c, nullptr);
    AuxEventServices services{};
    services.checkEvents = countingPump;
    aux_SetEventServices(&services);
    g_eventSteps = 0;
    g_stopAfter = 100;
    g_stopCode = 4321;
    g_endInstead = false;
    uint8_t buf[64];
    uint64_t cap = sizeof buf, got = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(net_Receive(L, c, nullptr, RECEIVEALL, 0, 1, buf, nullptr, &cap, nullptr, &got, nullptr), 4321);
    const uint64_t ms = msSince(began);
    EXPECT_EQ(g_eventSteps, 100u);
    EXPECT_GE(ms, 90u);    // it sleeps between the steps
    EXPECT_LT(ms, 2500u);  // about one step per millisecond, with room for a loaded machine

    g_eventSteps = 0;
    g_stopAfter = 20;
    g_endInstead = true;
    EXPECT_EQ(receiveString(c, RECEIVEALL, 0, 1).code, ERR_USERABORT);
    vm_SetEndRequested(0);

    g_eventSteps = 0;
    g_stopAfter = 1;
    c->noEventPolling = 1;
    net_SetNetworkTimeout(100);
    EXPECT_EQ(net_Receive(L, c, nullptr, RECEIVEALL, 0, 1, buf, nullptr, &cap, nullptr, &got, nullptr),
              ERR_RECVTIMEOUT);
    EXPECT_EQ(g_eventSteps, 0u);
    net_CloseConnection(c);
}

namespace {

int progressSeen(VMState *L)
{
    g_keys.push_back(tableKeys(L, 1));
    vm_PushCString(L, "count");
    vm_RawGet(L, 1);
    g_collected += std::to_string(static_cast<int>(vm_ToNumber(L, -1))) + ";";
    if (g_callbackResult == 2)
        vm_PushCString(L, "not a number");
    else
        vm_PushNumber(L, g_callbackResult);
    return 1;
}

}  // namespace

// The tables the callbacks get, and what their results do.
TEST_F(NetReceiveTest, CallbackTablesAndResults)
{
    // Data callback: keys, then each result.
    const struct {
        int result;
        int32_t code;
    } rows[] = {{0, 3}, {1, ERR_USERABORT}, {2, ERR_NUMCALLBACK}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        MemoryStream m;
        m.segments = {"abc", "def"};
        NetConnection *c = memoryConnection(&m);
        g_keys.clear();
        g_collected.clear();
        g_callbackResult = row.result;
        vm_SetTop(L, 0);
        vm_PushCClosure(L, collectData, 0);
        vm_PushCString(L, "mine");
        DataCallbackRef cb{1, 2};
        EXPECT_EQ(receiveString(c, RECEIVEALL, 0, 1, &cb).code, row.code);
        ASSERT_FALSE(g_keys.empty());
        EXPECT_EQ(g_keys[0], (std::set<std::string>{"action", "size", "total", "data", "userdata"}));
        EXPECT_EQ(g_collected, row.result == 0 ? "abcdef" : "abc");
        net_CloseConnection(c);
    }

    // Progress: the count after each block; without userdata the key is absent.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        MemoryStream m;
        m.segments = {"abc", "defg"};
        NetConnection *c = memoryConnection(&m);
        g_keys.clear();
        g_collected.clear();
        g_callbackResult = row.result;
        vm_PushCClosure(L, progressSeen, 0);
        c->progressFunction = aux_Ref(L, VM_REGISTRYINDEX);
        c->progressTotal = 7;
        c->progressAction = 5;
        auto r = receiveString(c, RECEIVEBYTES, 7, 1);
        EXPECT_EQ(r.code, row.code);
        ASSERT_FALSE(g_keys.empty());
        EXPECT_EQ(g_keys[0], (std::set<std::string>{"action", "count", "total"}));
        EXPECT_EQ(g_collected, row.result == 0 ? "3;7;" : "3;");
        aux_ReleaseRef(L, VM_REGISTRYINDEX, c->progressFunction);
        net_CloseConnection(c);
    }
    vm_PushCString(L, "u");
    MemoryStream m;
    m.segments = {"x"};
    NetConnection *c = memoryConnection(&m);
    c->progressUserdata = aux_Ref(L, VM_REGISTRYINDEX);
    vm_PushCClosure(L, progressSeen, 0);
    c->progressFunction = aux_Ref(L, VM_REGISTRYINDEX);
    g_keys.clear();
    g_callbackResult = 0;
    EXPECT_EQ(receiveString(c, RECEIVEALL, 0, 1).code, 3);
    ASSERT_FALSE(g_keys.empty());
    EXPECT_EQ(g_keys[0], (std::set<std::string>{"action", "count", "total", "userdata"}));
    net_CloseConnection(c);
}

// A data callback that closes its own connection: the receive ends cleanly with what it had, and
// the connection goes once the receive lets it go.
TEST_F(NetReceiveTest, DataCallbackClosingItsConnection)
{
    mvtest::Peer peer;
    ASSERT_TRUE(peer.start(mvtest::scriptedPeer(4, {"send", "616263", "646566", "--hold"})));
    NetConnection *c = connect(peer);
    ASSERT_NE(c, nullptr);
    g_closeFromCallback = c;
    vm_SetTop(L, 0);
    vm_PushCClosure(L, collectData, 0);
    DataCallbackRef cb{1, 0};
    auto r = receiveString(c, RECEIVEALL, 0, 1, &cb);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(g_collected, "abc");
    EXPECT_EQ(g_keys.at(0), (std::set<std::string>{"action", "size", "total", "data"}));
}

// A stepped receive takes one buffer-full per step, and the caller's inactivity clock runs across
// the steps that find nothing, so an idle stream still times out.
TEST_F(NetReceiveTest, SteppedReceiveKeepsTheClockAcrossSteps)
{
    MemoryStream m;
    m.segments = {std::string(10000, 'q')};
    m.silentEnd = true;
    NetConnection *c = memoryConnection(&m);
    net_SetNetworkTimeout(150);
    NetReceiveStep step{};
    uint8_t *buf = nullptr;
    uint64_t cap = 0, got = 0;
    EXPECT_EQ(net_Receive(L, c, &step, RECEIVEBYTES, 10000, 1, nullptr, &buf, &cap, nullptr, &got, nullptr), 0);
    EXPECT_EQ(got, SOCKBUFFER_SIZE);
    EXPECT_EQ(step.received, SOCKBUFFER_SIZE);
    EXPECT_EQ(step.done, 0u);
    EXPECT_EQ(net_Receive(L, c, &step, RECEIVEBYTES, 10000 - step.received, 1, nullptr, &buf, &cap, nullptr, &got,
                          nullptr),
              0);
    EXPECT_EQ(step.received, 10000u);
    EXPECT_EQ(step.done, 1u);
    EXPECT_EQ(step.bufferSize, cap);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10000), std::string(10000, 'q'));

    // Idle steps return at once to be tried again, until the time-out since the last data.
    step.done = 0;
    const auto began = std::chrono::steady_clock::now();
    int32_t rc = 0;
    int steps = 0;
    while ((rc = net_Receive(L, c, &step, RECEIVEBYTES, 5, 1, nullptr, &buf, &cap, nullptr, &got, nullptr)) == 0 &&
           steps < 100000) {
        steps++;
        os_Delay(1);
    }
    EXPECT_EQ(rc, ERR_RECVTIMEOUT);
    EXPECT_GT(steps, 10);
    EXPECT_GE(msSince(began), 140u);
    std::free(buf);
    net_CloseConnection(c);
}

// Random bytes in random segments through the line and byte modes give what a plain split of the
// same bytes gives.
TEST_F(NetReceiveTest, RandomSegmentsMatchAPlainSplit)
{
    std::mt19937 gen(171);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        std::string bytes;
        const size_t size = gen() % 40000;
        for (size_t i = 0; i < size; i++) {
            const uint32_t r = gen() % 16;
            bytes.push_back(r == 0 ? '\n' : r == 1 ? '\r' : static_cast<char>('a' + gen() % 26));
        }
        auto segmented = [&] {
            MemoryStream m;
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min<size_t>(1 + gen() % 12000, bytes.size() - at);
                m.segments.push_back(bytes.substr(at, n));
                at += n;
            }
            return m;
        };
        // Lines: split at LF, carriage returns dropped; a last unended line comes with done 0.
        MemoryStream lines = segmented();
        NetConnection *c = memoryConnection(&lines);
        size_t start = 0;
        for (;;) {
            const size_t lf = bytes.find('\n', start);
            std::string want = bytes.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
            want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
            auto r = receiveString(c, RECEIVELINE, 0, 1);
            ASSERT_EQ(r.data, want);
            ASSERT_EQ(r.done, lf == std::string::npos ? 0 : 1);
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
        net_CloseConnection(c);
        // Byte counts at random into a growable buffer.
        MemoryStream counted = segmented();
        c = memoryConnection(&counted);
        for (size_t at = 0; at < bytes.size();) {
            const uint64_t n = 1 + gen() % 20000;
            uint8_t *buf = nullptr;
            uint64_t cap = 0, got = 0;
            const int32_t rc = net_Receive(L, c, nullptr, RECEIVEBYTES, n, 1, nullptr, &buf, &cap, nullptr, &got, nullptr);
            const std::string want = bytes.substr(at, n);
            ASSERT_EQ(rc, want.size() == n ? 0 : ERR_RECVCLOSED);
            ASSERT_EQ(buf ? std::string(reinterpret_cast<char *>(buf), got) : std::string(), want);
            std::free(buf);
            at += got;
        }
        net_CloseConnection(c);
    }
}
