// Every allocator, with each of its allocations failing in turn: a failure gives NULL and leaves
// nothing behind (the leak check runs at the end under the sanitizers).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/gfx.h"
#include "test_adapter.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace gfxtest;

namespace {

// One row of the failure table. make and release work on void pointers so that one loop can drive
// the different kinds; release must be the free function that fits what make returns.
struct Allocator {
    std::string name;
    std::function<void *()> make;
    std::function<void(void *)> release;
};

// Runs make with the 1st, 2nd ... allocation failing until one run reaches no failure.
void everyFailure(const Allocator &a)
{
    SCOPED_TRACE(a.name);
    for (uint32_t n = 1; n < 100; n++) {
        os_FailNthAlloc(n);
        void *r = a.make();
        // Passing 0 disarms the failure and returns the allocations counted since it was armed. An
        // allocator that makes two is run with n = 1 and n = 2, where NULL is expected, and with n
        // = 3 counts 2, which ends the loop.
        uint32_t counted = os_FailNthAlloc(0);
        if (counted >= n) {
            EXPECT_EQ(r, nullptr) << "allocation " << n << " failed, yet a result came back";
        }
        // Released before the return below, because the undisturbed last run also has a result to
        // give back.
        if (r)
            a.release(r);
        if (counted < n)
            return;  // this run was not disturbed: every allocation has been failed once
    }
    ADD_FAILURE() << "more than 99 allocations";
}

// The lambdas keep the two pointers and a reference to rows, so all three must outlive the last
// make. The borrowed alpha takes 4 rows of 12 bytes, 48 of the 64 the callers provide.
std::vector<Allocator> allocators(EngineBitmap *px, EngineBitmap *alpha, std::vector<uint8_t> &rows)
{
    auto pixels = [](void *b) { gfx_FreePixelBitmap(static_cast<EngineBitmap *>(b)); };
    auto plane = [](void *b) { gfx_FreeAlpha(static_cast<EngineBitmap *>(b)); };
    auto mask = [](void *b) { gfx_FreeMask(static_cast<EngineBitmap *>(b)); };
    auto pens = [](void *b) { gfx_FreePenPlane(static_cast<EngineBitmap *>(b)); };
    return {
        {"pixels", [] { return gfx_AllocPixelBitmap(9, 4, 0, nullptr); }, pixels},
        {"wrapped", [&rows] { return gfx_AllocPixelBitmap(2, 2, PIXBM_WRAP, rows.data()); }, pixels},
        {"video", [] { return gfx_AllocPixelBitmap(9, 4, PIXBM_VIDEO, nullptr); }, pixels},
        {"alpha", [] { return gfx_AllocAlpha(9, 4, 1, nullptr, 0); }, plane},
        {"borrowed alpha", [&rows] { return gfx_AllocAlpha(9, 4, 0, rows.data(), 12); }, plane},
        {"mask", [] { return gfx_AllocMask(nullptr, 9, 4, 0, nullptr, 0); }, mask},
        {"mask with friend", [px] { return gfx_AllocMask(px, 9, 4, 1, nullptr, 0); }, mask},
        {"pens", [] { return gfx_AllocPenPlane(9, 4, 0); }, pens},
        {"pixels or pens",
         [] {
             // The third argument picks the kind: 0 fills p, while 1 in the next entry fills q,
             // and each needs its own free function. A status other than 0 is turned into the NULL
             // that everyFailure looks for.
             EngineBitmap *p, *q;
             return gfx_AllocPixelsOrPens(9, 4, 0, &p, &q) ? nullptr : static_cast<void *>(p);
         },
         pixels},
        {"pens or pixels",
         [] {
             EngineBitmap *p, *q;
             return gfx_AllocPixelsOrPens(9, 4, 1, &p, &q) ? nullptr : static_cast<void *>(q);
         },
         pens},
        {"clone", [alpha] { return gfx_CloneAlpha(alpha, 9, 4); }, plane},
        {"argb", [px] { return gfx_BitmapToARGB(px, nullptr, nullptr, 9, 4); }, [](void *b) { os_Free(b); }},
    };
}

}  // namespace

TEST(AllocFailure, SoftwareAllocatorsLeaveNothing)
{
    // Without an adapter the same table runs through the software paths.
    gfx_SetDisplayAdapter(nullptr);
    std::vector<uint8_t> rows(64);
    EngineBitmap *px = gfx_AllocPixelBitmap(9, 4, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(9, 4, 1, nullptr, 0);
    for (const Allocator &a : allocators(px, alpha, rows))
        everyFailure(a);
    gfx_FreePixelBitmap(px);
    gfx_FreeAlpha(alpha);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(AdapterTest, AdapterAllocatorsLeaveNothing)
{
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    std::vector<uint8_t> rows(64);
    EngineBitmap *px = gfx_AllocPixelBitmap(9, 4, 0, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(9, 4, 1, nullptr, 0);
    for (const Allocator &a : allocators(px, alpha, rows))
        everyFailure(a);
    // And the adapter refusing: the handle goes again.
    adapter.refuseAlloc = 1;
    for (const Allocator &a : allocators(px, alpha, rows))
        if (a.name != "wrapped" && a.name != "argb") {
            EXPECT_EQ(a.make(), nullptr) << a.name;
        }
    adapter.refuseAlloc = 0;
    // A video bitmap made from an engine bitmap frees its temporary copy on every path.
    VideoBitmapDesc desc{};
    desc.source = px;
    // Arms and disarms as everyFailure does, but without testing the result: what a failed run
    // left behind shows in the lock count and the leak check below.
    for (uint32_t n = 1; n < 10; n++) {
        os_FailNthAlloc(n);
        void *vb = gfx_AllocVideoBitmap(9, 4, 0, nullptr, &desc);
        uint32_t counted = os_FailNthAlloc(0);
        // The result is the adapter's own handle and not an EngineBitmap, so it goes back through
        // the adapter.
        if (vb)
            adapter.freeVideoBitMap(vb);
        if (counted < n)
            break;
    }
    gfx_FreePixelBitmap(px);
    gfx_FreeAlpha(alpha);
    EXPECT_EQ(adapter.openLocks, 0);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
