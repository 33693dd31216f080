// Serial ports: the termios back end that opens, configures and talks to one device, and the
// script library "serial" that keeps the open ports as objects of type 60.
// Main thread only: reads and writes happen during the command, bounded by their time-outs.
#pragma once

#include <termios.h>

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct CommandRow;
struct ConstantRow;

// ---- the back end ----

// What the back end's operations return.
enum SerialStatus : int32_t {
    SERIAL_OK = 0,
    SERIAL_RANGE = 1,         // value out of range
    SERIAL_OPENFAILED = 2,
    SERIAL_CLOSEFAILED = 3,
    SERIAL_FLUSHFAILED = 4,
    SERIAL_ATTRFAILED = 5,    // reading or writing the attributes
    SERIAL_READFAILED = 6,
    SERIAL_WRITEFAILED = 7,
    SERIAL_WAITFAILED = 8,
    SERIAL_TIMEOUT = 9,
    SERIAL_MODEMFAILED = 10,  // a modem-line request
    SERIAL_NOTOPEN = 11,
};

// The codes scripts use for the line settings. The baud codes are not in order of speed: 600
// and 1200 came last, and 230400 has none.
enum SerialBaud : int32_t {
    SERIAL_BAUD_300 = 0,
    SERIAL_BAUD_2400 = 1,
    SERIAL_BAUD_4800 = 2,
    SERIAL_BAUD_9600 = 3,
    SERIAL_BAUD_19200 = 4,
    SERIAL_BAUD_38400 = 5,
    SERIAL_BAUD_57600 = 6,
    SERIAL_BAUD_115200 = 7,
    SERIAL_BAUD_460800 = 8,
    SERIAL_BAUD_600 = 9,
    SERIAL_BAUD_1200 = 10,
    SERIAL_BAUD_COUNT = 11,
};
enum SerialDataBits : int32_t { SERIAL_DATA_5 = 0, SERIAL_DATA_6 = 1, SERIAL_DATA_7 = 2, SERIAL_DATA_8 = 3 };
enum SerialParity : int32_t { SERIAL_PARITY_NONE = 0, SERIAL_PARITY_ODD = 1, SERIAL_PARITY_EVEN = 2 };
enum SerialStopBits : int32_t { SERIAL_STOP_1 = 0, SERIAL_STOP_2 = 1 };
enum SerialFlow : int32_t { SERIAL_FLOW_OFF = 0, SERIAL_FLOW_HARDWARE = 1, SERIAL_FLOW_XONXOFF = 2 };

// The longest device name kept: a path the system could open at all. Longer names are refused
// rather than cut, since a cut name names another file.
constexpr uint32_t SERIAL_DEVICENAME_MAX = 4095;

// One port. The codes are the ones last requested (the Get commands report them); the device
// may hold other values where it refused one (a pseudo-terminal keeps 8 data bits, no parity).
struct SerialPort {
    char device[SERIAL_DEVICENAME_MAX + 1];
    int fd;               // -1 while closed
    struct termios saved; // the attributes found at opening, put back at closing
    int32_t baud;
    int32_t dataBits;
    int32_t stopBits;
    int32_t flowControl;
    int32_t parity;
    uint32_t open;
    int32_t dtr;
    int32_t rts;
};

// A closed port named "/dev/ttyS0" with 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
// control and both modem lines off; NULL when memory is short.
SerialPort *serial_NewPort();
// Closes the device when it is open, then frees the record (NULL does nothing).
void serial_FreePort(SerialPort *port);
// The whole name, length bytes: SERIAL_RANGE for a name longer than SERIAL_DEVICENAME_MAX or
// one holding a NUL byte, with the old name kept.
int32_t serial_SetDeviceName(SerialPort *port, const char *name, uint32_t length);
// Opens the device and puts it into raw mode, then applies the recorded settings (a setting the
// device refuses stays as the device had it; DTR and RTS are only recorded). The attributes
// found are restored at closing, and at once when the open fails after changing them.
int32_t serial_OpenDevice(SerialPort *port);
// Drops both queues, restores the saved attributes and closes the descriptor. Every step is
// tried; the result is SERIAL_CLOSEFAILED when close failed, SERIAL_NOTOPEN when closed.
int32_t serial_CloseDevice(SerialPort *port);
// Discards data received and not read and data written and not sent.
int32_t serial_Flush(SerialPort *port);

// Each applies the code to the open device at once and then records it; on any failure the
// recorded code stays.
int32_t serial_SetBaud(SerialPort *port, int32_t code);
int32_t serial_SetDataBits(SerialPort *port, int32_t code);
int32_t serial_SetStopBits(SerialPort *port, int32_t code);
int32_t serial_SetParity(SerialPort *port, int32_t code);
int32_t serial_SetFlowControl(SerialPort *port, int32_t code);
// Through the modem-line requests; SERIAL_MODEMFAILED where the device has no modem lines.
int32_t serial_SetDTR(SerialPort *port, int32_t on);
int32_t serial_SetRTS(SerialPort *port, int32_t on);

int32_t serial_GetBaud(const SerialPort *port);
int32_t serial_GetDataBits(const SerialPort *port);
int32_t serial_GetStopBits(const SerialPort *port);
int32_t serial_GetParity(const SerialPort *port);
int32_t serial_GetFlowControl(const SerialPort *port);
int32_t serial_GetDTR(const SerialPort *port);
int32_t serial_GetRTS(const SerialPort *port);

// One read of at most count bytes of what has arrived, without waiting: *got may be 0. A line
// whose far end hung up is SERIAL_READFAILED.
int32_t serial_Read(SerialPort *port, uint8_t *buffer, uint32_t count, uint32_t *got);
// Waits up to timeoutMs (above 0) for data, then reads once; SERIAL_TIMEOUT with *got 0 when
// nothing came in time.
int32_t serial_ReadTimed(SerialPort *port, uint8_t *buffer, uint32_t count, int32_t timeoutMs, uint32_t *got);
// One write; it blocks until the system has taken all the bytes.
int32_t serial_Write(SerialPort *port, const uint8_t *data, uint32_t length, uint32_t *written);
// Waits up to timeoutMs (above 0) for room, then writes what fits without blocking;
// SERIAL_TIMEOUT with *written 0 when no room came in time.
int32_t serial_WriteTimed(SerialPort *port, const uint8_t *data, uint32_t length, int32_t timeoutMs,
                          uint32_t *written);
// The number of received bytes waiting to be read.
int32_t serial_BytesWaiting(SerialPort *port, uint32_t *count);
// Reads the bytes waiting and drops them.
int32_t serial_DiscardInput(SerialPort *port);

// ---- the script library ----

// One open port in the library's list, in the order of opening.
struct SerialNode {
    ObjectNode node;  // type 60
    SerialPort *port; // owned
};

// The head of the list of open ports.
extern ObjectNode *serial_List;

// The open port the identifier names: 0 and *out, or ERR_FINDSERIAL (the number as the error's
// argument) / ERR_FINDARRAY for an automatic identifier that names none.
int32_t serial_FindPort(const ObjectId *id, SerialNode **out);

extern CommandRow serial_Commands[];
const ConstantRow *serial_GetConstants();
// Registers the commands, the library's name and object type 60 "Serial I/O".
int32_t serial_InitLibrary(VMState *L);
// ser_FreeAll (io/net.h) closes every port in list order.
