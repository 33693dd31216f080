// libFuzzer target over the FTP client's reply handling: the input is a control connection's
// stream, handed out in segments whose lengths its own bytes choose, through a SocketIO in
// memory. Replies are read until the stream fails; every reply's code and text must stay within
// their bounds, and its text goes through the passive-mode parser and the opening-reply size
// search, whose answers are checked against the text.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "fuzz_check.h"
#include "io/net_transfer.h"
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

void checkText(const char *text)
{
    uint32_t n[6];
    if (ftp_ParsePassiveReply(text, n)) {
        Check(strlen(text) > 4);
        // Six numbers mean at least six digits after the code.
        size_t digits = 0;
        for (const char *p = text + 4; *p; p++)
            digits += (*p >= '0' && *p <= '9') ? 1 : 0;
        Check(digits >= 6);
    }
    const uint64_t size = ftp_SizeFromOpeningReply(text);
    if (size != 0) {
        char digits[32];
        snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(size));
        const char *found = nullptr;
        for (const char *p = text + 4; (p = strstr(p, digits)) != nullptr; p++)
            found = p;
        Check(found && strncasecmp(found + strlen(digits), " bytes", 6) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Stream s{data, size, 0};
    StreamSocket *sock = nullptr;
    Check(net_NewSocketRecord(&sock, 0) == 0);
    sock->io.context = &s;
    sock->io.receive = memRecv;
    NetConnection *c = new NetConnection{};
    c->handle = sock;
    c->progressFunction = c->progressUserdata = -1;
    c->noEventPolling = 1;

    for (int replies = 0; replies < 100000; replies++) {
        int32_t code = -1;
        char message[FTP_REPLY_SIZE];
        memset(message, 0x55, sizeof message);
        const int32_t rc = ftp_ReadReply(vm(), c, &code, message, sizeof message);
        if (rc != 0) {
            Check(rc == ERR_RECVCLOSED || rc == ERR_MEM || rc == ERR_FTPERROR);
            break;
        }
        Check(code >= 0);
        Check(memchr(message, 0, sizeof message) != nullptr);
        checkText(message);
    }
    // The parsers on the raw input as one text, too.
    std::string text(reinterpret_cast<const char *>(data), size);
    checkText(text.c_str());
    net_CloseConnection(c);
    return 0;
}
