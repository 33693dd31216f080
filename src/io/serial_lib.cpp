// The script library "serial": OpenSerialPort and CloseSerialPort, reads and writes with
// optional time-outs, the line settings and the receive queue. The ports are objects of type 60
// in the list "Serial I/O"; the termios work is in serial_port.cpp.
#include <memory>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "io/net.h"
#include "io/serial.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

// Each command here turns script arguments into calls on the termios back end and its status codes
// into script errors. OpenSerialPort builds a node that owns one port and links it into this list
// only after the device has opened. The other commands look their node up through checkPort, act
// on its port and push their results. CloseSerialPort and ser_FreeAll both go through freeNode,
// which takes a node out of the list before releasing it. The list is the only state the commands
// share, and serial_InitLibrary hands its address to the object registry.
ObjectNode *serial_List = nullptr;

namespace {

// Unlinks the node, closes its device (restoring what it found) and frees it with its data.
void freeNode(VMState *L, SerialNode *node)
{
    // Walks the links rather than the nodes, so that taking out the first port rewrites
    // serial_List itself and needs no special case.
    for (ObjectNode **p = &serial_List; *p; p = &(*p)->next) {
        if (*p == &node->node) {
            *p = node->node.next;
            break;
        }
    }
    // The port and the data list are reached through the node, so the node has to be freed last.
    serial_FreePort(node->port);
    obj_FreeDataList(L, node->node.data);
    os_Free(node);
}

// Reads the argument at index as an object identifier and looks it up. The node is valid only when
// *err is 0; otherwise it is NULL and the caller returns *err as the command's result.
SerialNode *checkPort(VMState *L, int32_t index, int32_t *err)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    SerialNode *node = nullptr;
    *err = serial_FindPort(&id, &node);
    return node;
}

// OpenSerialPort(id|Nil, device[, options])
int cmdOpenSerialPort(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 8, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    uint32_t length = 0;
    const char *device = aux_CheckString(L, 2, &length);
    // These stand when no options table is given. They are copied over the values serial_NewPort
    // sets, so a changed default has to be changed here to reach scripts.
    int32_t baud = SERIAL_BAUD_9600, dataBits = SERIAL_DATA_8, parity = SERIAL_PARITY_NONE;
    int32_t stopBits = SERIAL_STOP_1, flow = SERIAL_FLOW_OFF, dtr = 0, rts = 0;
    if (vm_GetTop(L) >= 3 && vm_Type(L, 3) != VT_NIL) {
        aux_CheckTable(L, 3);
        aux_GetIntegerField(L, 3, "baudrate", &baud, nullptr);
        aux_GetIntegerField(L, 3, "databits", &dataBits, nullptr);
        aux_GetIntegerField(L, 3, "parity", &parity, nullptr);
        aux_GetIntegerField(L, 3, "stopbits", &stopBits, nullptr);
        aux_GetIntegerField(L, 3, "flowcontrol", &flow, nullptr);
        aux_GetIntegerField(L, 3, "dtr", &dtr, nullptr);
        aux_GetIntegerField(L, 3, "rts", &rts, nullptr);
    }
    // A port of that number goes first, even when the new one then fails.
    if (!id.isNil) {
        // The NULL handle makes this a search by number. Finding nothing is the normal case, so
        // the error code is dropped.
        const ObjectId old{id.value, nullptr};
        SerialNode *previous = nullptr;
        if (serial_FindPort(&old, &previous) == 0)
            freeNode(L, previous);
    }
    auto *node = static_cast<SerialNode *>(os_Alloc(sizeof(SerialNode), 1));
    SerialPort *port = node ? serial_NewPort() : nullptr;
    // One test covers both allocations, because the port is not even tried when the node failed.
    if (!port) {
        os_Free(node);
        return ERR_INITSERIAL;
    }
    // Written straight into the record because the port is still closed and the setters would
    // answer SERIAL_NOTOPEN. serial_OpenDevice reads them from here, so they must be in place
    // before it runs.
    port->baud = baud;
    port->dataBits = dataBits;
    port->parity = parity;
    port->stopBits = stopBits;
    port->flowControl = flow;
    port->dtr = dtr;
    port->rts = rts;
    // A refused name stops the chain before any device is touched. On either failure the port is
    // not open, so serial_FreePort only releases memory.
    if (serial_SetDeviceName(port, device, length) != SERIAL_OK || serial_OpenDevice(port) != SERIAL_OK) {
        serial_FreePort(port);
        os_Free(node);
        err_SetStringArg(device);
        return ERR_OPENSERIAL;
    }
    node->node.type = OBJ_SERIAL;
    // A port opened as 3 gets id 3 and a NULL handle, and the command returns nothing. One opened
    // with Nil gets id 0 and its own address as handle, and that address is the value returned to
    // the script.
    node->node.id = id.isNil ? 0 : id.value;
    node->node.handle = id.isNil ? node : nullptr;
    node->port = port;
    // Appending keeps the order of opening. The node's next is not assigned in this function, so
    // the end of the list depends on what os_Alloc left there.
    ObjectNode **tail = &serial_List;
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->node;
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, node);
    return 1;
}

// CloseSerialPort(id)
int cmdCloseSerialPort(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    freeNode(L, node);
    return 0;
}

// ReadSerialData(id, count[, timeout]): data, bytes read, time-out flag
int cmdReadSerialData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    const int32_t count = aux_CheckInteger(L, 2);
    const int32_t timeout = aux_OptInteger(L, 3, 0);
    // Tested before the casts to unsigned: a count of -1 would otherwise ask for 4294967295 bytes.
    if (count < 1)
        return ERR_WRONGUSAGE;
    // The deleter gives the buffer back on every return below, the error ones included.
    std::unique_ptr<uint8_t, void (*)(void *)> buffer(static_cast<uint8_t *>(os_Alloc(uint32_t(count), 0)),
                                                      os_Free);
    if (!buffer)
        return ERR_MEM;
    uint32_t got = 0;
    // A time-out that is omitted, 0 or negative selects the read that does not wait, since
    // serial_ReadTimed expects a value above 0.
    const int32_t status = timeout > 0 ? serial_ReadTimed(node->port, buffer.get(), uint32_t(count), timeout, &got)
                                       : serial_Read(node->port, buffer.get(), uint32_t(count), &got);
    // A time-out is a result, not an error: the script gets an empty string, 0 and 1. An untimed
    // read that finds nothing gives an empty string, 0 and 0.
    if (status != SERIAL_OK && status != SERIAL_TIMEOUT)
        return ERR_SERIALIO;
    vm_PushStringLen(L, reinterpret_cast<const char *>(buffer.get()), got);
    vm_PushNumber(L, got);
    vm_PushNumber(L, status == SERIAL_TIMEOUT ? 1 : 0);
    return 3;
}

// WriteSerialData(id, data[, timeout]): bytes written, time-out flag
int cmdWriteSerialData(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    uint32_t length = 0;
    const auto *data = reinterpret_cast<const uint8_t *>(aux_CheckString(L, 2, &length));
    const int32_t timeout = aux_OptInteger(L, 3, 0);
    if (length == 0)
        return ERR_WRONGUSAGE;
    uint32_t written = 0;
    // The timed write may stop short. With 1000 bytes to send and room for 400, the script gets
    // 400 and flag 0 and has to send the rest itself, so flag 0 does not mean that all was
    // written.
    const int32_t status = timeout > 0 ? serial_WriteTimed(node->port, data, length, timeout, &written)
                                       : serial_Write(node->port, data, length, &written);
    if (status != SERIAL_OK && status != SERIAL_TIMEOUT)
        return ERR_SERIALIO;
    vm_PushNumber(L, written);
    vm_PushNumber(L, status == SERIAL_TIMEOUT ? 1 : 0);
    return 2;
}

// FlushSerialPort(id)
int cmdFlushSerialPort(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    // Drops both directions, unsent output included; ClearSerialQueue touches received data only.
    return serial_Flush(node->port) == SERIAL_OK ? 0 : ERR_SERIALIO;
}

// PollSerialQueue(id): bytes waiting
int cmdPollSerialQueue(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    uint32_t waiting = 0;
    if (serial_BytesWaiting(node->port, &waiting) != SERIAL_OK)
        return ERR_SERIALIO;
    vm_PushNumber(L, waiting);
    return 1;
}

// ClearSerialQueue(id)
int cmdClearSerialQueue(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    // Drops as many bytes as were waiting when the call began, in pieces of up to 4096: 10000 go
    // as 4096, 4096 and 1808. Output still queued is kept.
    return serial_DiscardInput(node->port) == SERIAL_OK ? 0 : ERR_SERIALIO;
}

// Set...(id, code): the device takes the setting at once, or the command fails and the recorded
// code stays.
template <int32_t (*Set)(SerialPort *, int32_t)>
int cmdSet(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    const int32_t code = aux_CheckInteger(L, 2);
    // All back-end failures become the same error: baud code 11 is out of range (0 to 10 are
    // valid), and a device without modem lines refusing SetDTR looks no different to the script.
    return Set(node->port, code) == SERIAL_OK ? 0 : ERR_WRONGUSAGE;
}

// Get...(id): the recorded code
template <int32_t (*Get)(const SerialPort *)>
int cmdGet(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t err;
    SerialNode *node = checkPort(L, 1, &err);
    if (err)
        return err;
    // The result is a code, not a quantity: a port set to 115200 baud reports 7.
    vm_PushNumber(L, Get(node->port));
    return 1;
}

// serial_GetConstants hands out no length, so the row of NULLs has to stay last.
const ConstantRow kConstants[] = {
    {"SERIAL", nullptr, OBJ_SERIAL},
    {"BAUD_300", nullptr, SERIAL_BAUD_300},
    {"BAUD_2400", nullptr, SERIAL_BAUD_2400},
    {"BAUD_4800", nullptr, SERIAL_BAUD_4800},
    {"BAUD_9600", nullptr, SERIAL_BAUD_9600},
    {"BAUD_19200", nullptr, SERIAL_BAUD_19200},
    {"BAUD_38400", nullptr, SERIAL_BAUD_38400},
    {"BAUD_57600", nullptr, SERIAL_BAUD_57600},
    {"BAUD_115200", nullptr, SERIAL_BAUD_115200},
    {"BAUD_460800", nullptr, SERIAL_BAUD_460800},
    {"BAUD_600", nullptr, SERIAL_BAUD_600},
    {"BAUD_1200", nullptr, SERIAL_BAUD_1200},
    {"DATA_5", nullptr, SERIAL_DATA_5},
    {"DATA_6", nullptr, SERIAL_DATA_6},
    {"DATA_7", nullptr, SERIAL_DATA_7},
    {"DATA_8", nullptr, SERIAL_DATA_8},
    {"PARITY_NONE", nullptr, SERIAL_PARITY_NONE},
    {"PARITY_ODD", nullptr, SERIAL_PARITY_ODD},
    {"PARITY_EVEN", nullptr, SERIAL_PARITY_EVEN},
    {"STOP_1", nullptr, SERIAL_STOP_1},
    {"STOP_2", nullptr, SERIAL_STOP_2},
    {"FLOW_OFF", nullptr, SERIAL_FLOW_OFF},
    {"FLOW_HARDWARE", nullptr, SERIAL_FLOW_HARDWARE},
    {"FLOW_XON_XOFF", nullptr, SERIAL_FLOW_XONXOFF},
    {"DTR_OFF", nullptr, 0},
    {"DTR_ON", nullptr, 1},
    {"RTS_OFF", nullptr, 0},
    {"RTS_ON", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

// Each Set and Get row instantiates its template with one back-end function, so a further setting
// needs a row and a function of the same signature, not another command body.
CommandRow serial_Commands[] = {
    {"OpenSerialPort", cmdOpenSerialPort},
    {"CloseSerialPort", cmdCloseSerialPort},
    {"ReadSerialData", cmdReadSerialData},
    {"WriteSerialData", cmdWriteSerialData},
    {"FlushSerialPort", cmdFlushSerialPort},
    {"SetBaudRate", cmdSet<serial_SetBaud>},
    {"SetDataBits", cmdSet<serial_SetDataBits>},
    {"SetStopBits", cmdSet<serial_SetStopBits>},
    {"SetParity", cmdSet<serial_SetParity>},
    {"SetFlowControl", cmdSet<serial_SetFlowControl>},
    {"SetDTR", cmdSet<serial_SetDTR>},
    {"SetRTS", cmdSet<serial_SetRTS>},
    {"GetBaudRate", cmdGet<serial_GetBaud>},
    {"GetDataBits", cmdGet<serial_GetDataBits>},
    {"GetStopBits", cmdGet<serial_GetStopBits>},
    {"GetParity", cmdGet<serial_GetParity>},
    {"GetFlowControl", cmdGet<serial_GetFlowControl>},
    {"GetDTR", cmdGet<serial_GetDTR>},
    {"GetRTS", cmdGet<serial_GetRTS>},
    {"PollSerialQueue", cmdPollSerialQueue},
    {"ClearSerialQueue", cmdClearSerialQueue},
    {nullptr, nullptr},
};

int32_t serial_FindPort(const ObjectId *id, SerialNode **out)
{
    *out = nullptr;
    for (ObjectNode *n = serial_List; n; n = n->next) {
        // The cast back to SerialNode holds only while the ObjectNode is its first member.
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<SerialNode *>(n);
            return 0;
        }
    }
    // Only a number can be named in the message, so the argument is set just for identifiers
    // without a handle.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDSERIAL;
}

const ConstantRow *serial_GetConstants()
{
    return kConstants;
}

int32_t serial_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, serial_Commands, 0);
    if (int32_t code = plr_RegisterLibraryName(serial_Commands, "serial"))
        return code;
    // Takes the address of the head, not its value: the list is still empty here, and the head
    // changes whenever the first port is opened or closed.
    return obj_RegisterType(OBJ_SERIAL, "Serial I/O", &serial_List, nullptr, nullptr, nullptr);
}

void ser_FreeAll(VMState *L)
{
    // freeNode moves serial_List on to the next node, so the head is read afresh each round and no
    // freed node is followed.
    while (serial_List)
        freeNode(L, reinterpret_cast<SerialNode *>(serial_List));
}
