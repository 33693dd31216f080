// libFuzzer target over the HTTP client's readers: the input's first byte picks what reads the
// rest as a connection's stream (handed out in segments whose lengths its own bytes choose):
// the whole response head with its decisions and then the body, the chunked decoder alone, or
// chunk-size lines one after another. Errors must be the readers' own, the record's facts must
// agree with each other, the buffer must never be larger than what arrived calls for, and the
// header-line parser must agree with itself on the raw input.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string_view>

#include "fuzz_check.h"
#include "io/http.h"
#include "vm/err/err.h"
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
    size_t n = 1 + (static_cast<size_t>(s->data[s->at]) * 31 + s->at) % 1500;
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

bool readerError(int32_t rc)
{
    return rc == ERR_RECVCLOSED || rc == ERR_MEM || rc == ERR_HTTPERROR || rc == ERR_HTTPTE || rc == ERR_REQAUTH ||
           rc == ERR_FILENOTFOUND;
}

void body(TransferRecord *t, size_t inputSize)
{
    NetReceiveStep step{};
    uint32_t done = 0;
    for (int i = 0; i < 1000000 && !done; i++) {
        const int32_t rc = http_ReceiveBodyStep(vm(), t, &step, &done);
        Check(t->received <= inputSize);
        // Growth follows the bytes: never past twice what arrived and one piece more.
        Check(t->capacity <= 2 * (t->received + 65536) || t->capacity <= HTTP_UPFRONT_BUFFER_MAX);
        if (rc) {
            Check(readerError(rc));
            return;
        }
    }
    if (!t->chunked && !t->untilClose && !t->emptyBody)
        Check(t->received == t->total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    Stream s{data + 1, size - 1, 0};
    StreamSocket *sock = nullptr;
    Check(net_NewSocketRecord(&sock, 0) == 0);
    sock->io.context = &s;
    sock->io.receive = memRecv;
    NetConnection *c = new NetConnection{};
    c->handle = sock;
    c->progressFunction = c->progressUserdata = -1;
    c->noEventPolling = 1;

    auto t = std::make_unique<TransferRecord>();
    t->control = c;
    t->callbackRef = t->userdataRef = -1;
    t->followRedirects = mode & 1;
    t->fail404 = (mode >> 1) & 1;
    t->hasCredentials = (mode >> 2) & 1;
    t->redirectCount = (mode >> 3) & 7;
    char path[] = "/p";
    t->path = path;

    switch ((mode >> 6) & 3) {
    case 0:
    case 1: {
        uint32_t redirect = 0;
        const int32_t rc = http_ReadResponseHead(vm(), c, t.get(), &redirect);
        if (rc) {
            Check(readerError(rc));
            break;
        }
        Check(memchr(t->locationBuffer, 0, sizeof t->locationBuffer) != nullptr);
        if (redirect) {
            Check(t->locationBuffer[0] != 0);
            Check(t->status == 301 || t->status == 302);
            break;
        }
        Check(!(t->chunked && t->total));
        Check(!(t->untilClose && (t->chunked || t->total || t->emptyBody)));
        body(t.get(), s.size);
        break;
    }
    case 2:
        t->chunked = 1;
        body(t.get(), s.size);
        break;
    default:
        for (int i = 0; i < 100000; i++) {
            uint64_t n = 0;
            const int32_t rc = http_ReadChunkSize(vm(), c, &n);
            if (rc) {
                Check(rc == ERR_RECVCLOSED || rc == ERR_MEM || rc == ERR_HTTPERROR);
                Check(n == 0);
                break;
            }
            Check(n <= 0x7fffffff);
        }
        break;
    }

    // A header line's facts: a length is read only from its own name, chunking only from "chunked".
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    HttpHeaderFacts f{-1, 0, 0};
    char location[64];
    location[0] = 0;
    const int32_t rc = http_ApplyHeaderLine(raw, &f, location, sizeof location);
    Check(rc == 0 || rc == ERR_HTTPTE);
    Check(memchr(location, 0, sizeof location) != nullptr);
    if (f.emptyBody)
        Check(f.contentLength == 0);

    free(t->buffer);
    net_CloseConnection(c);
    return 0;
}
