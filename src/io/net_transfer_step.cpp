// The step of a transfer: the parts of an HTTP upload, then the body of a response or a download
// (HTTP, FTP or an adapter that speaks the protocol itself), or the bytes of an FTP or adapter
// upload; the results at the end; and the pieces an upload is sent in.
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "io/http.h"
#include "io/net_transfer.h"
#include "plugins/plug_api.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr uint32_t kSendPiece = 8192;
constexpr uint32_t kAdapterRead = 262144;

// A download, or the response to an HTTP upload: the transfer ends by receiving.
bool receivesData(const TransferRecord *t)
{
    return !t->upload || t->kind == TRANSFER_HTTP;
}

uint64_t msSince(const TimeVal &t)
{
    TimeVal now;
    os_GetTimeVal(&now);
    os_TimeValSub(&now, &t);
    return uint64_t{now.sec} * 1000u + now.usec / 1000u;
}

// What has moved so far, to tell a step that moved nothing.
uint64_t progressMark(const TransferRecord *t)
{
    const NetConnection *c = t->receiving ? t->receiving : t->control;
    return t->received + t->sent + t->fill + t->uploadPosition + (c ? c->progressCount : 0) + t->allPartsSent;
}

// A synchronous step that moved nothing waits up to a millisecond for its descriptor, so that the
// loop neither spins nor sleeps past bytes that arrive meanwhile.
void idleWait(TransferRecord *t, bool sending)
{
    NetConnection *c = t->receiving ? t->receiving : t->control;
    StreamSocket *s = c ? net_ConnectionSocket(c) : nullptr;
    if (s && s->fd >= 0) {
        pollfd p{s->fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        poll(&p, 1, 1);
        return;
    }
    os_Delay(1);
}

// The connection's progress fields for the phase that starts now.
void startProgress(TransferRecord *t, NetConnection *c, int32_t action, uint64_t total)
{
    c->progressFunction = t->callbackRef;
    c->progressUserdata = t->userdataRef;
    c->progressAction = action;
    c->progressCount = 0;
    c->progressTotal = total;
    c->lastAction = -1;
    c->lastCount = UINT64_MAX;
    c->lastTotal = UINT64_MAX;
}

int32_t allocSendBuffer(TransferRecord *t)
{
    if (t->buffer)
        return 0;
    t->buffer = static_cast<uint8_t *>(std::malloc(kSendPiece));
    if (!t->buffer)
        return ERR_MEM;
    t->capacity = kSendPiece;
    return 0;
}

// The first step of everything but the parts of an HTTP upload.
int32_t firstStep(TransferRecord *t)
{
    NetConnection *c = t->receiving;
    if (receivesData(t)) {
        startProgress(t, c, t->upload ? UPLOADFILE_RESPONSE : DOWNLOADFILE_STATUS, t->total);
        if (t->upload && t->file) {
            // The upload's file is no destination: the answer goes to memory and is returned.
            file_Close(t->file);
            t->file = nullptr;
        }
        if (!t->upload && t->fileName[0] && !t->file) {
            t->file = file_Open(t->fileName, FILEMODE_WRITE | FILEMODE_ADAPTERS,
                                t->fileAdapter[0] ? t->fileAdapter : nullptr, t->userTags);
            if (!t->file) {
                err_SetStringArg(t->fileName);
                return ERR_WRITEFILE;
            }
        }
    } else {
        const bool ftpData = t->kind == TRANSFER_FTP && t->uploadData;
        startProgress(t, c, UPLOADFILE_STATUS, ftpData ? t->uploadRemaining : t->total);
        if (t->file)
            if (int32_t rc = allocSendBuffer(t))
                return rc;
    }
    t->started = 1;
    return 0;
}

// The facts of GetConnectionInfo for one tag; false when the adapter knows none.
bool adapterCount(NetConnection *c, uintptr_t tag, uint64_t *out)
{
    auto info = reinterpret_cast<NetAdapterInfoFn>(c->adapter->words[PLUGWORD_NET_GETCONNECTIONINFO]);
    if (!info)
        return false;
    uint64_t value = 0;
    NetTag tags[2] = {{tag, reinterpret_cast<uintptr_t>(&value)}, {NETTAG_END, 0}};
    if (info(c->handle, tags) != 0)
        return false;
    *out = value;
    return true;
}

// Progress of an adapter transfer from what the adapter knows, reported only when it changed.
int32_t adapterProgress(VMState *vm, TransferRecord *t, NetConnection *c)
{
    const bool counted = !t->partsToAdapter || t->received > 0;
    if (counted) {
        adapterCount(c, t->upload ? NETINFO_UPLOADSIZE : NETINFO_DOWNLOADSIZE, &c->progressTotal);
    } else {
        adapterCount(c, NETINFO_UPLOADED, &c->progressCount);
        adapterCount(c, NETINFO_UPLOADSIZE, &c->progressTotal);
    }
    if (c->progressAction == c->lastAction && c->progressCount == c->lastCount && c->progressTotal == c->lastTotal)
        return 0;
    c->lastAction = c->progressAction;
    c->lastCount = c->progressCount;
    c->lastTotal = c->progressTotal;
    return net_CallProgressCallback(vm, c);
}

int32_t adapterStep(VMState *vm, TransferRecord *t)
{
    NetConnection *c = t->control;
    if (!t->upload) {
        if (int32_t rc = net_GrowTransferBuffer(t, kAdapterRead))
            return rc;
        auto receive = reinterpret_cast<NetAdapterReceiveFn>(c->adapter->words[PLUGWORD_NET_RECEIVEDATA]);
        int32_t got = 0;
        const int32_t rc = receive ? receive(c->handle, t->buffer + t->fill, kAdapterRead, &got, 0) : -1;
        if (rc == -1) {
            t->done = 1;
        } else if (rc == ERR_RECVTIMEOUT) {
            got = 0;  // nothing just now
        } else if (rc != 0) {
            return rc;
        }
        if (got > 0) {
            const auto n = static_cast<uint64_t>(got > static_cast<int32_t>(kAdapterRead) ? kAdapterRead : got);
            if (t->file) {
                if (file_Write(t->file, t->buffer, static_cast<uint32_t>(n)) != n)
                    return ERR_WRITE;
            } else {
                t->fill += n;
            }
            if (t->partsToAdapter && t->received == 0) {
                c->progressAction = UPLOADFILE_RESPONSE;
                c->progressCount = 0;
            }
            t->received += n;
            t->total = t->received;
            c->progressCount += n;
        }
    } else {
        const int32_t rc = net_SendUploadChunk(vm, c, t, t->uploadData, t->uploadRemaining, t->file);
        if (rc == -1)
            t->done = 1;
        else if (rc != 0)
            return rc;
        c->progressCount = t->sent;
    }
    if (int32_t rc = adapterProgress(vm, t, c))
        return rc;
    if (t->done && t->file && !t->upload) {
        std::free(t->buffer);
        t->buffer = nullptr;
        t->fill = t->capacity = 0;
    }
    return 0;
}

// One piece of an FTP download: whatever the data connection holds, until the server closes it.
int32_t ftpDownloadStep(VMState *vm, TransferRecord *t)
{
    NetReceiveStep *step = &t->receiveStep;
    step->received = t->fill;
    step->bufferSize = t->capacity;
    uint64_t got = 0;
    const int32_t rc = net_Receive(vm, t->receiving, step, RECEIVEALL, 0, 1, nullptr, t->file ? nullptr : &t->buffer,
                                   t->file ? nullptr : &t->capacity, t->file, &got, nullptr);
    t->received += got;
    if (!t->file)
        t->fill += got;
    if (rc == ERR_RECVCLOSED || (rc == 0 && step->done)) {
        t->done = 1;
        return 0;
    }
    return rc;
}

// The parts of an HTTP upload, one piece a step, then the response head.
int32_t formStep(VMState *vm, TransferRecord *t)
{
    NetConnection *c = t->control;
    if (!t->started) {
        startProgress(t, c, UPLOADFILE_STATUS, http_FormBodySize(t->parts, t->boundary));
        t->currentPart = t->parts;
        t->partHeaderSent = 0;
        t->uploadPosition = 0;
        t->started = 1;
    }
    uint32_t all = 0;
    if (int32_t rc = http_SendFormStep(vm, t, &all))
        return rc;
    if (!all)
        return 0;
    c->progressFunction = -1;
    uint32_t redirect = 0;
    if (int32_t rc = http_ReadResponseHead(vm, c, t, &redirect))
        return rc;
    if (redirect)
        return ERR_INTERNAL;
    t->receiving = c;
    t->started = 0;
    t->receiveStep = NetReceiveStep{};
    return 0;
}

// The data and the count, once the transfer has received all.
int32_t finish(VMState *vm, TransferRecord *t)
{
    NetConnection *c = t->receiving ? t->receiving : t->control;
    if (c)
        c->progressFunction = -1;
    if (t->kind == TRANSFER_FTP) {
        // The closing reply is waited for as set-up waits: with events, so End can stop it.
        t->control->noEventPolling = 0;
        if (int32_t rc = ftp_FinishTransfer(vm, t))
            return rc;
    }
    if (!receivesData(t))
        return ERR_USERABORT;  // finished, nothing to give back
    t->total = t->received;
    if (t->file || !t->buffer)
        vm_PushStringLen(vm, "", 0);
    else
        vm_PushStringLen(vm, reinterpret_cast<const char *>(t->buffer), t->received);
    vm_PushNumber(vm, static_cast<double>(t->received));
    return 2;
}

int32_t runStep(VMState *vm, TransferRecord *t, bool *sending)
{
    *sending = false;
    if (t->kind == TRANSFER_HTTP && t->upload && !t->allPartsSent) {
        *sending = true;
        return formStep(vm, t);
    }
    if (!t->started)
        if (int32_t rc = firstStep(t))
            return rc;
    if (t->kind == TRANSFER_ADAPTER) {
        *sending = t->upload != 0;
        return adapterStep(vm, t);
    }
    if (receivesData(t)) {
        if (t->kind == TRANSFER_FTP)
            return ftpDownloadStep(vm, t);
        uint32_t done = 0;
        const int32_t rc = http_ReceiveBodyStep(vm, t, &t->receiveStep, &done);
        if (done)
            t->done = 1;
        return rc;
    }
    *sending = true;
    return net_SendUploadChunk(vm, t->receiving, t, t->uploadData, t->uploadRemaining, t->file);
}

}  // namespace

int32_t net_PushTransferFailure(VMState *vm, int32_t code)
{
    char text[1024];
    err_GetErrorText(code, text, sizeof text);
    vm_PushCString(vm, text);
    vm_PushNumber(vm, -1);
    return 2;
}

int32_t net_ReserveTransferBuffer(TransferRecord *t, uint64_t used, uint64_t more)
{
    const uint64_t want = used + more;
    if (want <= t->capacity && t->buffer)
        return 0;
    // Doubling keeps a long transfer linear in its size.
    uint64_t grown = t->capacity * 2;
    if (grown < want)
        grown = want;
    if (grown < t->capacity + kSendPiece)
        grown = t->capacity + kSendPiece;
    auto *p = static_cast<uint8_t *>(std::realloc(t->buffer, grown));
    if (!p)
        return ERR_MEM;
    t->buffer = p;
    t->capacity = grown;
    return 0;
}

int32_t net_GrowTransferBuffer(TransferRecord *t, uint64_t bytes)
{
    return net_ReserveTransferBuffer(t, t->fill, bytes);
}

int32_t net_SendUploadChunk(VMState *vm, NetConnection *connection, TransferRecord *t, const uint8_t *data,
                            uint64_t remaining, FileHandle *file)
{
    uint64_t sent = 0;
    if (t->kind == TRANSFER_ADAPTER) {
        const uint8_t *from = data ? data + t->uploadPosition : nullptr;
        uint32_t length = 0;
        if (file) {
            length = file_Read(file, t->buffer, kSendPiece);
            from = t->buffer;
        } else {
            length = remaining < kSendPiece ? static_cast<uint32_t>(remaining) : kSendPiece;
        }
        auto send = reinterpret_cast<NetAdapterSendFn>(connection->adapter->words[PLUGWORD_NET_SENDDATA]);
        int32_t took = 0;
        const int32_t rc = send ? send(connection->handle, from, static_cast<int32_t>(length), &took, 0) : -1;
        if (took < 0)
            took = 0;
        if (static_cast<uint32_t>(took) > length)
            took = static_cast<int32_t>(length);
        // What the adapter did not take is offered again in the next step.
        if (file && static_cast<uint32_t>(took) < length)
            file_Seek(file, -static_cast<int64_t>(length - static_cast<uint32_t>(took)), SEEK_CURRENT);
        t->sent += static_cast<uint64_t>(took);
        sent = static_cast<uint64_t>(took);
        if (!file) {
            t->uploadRemaining -= sent;
            t->uploadPosition += sent;
        }
        return rc == ERR_SENDTIMEOUT ? 0 : rc;
    }
    if (!file) {
        uint32_t code = 0;
        const SocketStatus st = net_SendAll(vm, connection, 1, data + t->uploadPosition, remaining, &sent, &code);
        t->sent += sent;
        t->uploadRemaining -= sent;
        t->uploadPosition += sent;
        if (code)
            return static_cast<int32_t>(code);
        if (st != 0) {
            err_SetStringArg(sock_ErrorText(st));
            return ERR_SOCKET;
        }
        if (t->uploadRemaining == 0)
            t->done = 1;
        return 0;
    }
    const uint32_t length = file_Read(file, t->buffer, kSendPiece);
    if (length > 0)
        if (int32_t rc = net_Send(vm, connection, t->buffer, length))
            return rc;
    t->sent += length;
    if (length < kSendPiece) {
        t->done = 1;
        // The bytes announced must be the bytes sent: a file that changed meanwhile fails.
        const bool complete = t->total == FILE_UNKNOWNSIZE ? file_Eof(file) != 0 : t->sent == t->total;
        if (!complete)
            return ERR_SENDDATA;
    }
    return 0;
}

int32_t net_TransferStep(VMState *vm, TransferRecord *t, uint32_t *done)
{
    *done = 0;
    // An asynchronous step returns at once when nothing waits and may come again at any time.
    if (t->async)
        t->receiveStep.clockRunning = 0;
    const uint64_t before = progressMark(t);
    bool sending = false;
    int32_t rc = t->done ? 0 : runStep(vm, t, &sending);
    if (rc == 0 && t->done)
        rc = finish(vm, t);
    if (rc == ERR_USERABORT || rc == 2) {
        *done = 1;
        return rc;
    }
    if (rc != 0) {
        if (t->silentFail && rc >= ERR_MEM) {
            *done = 1;
            return net_PushTransferFailure(vm, rc);
        }
        return rc;
    }
    if (!t->async && progressMark(t) == before) {
        // Sending has no engine clock across steps: the synchronous upload keeps its own.
        if (sending) {
            if (!t->sendClockRunning) {
                os_GetTimeVal(&t->lastSent);
                t->sendClockRunning = 1;
            }
            const uint32_t timeout = net_GetNetworkTimeout();
            if (timeout != 0 && msSince(t->lastSent) >= timeout)
                return ERR_SENDTIMEOUT;
        }
        idleWait(t, sending);
    } else {
        t->sendClockRunning = 0;
    }
    return 0;
}
