// Joysticks through the real read path: FIFOs stand in for the joystick devices (there are none
// on a build machine) and the test writes the kernel's 8-byte event records into them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/input/joy.h"
#include "support/command_call.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

using mvtest::CallCommand;
using mvtest::CommandStatus;

// One event as <linux/joystick.h> lays it out, in the host's byte order.
std::vector<uint8_t> Event(uint8_t type, uint8_t number, int16_t value, uint32_t time = 1234)
{
    // Bytes 0 to 3 take the time, 4 and 5 the value, 6 the type and 7 the number. Event(kAxis, 0,
    // 20000) on a little-endian host ends in 20 4E 02 00, since 20000 is 0x4E20.
    std::vector<uint8_t> r(8);
    std::memcpy(r.data(), &time, 4);
    std::memcpy(r.data() + 4, &value, 2);
    r[6] = type;
    r[7] = number;
    return r;
}

// kInit is or-ed onto one of the other two, so an initial button record has type 0x81 and an
// initial axis record 0x82.
constexpr uint8_t kButton = 1, kAxis = 2, kInit = 0x80;

// The order of steps in a test matters: make the FIFOs, call Count so that the scan opens their
// read ends, open a Writer, Send records, then os_PollDevices. A query before the poll still
// answers with the old state.
class Joysticks : public ::testing::Test {
protected:
    mvtest::TempDir dir;
    VMState *L = nullptr;
    std::vector<int> writers;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(disp_StartList(), 0);  // the event system's device poll reaches the devices through it
        // The first pattern lies in a subdirectory, and mkfifo does not create missing
        // directories.
        mkdir((dir / "input").c_str(), 0700);
        // The port number takes the place of %d, so port 1 is looked for as input/js1 and as js1.
        // The patterns have to be set before the first command scans.
        joy_SetDevicePatterns((dir / "input/js%d").c_str(), (dir / "js%d").c_str());
        L = vm_OpenState();
        vm_RegisterConstants(L, "joystick", joy_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(joy_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        for (int fd : writers)
            close(fd);
        // joy_FreeAll still needs the VM, so it runs before vm_CloseState. The patterns are reset
        // because they outlive the fixture, while the directory they name does not.
        joy_FreeAll(L);
        joy_SetDevicePatterns(nullptr, nullptr);
        vm_CloseState(L);
    }

    // A failed ASSERT in a helper leaves the helper, not the test that called it; the name in the
    // message tells which FIFO was meant.
    void MakeFifo(const std::string &name) { ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name; }

    // The write end of a FIFO the player opened already (a write end without a reader fails).
    int Writer(const std::string &name)
    {
        // Without O_NONBLOCK this open would wait for a reader and hang the test; with it, a FIFO
        // that the scan has not opened gives an error at once. So Count comes before Writer.
        int fd = open((dir / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        writers.push_back(fd);
        return fd;
    }

    static void Send(int fd, const std::vector<uint8_t> &bytes)
    {
        // A non-blocking write may take fewer bytes than asked when the pipe is nearly full. The
        // check makes sure that the records arrive whole, or cut exactly where a test cuts them.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // A command's single number result, or the error it returned or raised (as -code).
    double Call(const char *name, std::vector<double> args)
    {
        CommandStatus s = CallCommand(L, name, [&] {
            for (double a : args)
                vm_PushNumber(L, a);
        });
        double v;
        // A raised error wins over a returned one, and both are negated to stand apart from
        // ordinary results. Results can be negative too, such as an axis at -1000, so the caller
        // has to know which of the two it expects.
        if (s.raised)
            v = -s.raised;
        else if (s.returned)
            v = -s.returned;
        else
            v = vm_ToNumber(L, -1);
        // The result is read from the top of the stack, so nothing of this call may stay there for
        // the next.
        vm_SetTop(L, 0);
        return v;
    }

    // The first call also runs the scan that opens the devices, which is why tests call it even
    // when the number itself is of little interest.
    int Count() { return int(Call("CountJoysticks", {})); }
};

TEST_F(Joysticks, NoDeviceAnswersZeroAndEveryQueryFails)
{
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Call("JoyDir", {0}), -ERR_NOJOYATPORT);
    EXPECT_EQ(Call("JoyAxisX", {0, 0}), -ERR_NOJOYATPORT);
    EXPECT_EQ(Call("JoyFire", {0}), -ERR_NOJOYATPORT);
    // The button number is checked before any device is looked for.
    EXPECT_EQ(Call("JoyButton", {0, 33}), -ERR_WRONGUSAGE);
    EXPECT_EQ(Call("JoyButton", {0, -1}), -ERR_WRONGUSAGE);
    // 4294967295 is -1 as an unsigned 32-bit number and must be refused like -1. Port 5 does not
    // exist either, so getting the usage error shows which check comes first.
    EXPECT_EQ(Call("JoyButton", {5, 4294967295.0}), -ERR_WRONGUSAGE);
}

TEST_F(Joysticks, ScanTriesBothNamesAndStopsAtTheFirstGap)
{
    MakeFifo("input/js0");
    MakeFifo("js1");  // only under the second name
    MakeFifo("input/js3");
    EXPECT_EQ(Count(), 2) << "js3 lies after the gap at 2";
    int second = Writer("js1");
    // 32767 / 32 is 1023, which is capped to 1000 below.
    Send(second, Event(kAxis, 0, 32767));
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyAxisX", {1}), 1000) << "port 1 is the device found under the second name";
    EXPECT_EQ(Call("JoyAxisX", {0}), 0);
    EXPECT_EQ(Call("JoyDir", {2}), -ERR_NOJOYATPORT);
    EXPECT_EQ(Call("JoyDir", {-1}), -ERR_NOJOYATPORT);
    // Devices connected later are not seen in this run.
    MakeFifo("input/js2");
    // js2 now fills the gap, yet neither it nor js3 is added, because the scan is not repeated.
    EXPECT_EQ(Count(), 2);
}

TEST_F(Joysticks, DirectionAtTheThreshold)
{
    MakeFifo("input/js0");
    ASSERT_EQ(Count(), 1);
    int fd = Writer("input/js0");
    // An axis counts as pushed only beyond 16000, and negative y is up. The comparison needs the
    // raw value: 16000 and 16001 both scale to 500, yet the first gives no direction and the
    // second JOYRIGHT.
    struct Case {
        int16_t x, y;
        int32_t direction;
    } cases[] = {
        {32767, -32767, JOYUPRIGHT}, {16000, 16000, JOYNODIR},   {-16000, -16000, JOYNODIR},
        {16001, 0, JOYRIGHT},        {-16001, 0, JOYLEFT},       {0, -16001, JOYUP},
        {0, 16001, JOYDOWN},         {20000, 20000, JOYDOWNRIGHT}, {-20000, 20000, JOYDOWNLEFT},
        {-20000, -20000, JOYUPLEFT}, {16001, 16000, JOYRIGHT},   {0, 0, JOYNODIR},
    };
    for (const Case &c : cases) {
        // Both axes are sent in each round because the state persists; a case that sent one axis
        // would inherit the other from the case before.
        std::vector<uint8_t> bytes = Event(kAxis, 0, c.x);
        std::vector<uint8_t> y = Event(kAxis, 1, c.y);
        bytes.insert(bytes.end(), y.begin(), y.end());
        Send(fd, bytes);
        os_PollDevices(L);
        EXPECT_EQ(Call("JoyDir", {0, 0}), c.direction) << c.x << "," << c.y;
    }
}

TEST_F(Joysticks, AxesAreScaledAndOnlyTheFirstTwoCount)
{
    MakeFifo("input/js0");
    ASSERT_EQ(Count(), 1);
    int fd = Writer("input/js0");
    // The scale is value / 32, cut towards zero and then limited to 1000 either way: -100 gives
    // -3, 31 gives 0, 31999 gives 999 and 32000 gives 1000.
    struct Case {
        int16_t value;
        double scaled;
    } cases[] = {{32767, 1000}, {-32767, -1000}, {-32768, -1000}, {-100, -3}, {100, 3}, {31, 0}, {-31, 0}, {32000, 1000},
                 {31999, 999}};
    for (const Case &c : cases) {
        Send(fd, Event(kAxis, 0, c.value));
        Send(fd, Event(kAxis, 1, int16_t(-c.value)));
        os_PollDevices(L);
        EXPECT_EQ(Call("JoyAxisX", {0}), c.scaled) << c.value;
        // Negating -32768 gives 32768, which does not fit an int16_t and wraps back to -32768. Y
        // is then sent the same value as X and reads -1000 too.
        EXPECT_EQ(Call("JoyAxisY", {0}), c.value == -32768 ? -1000 : -c.scaled) << c.value;
    }
    // A throttle on axis 2 changes neither.
    Send(fd, Event(kAxis, 1, 3200));
    Send(fd, Event(kAxis, 2, -32767));
    Send(fd, Event(kAxis, 7, 12345));
    os_PollDevices(L);
    // X still holds 31999 from the last round of the loop, and Y is 3200 / 32. Axis 2 does not
    // show up in JoyAxisZ either, which answers 0.
    EXPECT_EQ(Call("JoyAxisX", {0}), 999);
    EXPECT_EQ(Call("JoyAxisY", {0}), 100);
    EXPECT_EQ(Call("JoyAxisZ", {0}), 0);
    EXPECT_EQ(Call("JoyHat", {0, 0}), -1);
}

TEST_F(Joysticks, ButtonsSetAndClearTheirBits)
{
    MakeFifo("input/js0");
    ASSERT_EQ(Count(), 1);
    int fd = Writer("input/js0");
    std::vector<uint8_t> bytes;
    // Buttons 0, 3 and 31 stay down: 1 + 8 + 0x80000000 is 0x80000009. Buttons 32 and 200 lie
    // outside the 32-bit mask and must not wrap onto a bit in it.
    for (auto e : {Event(kButton, 0, 1), Event(kButton, 3, 1), Event(kButton, 31, 1), Event(kButton, 32, 1),
                   Event(kButton, 200, 1), Event(kButton, 5, 1), Event(kButton, 5, 0)})
        bytes.insert(bytes.end(), e.begin(), e.end());
    Send(fd, bytes);
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyButton", {0, 0}), double(0x80000009u)) << "the whole mask, unsigned";
    EXPECT_EQ(Call("JoyFire", {0}), 1) << "button 1 is bit 0";
    // The command counts buttons from 1, so button n is bit n - 1: 4 asks for event button 3, and
    // 32 for bit 31. Number 0 asks for the mask.
    EXPECT_EQ(Call("JoyButton", {0, 4}), 1);
    EXPECT_EQ(Call("JoyButton", {0, 6}), 0) << "released again";
    EXPECT_EQ(Call("JoyButton", {0, 32}), 1);
    EXPECT_EQ(Call("JoyButton", {0, 2}), 0);
    EXPECT_EQ(Call("JoyButton", {0, 33}), -ERR_WRONGUSAGE);
}

TEST_F(Joysticks, InitialStateRecordsCountBeforeTheFirstEvent)
{
    MakeFifo("input/js0");
    ASSERT_EQ(Count(), 1);
    int fd = Writer("input/js0");
    std::vector<uint8_t> bytes;
    // The kernel describes the state at opening with records that carry the init bit. The reader
    // has to strip it, or types 0x81 and 0x82 would match neither button nor axis.
    for (auto e : {Event(kButton | kInit, 2, 1), Event(kAxis | kInit, 0, -32767), Event(kAxis | kInit, 1, 32767)})
        bytes.insert(bytes.end(), e.begin(), e.end());
    Send(fd, bytes);
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyButton", {0, 3}), 1);
    EXPECT_EQ(Call("JoyDir", {0}), JOYDOWNLEFT);
}

TEST_F(Joysticks, ARecordCutByARead_IsCompletedByTheNext)
{
    MakeFifo("input/js0");
    ASSERT_EQ(Count(), 1);
    int fd = Writer("input/js0");
    std::vector<uint8_t> first = Event(kAxis, 0, 20000);
    std::vector<uint8_t> second = Event(kButton, 1, 1);
    // The cut falls inside the value: four bytes of time and one of the two value bytes.
    Send(fd, std::vector<uint8_t>(first.begin(), first.begin() + 5));
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyAxisX", {0}), 0) << "nothing whole arrived yet";
    std::vector<uint8_t> rest(first.begin() + 5, first.end());
    rest.insert(rest.end(), second.begin(), second.end());
    // These 13 bytes are the last 3 of the first record, the whole second and 2 of the third. The
    // filler lands in the third record's time, so it does not disturb the axis value checked at
    // the end.
    rest.insert(rest.end(), 2, 0xEE);  // the start of a third
    Send(fd, rest);
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyAxisX", {0}), 625);
    EXPECT_EQ(Call("JoyButton", {0, 2}), 1);
    std::vector<uint8_t> third = Event(kAxis, 1, -20000);
    Send(fd, std::vector<uint8_t>(third.begin() + 2, third.end()));
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyAxisY", {0}), -625);
}

TEST_F(Joysticks, OnePollReadsEverythingPending)
{
    MakeFifo("input/js0");
    MakeFifo("input/js1");
    ASSERT_EQ(Count(), 2);
    int a = Writer("input/js0"), b = Writer("input/js1");
    std::vector<uint8_t> bytes;
    // 300 records of 8 bytes are 2400 bytes, so a poll that stopped after one read would leave X
    // at 3200 / 32 = 100, from the 32nd record.
    for (int16_t i = 1; i <= 300; i++) {  // far more than one read of 256 bytes
        std::vector<uint8_t> e = Event(kAxis, 0, int16_t(i * 100));
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    Send(a, bytes);
    Send(b, Event(kButton, 0, 1));
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyAxisX", {0}), 937);  // 30000 / 32
    EXPECT_EQ(Call("JoyFire", {1}), 1);
    // The state changes only when the event system polls.
    Send(a, Event(kAxis, 0, 0));
    EXPECT_EQ(Call("JoyAxisX", {0}), 937);
}

TEST_F(Joysticks, ArgumentChecks)
{
    CommandStatus s = CallCommand(L, "CountJoysticks", [&] { vm_PushNumber(L, 1); });
    EXPECT_EQ(s.raised, ERR_TOOMANYARGS);
    vm_SetTop(L, 0);
    s = CallCommand(L, "ConfigureJoystick", [&] { vm_PushNumber(L, 1); });
    EXPECT_EQ(s.raised, ERR_TABEXPECTED);
    vm_SetTop(L, 0);
    s = CallCommand(L, "ConfigureJoystick", [&] { vm_NewTable(L); });
    EXPECT_EQ(s.raised, 0);
    EXPECT_EQ(s.returned, 0);
    vm_SetTop(L, 0);
    s = CallCommand(L, "JoyDir", [&] { vm_PushCString(L, "port"); });
    EXPECT_EQ(s.raised, ERR_NUMEXPECTED);
    vm_SetTop(L, 0);
    // No argument at all has an error of its own, different from the one for a wrong type.
    s = CallCommand(L, "JoyDir", [&] {});
    EXPECT_EQ(s.raised, ERR_MISSINGPARAMTR);
    vm_SetTop(L, 0);
    EXPECT_EQ(Call("JoyHat", {0, 0, 0}), -ERR_TOOMANYARGS);
}

}  // namespace

namespace {

// Running out of memory half-way through the scan fails it whole: the next use scans again from
// the first device instead of counting the ones found before twice.
TEST_F(Joysticks, AScanThatRunsOutOfMemoryStartsAgainNextTime)
{
    MakeFifo("input/js0");
    MakeFifo("input/js1");
    int32_t count = -1;
    // The second allocation from here fails, when the scan is already under way. The count starts
    // at -1 so that the 0 checked below must come from the scan.
    os_FailNthAlloc(2);
    EXPECT_EQ(joy_ScanDevices(&count), ERR_MEM);
    os_FailNthAlloc(0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(joy_ScanDevices(&count), 0);
    EXPECT_EQ(count, 2);
    // If the failed scan had left js0 in the list, port 1 would now be js0 again and this press on
    // js1 would not show there.
    int second = Writer("input/js1");
    Send(second, Event(kButton, 0, 1));
    os_PollDevices(L);
    EXPECT_EQ(Call("JoyFire", {1}), 1);
}

}  // namespace
