// The expiry sweep against posters on other threads: an event that was stamped while the sweep
// was starting is young, never an event of wrapped, enormous age.
#include <atomic>
#include <thread>

#include "evt_fixture.h"

namespace {

class ExpiryRace : public EventEngine {};

TEST_F(ExpiryRace, FreshEventsPostedDuringSweepsAreNeverDropped)
{
    constexpr uint32_t kEvents = 60000;
    evt_SetEventTimeout(60000);
    FakeDisplay display;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (uint32_t i = 0; i < kEvents; ++i)
            while (evt_PostInputEvent(asRecord(&display), IEV_CLOSEWINDOW, 0, 0, 0, nullptr) != 1) {
            }
        done = true;
    });
    uint32_t seen = 0;
    for (;;) {
        bool last = done.load();
        evt_ExpireInputEvents(nullptr);
        evt_LockInputQueue();
        for (InputEvent *e = evt_FirstQueuedEvent(); e; e = e->next)
            ++seen;
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFFu, 0);
        evt_UnlockInputQueue();
        if (last)
            break;
    }
    poster.join();
    EXPECT_EQ(seen, kEvents);
}

}  // namespace
