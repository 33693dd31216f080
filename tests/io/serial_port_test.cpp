// The serial back end called directly on pseudo-terminals whose master the test holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "io/serial.h"
#include "io/serial_fixture.h"

using sertest::PtyPair;
using sertest::stty;

namespace {

struct OpenPort {
    SerialPort *port = serial_NewPort();
    ~OpenPort() { serial_FreePort(port); }
};

// At opening a code the device refuses leaves that setting of the device as it was, and the
// others still apply; the record keeps what was asked for.
TEST(SerialPort, OpeningSkipsASettingItCannotApply)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    const std::string speed = stty(dev.slave, "speed");
    OpenPort p;
    ASSERT_NE(p.port, nullptr);
    EXPECT_STREQ(p.port->device, "/dev/ttyS0");
    p.port->baud = 11;
    p.port->stopBits = SERIAL_STOP_2;
    ASSERT_EQ(serial_SetDeviceName(p.port, dev.slave.data(), uint32_t(dev.slave.size())), SERIAL_OK);
    ASSERT_EQ(serial_OpenDevice(p.port), SERIAL_OK);
    EXPECT_EQ(stty(dev.slave, "speed"), speed);
    EXPECT_NE(stty(dev.slave, "-a").find(" cstopb"), std::string::npos);
    EXPECT_EQ(serial_GetBaud(p.port), 11);
    EXPECT_EQ(serial_SetBaud(p.port, 11), SERIAL_RANGE);
    EXPECT_EQ(serial_SetDTR(p.port, 1), SERIAL_MODEMFAILED);
    EXPECT_EQ(serial_GetDTR(p.port), 0);
    EXPECT_EQ(serial_CloseDevice(p.port), SERIAL_OK);
    EXPECT_EQ(serial_CloseDevice(p.port), SERIAL_NOTOPEN);
    EXPECT_EQ(serial_SetBaud(p.port, SERIAL_BAUD_300), SERIAL_NOTOPEN);
    EXPECT_EQ(serial_GetBaud(p.port), 11);
}

TEST(SerialPort, NamesAreKeptWholeOrRefused)
{
    OpenPort p;
    ASSERT_NE(p.port, nullptr);
    const std::string longest(SERIAL_DEVICENAME_MAX, 'a');
    EXPECT_EQ(serial_SetDeviceName(p.port, longest.data(), uint32_t(longest.size())), SERIAL_OK);
    EXPECT_EQ(std::string(p.port->device), longest);
    const std::string tooLong = longest + "a";
    EXPECT_EQ(serial_SetDeviceName(p.port, tooLong.data(), uint32_t(tooLong.size())), SERIAL_RANGE);
    const char withNul[] = "/dev/pts/0\0/x";
    EXPECT_EQ(serial_SetDeviceName(p.port, withNul, sizeof withNul - 1), SERIAL_RANGE);
    EXPECT_EQ(std::string(p.port->device), longest) << "a refused name leaves the old one";
}

// A timed write takes what fits and returns; the rest would have blocked.
TEST(SerialPort, ATimedWriteWritesWhatFitsWithoutBlocking)
{
    PtyPair dev;
    ASSERT_FALSE(dev.slave.empty());
    OpenPort p;
    ASSERT_NE(p.port, nullptr);
    ASSERT_EQ(serial_SetDeviceName(p.port, dev.slave.data(), uint32_t(dev.slave.size())), SERIAL_OK);
    ASSERT_EQ(serial_OpenDevice(p.port), SERIAL_OK);
    const std::vector<uint8_t> data(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    uint32_t written = 0;
    ASSERT_EQ(serial_WriteTimed(p.port, data.data(), uint32_t(data.size()), 2000, &written), SERIAL_OK);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    EXPECT_LT(ms, 1000) << "the write waited for room it did not need";
    // The descriptor blocks again for writes without a time-out.
    EXPECT_EQ(fcntl(p.port->fd, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
