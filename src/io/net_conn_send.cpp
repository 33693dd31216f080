// The send engine and the script callbacks of both engines: progress reports and received data.
#include <cerrno>

#include "core/events/evt_protected.h"
#include "io/net_conn.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace {

// Bounds one send attempt, so that events, the closed check and progress reports get their turn
// between pieces: 20000 bytes take at least three attempts, of 8192, 8192 and 3616 bytes.
constexpr uint32_t kPiece = 8192;


uint64_t msSince(const TimeVal &t)
{
    TimeVal now;
    os_GetTimeVal(&now);
    // The subtraction works in place, so now becomes the elapsed time; 2 s and 345678 us give
    // 2345, the fraction being dropped.
    os_TimeValSub(&now, &t);
    return uint64_t{now.sec} * 1000u + now.usec / 1000u;
}

// One send attempt of up to one piece: a SocketStatus (-1 would block), or an adapter's code.
SocketStatus sendPiece(NetConnection *c, const uint8_t *data, uint32_t n, uint32_t *sent, uint32_t *code)
{
    *sent = 0;
    if (!c->adapter) {
        auto *s = static_cast<StreamSocket *>(c->handle);
        size_t done = 0;
        // The count is passed on whatever the status is, so bytes that left before a would-block
        // are not sent again.
        const SocketStatus st = s->io.send(s->io.context, data, n, &done, &s->timeout);
        *sent = static_cast<uint32_t>(done);
        return st;
    }
    auto send = reinterpret_cast<NetAdapterSendFn>(c->adapter->words[PLUGWORD_NET_SENDDATA]);
    if (!send)
        return SOCKSTATUS_CLOSED;
    int32_t done = 0;
    const int32_t rc = send(c->handle, data, static_cast<int32_t>(n), &done, 0);
    if (rc == ERR_SENDTIMEOUT)
        return SOCKSTATUS_TIMEOUT;
    // The adapter's own code travels apart from the status, which stays 0; callers must therefore
    // look at the code first.
    if (rc != 0) {
        *code = static_cast<uint32_t>(rc);
        return 0;
    }
    *sent = done > 0 ? static_cast<uint32_t>(done) : 0;
    // A count of zero or less arrives as 0, which net_SendAll treats as would-block.
    return 0;
}

// Calls the function on the stack below its one argument table, trapped: the callback's error, 1190
// for a result that is no number, 1003 for 1 or an End requested meanwhile, else 0.
int32_t callWithTable(VMState *vm)
{
    EvtCallResult r;
    if (int32_t rc = evt_CallProtected(vm, 1, &r))
        return rc;
    // An End is looked at before the result's type, so a call cut short gives ERR_USERABORT rather
    // than a complaint about a missing number.
    if (r.ended)
        return ERR_USERABORT;
    if (!r.isNumber)
        return ERR_NUMCALLBACK;
    return r.number == 1 ? ERR_USERABORT : 0;
}

void setNumber(VMState *vm, const char *key, double value)
{
    // Expects the table on top of the stack: with key and value above it, it stands at -3, and it
    // is on top again afterwards.
    vm_PushCString(vm, key);
    vm_PushNumber(vm, value);
    vm_RawSet(vm, -3);
}

}  // namespace

// Reports through two channels: check *callbackCode before the status, which may be left over from
// the last attempt. *sent is valid on each return, and can be short even when both are 0.
SocketStatus net_SendAll(VMState *vm, NetConnection *connection, uint32_t returnEarly, const void *data,
                         uint64_t length, uint64_t *sent, uint32_t *callbackCode)
{
    // Events and progress callbacks may close the connection while the loop runs; the hold keeps
    // the record readable until this function returns.
    NetConnectionHold hold(connection);
    const auto *bytes = static_cast<const uint8_t *>(data);
    *sent = 0;
    *callbackCode = 0;
    const uint32_t timeoutMs = net_GetNetworkTimeout();
    TimeVal lastProgress;
    os_GetTimeVal(&lastProgress);
    SocketStatus st = 0;
    while (*sent < length) {
        if (!connection->noEventPolling) {
            uint32_t code = 0;
            if (net_WaitStep(vm, &code)) {
                *callbackCode = code;
                return st;
            }
        }
        // Must stand between the event step, which may have closed the connection, and sendPiece,
        // which uses its handle.
        if (connection->closed)
            return SOCKSTATUS_CLOSED;
        const uint64_t rest = length - *sent;
        const uint32_t n = rest > kPiece ? kPiece : static_cast<uint32_t>(rest);
        uint32_t piece = 0, code = 0;
        st = sendPiece(connection, bytes + *sent, n, &piece, &code);
        if (code) {
            *callbackCode = code;
            return st;
        }
        // Sent bytes outweigh the status that came with them; the next attempt decides whether
        // there is an error.
        if (piece > 0) {
            *sent += piece;
            connection->progressCount += piece;
            // The time-out measures silence, not the whole send: with 5000 ms a slow transfer may
            // last minutes if bytes keep leaving. Time spent in the progress callback counts as
            // silence.
            os_GetTimeVal(&lastProgress);
            if (connection->progressFunction != -1) {
                if (int32_t rc = net_CallProgressCallback(vm, connection)) {
                    *callbackCode = static_cast<uint32_t>(rc);
                    return st;
                }
            }
            continue;
        }
        if (st == 0)
            st = SOCKSTATUS_TIMEOUT;  // nothing went out: the same as would-block
        if (st != SOCKSTATUS_TIMEOUT)
            return st;
        if (timeoutMs != 0 && msSince(lastProgress) >= timeoutMs)
            return SOCKSTATUS_TIMEOUT;
        // The caller has to go on from *sent, since status 0 does not mean here that all bytes
        // went out.
        if (returnEarly)
            return 0;
        os_Delay(1);
    }
    return 0;
}

int32_t net_Send(VMState *vm, NetConnection *connection, const void *data, uint64_t length)
{
    uint64_t sent = 0;
    uint32_t code = 0;
    const SocketStatus st = net_SendAll(vm, connection, 0, data, length, &sent, &code);
    // The order sets the precedence: an End hides a callback or adapter code, which hides a socket
    // status.
    if (net_EndRequested())
        return ERR_USERABORT;
    if (code)
        return static_cast<int32_t>(code);
    if (st != 0) {
        err_SetStringArg(sock_ErrorText(st));
        return ERR_SOCKET;
    }
    // Reached when the event step stopped the loop without a code and without an End.
    if (sent < length)
        return ERR_SENDDATA;
    return 0;
}

int32_t net_CallProgressCallback(VMState *vm, NetConnection *connection)
{
    if (connection->progressFunction == -1)
        return 0;
    // Function and userdata are registry references here, with -1 for none, whereas
    // net_CallDataCallback takes stack indexes, with 0 for none.
    vm_RawGetIndex(vm, VM_REGISTRYINDEX, connection->progressFunction);
    vm_NewTable(vm);
    setNumber(vm, "action", connection->progressAction);
    setNumber(vm, "count", static_cast<double>(connection->progressCount));
    setNumber(vm, "total", static_cast<double>(connection->progressTotal));
    if (connection->progressUserdata != -1) {
        vm_PushCString(vm, "userdata");
        vm_RawGetIndex(vm, VM_REGISTRYINDEX, connection->progressUserdata);
        vm_RawSet(vm, -3);
    }
    return callWithTable(vm);
}

int32_t net_CallDataCallback(VMState *vm, const DataCallbackRef *callback, const void *data, uint64_t size,
                             uint64_t total)
{
    vm_PushValue(vm, callback->function);
    vm_NewTable(vm);
    setNumber(vm, "action", 0);  // RECEIVEDATA_PACKET
    setNumber(vm, "size", static_cast<double>(size));
    setNumber(vm, "total", static_cast<double>(total));
    vm_PushCString(vm, "data");
    // Pushed by length, so zero bytes in the data survive.
    vm_PushStringLen(vm, static_cast<const char *>(data), size);
    vm_RawSet(vm, -3);
    if (callback->userdata != 0) {
        vm_PushCString(vm, "userdata");
        // Three more values are on the stack by now, so an index counted from the top would miss
        // the userdata.
        vm_PushValue(vm, callback->userdata);
        vm_RawSet(vm, -3);
    }
    return callWithTable(vm);
}
