// Video bitmaps through the test display adapter: the tag list that describes a new one, bitmaps
// built from ARGB with the video flag, pixels read back into pixel bitmaps and ARGB words, and
// whole image sets copied as video bitmaps or in software.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_copy.h"
#include "gfx_fixture.h"
#include "test_adapter.h"
#include "vm/err/err_codes.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace gfxtest;

namespace {

using Tags = std::vector<std::pair<uintptr_t, uintptr_t>>;

// Turns the adapter's recorded tags into plain pairs that compare with ==, keeping their order,
// because the tests check which tag comes at which position.
Tags tagsOf(const std::vector<AdapterTag> &tags)
{
    Tags v;
    for (const AdapterTag &t : tags)
        v.push_back({t.tag, t.value});
    return v;
}

// Returns w * h words, row by row, with the top byte masked off, so callers compare colours only:
// a stored 0x80405060 comes back as 0x405060. Alpha has to be checked through planeBytes or the
// raw ARGB calls. A read that yields no buffer gives an empty vector.
std::vector<uint32_t> argbOf(EngineBitmap *bm, int32_t w, int32_t h)
{
    uint32_t *p = gfx_ReadPixelsARGB(bm, 0, 0, w, h, 0);
    std::vector<uint32_t> v;
    if (!p)
        return v;
    for (int32_t i = 0; i < w * h; i++)
        v.push_back(p[i] & 0xFFFFFF);
    // The buffer belongs to the caller and comes from the engine's allocator, so it goes back
    // through os_Free once the words are copied.
    os_Free(p);
    return v;
}

// Pixel (x, y) lands at index y * w + x, so expected masks can be written as flat lists: the
// diagonal of a 4 x 2 area is {1, 0, 0, 0, 0, 1, 0, 0}.
std::vector<uint32_t> maskBits(EngineBitmap *mask, int32_t w, int32_t h)
{
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            v.push_back(gfx_ReadPixel(mask, x, y, 1));
    return v;
}

// The bytes of one pixel of a 32-bit format holding A, R, G, B.
std::vector<uint8_t> bytes32(int32_t format, uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    // The bytes are in memory order, not packed into a word, so the result does not depend on the
    // host's byte order.
    switch (format) {
    case PIXFMT_ARGB32: return {a, r, g, b};
    case PIXFMT_BGRA32: return {b, g, r, a};
    case PIXFMT_RGBA32: return {r, g, b, a};
    default: return {a, b, g, r};  // PIXFMT_ABGR32
    }
}

// Fills a video bitmap of the test adapter with the ARGB words, in the format it was made in.
void fillVideo(FakeBitmap *fb, const std::vector<uint32_t> &argb)
{
    const int32_t bpp = gfx_PixelFormatBytes(fb->format);
    // Rows are taken to be packed without padding, so word i sits at byte i * bpp. The vector must
    // not hold more words than the bitmap has pixels.
    for (size_t i = 0; i < argb.size(); i++)
        gfx_StorePixel(fb->pixels.data() + i * size_t(bpp), fb->format, gfx_PackColor(argb[i], fb->format, 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The description of a new video bitmap

TEST_F(AdapterTest, VideoBitmapTagListPerDescription)
{
    adapter.format = PIXFMT_NATIVE;
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    // Static, so that its address can stand in the table as the value expected in tag 1. A raw
    // buffer has to reach the adapter as the same pointer, not as a copy.
    static uint32_t raw[6] = {0xFF010203, 0x80040506, 0, 0, 0, 0};
    static const double matrix[4] = {0.5, 0.25, -0.25, 2.0};
    EngineBitmap *plain = gfx_AllocPixelBitmap(3, 2, 0, nullptr);
    EngineBitmap *video = gfx_AllocPixelBitmap(3, 2, PIXBM_VIDEO, nullptr);
    EngineBitmap *alpha = gfx_AllocAlpha(3, 2, 1, nullptr, 0);
    ASSERT_TRUE(plain && video && video->video && alpha);
    DisplayRecord display{};
    // This handle, not the address of the record, is what the rows with a display expect as the
    // value of tag 6.
    display.input.platformHandle = 0x5150;
    // Marks a tag whose address the test cannot know beforehand. The loop below still checks that
    // the tag is present and in its place, and skips only the value.
    const uintptr_t tmp = ~uintptr_t(0);  // the temporary ARGB copy: any address
    struct Row {
        const char *name;
        VideoBitmapDesc desc;
        // The flags that reach the adapter can differ from those passed in: a separate alpha
        // channel adds 1 and a video source adds 2, while the 16 of the last row passes through
        // unchanged.
        uint32_t flagsIn, flagsWant, hasAlpha;
        // The tags in the exact order the adapter must see them. The fullest row, the transformed
        // one, expects 6, 1, 2, 3, 5, 4, so tag 5 comes before tag 4.
        Tags want;
    } rows[] = {
        {"raw ARGB buffer", {raw, nullptr, nullptr, 1, 0, 0, 0, nullptr, 0, 0, nullptr}, 0, 0, 0,
         {{1, uintptr_t(raw)}}},
        {"raw buffer with alpha asked for", {raw, nullptr, nullptr, 1, 0, 0, 0, nullptr, 0, 0, nullptr}, 1, 1, 1,
         {{1, uintptr_t(raw)}}},
        {"engine bitmap without planes", {plain, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr}, 0, 0, 0,
         {{1, tmp}}},
        {"engine bitmap with alpha channel", {plain, nullptr, alpha, 0, 0, 0, 0, nullptr, 0, 0, nullptr}, 0, 1, 1,
         {{1, tmp}}},
        {"video source", {video, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr}, 0, 2, 0,
         {{1, uintptr_t(video->inner)}}},
        {"for a display", {raw, nullptr, nullptr, 1, 0, 0, 0, nullptr, 0, 0, &display}, 0, 0, 0,
         {{6, 0x5150}, {1, uintptr_t(raw)}}},
        {"scaled", {raw, nullptr, nullptr, 1, 7, 9, 1, nullptr, 0, 1, nullptr}, 0, 0, 0,
         {{1, uintptr_t(raw)}, {2, 7}, {3, 9}, {4, 1}}},
        {"transformed", {raw, nullptr, nullptr, 1, 8, 4, 0, matrix, 1, 0, &display}, 0, 0, 0,
         {{6, 0x5150}, {1, uintptr_t(raw)}, {2, 8}, {3, 4}, {5, tmp}, {4, 0}}},
        {"no source, no display", {nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr}, 16, 16, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts at a value that no row expects, which shows that the call writes the result even
        // when the answer is 0.
        uint32_t hasAlpha = 7;
        void *vb = gfx_AllocVideoBitmap(3, 2, r.flagsIn, &hasAlpha, &r.desc);
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(hasAlpha, r.hasAlpha);
        // The adapter appends a record for each allocation, so the last entry belongs to the call
        // just made.
        EXPECT_EQ(adapter.videoFlags.back(), r.flagsWant);
        Tags got = tagsOf(adapter.videoTags.back());
        // The sizes must match before the loop, which indexes both lists with the same i.
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].first, r.want[i].first) << i;
            if (r.want[i].second != tmp) {
                EXPECT_EQ(got[i].second, r.want[i].second) << i;
            }
        }
        if (r.desc.matrix) {
            // The adapter saves the four numbers during the call. They must equal the caller's,
            // while the pointer in tag 5 must be a different one.
            EXPECT_EQ(adapter.videoMatrix, std::vector<double>(matrix, matrix + 4));
            for (const auto &t : got) {
                if (t.first == 5) {
                    EXPECT_NE(t.second, uintptr_t(matrix)) << "a copy of the matrix, not the caller's";
                }
            }
        }
        // This is the adapter's own object and not an EngineBitmap, so it is released through the
        // adapter and not with gfx_FreePixelBitmap.
        adapter.freeVideoBitMap(vb);
    }
    // The temporary copy of an engine bitmap carries its pixels and the alpha channel's bytes.
    const uint32_t words[6] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00DDEEFF, 0x00102030};
    // The 12 is the length of a source row in bytes: 3 words of 4 bytes.
    gfx_WriteARGBPixels(words, 0, 0, 12, plain, 0, 0, 3, 2);
    // Each byte becomes the top byte of the word at the same place: 64 is 0x40, so 0x00445566 is
    // expected as 0x40445566, and the last byte 1 turns 0x00102030 into 0x01102030.
    setPlaneBytes(alpha, {0, 64, 128, 192, 255, 1}, 3, 2);
    VideoBitmapDesc desc{};
    desc.source = plain;
    desc.alpha = alpha;
    // The alpha result is optional: a null pointer is passed for it here.
    void *vb = gfx_AllocVideoBitmap(3, 2, 0, nullptr, &desc);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(adapter.videoArgb, (std::vector<uint32_t>{0x00112233, 0x40445566, 0x80778899, 0xC0AABBCC, 0xFFDDEEFF,
                                                        0x01102030}));
    adapter.freeVideoBitMap(vb);
    // A video bitmap larger than its source gets a buffer of its own size, the rest black.
    desc.alpha = nullptr;
    // The source is 3 wide and the request 4, so each row gains one word. Index 3 is the filler at
    // the end of row 0 and index 4 is the first pixel of row 1, 0x00AABBCC made opaque. If rows
    // were copied without regard to the new width, 0xAABBCC would turn up at index 3.
    vb = gfx_AllocVideoBitmap(4, 2, 0, nullptr, &desc);
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(adapter.videoArgb.size(), 8u);
    EXPECT_EQ(adapter.videoArgb[3], 0xFF000000u) << "black, opaque as the rest without planes";
    EXPECT_EQ(adapter.videoArgb[4], 0xFFAABBCCu);
    adapter.freeVideoBitMap(vb);
    gfx_FreeAlpha(alpha);
    gfx_FreePixelBitmap(video);
    gfx_FreePixelBitmap(plain);
}

// ---------------------------------------------------------------------------------------------
// Bitmaps built from ARGB with the video flag

TEST_F(AdapterTest, ArgbWithTheVideoFlagAndFlagTwo)
{
    // 2 x 2 words in rows of 3.
    const uint32_t argb[6] = {0xFF102030, 0x80405060, 0, 0x00708090, 0x01A0B0C0, 0};
    adapter.format = PIXFMT_NATIVE;
    struct Row {
        const char *name;
        // refuse goes to adapter.refuseAlloc and makes the video allocation fail. videoFlag and
        // flags are the two arguments of the call that decide between a video bitmap, a plain one,
        // and a plain one with an alpha channel.
        uint32_t adapterFlags, refuse, videoFlag, flags;
        bool wantVideo, wantAlpha;
    } rows[] = {
        {"video made: that bitmap alone", DISPADAPTER_VIDEOBITMAPS, 0, 1, 2, true, false},
        {"refused, falls back: flag 2 with the video flag makes alpha", DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL,
         1, 1, 2, false, true},
        {"refused, falls back: no flag, no alpha", DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL, 1, 1, 0, false,
         false},
        {"flag 2 without the video flag: no alpha", DISPADAPTER_VIDEOBITMAPS, 0, 0, 2, false, false},
        {"flag 8 without the video flag: alpha", DISPADAPTER_VIDEOBITMAPS, 0, 0, 8, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        adapter.install(r.adapterFlags);
        // Set again for each row, so a refusal meant for one row does not carry over into the
        // next.
        adapter.refuseAlloc = r.refuse;
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        // The 3 is the row length in words while the width is 2, so the words at index 2 and 5 are
        // padding and must not show up in any result.
        ASSERT_EQ(gfx_CreateBitmapsFromARGB(argb, -1, 2, 2, 3, r.videoFlag, r.flags, nullptr, &px, &mask, &alpha), 0);
        ASSERT_NE(px, nullptr);
        // No row asks for a mask, so the slot must stay null whichever way the bitmap is made.
        EXPECT_EQ(mask, nullptr);
        EXPECT_EQ(px->video != 0, r.wantVideo);
        if (r.wantVideo) {
            // Flag 2 hands the caller's words over as they are, with alpha.
            EXPECT_EQ(adapter.videoFlags.back() & PIXBM_ALPHA, uint32_t(PIXBM_ALPHA));
            // Four words and not six: the padding is gone. The top bytes are untouched, even 0x00
            // and 0x01, so no pixel was made opaque on the way.
            EXPECT_EQ(adapter.videoArgb, (std::vector<uint32_t>{0xFF102030, 0x80405060, 0x00708090, 0x01A0B0C0}));
        } else {
            EXPECT_EQ(argbOf(px, 2, 2), (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
        }
        // Stops the test on a mismatch, and covers the video rows too: there the alpha travels
        // inside the video bitmap and the separate channel must be null.
        ASSERT_EQ(alpha != nullptr, r.wantAlpha);
        if (alpha) {
            // These are the top bytes of the four words in use, for example 0x80 from 0x80405060.
            EXPECT_EQ(planeBytes(alpha, 2, 2), (std::vector<uint8_t>{0xFF, 0x80, 0x00, 0x01}));
            gfx_FreeAlpha(alpha);
        }
        gfx_FreePixelBitmap(px);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading video bitmaps back

TEST_F(AdapterTest, ReadVideoBitmapAlphaBytePerFormat)
{
    struct Row {
        int32_t format;
        uint32_t hasAlpha;
        int32_t want;  // the result code
    } rows[] = {
        {PIXFMT_ARGB32, 1, 0},       {PIXFMT_BGRA32, 1, 0},       {PIXFMT_RGBA32, 1, 0},
        {PIXFMT_ABGR32, 1, 0},       {PIXFMT_ARGB32, 0, 0},       {PIXFMT_RGB16, 0, 0},
        {PIXFMT_BGR15_SWAP, 0, 0},   {PIXFMT_RGB16, 1, ERR_WRONGUSAGE}, {PIXFMT_RGB24, 0, ERR_WRONGUSAGE},
    };
    // Every pixel has a different alpha byte, so a channel that is shifted or read from the wrong
    // byte of the format cannot match by chance. 0x00FFFFFF also shows that colour is kept where
    // alpha is 0.
    const std::vector<uint32_t> colours = {0x10F08040, 0x80102030, 0xFF0000FF, 0x00FFFFFF, 0x7F7F7F7F, 0x01020408};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format << " alpha " << r.hasAlpha);
        adapter.format = r.format;
        adapter.install(DISPADAPTER_VIDEOBITMAPS);
        adapter.readHasAlpha = r.hasAlpha;
        // The counter runs on across calls, so it is cleared for each row before being compared
        // with 1.
        adapter.reads = 0;
        EngineBitmap *video = gfx_AllocPixelBitmap(3, 2, PIXBM_VIDEO, nullptr);
        ASSERT_TRUE(video && video->video);
        fillVideo(adapter.of(video), colours);
        EngineBitmap *px = gfx_AllocPixelBitmap(3, 2, 0, nullptr);  // a software pixmap
        // A pointer that is neither null nor valid: the call has to overwrite it in every case,
        // including the error rows, which expect null.
        EngineBitmap *alpha = reinterpret_cast<EngineBitmap *>(1);
        EXPECT_EQ(gfx_ReadVideoBitmap(video, px, 3, 2, &alpha), r.want);
        // Even the rows that end in ERR_WRONGUSAGE read once: the format is turned down only after
        // the adapter has delivered its pixels, so those pixels must still be given back.
        EXPECT_EQ(adapter.reads, 1);
        EXPECT_EQ(adapter.openReads, 0) << "FreeVideoPixels on every path";
        if (r.want == 0) {
            std::vector<uint32_t> want;
            // The 16-bit formats cannot hold the low bits of each channel, so the expected colour
            // makes the same trip through the format as the pixel did. For the 32-bit formats the
            // colour comes out unchanged. The top byte must end up 0 here, because argbOf masks
            // it.
            for (uint32_t c : colours)
                want.push_back(gfx_UnpackColor(gfx_PackColor(c, r.format, 0), r.format, 0));
            EXPECT_EQ(argbOf(px, 3, 2), want);
        }
        if (r.want == 0 && r.hasAlpha) {
            ASSERT_NE(alpha, nullptr);
            EXPECT_EQ(planeBytes(alpha, 3, 2), (std::vector<uint8_t>{0x10, 0x80, 0xFF, 0x00, 0x7F, 0x01}));
            gfx_FreeAlpha(alpha);
        } else {
            EXPECT_EQ(alpha, nullptr) << "no alpha reported, or an error: a null channel";
        }
        gfx_FreePixelBitmap(px);
        gfx_FreePixelBitmap(video);
        // Comes after both bitmaps are freed, since the video bitmap belongs to the adapter that
        // is being taken away.
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(AdapterTest, ReadVideoBitmapErrorsReleaseTheAdaptersPixels)
{
    adapter.format = PIXFMT_ARGB32;
    adapter.readHasAlpha = 1;
    // With DISPADAPTER_OWNSBITMAPS the pixel bitmap is the adapter's as well, so locking it goes
    // through the adapter and can be refused by the test.
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 2, PIXBM_VIDEO, nullptr);
    EngineBitmap *px = gfx_AllocPixelBitmap(2, 2, 0, nullptr);
    ASSERT_TRUE(video && px);
    EngineBitmap *alpha = nullptr;

    adapter.refuseRead = 1;
    EXPECT_EQ(gfx_ReadVideoBitmap(video, px, 2, 2, &alpha), ERR_READVIDEOPIXELS);
    adapter.refuseRead = 0;

    // The read has already succeeded when this lock fails, so the open pixels have to be released
    // on the way out, which openReads shows.
    adapter.refuseNthLock = 1;  // the pixel bitmap
    EXPECT_EQ(gfx_ReadVideoBitmap(video, px, 2, 2, &alpha), ERR_LOCKBMAP);
    EXPECT_EQ(adapter.openReads, 0);

    // By the second lock the alpha channel already exists, so this path has to discard it and
    // leave the caller's pointer null.
    adapter.refuseNthLock = 2;  // the new alpha channel
    EXPECT_EQ(gfx_ReadVideoBitmap(video, px, 2, 2, &alpha), ERR_LOCKBMAP);
    EXPECT_EQ(alpha, nullptr);

    // Fails the first allocation, then the second, and so on, until a run gets through with none
    // failing.
    for (uint32_t n = 1; n < 10; n++) {
        os_FailNthAlloc(n);
        int32_t rc = gfx_ReadVideoBitmap(video, px, 2, 2, &alpha);
        // Passing 0 switches the failure off and returns how many allocations the call made. If it
        // made 2, the run with n = 3 counts 2, which is less than 3, so nothing failed and the
        // call must have succeeded.
        uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            ASSERT_EQ(rc, 0);
            ASSERT_NE(alpha, nullptr);
            gfx_FreeAlpha(alpha);
            break;
        }
        EXPECT_EQ(rc, ERR_ALLOCALPHA) << n;
        EXPECT_EQ(alpha, nullptr);
    }
    // Covers all the runs of the loop at once: a single failure that kept the adapter's pixels
    // open would leave the count above 0.
    EXPECT_EQ(adapter.openReads, 0);
    gfx_FreePixelBitmap(px);
    gfx_FreePixelBitmap(video);
}

TEST_F(AdapterTest, ReadVideoBitmapIntoSixteenBitPixels)
{
    // An adapter keeping 32-bit video bitmaps and 16-bit engine bitmaps.
    adapter.format = PIXFMT_BGRA32;
    // Installed twice on purpose: the video bitmap is made while the format is 32-bit, and the
    // pixel bitmap further down after the switch to 16-bit.
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 1, PIXBM_VIDEO, nullptr);
    // Both colours fit 5-6-5 bits exactly, so the expected bytes do not depend on rounding.
    fillVideo(adapter.of(video), {0xFFF8FC00, 0xFF0804F8});
    adapter.format = PIXFMT_RGB16;
    adapter.install(DISPADAPTER_OWNSBITMAPS | DISPADAPTER_VIDEOBITMAPS);
    // The adapter's format is now RGB16, so it has to be told separately that the video bitmap
    // still holds BGRA32 pixels.
    adapter.readFormat = PIXFMT_BGRA32;
    EngineBitmap *px = gfx_AllocPixelBitmap(2, 1, 0, nullptr);
    EngineBitmap *alpha = nullptr;
    ASSERT_EQ(gfx_ReadVideoBitmap(video, px, 2, 1, &alpha), 0);
    const std::vector<uint8_t> &b = adapter.of(px)->pixels;
    // Red 0xF8 and green 0xFC are all ones in 5 and 6 bits, which gives 0xFFE0. For 0x0804F8 the
    // parts are 1, 1 and 31, giving 0x083F. The bytes are expected with the high one first.
    EXPECT_EQ(hex(Bytes(b.begin(), b.begin() + 4)), "FF E0 08 3F");
    gfx_FreePixelBitmap(px);
    gfx_FreePixelBitmap(video);
}

TEST_F(AdapterTest, ReadVideoBitmapArgbPerFormat)
{
    // Walks the formats by number, so everything from PIXFMT_ARGB32 to PIXFMT_ABGR32 must be a
    // format that bytes32 can lay out.
    for (int32_t format = PIXFMT_ARGB32; format <= PIXFMT_ABGR32; format++) {
        SCOPED_TRACE(format);
        adapter.format = format;
        adapter.install(DISPADAPTER_VIDEOBITMAPS);
        adapter.readHasAlpha = 1;
        EngineBitmap *video = gfx_AllocPixelBitmap(3, 2, PIXBM_VIDEO, nullptr);
        FakeBitmap *fb = adapter.of(video);
        // Pixel (x, y) holds A = 0x10 * (x + 1), R = 0xA0 + y, G = 0x55, B = x.
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++) {
                std::vector<uint8_t> px = bytes32(format, uint8_t(0x10 * (x + 1)), uint8_t(0xA0 + y), 0x55, uint8_t(x));
                // The bytes are written directly and not through gfx_StorePixel, so the reader is
                // checked against a layout spelled out by the test. Pixel (2, 1) starts at byte (1
                // * 3 + 2) * 4 = 20.
                std::memcpy(fb->pixels.data() + (y * 3 + x) * 4, px.data(), 4);
            }
        uint32_t hasAlpha = 9, *out = nullptr;
        // The rectangle starts at x = 1, so the first word is pixel (1, 0): alpha 0x20, red 0xA0,
        // green 0x55, blue 1. The third word is pixel (1, 1), where only red changes, to 0xA1.
        ASSERT_EQ(gfx_ReadVideoBitmapARGB(video, 1, 0, 2, 2, &hasAlpha, &out), 0);
        EXPECT_EQ(hasAlpha, 1u);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
                  (std::vector<uint32_t>{0x20A05501, 0x30A05502, 0x20A15501, 0x30A15502}));
        os_Free(out);
        // Past the right edge: the words stay 0.
        ASSERT_EQ(gfx_ReadVideoBitmapARGB(video, 2, 1, 2, 1, &hasAlpha, &out), 0);
        // The rectangle starts at (2, 1) and is 2 wide. Its first word is the last pixel of the
        // row, and the second would be x = 3 in a bitmap 3 wide.
        EXPECT_EQ(out[0], 0x30A15502u);
        EXPECT_EQ(out[1], 0u);
        os_Free(out);
        gfx_FreePixelBitmap(video);
        gfx_SetDisplayAdapter(nullptr);
    }
    // 16-bit pixels are not converted; a refused read and no memory are errors with no buffer.
    adapter.format = PIXFMT_RGB16;
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    adapter.readHasAlpha = 0;
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 1, PIXBM_VIDEO, nullptr);
    // Filled with white so that the zeros expected below can only mean that no pixel was
    // converted. Over a black bitmap the check would prove nothing.
    fillVideo(adapter.of(video), {0xFFFFFFFF, 0xFFFFFFFF});
    uint32_t hasAlpha = 0, *out = nullptr;
    ASSERT_EQ(gfx_ReadVideoBitmapARGB(video, 0, 0, 2, 1, &hasAlpha, &out), 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(hasAlpha, 0u);
    os_Free(out);
    adapter.refuseRead = 1;
    // A junk pointer again, to show that the call itself stores null when the read is refused.
    out = reinterpret_cast<uint32_t *>(1);
    EXPECT_EQ(gfx_ReadVideoBitmapARGB(video, 0, 0, 2, 1, &hasAlpha, &out), ERR_READVIDEOPIXELS);
    EXPECT_EQ(out, nullptr);
    adapter.refuseRead = 0;
    os_FailNthAlloc(1);
    EXPECT_EQ(gfx_ReadVideoBitmapARGB(video, 0, 0, 2, 1, &hasAlpha, &out), ERR_MEM);
    // Switches the failure off before anything else in the test allocates.
    os_FailNthAlloc(0);
    EXPECT_EQ(out, nullptr);
    // Holds after the refused read as well as after the failed allocation: neither leaves pixels
    // of the adapter open.
    EXPECT_EQ(adapter.openReads, 0);
    gfx_FreePixelBitmap(video);
}

TEST_F(AdapterTest, ReadVideoBitmapArgbOfAnEmulatedOneUsesPixelAccess)
{
    gfx_SetDisplayAdapter(nullptr);
    // PIXBM_ALPHA lets the bitmap keep the top byte, which is why 0x80112233 can be expected back
    // complete.
    EngineBitmap *bm = gfx_AllocPixelBitmap(2, 1, PIXBM_ALPHA, nullptr);
    const uint32_t words[2] = {0x80112233, 0xFF445566};
    gfx_WriteARGBPixels(words, 0, 0, 8, bm, 0, 0, 2, 1);
    bm->video = 1;  // as the platform's video hook would have marked it
    ASSERT_EQ(gfx_GetBitmapAttr(bm, BMATTR_EMULATEDVIDEO), 1u);
    uint32_t hasAlpha = 0, *out = nullptr;
    ASSERT_EQ(gfx_ReadVideoBitmapARGB(bm, 0, 0, 2, 1, &hasAlpha, &out), 0);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 2), (std::vector<uint32_t>{0x80112233, 0xFF445566}));
    EXPECT_EQ(hasAlpha, 1u);
    os_Free(out);
    // The mark was set by hand, so it is removed before the free and the bitmap is released as the
    // ordinary one it was allocated as.
    bm->video = 0;
    gfx_FreePixelBitmap(bm);
}

// ---------------------------------------------------------------------------------------------
// Copying whole sets

namespace {

// Owns its four planes and frees them in the destructor, so it must not be copied. The palette is
// a plain array inside the struct, which is why the destructor passes null for that slot.
struct SourceSet {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t palette[256];
    // 4 x 3: pixel (x, y) = 0x10 * y + x, mask bits on the diagonal, alpha 10 * (x + y), pens x * y.
    explicit SourceSet(bool withPixels = true)
    {
        for (uint32_t i = 0; i < 256; i++)
            palette[i] = i * 0x010101u;
        std::vector<uint32_t> words;
        std::vector<uint8_t> a, p;
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 4; x++) {
                // The constant red 0xAB tells a copied pixel from an empty one: pixel (0, 0) is
                // 0x00AB0000 and not 0. Pixel (2, 1) is 0x00AB0012.
                words.push_back(uint32_t(0x10 * y + x) | 0x00AB0000u);
                a.push_back(uint8_t(10 * (x + y)));
                p.push_back(uint8_t(x * y));
            }
        if (withPixels) {
            pixels = gfx_AllocPixelBitmap(4, 3, 0, nullptr);
            gfx_WriteARGBPixels(words.data(), 0, 0, 16, pixels, 0, 0, 4, 3);
        }
        // Without pixels this passes a null bitmap, and the mask takes its size from the 4 and 3
        // given here.
        mask = gfx_AllocMask(pixels, 4, 3, 1, nullptr, 0);
        // Three bits for four columns: x = 3 is clear in every row.
        for (int32_t i = 0; i < 3; i++)
            gfx_WritePixel(mask, i, i, MASKVISIBLE, 1);
        alpha = gfx_AllocAlpha(4, 3, 1, nullptr, 0);
        setPlaneBytes(alpha, a, 4, 3);
        pens = gfx_AllocPenPlane(4, 3, 1);
        setPlaneBytes(pens, p, 4, 3);
    }
    ~SourceSet() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, nullptr); }
};

// Receives the results of a copy. All slots start null, so the destructor can also run after a
// copy that made nothing. Unlike in SourceSet the palette is freed here, because the copy
// allocates it. A test that frees a bitmap itself must set its slot to null.
struct CopyOut {
    EngineBitmap *pixels = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    ~CopyOut() { gfx_FreeBitmapSet(&pixels, &mask, &alpha, &pens, &palette); }
};

}  // namespace

TEST(CopyBitmapSet, EveryPlaneOfTheRectangleInSoftware)
{
    gfx_SetDisplayAdapter(nullptr);
    SourceSet src;
    {
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, src.pens, src.palette, 0, 0, 0, 0, 0, 0, nullptr,
                                    nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  0);
        ASSERT_TRUE(out.pixels && out.mask && out.alpha && out.pens && out.palette);
        EXPECT_EQ(gfx_GetBitmapAttr(out.pixels, BMATTR_WIDTH), 4u) << "size 0: the whole source";
        EXPECT_EQ(gfx_GetBitmapAttr(out.pixels, BMATTR_HEIGHT), 3u);
        EXPECT_EQ(argbOf(out.pixels, 4, 3), argbOf(src.pixels, 4, 3));
        EXPECT_EQ(maskBits(out.mask, 4, 3), maskBits(src.mask, 4, 3));
        EXPECT_EQ(planeBytes(out.alpha, 4, 3), planeBytes(src.alpha, 4, 3));
        EXPECT_EQ(planeBytes(out.pens, 4, 3), planeBytes(src.pens, 4, 3));
        EXPECT_NE(out.palette, src.palette);
        // 1024 bytes are the 256 palette entries of 4 bytes each.
        EXPECT_EQ(std::memcmp(out.palette, src.palette, 1024), 0);
    }
    {
        // A rectangle inside, and one that runs past the source: what it lacks is empty.
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, src.pens, nullptr, 1, 1, 2, 2, 0, 0, nullptr,
                                    nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  0);
        // The rectangle starts at (1, 1), so the values are 0x11, 0x12, 0x21 and 0x22 under the
        // red 0xAB.
        EXPECT_EQ(argbOf(out.pixels, 2, 2), (std::vector<uint32_t>{0xAB0011, 0xAB0012, 0xAB0021, 0xAB0022}));
        // Pixels (1, 1) and (2, 2) lie on the source's diagonal and stay on the diagonal of the
        // copy, because both offsets are equal.
        EXPECT_EQ(maskBits(out.mask, 2, 2), (std::vector<uint32_t>{1, 0, 0, 1}));
        EXPECT_EQ(planeBytes(out.alpha, 2, 2), (std::vector<uint8_t>{20, 30, 30, 40}));
        // x * y for x and y from 1 to 2, counted in source coordinates: 1, 2, 2, 4.
        EXPECT_EQ(planeBytes(out.pens, 2, 2), (std::vector<uint8_t>{1, 2, 2, 4}));
        // No source palette was given, so none is made, although the call has a slot for it.
        EXPECT_EQ(out.palette, nullptr);
    }
    {
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, nullptr, nullptr, 3, 2, 2, 2, 0, 0, nullptr,
                                    nullptr, &out.pixels, &out.mask, &out.alpha, nullptr, nullptr),
                  0);
        // Only (3, 2) lies inside the 4 x 3 source, with 0x10 * 2 + 3 = 0x23 and alpha 10 * 5 =
        // 50. The other three pixels are past an edge and come out as 0 in each plane.
        EXPECT_EQ(argbOf(out.pixels, 2, 2), (std::vector<uint32_t>{0xAB0023, 0, 0, 0}));
        EXPECT_EQ(maskBits(out.mask, 2, 2), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(planeBytes(out.alpha, 2, 2), (std::vector<uint8_t>{50, 0, 0, 0}));
    }
}

TEST(CopyBitmapSet, SizeZeroFromTheFirstPresentSlot)
{
    gfx_SetDisplayAdapter(nullptr);
    SourceSet src(false);
    // Larger than the mask in both directions, so the size of the result shows which of the two
    // was asked for it.
    EngineBitmap *wide = gfx_AllocAlpha(7, 5, 1, nullptr, 0);
    CopyOut out;
    // The mask comes before the alpha channel.
    ASSERT_EQ(gfx_CopyBitmapSet(nullptr, src.mask, wide, nullptr, nullptr, 0, 0, 0, 2, 0, 0, nullptr, nullptr,
                                &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
              0);
    EXPECT_EQ(out.pixels, nullptr);
    ASSERT_TRUE(out.mask && out.alpha);
    // Width 0 was taken from the mask, which is 4 wide, and not from the 7 of the alpha channel.
    // The height 2 was given and is used as it is.
    EXPECT_EQ(gfx_GetBitmapAttr(out.alpha, BMATTR_WIDTH), 4u);
    EXPECT_EQ(gfx_GetBitmapAttr(out.alpha, BMATTR_HEIGHT), 2u);
    EXPECT_EQ(maskBits(out.mask, 4, 2), (std::vector<uint32_t>{1, 0, 0, 0, 0, 1, 0, 0}));
    gfx_FreeAlpha(wide);
}

TEST(CopyBitmapSet, EveryAllocationFailingLeavesNothing)
{
    gfx_SetDisplayAdapter(nullptr);
    SourceSet src;
    for (uint32_t n = 1; n < 60; n++) {
        // A fresh set of null slots for each run, so whatever is found in them afterwards comes
        // from this call.
        CopyOut out;
        os_FailNthAlloc(n);
        int32_t rc = gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, src.pens, src.palette, 0, 0, 0, 0, 0, 0,
                                       nullptr, nullptr, &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette);
        uint32_t counted = os_FailNthAlloc(0);
        if (counted < n) {
            ASSERT_EQ(rc, 0);
            break;
        }
        // Which code comes back depends on the plane whose allocation failed, so each of the five
        // is accepted.
        EXPECT_TRUE(rc == ERR_BITMAP || rc == ERR_ALLOCMASK || rc == ERR_ALLOCALPHA || rc == ERR_ALLOCCHUNKY ||
                    rc == ERR_MEM)
            << n << ": " << rc;
        EXPECT_TRUE(!out.pixels && !out.mask && !out.alpha && !out.pens && !out.palette) << n;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Finds memory that a failed copy allocated and then lost, which the null slots alone cannot
    // show. The source set is still alive but reachable, so it is not counted as a leak.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(AdapterTest, CopyBitmapSetAsAVideoBitmap)
{
    adapter.format = PIXFMT_NATIVE;
    struct Row {
        const char *name;
        uint32_t adapterFlags, refuse;
        int32_t want;
        // DISPADAPTER_VIDEOMAYFAIL decides what a refusal means: with it the call goes on to a
        // plain copy, without it the refusal becomes ERR_BITMAP.
        bool video;  // the result is a video bitmap alone
    } rows[] = {
        {"made", DISPADAPTER_VIDEOBITMAPS, 0, 0, true},
        {"refused without 0x4", DISPADAPTER_VIDEOBITMAPS, 1, ERR_BITMAP, false},
        {"refused with 0x4: a plain copy", DISPADAPTER_VIDEOBITMAPS | DISPADAPTER_VIDEOMAYFAIL, 1, 0, false},
        {"an adapter without video bitmaps", DISPADAPTER_VIDEOMAYFAIL, 0, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        gfx_SetDisplayAdapter(nullptr);
        // Built while no adapter is set, which keeps its planes in software. The adapter is
        // installed only afterwards.
        SourceSet src;  // software bitmaps
        adapter.install(r.adapterFlags);
        // Records of earlier rows would spoil the check below that exactly one video bitmap was
        // asked for.
        adapter.videoTags.clear();
        adapter.refuseAlloc = r.refuse;
        DisplayRecord target{};
        target.input.platformHandle = 77;
        CopyOut out;
        EXPECT_EQ(gfx_CopyBitmapSet(src.pixels, src.mask, src.alpha, nullptr, nullptr, 0, 0, 0, 0, 1, 1, nullptr,
                                    &target, &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  r.want);
        if (r.want) {
            EXPECT_TRUE(!out.pixels && !out.mask && !out.alpha);
        } else {
            ASSERT_NE(out.pixels, nullptr);
            EXPECT_EQ(out.pixels->video != 0, r.video);
            EXPECT_EQ(out.mask != nullptr, !r.video);
            EXPECT_EQ(out.alpha != nullptr, !r.video);
        }
        if (r.adapterFlags & DISPADAPTER_VIDEOBITMAPS) {
            // Also holds for the refused rows: the adapter records the request before turning it
            // down, and it is asked only once.
            ASSERT_EQ(adapter.videoTags.size(), 1u);
            Tags tags = tagsOf(adapter.videoTags.back());
            ASSERT_EQ(tags.size(), 2u);
            EXPECT_EQ(tags[0], (std::pair<uintptr_t, uintptr_t>{6, 77}));
            EXPECT_EQ(tags[1].first, 1u);
            EXPECT_EQ(adapter.videoFlags.back(), uint32_t(PIXBM_16 | 1)) << "flag 16, and 1 for the mask";
            ASSERT_EQ(adapter.videoArgb.size(), 12u);
            // Pixel 0 has alpha 0 but its mask bit is set, and pixel 1 has alpha 10 but a clear
            // bit. The words get 0xFF and 0x00, so the mask decides and the alpha channel is left
            // out.
            EXPECT_EQ(adapter.videoArgb[0], 0xFFAB0000u) << "the mask gives the alpha";
            EXPECT_EQ(adapter.videoArgb[1], 0x00AB0001u);
        }
        // A video bitmap has to be freed while its adapter is still installed, and the destructor
        // of out runs only after the adapter is removed below. Clearing the slot prevents a second
        // free. Plain copies are left to the destructor.
        if (out.pixels && out.pixels->video)
            gfx_FreePixelBitmap(out.pixels), out.pixels = nullptr;
        adapter.refuseAlloc = 0;
        gfx_SetDisplayAdapter(nullptr);
    }
}

TEST_F(AdapterTest, CopyBitmapSetOfAVideoSource)
{
    adapter.format = PIXFMT_ARGB32;
    adapter.readHasAlpha = 1;
    adapter.install(DISPADAPTER_VIDEOBITMAPS);
    EngineBitmap *video = gfx_AllocPixelBitmap(2, 2, PIXBM_VIDEO | PIXBM_ALPHA, nullptr);
    ASSERT_TRUE(video && video->video);
    fillVideo(adapter.of(video), {0x80102030, 0xFF405060, 0x00708090, 0x40A0B0C0});
    // Both records are blank, so nothing but their addresses tells the two displays apart.
    DisplayRecord one{}, two{};
    {
        // Without the video flag: read back whole, with its alpha channel.
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(video, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, &one, &one,
                                    &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  0);
        ASSERT_TRUE(out.pixels && out.alpha);
        EXPECT_FALSE(out.pixels->video);
        EXPECT_EQ(argbOf(out.pixels, 2, 2), (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
        EXPECT_EQ(planeBytes(out.alpha, 2, 2), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x40}));
        // The count is not reset between the blocks of this test: 1 here, still 1 after the copy
        // for the same display, and 2 after the one for another display.
        EXPECT_EQ(adapter.reads, 1);
    }
    {
        // For the same display: the adapter gets the source's own video bitmap (flag 2).
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(video, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 1, 0, &one, &one,
                                    &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  0);
        ASSERT_TRUE(out.pixels && out.pixels->video);
        EXPECT_EQ(adapter.videoFlags.back() & 2, 2u);
        EXPECT_EQ(tagsOf(adapter.videoTags.back()).at(0), (std::pair<uintptr_t, uintptr_t>{1, uintptr_t(video->inner)}));
        // Still 1: the pixels were not read back, since the adapter worked from the bitmap it
        // already had.
        EXPECT_EQ(adapter.reads, 1);
        gfx_FreePixelBitmap(out.pixels);
        out.pixels = nullptr;
    }
    {
        // For another display: read back as ARGB, handed over as it is with its alpha.
        CopyOut out;
        ASSERT_EQ(gfx_CopyBitmapSet(video, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 1, 0, &one, &two,
                                    &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  0);
        ASSERT_TRUE(out.pixels && out.pixels->video);
        EXPECT_EQ(adapter.reads, 2);
        // Of the two low bits only 1, for alpha, may be set. Bit 2 would say that the source is a
        // video bitmap, but here the adapter gets plain ARGB words.
        EXPECT_EQ(adapter.videoFlags.back() & 3, 1u);
        EXPECT_EQ(adapter.videoArgb, (std::vector<uint32_t>{0x80102030, 0xFF405060, 0x00708090, 0x40A0B0C0}));
        gfx_FreePixelBitmap(out.pixels);
        out.pixels = nullptr;
    }
    {
        // A read-back that fails is the result, with nothing made.
        adapter.refuseRead = 1;
        CopyOut out;
        EXPECT_EQ(gfx_CopyBitmapSet(video, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, &one, &one,
                                    &out.pixels, &out.mask, &out.alpha, &out.pens, &out.palette),
                  ERR_READVIDEOPIXELS);
        EXPECT_TRUE(!out.pixels && !out.alpha);
        // Allows reads again after the failure this block asked for.
        adapter.refuseRead = 0;
    }
    gfx_FreePixelBitmap(video);
}
