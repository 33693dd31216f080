// What the connection tests share: a VM of their own, the network time-out and the event
// services put back after each test, connections to loopback peers, and a connection whose
// stream is a list of byte segments in memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "io/net_conn.h"
#include "io/sock.h"
#include "net_peer.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace nettest {

// A stream that serves its segments one receive call each, then says closed (or, with silentEnd,
// nothing available).
struct MemoryStream {
    std::vector<std::string> segments;
    size_t next = 0;
    size_t offset = 0;
    bool silentEnd = false;
    uint32_t calls = 0;
};

inline SocketStatus memoryRecv(void *context, void *buffer, size_t count, size_t *received, SocketTimeout *)
{
    auto *m = static_cast<MemoryStream *>(context);
    m->calls++;
    *received = 0;
    if (m->next >= m->segments.size())
        return m->silentEnd ? SOCKSTATUS_TIMEOUT : SOCKSTATUS_CLOSED;
    const std::string &seg = m->segments[m->next];
    size_t n = seg.size() - m->offset;
    if (n > count)
        n = count;
    std::memcpy(buffer, seg.data() + m->offset, n);
    m->offset += n;
    if (m->offset >= seg.size()) {
        m->next++;
        m->offset = 0;
    }
    *received = n;
    return n ? 0 : SOCKSTATUS_TIMEOUT;
}

// A built-in connection whose stream reads from m.
inline NetConnection *memoryConnection(MemoryStream *m)
{
    StreamSocket *s = nullptr;
    if (net_NewSocketRecord(&s, 0) != 0)
        return nullptr;
    s->io.context = m;
    s->io.receive = memoryRecv;
    s->timeout.block = s->timeout.total = 0;
    auto *c = new NetConnection{};
    c->handle = s;
    c->progressFunction = c->progressUserdata = -1;
    return c;
}

inline uint64_t msSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

class NetTest : public ::testing::Test {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        sock_Open();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        net_SetNetworkTimeout(10000);
    }
    void TearDown() override
    {
        aux_SetEventServices(nullptr);
        vm_SetEndRequested(0);
        net_SetAdapterWalk(nullptr);
        net_SetNetworkTimeout(10000);
        vm_CloseState(L);
    }

    // A connection to a started peer on the loopback address of the family (4 or 6).
    NetConnection *connect(const mvtest::Peer &peer, int family = 4)
    {
        NetConnection *c = nullptr;
        const int32_t rc = net_OpenConnection(L, family == 6 ? "::1" : "127.0.0.1", peer.port,
                                              family == 6 ? NETPROTO_IPV6 : NETPROTO_IPV4, nullptr, nullptr, nullptr,
                                              0, &c);
        EXPECT_EQ(rc, 0) << err_Words().stringArg;
        return c;
    }

    // The three results of a receive into the script's string: (data, count, done).
    struct StringResult {
        int32_t code;
        std::string data;
        double count = -1;
        double done = -1;
    };
    StringResult receiveString(NetConnection *c, int32_t mode, uint64_t count, uint32_t wait,
                               const DataCallbackRef *cb = nullptr)
    {
        const int top = vm_GetTop(L);
        uint64_t got = 0;
        StringResult r{net_Receive(L, c, nullptr, mode, count, wait, nullptr, nullptr, nullptr, nullptr, &got, cb), {}};
        if (r.code == 3) {
            r.data.assign(vm_ToString(L, -3), vm_StringLength(L, -3));
            r.count = vm_ToNumber(L, -2);
            r.done = vm_ToNumber(L, -1);
        }
        vm_SetTop(L, top);
        return r;
    }
};

}  // namespace nettest
