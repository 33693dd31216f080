// The serial back end over POSIX termios on a device file. Waits go through poll, so a port's
// descriptor may have any number and a time-out of n ms waits n ms.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/os/os.h"
#include "io/serial.h"

namespace {

constexpr speed_t kSpeeds[SERIAL_BAUD_COUNT] = {B300,   B2400,   B4800,   B9600, B19200, B38400,
                                                B57600, B115200, B460800, B600,  B1200};
constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

// Reads the attributes, lets change alter them and writes them back at once.
template <typename Change>
int32_t changeAttributes(SerialPort *port, Change change)
{
    if (!port->open)
        return SERIAL_NOTOPEN;
    struct termios t;
    if (tcgetattr(port->fd, &t) != 0)
        return SERIAL_ATTRFAILED;
    if (!change(t))
        return SERIAL_ATTRFAILED;
    if (tcsetattr(port->fd, TCSANOW, &t) != 0)
        return SERIAL_ATTRFAILED;
    return SERIAL_OK;
}

int32_t setModemLine(SerialPort *port, int line, int32_t on)
{
    if (!port->open)
        return SERIAL_NOTOPEN;
    int bits = 0;
    if (ioctl(port->fd, TIOCMGET, &bits) != 0)
        return SERIAL_MODEMFAILED;
    if (on)
        bits |= line;
    else
        bits &= ~line;
    if (ioctl(port->fd, TIOCMSET, &bits) != 0)
        return SERIAL_MODEMFAILED;
    return SERIAL_OK;
}

int64_t nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits for events on the descriptor until the deadline, across interruptions: 1 with the
// events in *revents, 0 when the deadline passed, -1 when poll failed.
int waitUntil(int fd, short events, int64_t deadline, short *revents)
{
    for (;;) {
        const int64_t left = deadline - nowNs();
        if (left <= 0)
            return 0;
        // Rounded up: waking early would only make another round.
        const int64_t ms = (left + 999999) / 1000000;
        struct pollfd p = {fd, events, 0};
        const int r = poll(&p, 1, ms > INT32_MAX ? INT32_MAX : int(ms));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            continue;  // the deadline is checked on the next round
        *revents = p.revents;
        return 1;
    }
}

// Whether the far end hung up: a pseudo-terminal whose master closed, or a device that went
// away, reads as an empty line and reports a hang-up or an error to poll.
bool hungUp(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// One read, retried only when a signal interrupted it.
ssize_t readOnce(int fd, uint8_t *buffer, uint32_t count)
{
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Puts the attributes found at opening back, dropping the queues first so that nothing stale is
// sent with them, and closes the descriptor: close's result. Each step is tried even when one
// before failed (a hung-up line refuses the first two).
int restoreAndClose(SerialPort *port)
{
    tcflush(port->fd, TCIOFLUSH);
    tcsetattr(port->fd, TCSANOW, &port->saved);
    const int r = close(port->fd);
    port->fd = -1;
    port->open = 0;
    return r;
}

}  // namespace

SerialPort *serial_NewPort()
{
    auto *port = static_cast<SerialPort *>(os_Alloc(sizeof(SerialPort), 1));
    if (!port)
        return nullptr;
    std::strcpy(port->device, "/dev/ttyS0");
    port->fd = -1;
    port->baud = SERIAL_BAUD_9600;
    port->dataBits = SERIAL_DATA_8;
    port->stopBits = SERIAL_STOP_1;
    port->flowControl = SERIAL_FLOW_OFF;
    port->parity = SERIAL_PARITY_NONE;
    return port;
}

void serial_FreePort(SerialPort *port)
{
    if (!port)
        return;
    if (port->open)
        serial_CloseDevice(port);
    os_Free(port);
}

int32_t serial_SetDeviceName(SerialPort *port, const char *name, uint32_t length)
{
    if (length > SERIAL_DEVICENAME_MAX || std::memchr(name, 0, length))
        return SERIAL_RANGE;
    std::memcpy(port->device, name, length);
    port->device[length] = 0;
    return SERIAL_OK;
}

int32_t serial_OpenDevice(SerialPort *port)
{
    if (port->open)
        return SERIAL_OPENFAILED;
    // Not blocking while it opens: a device that waits for carrier would hang the player here.
    const int fd = open(port->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SERIAL_OPENFAILED;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return SERIAL_OPENFAILED;
    }
    if (tcflush(fd, TCIOFLUSH) != 0) {
        close(fd);
        return SERIAL_FLUSHFAILED;
    }
    struct termios raw;
    if (tcgetattr(fd, &port->saved) != 0 || tcgetattr(fd, &raw) != 0) {
        close(fd);
        return SERIAL_ATTRFAILED;
    }
    raw.c_iflag = IGNPAR;
    raw.c_oflag = 0;
    raw.c_lflag = 0;
    raw.c_cflag |= CLOCAL | CREAD;
    for (int c : {VQUIT, VERASE, VKILL, VEOF, VMIN, VTIME, VSTART, VSTOP, VLNEXT})
        raw.c_cc[c] = 0;
    port->fd = fd;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        // A refused change may still have changed some of the attributes.
        restoreAndClose(port);
        return SERIAL_ATTRFAILED;
    }
    port->open = 1;
    // A setting the device refuses stays as it was; the recorded code stays as requested.
    serial_SetBaud(port, port->baud);
    serial_SetDataBits(port, port->dataBits);
    serial_SetParity(port, port->parity);
    serial_SetStopBits(port, port->stopBits);
    serial_SetFlowControl(port, port->flowControl);
    return SERIAL_OK;
}

int32_t serial_CloseDevice(SerialPort *port)
{
    if (!port->open)
        return SERIAL_NOTOPEN;
    return restoreAndClose(port) == 0 ? SERIAL_OK : SERIAL_CLOSEFAILED;
}

int32_t serial_Flush(SerialPort *port)
{
    if (!port->open)
        return SERIAL_NOTOPEN;
    return tcflush(port->fd, TCIOFLUSH) == 0 ? SERIAL_OK : SERIAL_FLUSHFAILED;
}

int32_t serial_SetBaud(SerialPort *port, int32_t code)
{
    if (code < 0 || code >= SERIAL_BAUD_COUNT)
        return SERIAL_RANGE;
    const int32_t status = changeAttributes(port, [code](struct termios &t) {
        return cfsetispeed(&t, kSpeeds[code]) == 0 && cfsetospeed(&t, kSpeeds[code]) == 0;
    });
    if (status == SERIAL_OK)
        port->baud = code;
    return status;
}

int32_t serial_SetDataBits(SerialPort *port, int32_t code)
{
    if (code < SERIAL_DATA_5 || code > SERIAL_DATA_8)
        return SERIAL_RANGE;
    const int32_t status = changeAttributes(port, [code](struct termios &t) {
        t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[code];
        return true;
    });
    if (status == SERIAL_OK)
        port->dataBits = code;
    return status;
}

int32_t serial_SetStopBits(SerialPort *port, int32_t code)
{
    if (code != SERIAL_STOP_1 && code != SERIAL_STOP_2)
        return SERIAL_RANGE;
    const int32_t status = changeAttributes(port, [code](struct termios &t) {
        if (code == SERIAL_STOP_2)
            t.c_cflag |= CSTOPB;
        else
            t.c_cflag &= ~CSTOPB;
        return true;
    });
    if (status == SERIAL_OK)
        port->stopBits = code;
    return status;
}

int32_t serial_SetParity(SerialPort *port, int32_t code)
{
    if (code < SERIAL_PARITY_NONE || code > SERIAL_PARITY_EVEN)
        return SERIAL_RANGE;
    const int32_t status = changeAttributes(port, [code](struct termios &t) {
        if (code == SERIAL_PARITY_NONE) {
            t.c_cflag &= ~PARENB;
        } else if (code == SERIAL_PARITY_ODD) {
            t.c_cflag |= PARENB | PARODD;
        } else {
            t.c_cflag |= PARENB;
            t.c_cflag &= ~PARODD;
        }
        return true;
    });
    if (status == SERIAL_OK)
        port->parity = code;
    return status;
}

int32_t serial_SetFlowControl(SerialPort *port, int32_t code)
{
    if (code < SERIAL_FLOW_OFF || code > SERIAL_FLOW_XONXOFF)
        return SERIAL_RANGE;
    const int32_t status = changeAttributes(port, [code](struct termios &t) {
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cflag &= ~CRTSCTS;
        if (code == SERIAL_FLOW_HARDWARE)
            t.c_cflag |= CRTSCTS;
        else if (code == SERIAL_FLOW_XONXOFF)
            t.c_iflag |= IXON | IXOFF | IXANY;
        return true;
    });
    if (status == SERIAL_OK)
        port->flowControl = code;
    return status;
}

int32_t serial_SetDTR(SerialPort *port, int32_t on)
{
    if (on != 0 && on != 1)
        return SERIAL_RANGE;
    const int32_t status = setModemLine(port, TIOCM_DTR, on);
    if (status == SERIAL_OK)
        port->dtr = on;
    return status;
}

int32_t serial_SetRTS(SerialPort *port, int32_t on)
{
    if (on != 0 && on != 1)
        return SERIAL_RANGE;
    const int32_t status = setModemLine(port, TIOCM_RTS, on);
    if (status == SERIAL_OK)
        port->rts = on;
    return status;
}

int32_t serial_GetBaud(const SerialPort *port) { return port->baud; }
int32_t serial_GetDataBits(const SerialPort *port) { return port->dataBits; }
int32_t serial_GetStopBits(const SerialPort *port) { return port->stopBits; }
int32_t serial_GetParity(const SerialPort *port) { return port->parity; }
int32_t serial_GetFlowControl(const SerialPort *port) { return port->flowControl; }
int32_t serial_GetDTR(const SerialPort *port) { return port->dtr; }
int32_t serial_GetRTS(const SerialPort *port) { return port->rts; }

int32_t serial_Read(SerialPort *port, uint8_t *buffer, uint32_t count, uint32_t *got)
{
    *got = 0;
    if (!port->open)
        return SERIAL_NOTOPEN;
    // With VMIN and VTIME 0 the read returns at once with what has arrived.
    const ssize_t n = readOnce(port->fd, buffer, count);
    if (n < 0 || (n == 0 && hungUp(port->fd)))
        return SERIAL_READFAILED;
    *got = uint32_t(n);
    return SERIAL_OK;
}

int32_t serial_ReadTimed(SerialPort *port, uint8_t *buffer, uint32_t count, int32_t timeoutMs, uint32_t *got)
{
    *got = 0;
    if (!port->open)
        return SERIAL_NOTOPEN;
    const int64_t deadline = nowNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        short revents = 0;
        const int w = waitUntil(port->fd, POLLIN, deadline, &revents);
        if (w < 0)
            return SERIAL_WAITFAILED;
        if (w == 0)
            return SERIAL_TIMEOUT;
        if (revents & POLLNVAL)
            return SERIAL_WAITFAILED;
        const ssize_t n = readOnce(port->fd, buffer, count);
        if (n > 0) {
            *got = uint32_t(n);
            return SERIAL_OK;
        }
        if (n < 0 && errno != EAGAIN)
            return SERIAL_READFAILED;
        if (revents & (POLLHUP | POLLERR))
            return SERIAL_READFAILED;
        // Woken with nothing to read: the rest of the time-out is still the caller's.
    }
}

int32_t serial_Write(SerialPort *port, const uint8_t *data, uint32_t length, uint32_t *written)
{
    *written = 0;
    if (!port->open)
        return SERIAL_NOTOPEN;
    ssize_t n;
    do {
        n = write(port->fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return SERIAL_WRITEFAILED;
    *written = uint32_t(n);
    return SERIAL_OK;
}

int32_t serial_WriteTimed(SerialPort *port, const uint8_t *data, uint32_t length, int32_t timeoutMs,
                          uint32_t *written)
{
    *written = 0;
    if (!port->open)
        return SERIAL_NOTOPEN;
    const int64_t deadline = nowNs() + int64_t(timeoutMs) * 1000000;
    const int flags = fcntl(port->fd, F_GETFL);
    if (flags < 0)
        return SERIAL_WRITEFAILED;
    for (;;) {
        short revents = 0;
        const int w = waitUntil(port->fd, POLLOUT, deadline, &revents);
        if (w < 0)
            return SERIAL_WAITFAILED;
        if (w == 0)
            return SERIAL_TIMEOUT;
        if (revents & POLLNVAL)
            return SERIAL_WAITFAILED;
        if (!(revents & POLLOUT))
            return SERIAL_WRITEFAILED;  // hung up or failed, with no room to come
        // Room for some bytes is not room for all: a blocking write would wait for the rest.
        if (fcntl(port->fd, F_SETFL, flags | O_NONBLOCK) != 0)
            return SERIAL_WRITEFAILED;
        ssize_t n;
        do {
            n = write(port->fd, data, length);
        } while (n < 0 && errno == EINTR);
        const int writeErrno = errno;
        fcntl(port->fd, F_SETFL, flags);
        if (n >= 0) {
            *written = uint32_t(n);
            return SERIAL_OK;
        }
        if (writeErrno != EAGAIN)
            return SERIAL_WRITEFAILED;
    }
}

int32_t serial_BytesWaiting(SerialPort *port, uint32_t *count)
{
    *count = 0;
    if (!port->open)
        return SERIAL_NOTOPEN;
    int n = 0;
    if (ioctl(port->fd, FIONREAD, &n) != 0 || n < 0)
        return SERIAL_READFAILED;
    *count = uint32_t(n);
    return SERIAL_OK;
}

int32_t serial_DiscardInput(SerialPort *port)
{
    uint32_t waiting = 0;
    if (int32_t status = serial_BytesWaiting(port, &waiting))
        return status;
    uint8_t scratch[4096];
    while (waiting > 0) {
        const ssize_t n = readOnce(port->fd, scratch, waiting < sizeof scratch ? waiting : uint32_t(sizeof scratch));
        if (n < 0)
            return SERIAL_READFAILED;
        if (n == 0)
            break;
        waiting -= uint32_t(n);
    }
    return SERIAL_OK;
}
