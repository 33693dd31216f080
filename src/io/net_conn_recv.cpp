// The receive engine: refills the connection's 8 KB buffer from its stream, hands the bytes to
// one sink by mode, and waits against the network time-out while letting events run.
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/util/util.h"
#include "io/net_conn.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

constexpr uint64_t kGrowStep = 16384;


SocketBuffer *bufferOf(NetConnection *c)
{
    return c->adapter ? c->adapterBuffer : &static_cast<StreamSocket *>(c->handle)->buffer;
}

// One refill of an empty buffer: a SocketStatus, or an adapter's own error code in *code.
SocketStatus refill(NetConnection *c, SocketBuffer *b, uint32_t *code)
{
    b->first = b->last = 0;
    if (!c->adapter) {
        size_t got = 0;
        SocketStatus st = b->io->receive(b->io->context, b->data, sizeof b->data, &got, b->timeout);
        b->last = static_cast<uint32_t>(got);
        return st;
    }
    auto receive = reinterpret_cast<NetAdapterReceiveFn>(c->adapter->words[PLUGWORD_NET_RECEIVEDATA]);
    if (!receive)
        return SOCKSTATUS_CLOSED;
    int32_t got = 0;
    const int32_t rc = receive(c->handle, b->data, static_cast<int32_t>(sizeof b->data), &got, 0);
    switch (rc) {
    case 0:
        if (got <= 0)
            return SOCKSTATUS_TIMEOUT;
        b->last = static_cast<uint32_t>(got > static_cast<int32_t>(sizeof b->data) ? sizeof b->data : got);
        return 0;
    case ERR_RECVTIMEOUT:
        return SOCKSTATUS_TIMEOUT;
    case ERR_RECVCLOSED:
    case -1:  // an adapter that speaks the protocol: the data has ended
        return SOCKSTATUS_CLOSED;
    default:
        *code = static_cast<uint32_t>(rc);
        return 0;
    }
}

// Waits up to a millisecond for more data: on the descriptor when there is one, so that arriving
// bytes end the wait at once; else a plain sleep.
void pause(NetConnection *c)
{
    if (!c->adapter) {
        pollfd p{static_cast<StreamSocket *>(c->handle)->fd, POLLIN, 0};
        if (p.fd >= 0 && poll(&p, 1, 1) >= 0)
            return;
    }
    os_Delay(1);
}

uint64_t msSince(const TimeVal &t)
{
    TimeVal now;
    os_GetTimeVal(&now);
    os_TimeValSub(&now, &t);
    return uint64_t{now.sec} * 1000u + now.usec / 1000u;
}

// Where the bytes go.
struct Sink {
    VMState *vm;
    FileHandle *file;
    uint8_t *buffer;
    uint8_t **growable;
    uint64_t *capacity;
    const DataCallbackRef *callback;
    VMStringBuilder *text;
    uint64_t fill;      // bytes in the buffer
    uint64_t total;     // bytes received by this receive and earlier steps (callback "total")

    uint8_t *area() const { return growable ? *growable : buffer; }

    // Room for `need` more bytes (plus the terminating NUL of a line): 0 or ERR_MEM.
    int32_t reserve(uint64_t need, bool line)
    {
        const uint64_t want = fill + need + (line ? 1 : 0);
        const uint64_t cap = capacity ? *capacity : 0;
        if (want <= cap)
            return 0;
        if (!growable)
            return ERR_MEM;
        // Doubling keeps a long receive linear in its size.
        uint64_t grown = cap + kGrowStep;
        if (grown < cap * 2)
            grown = cap * 2;
        if (grown < want)
            grown = want;
        auto *p = static_cast<uint8_t *>(std::realloc(*growable, grown));
        if (!p)
            return ERR_MEM;
        *growable = p;
        *capacity = grown;
        return 0;
    }

    int32_t put(const uint8_t *data, uint32_t n, bool line)
    {
        if (file) {
            if (line) {
                for (uint32_t i = 0; i < n; i++)
                    if (file_PutC(file, data[i]) < 0)
                        return ERR_WRITE;
                return 0;
            }
            return file_Write(file, data, n) == n ? 0 : ERR_WRITE;
        }
        if (buffer || growable) {
            if (int32_t rc = reserve(n, line))
                return rc;
            std::memcpy(area() + fill, data, n);
            fill += n;
            return 0;
        }
        if (callback) {
            total += n;
            if (line) {
                // The callback sees the line byte by byte.
                for (uint32_t i = 0; i < n; i++) {
                    if (int32_t rc = net_CallDataCallback(vm, callback, data + i, 1, total - n + i + 1))
                        return rc;
                }
                return 0;
            }
            return net_CallDataCallback(vm, callback, data, n, total);
        }
        char *area = vm_StringBuilderReserve(vm, text, n);
        if (!area)
            return ERR_MEM;
        std::memcpy(area, data, n);
        text->length += n;
        return 0;
    }
};

}  // namespace

int32_t net_Receive(VMState *vm, NetConnection *connection, NetReceiveStep *step, int32_t mode, uint64_t count,
                    uint32_t wait, uint8_t *buffer, uint8_t **growable, uint64_t *capacity, FileHandle *file,
                    uint64_t *received, const DataCallbackRef *callback)
{
    NetConnectionHold hold(connection);
    // The script's string grows in the block it will live in: a long receive is neither copied
    // at the end nor written into fresh memory twice.
    struct Text {
        VMState *vm;
        VMStringBuilder b{};
        ~Text() { vm_StringBuilderFree(vm, &b); }
    } text{vm};
    // The script's form: three results, with an empty string when a callback took the data.
    const bool toString = !buffer && !growable && !file;
    const bool line = mode == RECEIVELINE;
    Sink sink{vm, file, buffer, growable, capacity, file ? nullptr : callback, &text.b, step ? step->received : 0,
              step ? step->received : 0};
    if (sink.buffer || sink.growable)
        sink.callback = nullptr;

    TimeVal localClock;
    TimeVal *lastData = step ? &step->lastData : &localClock;
    if (step && !step->clockRunning) {
        os_GetTimeVal(lastData);
        step->clockRunning = 1;
    }
    // A call of its own starts the inactivity clock only when it is about to wait: lines served
    // from the buffer never read the clock, which is a good part of a short line's cost.
    bool clockRunning = step != nullptr;
    const uint32_t timeoutMs = net_GetNetworkTimeout();

    uint64_t got = 0;
    SocketStatus status = 0;
    uint32_t code = 0;
    bool completed = false;
    bool stepReturn = false;
    uint32_t refills = 0;
    for (;;) {
        if (!connection->noEventPolling && net_WaitStep(vm, &code)) {
            if (code == ERR_USERABORT && net_EndRequested())
                code = 0;
            break;
        }
        if (connection->closed) {
            // Closed by a callback: the stream is no longer there to read.
            status = SOCKSTATUS_CLOSED;
            break;
        }
        SocketBuffer *b = bufferOf(connection);
        if (b->first == b->last) {
            if (!wait && refills > 0) {
                status = SOCKSTATUS_TIMEOUT;
                break;
            }
            if (!clockRunning) {
                os_GetTimeVal(lastData);
                clockRunning = true;
            }
            refills++;
            status = refill(connection, b, &code);
            if (code)
                break;
            if (status == SOCKSTATUS_TIMEOUT) {
                b->first = b->last = 0;
                const bool expired = timeoutMs != 0 && msSince(*lastData) >= timeoutMs;
                if (!wait || expired)
                    break;
                if (step) {
                    stepReturn = true;
                    status = 0;
                    break;
                }
                pause(connection);
                continue;
            }
            if (status != 0)
                break;
        }

        // Deliver what the buffer holds, by mode.
        const uint8_t *avail = b->data + b->first;
        uint32_t n = b->last - b->first;
        uint32_t consumed = n;
        int32_t rc = 0;
        if (mode == RECEIVEBYTES) {
            const uint64_t missing = count - got;
            if (n > missing)
                n = consumed = static_cast<uint32_t>(missing);
            rc = sink.put(avail, n, false);
            if (got + n >= count)
                completed = true;
        } else if (line) {
            // Carriage returns are dropped wherever they stand; the line feed ends the line.
            const char *text = reinterpret_cast<const char *>(avail);
            uint32_t i = 0, start = 0;
            while (i < n && rc == 0) {
                i = uint32_t(util_FindLineBreak(text + i, n - i) - text);
                if (i == n)
                    break;
                if (i > start)
                    rc = sink.put(avail + start, i - start, true);
                start = ++i;
                if (avail[i - 1] == 10) {
                    completed = true;
                    break;
                }
            }
            if (rc == 0 && !completed && i > start)
                rc = sink.put(avail + start, i - start, true);
            consumed = i;
        } else {
            rc = sink.put(avail, n, false);
        }
        // The sink may have run script code that closed the connection; its buffer is still ours.
        b->first += consumed;
        if (b->first >= b->last)
            b->first = b->last = 0;
        got += consumed;
        if (rc) {
            code = static_cast<uint32_t>(rc);
            break;
        }
        if (step)
            os_GetTimeVal(lastData);
        else
            clockRunning = false;
        connection->progressCount += consumed;
        if (connection->progressFunction != -1 && consumed > 0) {
            if (int32_t prc = net_CallProgressCallback(vm, connection)) {
                code = static_cast<uint32_t>(prc);
                break;
            }
        }
        if (completed)
            break;
        if (step) {
            // A stepped caller takes at most one buffer-full per step.
            stepReturn = true;
            break;
        }
    }

    if (status == SOCKSTATUS_CLOSED && mode == RECEIVEALL && got > 0) {
        status = 0;
        completed = true;
    }
    if (step) {
        step->received += got;
        if (growable && capacity)
            step->bufferSize = *capacity;
    }
    if (received)
        *received = got;
    if (code != 0)
        return static_cast<int32_t>(code);
    if (net_EndRequested())
        return ERR_USERABORT;
    if (stepReturn)
        return 0;

    if (toString) {
        vm_PushStringBuilder(vm, &text.b);
        vm_PushNumber(vm, static_cast<double>(got));
        vm_PushNumber(vm, completed ? 1 : 0);
        return 3;
    }
    if (line && (buffer || growable)) {
        uint8_t *area = growable ? *growable : buffer;
        if (area && capacity && sink.fill < *capacity)
            area[sink.fill] = 0;
    }
    if (completed) {
        if (step)
            step->done = 1;
        return 0;
    }
    switch (status) {
    case SOCKSTATUS_TIMEOUT:
        return ERR_RECVTIMEOUT;
    case 0:
    case SOCKSTATUS_CLOSED:
        return ERR_RECVCLOSED;
    default:
        err_SetStringArg(sock_ErrorText(status));
        return ERR_SOCKET;
    }
}
