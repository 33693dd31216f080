// The Linux joystick devices: scanning, reading their events and answering queries.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/os/os.h"
#include "display/input/joy.h"
#include "vm/err/err_codes.h"

namespace {

// Finds joystick device files by counting numbers upward, keeps them open in a linked list and
// answers state queries from memory. The list is built by the first count or query and then reused
// until joy_CloseDevices drops it. Polling drains each open device and folds its events into the
// button mask and axis values, and a query reads only those stored values. Without regular polling
// the answers therefore go stale, and polling before the first scan finds an empty list and does
// nothing.
constexpr int32_t kThreshold = 16000;
constexpr uint8_t kButtonEvent = 0x01;
constexpr uint8_t kAxisEvent = 0x02;
constexpr size_t kEventSize = 8;
constexpr size_t kReadSize = 256;

// A device name pattern split at its "%d", so that no pattern is ever used as a format.
struct Pattern {
    std::string prefix, suffix;
    // Cuts at the first "%d": "/dev/input/js%d" gives the prefix "/dev/input/js" and an empty
    // suffix, so name(2) is "/dev/input/js2".
    void set(const char *pattern)
    {
        std::string p(pattern);
        const size_t at = p.find("%d");
        prefix = p.substr(0, at);
        suffix = at == std::string::npos ? std::string() : p.substr(at + 2);
    }
    std::string name(int32_t n) const { return prefix + std::to_string(n) + suffix; }
};

Pattern g_primary, g_secondary;
bool g_patternsSet = false;
JoystickDevice *g_devices = nullptr;
uint32_t g_scanned = 0;

void ensurePatterns()
{
    if (g_patternsSet)
        return;
    g_primary.set("/dev/input/js%d");
    g_secondary.set("/dev/js%d");
    g_patternsSet = true;
}

// Non-blocking mode is essential, because readDevice reads until nothing is left and would
// otherwise hang there. An open interrupted by a signal is retried, so that it doesn't look like
// the end of the devices.
int openDevice(const Pattern &pattern, int32_t n)
{
    int fd;
    do
        fd = open(pattern.name(n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

JoystickDevice *deviceAt(int32_t port)
{
    if (port < 0)
        return nullptr;
    JoystickDevice *d = g_devices;
    for (int32_t i = 0; d && i < port; i++)
        d = d->next;
    return d;
}

// One event as the kernel lays it out: u32 time, i16 value, u8 type, u8 number, in the host's
// own byte order.
void applyEvent(JoystickDevice *d, const uint8_t *record)
{
    int16_t value;
    // Copied rather than cast, since the record may start at an address not aligned for an
    // int16_t.
    std::memcpy(&value, record + 4, sizeof value);
    // The initial-state bit only tells that the kernel replays the state at open.
    const uint8_t type = record[6] & uint8_t(~0x80u);
    const uint8_t number = record[7];
    if (type & kButtonEvent) {
        // The mask has 32 bits, so events of higher buttons are dropped; shifting by 32 or more
        // would be undefined.
        if (number < 32) {
            if (value)
                d->buttons |= 1u << number;
            else
                d->buttons &= ~(1u << number);
        }
    } else if (type & kAxisEvent) {
        if (number == 0)
            d->axisX = value;
        else if (number == 1)
            d->axisY = value;
    }
}

// Reads until the device has no more data or fails. With 260 bytes waiting, the first read takes
// 256 (32 events), and the next takes 4, which stay in pending for a later call.
void readDevice(JoystickDevice *d)
{
    uint8_t buffer[kEventSize + kReadSize];
    for (;;) {
        // An event cut by the end of an earlier read keeps its first bytes in front, so that the
        // records after it stay aligned.
        std::memcpy(buffer, d->pending, d->pendingCount);
        ssize_t n;
        do
            n = read(d->fd, buffer + d->pendingCount, kReadSize);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return;
        const size_t total = d->pendingCount + size_t(n);
        size_t at = 0;
        for (; at + kEventSize <= total; at += kEventSize)
            applyEvent(d, buffer + at);
        // The loop above leaves fewer than 8 bytes, so the next read of up to kReadSize still fits
        // behind them in the buffer.
        d->pendingCount = uint32_t(total - at);
        std::memcpy(d->pending, buffer + at, d->pendingCount);
    }
}

}  // namespace

void joy_SetDevicePatterns(const char *primary, const char *secondary)
{
    // One missing pattern brings back both defaults, which ensurePatterns fills in at the next
    // scan. New patterns don't touch a list already scanned.
    if (!primary || !secondary) {
        g_patternsSet = false;
        return;
    }
    g_primary.set(primary);
    g_secondary.set(secondary);
    g_patternsSet = true;
}

int32_t joy_ScanDevices(int32_t *count)
{
    if (!g_scanned) {
        ensurePatterns();
        JoystickDevice **tail = &g_devices;
        for (int32_t n = 0;; n++) {
            int fd = openDevice(g_primary, n);
            if (fd < 0)
                fd = openDevice(g_secondary, n);
            // The first number that neither pattern opens ends the scan: with js0, js1 and js3
            // present, two devices are found.
            if (fd < 0)
                break;
            auto *d = static_cast<JoystickDevice *>(os_Alloc(sizeof(JoystickDevice), 1));
            // The new descriptor isn't in the list yet, so it is closed by hand before
            // joy_CloseDevices clears the rest.
            if (!d) {
                // The next use scans again from the first device.
                close(fd);
                joy_CloseDevices();
                *count = 0;
                return ERR_MEM;
            }
            d->fd = fd;
            *tail = d;
            tail = &d->next;
        }
        g_scanned = 1;
    }
    int32_t n = 0;
    for (JoystickDevice *d = g_devices; d; d = d->next)
        n++;
    *count = n;
    return 0;
}

int32_t joy_Direction(int32_t x, int32_t y)
{
    // The comparisons are strict, so 16000 itself still counts as centred. For x = 20000 and y =
    // -20000 the column is 2 and the row 0, which gives JOYUPRIGHT.
    const int32_t column = x > kThreshold ? 2 : x < -kThreshold ? 0 : 1;
    const int32_t row = y < -kThreshold ? 0 : y > kThreshold ? 2 : 1;
    static constexpr int32_t table[3][3] = {
        // left, centre, right
        {JOYUPLEFT, JOYUP, JOYUPRIGHT},
        {JOYLEFT, JOYNODIR, JOYRIGHT},
        {JOYDOWNLEFT, JOYDOWN, JOYDOWNRIGHT},
    };
    return table[row][column];
}

int32_t joy_ScaleAxis(int32_t value)
{
    // Full deflection passes the limit and is cut: 32767 / 32 is 1023 and becomes 1000, while
    // 16000 gives 500.
    const int32_t v = value / 32;
    return v > 1000 ? 1000 : v < -1000 ? -1000 : v;
}

int32_t joy_Query(int32_t port, int32_t what, int32_t *value)
{
    *value = 0;
    int32_t count = 0;
    if (int32_t e = joy_ScanDevices(&count))
        return e;
    JoystickDevice *d = deviceAt(port);
    if (!d)
        return ERR_NOJOYATPORT;
    switch (what) {
    case JOYQUERY_BUTTONS: *value = int32_t(d->buttons); break;
    case JOYQUERY_DIRECTION: *value = joy_Direction(d->axisX, d->axisY); break;
    case JOYQUERY_AXISX: *value = joy_ScaleAxis(d->axisX); break;
    case JOYQUERY_AXISY: *value = joy_ScaleAxis(d->axisY); break;
    // No third axis or hat is tracked, so these two get fixed answers, though only for a port that
    // has a device.
    case JOYQUERY_AXISZ: *value = 0; break;
    case JOYQUERY_HAT: *value = -1; break;
    default: return ERR_WRONGUSAGE;
    }
    return 0;
}

void joy_PollDevices(VMState *)
{
    for (JoystickDevice *d = g_devices; d; d = d->next)
        readDevice(d);
}

void joy_CloseDevices()
{
    JoystickDevice *d = g_devices;
    while (d) {
        // Taken before the node is freed, as d->next can't be read afterwards.
        JoystickDevice *next = d->next;
        close(d->fd);
        os_Free(d);
        d = next;
    }
    g_devices = nullptr;
    g_scanned = 0;
}

int32_t joy_PlatformInit()
{
    return 0;
}
