// Network adapters as real plug-in files: the connection layer offers each open to the loaded
// adapters through the plug-in host's own walk of the loader list, and serves the data calls,
// the closes and the connection facts through the entry words the loader looked up.
#include <chrono>
#include <cstring>

#include "io/net_conn.h"
#include "plug_fixture.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

class NetAdapterPlugin : public plugtest::PluginHost {
protected:
    VMState *L = nullptr;

    void SetUp() override
    {
        PluginHost::SetUp();
        sock_Open();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        net_SetNetworkTimeout(10000);
    }
    void TearDown() override
    {
        vm_CloseState(L);
        PluginHost::TearDown();
    }

    // The three results of a receive into the script's string, as "data count done".
    std::string receive(NetConnection *c, int32_t mode, uint32_t wait)
    {
        const int top = vm_GetTop(L);
        uint64_t got = 0;
        const int32_t rc = net_Receive(L, c, nullptr, mode, 0, wait, nullptr, nullptr, nullptr, nullptr, &got, nullptr);
        std::string out = "code " + std::to_string(rc);
        if (rc == 3)
            out = std::string(vm_ToString(L, -3), vm_StringLength(L, -3)) + " " +
                  std::to_string(static_cast<int>(vm_ToNumber(L, -2))) + " " +
                  std::to_string(static_cast<int>(vm_ToNumber(L, -1)));
        vm_SetTop(L, top);
        return out;
    }

    // Loads an adapter and puts it on the default list of network adapters, as the plug-in
    // manager does for every adapter it loads: "plugin" in a loader list walks that list.
    void loadAdapter(const char *file, PluginBase **base = nullptr)
    {
        PluginBase *b = nullptr;
        ASSERT_EQ(load(file, &b), 0);
        ASSERT_EQ(plug_AddDefaultPlugin(b, PLUGINCAPS_NETWORKADAPTER), 0);
        if (base)
            *base = b;
    }

    std::string info(NetConnection *c, uintptr_t addressTag, uintptr_t portTag, int32_t what)
    {
        const int top = vm_GetTop(L);
        std::string out = "code " + std::to_string(net_AdapterInfo(L, addressTag, portTag, c, what));
        if (vm_GetTop(L) > top)
            out = vm_ToString(L, -1);
        vm_SetTop(L, top);
        return out;
    }
};

// The tag list of an open as an adapter reports it, with the module's name behind each line.
std::vector<std::string> openReport(const char *module, uint32_t ssl, bool userTags)
{
    std::vector<std::string> lines = {"adapter.test", "port 4711", "tag 1 " + std::to_string(ssl), "tag 2 10000",
                                      "pointer 4", "tag 15 0"};
    if (userTags)
        lines.push_back("pointer 21");
    for (std::string &l : lines)
        l += std::string(" ") + module;
    return lines;
}

TEST_F(NetAdapterPlugin, OpensWalkTheAdaptersWithTheirTagsInOrder)
{
    PluginBase *taker = nullptr;
    loadAdapter("netrefuse");
    loadAdapter("netadapter", &taker);
    reports();
    UserTag tag{nullptr, const_cast<char *>("key"), const_cast<char *>("value"), 0, 5};
    NetConnection *c = nullptr;
    ASSERT_EQ(net_OpenConnection(L, "adapter.test", 4711, NETPROTO_IPV4, "plugin", &tag, nullptr, NETOPEN_SSL, &c),
              0);
    ASSERT_NE(c, nullptr);
    // The first refused (NULL), so the second was offered the same open.
    std::vector<std::string> expected = openReport("netrefuse", 1, true);
    for (const std::string &l : openReport("netadapter", 1, true))
        expected.push_back(l);
    EXPECT_EQ(reports(), expected);
    EXPECT_EQ(c->adapter, taker);
    EXPECT_STREQ(reinterpret_cast<const char *>(c->adapter->words[PLUGWORD_MODULENAME]), "netadapter");
    EXPECT_EQ(net_ConnectionSocket(c), nullptr);

    // The four facts through GetConnectionInfo's tags 1 to 4; the protocol of an adapter's is 0.
    EXPECT_EQ(info(c, NETINFO_LOCALADDRESS, NETINFO_LOCALPORT, 'i'), "10.9.8.7");
    EXPECT_EQ(info(c, NETINFO_LOCALADDRESS, NETINFO_LOCALPORT, 'p'), "4001");
    EXPECT_EQ(info(c, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, 'i'), "peer.adapter.test");
    EXPECT_EQ(info(c, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, 'p'), "4002");
    EXPECT_EQ(info(c, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, 'f'), "0");

    EXPECT_EQ(net_Send(L, c, "abcdef", 6), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{"send 6 netadapter"});

    // A line; then 1422 is "nothing yet" (the wait goes on) and 1423 the close that ends it at
    // once, long before the ten-second time-out.
    EXPECT_EQ(receive(c, RECEIVELINE, 1), "from adapter 14 1");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(c, RECEIVEALL, 1), " 0 0");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));

    net_CloseConnection(c);
    EXPECT_EQ(reports(), std::vector<std::string>{"close netadapter"});
}

TEST_F(NetAdapterPlugin, PluginAloneWithNoTakerIsRefused)
{
    loadAdapter("netrefuse");
    reports();
    NetConnection *c = nullptr;
    EXPECT_EQ(net_OpenConnection(L, "adapter.test", 4711, NETPROTO_IPV4, "plugin", nullptr, nullptr, 0, &c),
              ERR_SOCKET);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(reports(), openReport("netrefuse", 0, false));
    EXPECT_NE(plugtest::ErrorText(ERR_SOCKET).find("connection refused"), std::string::npos)
        << plugtest::ErrorText(ERR_SOCKET);
}

}  // namespace
