// Connections through network adapters: a hand-made adapter table stands in for loaded
// plug-ins and a walk of the test's own offers it, so the open's tag list, the walk's order, the
// data calls' codes and the connection facts are checked without a plug-in file.
#include <cstring>

#include "core/files/file_loaders.h"
#include "net_fixture.h"
#include "plugins/plug_api.h"

using namespace nettest;

static_assert(sizeof(NetTag::value) == sizeof(void *), "tag values hold pointers");
static_assert(sizeof(AdapterFormPart) == 7 * sizeof(void *) || sizeof(AdapterFormPart) == 6 * sizeof(void *) + 8,
              "form part words are pointer-sized");

namespace {

struct FakeAdapter {
    bool accept = true;
    std::vector<std::vector<NetTag>> opens;     // the tag lists received, copied
    std::vector<AdapterFormPart> parts;         // tag 11's list as it was during the open
    std::vector<int32_t> receiveScript;         // codes to answer in turn; 0 serves the next text
    std::vector<std::string> texts;
    size_t nextCode = 0, nextText = 0;
    std::vector<int32_t> sendScript;            // codes to answer in turn, then 0 for everything
    size_t nextSend = 0;
    std::string sentData;
    int closes = 0;
    int handle = 0;                             // its address is the handle
    PluginBase base{};
};

FakeAdapter *g_adapters[2];

FakeAdapter *fromHandle(void *h)
{
    for (FakeAdapter *a : g_adapters)
        if (a && static_cast<void *>(&a->handle) == h)
            return a;
    return nullptr;
}

template <int N>
void *openConn(const char *host, int32_t port, NetTag *tags)
{
    FakeAdapter *a = g_adapters[N];
    EXPECT_STREQ(host, "adapter.test");
    EXPECT_EQ(port, 4711);
    std::vector<NetTag> copy;
    for (NetTag *t = tags;; t++) {
        copy.push_back(*t);
        if (t->tag == NETTAG_FORMPARTS)
            for (auto *p = reinterpret_cast<AdapterFormPart *>(t->value); p; p = p->next)
                a->parts.push_back(*p);
        if (t->tag == NETTAG_END)
            break;
    }
    a->opens.push_back(copy);
    return a->accept ? &a->handle : nullptr;
}

void closeConn(void *h)
{
    fromHandle(h)->closes++;
}

int32_t infoConn(void *, NetTag *tags)
{
    for (NetTag *t = tags; t->tag; t++) {
        switch (t->tag) {
        case NETINFO_LOCALADDRESS:
            std::strcpy(reinterpret_cast<char *>(t->value), "10.1.2.3");
            break;
        case NETINFO_REMOTEADDRESS:
            std::strcpy(reinterpret_cast<char *>(t->value), "remote.example");
            break;
        case NETINFO_LOCALPORT:
            *reinterpret_cast<int32_t *>(t->value) = 5001;
            break;
        case NETINFO_REMOTEPORT:
            *reinterpret_cast<int32_t *>(t->value) = 443;
            break;
        default:
            return ERR_WRONGUSAGE;
        }
    }
    return 0;
}

int32_t receiveConn(void *h, void *buffer, int32_t size, int32_t *received, uintptr_t zero)
{
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(size, static_cast<int32_t>(SOCKBUFFER_SIZE));
    FakeAdapter *a = fromHandle(h);
    *received = 0;
    const int32_t code = a->nextCode < a->receiveScript.size() ? a->receiveScript[a->nextCode++] : ERR_RECVCLOSED;
    if (code == 0) {
        const std::string &t = a->texts.at(a->nextText++);
        std::memcpy(buffer, t.data(), t.size());
        *received = static_cast<int32_t>(t.size());
    }
    return code;
}

int32_t sendConn(void *h, const void *data, int32_t size, int32_t *sent, uintptr_t zero)
{
    EXPECT_EQ(zero, 0u);
    FakeAdapter *a = fromHandle(h);
    *sent = 0;
    const int32_t code = a->nextSend < a->sendScript.size() ? a->sendScript[a->nextSend++] : 0;
    if (code == 0) {
        const int32_t n = size > 3 ? 3 : size;  // a slow transport: three bytes a call
        a->sentData.append(static_cast<const char *>(data), n);
        *sent = n;
    }
    return code;
}

template <int N>
void fill(FakeAdapter *a)
{
    a->base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_NETWORKADAPTER;
    a->base.words[PLUGWORD_NET_OPENCONNECTION] = reinterpret_cast<uintptr_t>(&openConn<N>);
    a->base.words[PLUGWORD_NET_CLOSECONNECTION] = reinterpret_cast<uintptr_t>(&closeConn);
    a->base.words[PLUGWORD_NET_GETCONNECTIONINFO] = reinterpret_cast<uintptr_t>(&infoConn);
    a->base.words[PLUGWORD_NET_RECEIVEDATA] = reinterpret_cast<uintptr_t>(&receiveConn);
    a->base.words[PLUGWORD_NET_SENDDATA] = reinterpret_cast<uintptr_t>(&sendConn);
    g_adapters[N] = a;
}

// The walk offers the two adapters where the list says "plugin", and the player's own loaders by
// name, as the plug-in host's walk does.
PluginListEntry g_entries[2];
uint32_t g_walkCapability = 0, g_walkExclude = 0;

void walkInit(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask)
{
    std::memset(sel, 0, sizeof *sel);
    g_walkCapability = capability;
    g_walkExclude = excludeMask;
    sel->cursor = list && *list ? list : "plugin|inbuilt|native";
}

uint32_t walkNext(LoaderSelection *sel)
{
    if (sel->resume) {
        sel->current = sel->resume;
        sel->resume = sel->resume->next;
        return LOADER_PLUGIN;
    }
    while (sel->cursor && *sel->cursor) {
        const char *bar = std::strchr(sel->cursor, '|');
        const std::string token(sel->cursor, bar ? static_cast<size_t>(bar - sel->cursor) : std::strlen(sel->cursor));
        sel->cursor = bar ? bar + 1 : nullptr;
        if (token == "inbuilt")
            return LOADER_INBUILT;
        if (token == "native")
            return LOADER_NATIVE;
        if (token == "plugin" && g_entries[0].base) {
            sel->current = &g_entries[0];
            sel->resume = g_entries[0].next;
            return LOADER_PLUGIN;
        }
    }
    return LOADER_EXHAUSTED;
}

constexpr FileAdapterWalk kWalk = {walkInit, walkNext};

std::vector<uintptr_t> tagsOf(const std::vector<NetTag> &list)
{
    std::vector<uintptr_t> out;
    for (const NetTag &t : list)
        out.push_back(t.tag);
    return out;
}

uintptr_t valueOf(const std::vector<NetTag> &list, uintptr_t tag)
{
    for (const NetTag &t : list)
        if (t.tag == tag)
            return t.value;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

}  // namespace

class NetAdapterTest : public NetTest {
protected:
    FakeAdapter first, second;

    void SetUp() override
    {
        NetTest::SetUp();
        fill<0>(&first);
        fill<1>(&second);
        g_entries[0] = PluginListEntry{&g_entries[1], &first.base};
        g_entries[1] = PluginListEntry{nullptr, &second.base};
        net_SetAdapterWalk(&kWalk);
    }
    void TearDown() override
    {
        g_adapters[0] = g_adapters[1] = nullptr;
        NetTest::TearDown();
    }

    int32_t open(NetConnection **c, const char *list = nullptr, const TransferOptions *o = nullptr, uint32_t flags = 0,
                 UserTag *tags = nullptr)
    {
        return net_OpenConnection(L, "adapter.test", 4711, NETPROTO_AUTO, list, tags, o, flags, c);
    }
};

// A plain connection: the adapter gets the four tags every open carries, in order, and serves it.
TEST_F(NetAdapterTest, PlainOpenTagsAndTheFirstTaker)
{
    net_SetNetworkTimeout(2500);
    NetConnection *c = nullptr;
    ASSERT_EQ(open(&c, nullptr, nullptr, NETOPEN_SSL), 0);
    EXPECT_EQ(g_walkCapability, PLUGINCAPS_NETWORKADAPTER);
    EXPECT_EQ(g_walkExclude, 1u);
    ASSERT_EQ(first.opens.size(), 1u);
    const auto &tags = first.opens[0];
    EXPECT_EQ(tagsOf(tags), (std::vector<uintptr_t>{1, 2, 4, 15, 0}));
    EXPECT_EQ(valueOf(tags, NETTAG_SSL), 1u);
    EXPECT_EQ(valueOf(tags, NETTAG_TIMEOUT), 2500u);
    EXPECT_EQ(valueOf(tags, NETTAG_HANDLESPROTOCOL), reinterpret_cast<uintptr_t>(&c->adapterHandlesProtocol));
    EXPECT_EQ(c->adapter, &first.base);
    EXPECT_TRUE(second.opens.empty());
    net_CloseConnection(c);
    EXPECT_EQ(first.closes, 1);
}

// A transfer's open: every tag of its options, in the fixed order, with pointer-sized values.
TEST_F(NetAdapterTest, TransferOpenTagsInOrder)
{
    const char post[] = "a=1&b=2";
    TransferOptions download{"https://adapter.test/x", "user", "secret", "proxy:8080", "agent/1", "X-A: 1\r\n",
                             post, "application/x-www-form-urlencoded", 7, UINT64_MAX, nullptr};
    UserTag *userTags = reinterpret_cast<UserTag *>(&download);  // only its address travels
    NetConnection *c = nullptr;
    ASSERT_EQ(open(&c, nullptr, &download, NETOPEN_REDIRECT | NETOPEN_FAIL404 | NETOPEN_VERBOSE, userTags), 0);
    auto tags = first.opens.at(0);
    EXPECT_EQ(tagsOf(tags), (std::vector<uintptr_t>{1, 2, 4, 15, 3, 5, 9, 10, 19, 20, 16, 17, 18, 7, 8, 12, 13, 14,
                                                    21, 0}));
    EXPECT_STREQ(reinterpret_cast<const char *>(valueOf(tags, NETTAG_URL)), "https://adapter.test/x");
    EXPECT_EQ(valueOf(tags, NETTAG_REDIRECT), 1u);
    EXPECT_EQ(valueOf(tags, NETTAG_FTPASCII), 0u);
    EXPECT_EQ(valueOf(tags, NETTAG_FAIL404), 1u);
    EXPECT_EQ(valueOf(tags, NETTAG_VERBOSE), 1u);
    EXPECT_EQ(valueOf(tags, NETTAG_POSTDATA), reinterpret_cast<uintptr_t>(post));
    EXPECT_EQ(valueOf(tags, NETTAG_USERTAGS), reinterpret_cast<uintptr_t>(userTags));
    EXPECT_STREQ(reinterpret_cast<const char *>(valueOf(tags, NETTAG_PASSWORD)), "secret");
    net_CloseConnection(c);

    // An upload of form parts: tag 11 with the copied list, name before content type.
    char name[] = "field", type[] = "text/plain", file[] = "a.txt", data[] = "xyz";
    FormPart valuePart{nullptr, nullptr, name, nullptr, data, nullptr, 3};
    FormPart filePart{&valuePart, type, name, file, nullptr, nullptr, 99};
    TransferOptions upload{"ftp://adapter.test/up", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, 0, UINT64_MAX, &filePart};
    ASSERT_EQ(open(&c, nullptr, &upload, NETOPEN_UPLOAD | NETOPEN_FTPASCII), 0);
    tags = first.opens.at(1);
    EXPECT_EQ(tagsOf(tags), (std::vector<uintptr_t>{1, 2, 4, 15, 3, 5, 9, 10, 19, 20, 11, 0}));
    EXPECT_EQ(valueOf(tags, NETTAG_UPLOAD), 1u);
    ASSERT_EQ(first.parts.size(), 2u);
    EXPECT_STREQ(first.parts[0].name, "field");
    EXPECT_STREQ(first.parts[0].contentType, "text/plain");
    EXPECT_STREQ(first.parts[0].fileName, "a.txt");
    EXPECT_EQ(first.parts[0].size, 99u);
    EXPECT_EQ(first.parts[1].data, data);
    EXPECT_EQ(first.parts[1].contentType, nullptr);
    net_CloseConnection(c);

    // An upload of a known size without parts: tag 6 points at the size.
    upload.parts = nullptr;
    upload.uploadSize = 1234;
    first.accept = false;
    second.accept = false;
    ASSERT_NE(open(&c, "plugin", &upload, NETOPEN_UPLOAD), 0);
    tags = first.opens.at(2);
    EXPECT_EQ(tagsOf(tags), (std::vector<uintptr_t>{1, 2, 4, 15, 3, 5, 9, 10, 19, 20, 6, 0}));
    // Neither parts nor a size: the adapters are not asked.
    upload.uploadSize = UINT64_MAX;
    const size_t before = first.opens.size();
    ASSERT_NE(open(&c, "plugin", &upload, NETOPEN_UPLOAD), 0);
    EXPECT_EQ(first.opens.size(), before);
}

// A NULL answer passes the connection to the next adapter; with "plugin" alone and no taker the
// open is refused, also through the plug-in host's own walk.
TEST_F(NetAdapterTest, RefusalsPassOnAndPluginAloneRefuses)
{
    first.accept = false;
    NetConnection *c = nullptr;
    ASSERT_EQ(open(&c), 0);
    EXPECT_EQ(first.opens.size(), 1u);
    EXPECT_EQ(c->adapter, &second.base);
    net_CloseConnection(c);
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(first.closes, 0);

    second.accept = false;
    EXPECT_EQ(open(&c, "plugin"), ERR_SOCKET);
    EXPECT_STREQ(err_Words().stringArg, "connection refused");
    EXPECT_EQ(c, nullptr);

    net_SetAdapterWalk(nullptr);
    EXPECT_EQ(open(&c, "plugin"), ERR_SOCKET);
    EXPECT_STREQ(err_Words().stringArg, "connection refused");
}

// The adapter's data codes: 1422 is "nothing now" (the engine waits on), 1423 is "closed", other
// codes end the receive as they are; SendData's 1623 is "would block".
TEST_F(NetAdapterTest, DataCallsAndTheirCodes)
{
    NetConnection *c = nullptr;
    ASSERT_EQ(open(&c), 0);
    first.receiveScript = {ERR_RECVTIMEOUT, ERR_RECVTIMEOUT, 0, ERR_RECVTIMEOUT, 0, 0, ERR_RECVCLOSED};
    first.texts = {"he", "llo\nwor", "ld"};
    auto line = receiveString(c, RECEIVELINE, 0, 1);
    EXPECT_EQ(line.data, "hello");
    EXPECT_EQ(line.done, 1);
    auto all = receiveString(c, RECEIVEALL, 0, 1);
    EXPECT_EQ(all.data, "world");
    EXPECT_EQ(all.done, 1);
    // Closed with nothing more: not done.
    all = receiveString(c, RECEIVEALL, 0, 1);
    EXPECT_EQ(all.count, 0);
    EXPECT_EQ(all.done, 0);
    // A code of the adapter's own ends the receive with it.
    first.receiveScript.push_back(ERR_FTPERROR);
    uint8_t buf[16];
    uint64_t cap = sizeof buf, got = 0;
    EXPECT_EQ(net_Receive(L, c, nullptr, RECEIVEALL, 0, 1, buf, nullptr, &cap, nullptr, &got, nullptr), ERR_FTPERROR);
    // A silent adapter times out like a silent socket.
    first.receiveScript.assign(first.nextCode + 100000, ERR_RECVTIMEOUT);
    net_SetNetworkTimeout(100);
    EXPECT_EQ(net_Receive(L, c, nullptr, RECEIVEALL, 0, 1, buf, nullptr, &cap, nullptr, &got, nullptr),
              ERR_RECVTIMEOUT);

    first.sendScript = {ERR_SENDTIMEOUT, 0, ERR_SENDTIMEOUT, ERR_SENDTIMEOUT};
    EXPECT_EQ(net_Send(L, c, "0123456789", 10), 0);
    EXPECT_EQ(first.sentData, "0123456789");
    first.sendScript.assign(first.nextSend + 1, ERR_HTTPERROR);
    uint64_t sent = 0;
    uint32_t code = 0;
    net_SendAll(L, c, 0, "abc", 3, &sent, &code);
    EXPECT_EQ(code, static_cast<uint32_t>(ERR_HTTPERROR));
    EXPECT_EQ(net_Send(L, c, "abc", 3), 0);
    net_CloseConnection(c);
}

// The connection facts through GetConnectionInfo with tags 1 to 4.
TEST_F(NetAdapterTest, ConnectionInfoTags)
{
    NetConnection *c = nullptr;
    ASSERT_EQ(open(&c), 0);
    vm_SetTop(L, 0);
    ASSERT_EQ(net_AdapterInfo(L, NETINFO_LOCALADDRESS, NETINFO_LOCALPORT, c, 'i'), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "10.1.2.3");
    ASSERT_EQ(net_AdapterInfo(L, NETINFO_LOCALADDRESS, NETINFO_LOCALPORT, c, 'p'), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 5001);
    ASSERT_EQ(net_AdapterInfo(L, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, c, 'i'), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "remote.example");
    ASSERT_EQ(net_AdapterInfo(L, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, c, 'p'), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 443);
    ASSERT_EQ(net_AdapterInfo(L, NETINFO_REMOTEADDRESS, NETINFO_REMOTEPORT, c, 'x'), 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 0);
    // An adapter's error comes back as it is.
    EXPECT_EQ(net_AdapterInfo(L, 99, 98, c, 'i'), ERR_WRONGUSAGE);
    net_CloseConnection(c);
}
