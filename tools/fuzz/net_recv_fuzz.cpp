// libFuzzer target over the receive engine: the input's first byte picks the mode and its next
// two a byte count; the rest is a stream handed out in segments whose lengths the stream's own
// bytes choose, through a SocketIO in memory. Lines must equal a plain split at line feeds with
// carriage returns dropped, byte counts a plain cut, and everything must come back exactly once.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "io/net_conn.h"
#include "vm/vm.h"

namespace {

struct Stream {
    const uint8_t *data;
    size_t size;
    size_t at;
};

SocketStatus memRecv(void *context, void *buffer, size_t count, size_t *received, SocketTimeout *)
{
    auto *s = static_cast<Stream *>(context);
    *received = 0;
    if (s->at >= s->size)
        return SOCKSTATUS_CLOSED;
    // The segment length comes from the byte at the cut: 1 to 8192 bytes.
    size_t n = 1 + (static_cast<size_t>(s->data[s->at]) * 37 + s->at) % SOCKBUFFER_SIZE;
    if (n > count)
        n = count;
    if (n > s->size - s->at)
        n = s->size - s->at;
    memcpy(buffer, s->data + s->at, n);
    s->at += n;
    *received = n;
    return 0;
}

VMState *vm()
{
    static VMState *L = vm_OpenState();
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t mode = data[0] % 3;
    const uint64_t count = 1 + (uint64_t{data[1]} << 8 | data[2]);
    Stream s{data + 3, size - 3, 0};
    const std::string bytes(reinterpret_cast<const char *>(s.data), s.size);

    StreamSocket *sock = nullptr;
    Check(net_NewSocketRecord(&sock, 0) == 0);
    sock->io.context = &s;
    sock->io.receive = memRecv;
    NetConnection *c = new NetConnection{};
    c->handle = sock;
    c->progressFunction = c->progressUserdata = -1;
    c->noEventPolling = 1;

    VMState *L = vm();
    std::string all;
    size_t at = 0;
    for (int rounds = 0; rounds < 100000; rounds++) {
        uint8_t *buf = nullptr;
        uint64_t cap = 0, got = 0;
        const int32_t rc = net_Receive(L, c, nullptr, mode, count, 1, nullptr, &buf, &cap, nullptr, &got, nullptr);
        if (mode == RECEIVELINE) {
            const size_t lf = bytes.find('\n', at);
            std::string want = bytes.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
            std::string clean;
            for (char ch : want)
                if (ch != '\r')
                    clean.push_back(ch);
            Check(rc == (lf == std::string::npos ? ERR_RECVCLOSED : 0));
            Check((buf ? std::string(reinterpret_cast<char *>(buf)) : std::string()) == clean ||
                  clean.find('\0') != std::string::npos);
            Check(got == (lf == std::string::npos ? bytes.size() - at : lf + 1 - at));
        } else {
            const std::string want = mode == RECEIVEBYTES ? bytes.substr(at, count) : bytes.substr(at);
            Check(got == want.size());
            Check(want.empty() || memcmp(buf, want.data(), want.size()) == 0);
            if (mode == RECEIVEALL)
                Check(rc == (want.empty() ? ERR_RECVCLOSED : 0));
            else
                Check(rc == (want.size() == count ? 0 : ERR_RECVCLOSED));
        }
        free(buf);
        at += got;
        if (rc != 0 || at >= bytes.size())
            break;
    }
    Check(at == bytes.size() || (mode == RECEIVELINE && at <= bytes.size()));
    net_CloseConnection(c);
    return 0;
}
