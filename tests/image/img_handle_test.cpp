// Image handles made by the host: reference counting and the release order, clones, and vector
// rendering through test callbacks that draw a pattern at any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os/os.h"
#include "gfx/pixel/gfx_argb.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/gfx_types.h"
#include "image/brush/brush.h"
#include "image/img.h"
#include "plugins/plug_api.h"
#include "vm/err/err_codes.h"

namespace {

// The callbacks act as an image producer and append their names to this list, so a test can
// compare a sequence of ownership events as strings. Tests share the list, and those that read it
// clear it first. A Producer travels through the handle as its loader handle: transformCb stores
// the requested size and scale there, and getImageCb then paints a picture of that size, so the
// transform has to come first. getImageCb adds nothing to the list. Other tests work on buffers
// the handle allocates itself, on clones and on rescaling into bitmap sets.
std::vector<std::string> g_calls;

// A "vector" producer: its image is whatever size the last transform asked for, each pixel
// telling its own position and the matrix's x scale.
struct Producer {
    int32_t width = 0, height = 0;
    double scaleX = 0;
    uint32_t refuse = 0;
    // The buffer getImageCb hands out. It belongs to the Producer, so the pointer holds until the
    // next getImageCb call or the Producer's end.
    std::vector<uint32_t> pixels;
    // A negative id makes cloneCb fail. A clone gets its source's id plus 100, so 1 leads to 101
    // and then 201, which tells which handle was cloned.
    int id = 0;
};

// A refusal returns before anything is stored, so the size and scale of the last accepted
// transform stay in the Producer.
int32_t transformCb(void *lh, const double *t, int32_t width, int32_t height)
{
    auto *p = static_cast<Producer *>(lh);
    g_calls.push_back("transform");
    if (p->refuse)
        return 0;
    p->width = width;
    p->height = height;
    p->scaleX = t[0];
    return 1;
}

// Paints at the size transformCb stored last. With no transform before it, the size is 0 x 0 and
// the buffer is empty.
uint32_t *getImageCb(void *lh, LoadedImageInfo *info)
{
    auto *p = static_cast<Producer *>(lh);
    const int32_t row = p->width + 3;  // rows with padding, as plug-ins may give
    // Zeroes the padding words too, so a reader that takes the width for the row length meets
    // zeros or shifted pixels. A width of 8 and a height of 4 need 11 * 4 = 44 words.
    p->pixels.assign(static_cast<size_t>(row) * p->height, 0);
    // The column goes into bits 12 and up and the row into the low 12 bits, so positions stay
    // distinct while both are below 4096. Column 7 of row 3 becomes 0xFF007003.
    for (int32_t y = 0; y < p->height; ++y)
        for (int32_t x = 0; x < p->width; ++x)
            p->pixels[y * row + x] = 0xFF000000u | (static_cast<uint32_t>(x) << 12) | static_cast<uint32_t>(y);
    info->width = p->width;
    info->height = p->height;
    info->pixelsPerRow = row;
    info->hasAlpha = 1;
    return p->pixels.data();
}

void closeCb(void *) { g_calls.push_back("close"); }
void freeImageCb(void *) { g_calls.push_back("freeImage"); }
void freeAttachedCb(void *) { g_calls.push_back("freeAttached"); }
// Deletes the clone, so a handle with this callback must hold one made by new, not an object on
// the stack.
void freeCloneCb(void *, void *clone)
{
    g_calls.push_back("freeClone");
    delete static_cast<Producer *>(clone);
}
void *cloneCb(void *from)
{
    g_calls.push_back("clone");
    auto *p = static_cast<Producer *>(from);
    if (p->id < 0)
        return nullptr;
    auto *copy = new Producer(*p);
    copy->id = p->id + 100;
    return copy;
}
// Reports a size of ten times each scale and leaves the bitmap pointers alone. A scale of 2 both
// ways gives 20 x 20, and the 0 it returns counts as success.
int32_t renderBitmapsCb(void *, const double *matrix, EngineBitmap **, EngineBitmap **, EngineBitmap **,
                        EngineBitmap **, int32_t *width, int32_t *height)
{
    g_calls.push_back("renderBitmaps");
    *width = static_cast<int32_t>(matrix[0] * 10);
    *height = static_cast<int32_t>(matrix[3] * 10);
    return 0;
}

// The natural size is 40 x 20, the base for the scales the tests work out. The null after
// transformCb leaves out the bitmap renderer, so rendering goes through transformCb and
// getImageCb.
ImageHandle *makeVector(Producer *p, ImgCloneLoaderFn clone = cloneCb)
{
    return img_CreateImage(IMGKIND_CALLBACKS, p, getImageCb, freeImageCb, transformCb, nullptr, closeCb, 40, 20, clone,
                           freeCloneCb, nullptr);
}

// Creation counts as the first reference and img_AddRef adds the second, so the first release must
// call nothing and the second must run all four callbacks.
TEST(ImgHandle, AddRefAndTwoReleasesFreeOnceInOrder)
{
    g_calls.clear();
    Producer p;
    ImageHandle *h = makeVector(&p);
    ASSERT_NE(h, nullptr);
    img_AttachData(h, &p, freeAttachedCb);
    // A separate heap object, since freeCloneCb deletes what it is given and p lives on the stack.
    h->cloneHandle = new Producer;
    h->freeClone = freeCloneCb;
    img_AddRef(h);
    img_Release(h);
    EXPECT_TRUE(g_calls.empty());
    img_Release(h);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"close", "freeImage", "freeAttached", "freeClone"}));
}

TEST(ImgHandle, ReleaseFreesPixelsOnlyOfItsOwnBufferAndFreeImageOnlyWithoutRenderBitmaps)
{
    ImageHandle *own = img_CreateImage(IMGKIND_BUFFER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 3,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(img_GetPixels(own), nullptr);
    static_cast<uint32_t *>(img_GetPixels(own))[14] = 1;  // the whole 5 x 3 buffer is there (ASan)
    img_Release(own);  // frees its pixels (ASan reports a leak otherwise)

    Producer p;
    g_calls.clear();
    // With a bitmap renderer present the release skips freeImageCb although one is set, so the log
    // holds the close call alone.
    ImageHandle *h = img_CreateImage(IMGKIND_ANIMFRAME, &p, getImageCb, freeImageCb, transformCb, renderBitmapsCb,
                                     closeCb, 4, 4, nullptr, nullptr, nullptr);
    std::vector<uint32_t> notOwned(16);
    h->pixels = notOwned.data();  // a producer's pixels are never freed by the handle
    img_Release(h);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"close"}));
    EXPECT_EQ(img_CreateImage(IMGKIND_BUFFER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 3, nullptr,
                              nullptr, nullptr),
              nullptr);
}

// A buffer of the handle's own goes over to the bitmap (ASan: freed once, with the bitmap); a
// producer's pixels are only ever copied.
TEST(ImgHandle, BitmapsTakeOnlyPixelsTheHandleOwns)
{
    ImageHandle *own = img_CreateImage(IMGKIND_BUFFER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8, 2,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    auto *words = static_cast<uint32_t *>(img_GetPixels(own));
    // No colour byte carries into the next, as 15 * 0x030201 is 0x2D1E0F, so a word read back
    // tells its index.
    for (uint32_t i = 0; i < 16; ++i)
        words[i] = 0xFF000000u | (i * 0x030201u);
    EngineBitmap *px = nullptr;
    ASSERT_EQ(img_CreateBitmaps(own, -1, 8, 2, 8, 0, &px, nullptr, nullptr), 0);
    // Once the bitmap has the buffer the handle lets go of it, or both would free the same memory.
    EXPECT_EQ(img_GetPixels(own), nullptr);
    EXPECT_EQ(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR), reinterpret_cast<uintptr_t>(words));
    img_Release(own);
    // Column 7 of row 1 is word 1 * 8 + 7 = 15, and the value read has no alpha byte.
    EXPECT_EQ(gfx_ReadPixel(px, 7, 1, 0), 15 * 0x030201u);
    gfx_FreePixelBitmap(px);

    Producer p;
    ImageHandle *h = img_CreateImage(IMGKIND_ANIMFRAME, &p, getImageCb, freeImageCb, transformCb, renderBitmapsCb,
                                     nullptr, 8, 2, nullptr, nullptr, nullptr);
    std::vector<uint32_t> notOwned(16, 0xFF123456u);
    h->pixels = notOwned.data();
    ASSERT_EQ(img_CreateBitmaps(h, -1, 8, 2, 8, 0, &px, nullptr, nullptr), 0);
    EXPECT_EQ(img_GetPixels(h), notOwned.data());
    EXPECT_NE(gfx_GetBitmapAttr(px, BMATTR_PIXELPTR), reinterpret_cast<uintptr_t>(notOwned.data()));
    EXPECT_EQ(gfx_ReadPixel(px, 3, 1, 0), 0x123456u);
    gfx_FreePixelBitmap(px);
    img_Release(h);
}

TEST(ImgHandle, ClonesFollowTheCloneAlwaysRule)
{
    ImageHandle *own = img_CreateImage(IMGKIND_BUFFER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 2,
                                       nullptr, nullptr, nullptr);
    EXPECT_EQ(img_CloneImage(own, 1), nullptr);
    // Changing the kind in place tries a second kind that cannot be cloned. It goes back before
    // the release, which has to find the kind the pixels were allocated under.
    own->kind = IMGKIND_BUILTIN;
    EXPECT_EQ(img_CloneImage(own, 1), nullptr);
    own->kind = IMGKIND_BUFFER;
    img_Release(own);

    Producer p;
    p.id = 1;
    ImageHandle *src = makeVector(&p);
    src->pixels = p.pixels.data();

    // No clone handle, cloneAlways 0: the copy shares the loader handle.
    g_calls.clear();
    ImageHandle *shared = img_CloneImage(src, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->loaderHandle, &p);
    EXPECT_EQ(shared->cloneHandle, nullptr);
    EXPECT_EQ(shared->pixels, nullptr);
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_TRUE(g_calls.empty());
    shared->loaderHandle = nullptr;  // the source keeps it
    img_Release(shared);

    // cloneAlways: the source's loader handle is cloned; the result is both handles of the copy.
    ImageHandle *own1 = img_CloneImage(src, 1);
    ASSERT_NE(own1, nullptr);
    auto *made = static_cast<Producer *>(own1->loaderHandle);
    ASSERT_NE(made, &p);
    EXPECT_EQ(made->id, 101);
    // The same pointer in both fields is deleted once, because closeCb and freeImageCb just log
    // and freeCloneCb does the deleting.
    EXPECT_EQ(own1->cloneHandle, own1->loaderHandle);

    // A clone of a clone clones its clone handle, whatever cloneAlways says.
    ImageHandle *own2 = img_CloneImage(own1, 0);
    ASSERT_NE(own2, nullptr);
    EXPECT_EQ(static_cast<Producer *>(own2->loaderHandle)->id, 201);
    img_Release(own2);
    img_Release(own1);

    // A failed clone gives NULL.
    p.id = -1;
    EXPECT_EQ(img_CloneImage(src, 1), nullptr);
    src->loaderHandle = nullptr;
    img_Release(src);
}

TEST(ImgHandle, VectorImagesRenderAnewAtEverySize)
{
    Producer p;
    ImageHandle *h = makeVector(&p);
    for (int32_t size : {8, 31}) {
        const double matrix[4] = {size / 40.0, 0, 0, size / 20.0};
        uint32_t *pixels = nullptr;
        int32_t ppr = 0;
        ASSERT_EQ(img_RenderVectorImage(nullptr, h, matrix, 0, 0, size, size / 2, nullptr, &pixels, nullptr, nullptr,
                                        nullptr, nullptr, &ppr),
                  0);
        EXPECT_EQ(p.width, size);
        EXPECT_DOUBLE_EQ(p.scaleX, size / 40.0);
        EXPECT_EQ(ppr, size + 3);
        // Checks the last pixel, which goes wrong if the row length is mixed up. For size 31 it is
        // column 30 of row 14, word 14 * 34 + 30 = 506, with the value 0xFF01E00E.
        EXPECT_EQ(pixels[(size / 2 - 1) * ppr + size - 1], 0xFF000000u | ((size - 1u) << 12) | (size / 2 - 1u));
    }
    // Without raw pixels the picture becomes bitmaps.
    const double twice[4] = {2, 0, 0, 2};
    EngineBitmap *pixelBitmap = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    ASSERT_EQ(img_RenderVectorImage(nullptr, h, twice, 0, 0, 80, 40, nullptr, nullptr, &pixelBitmap, &mask, &alpha,
                                    &pens, nullptr),
              0);
    ASSERT_NE(pixelBitmap, nullptr);
    EXPECT_EQ(pixelBitmap->width, 80);
    EXPECT_EQ(pixelBitmap->height, 40);
    ASSERT_NE(alpha, nullptr);
    gfx_FreeBitmapSet(&pixelBitmap, &mask, &alpha, &pens, nullptr);

    // The transform refusing, or no pixel routine, is an error of its own.
    p.refuse = 1;
    uint32_t *pixels = nullptr;
    EXPECT_EQ(img_RenderVectorImage(nullptr, h, twice, 0, 0, 80, 40, nullptr, &pixels, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
              ERR_TFIMAGE);
    p.refuse = 0;
    h->getImage = nullptr;
    EXPECT_EQ(img_RenderVectorImage(nullptr, h, twice, 0, 0, 80, 40, nullptr, &pixels, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
              ERR_TFIMAGE);
    // Put back because the rescale below fetches its pixels through it.
    h->getImage = getImageCb;

    // Rescaling a vector object renders it at new size / natural size.
    BitmapSet out{};
    ASSERT_EQ(img_RescaleImage(nullptr, IMAGETYPE_VECTOR, nullptr, 40, 20, h, nullptr, 60, 10, 0, nullptr, &out), 0);
    EXPECT_DOUBLE_EQ(p.scaleX, 1.5);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(out.pixels->width, 60);
    EXPECT_EQ(out.pixels->height, 10);
    gfx_FreeBitmapSetSlots(&out);
    h->loaderHandle = nullptr;
    img_Release(h);

    // A producer that renders bitmaps itself is the only call made, and gives no raw pixels.
    g_calls.clear();
    ImageHandle *r = img_CreateImage(IMGKIND_CALLBACKS, &p, getImageCb, freeImageCb, transformCb, renderBitmapsCb,
                                     nullptr, 40, 20, nullptr, nullptr, nullptr);
    // Starts as a non-null address, so the null seen afterwards must have been written by the
    // call.
    uint32_t *raw = reinterpret_cast<uint32_t *>(&p);
    int32_t ppr = 0;
    ASSERT_EQ(img_RenderVectorImage(nullptr, r, twice, 0, 0, 80, 40, nullptr, &raw, nullptr, nullptr, nullptr,
                                    nullptr, &ppr),
              0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"renderBitmaps"}));
    img_Release(r);  // no FreeImage for a renderBitmaps producer
    EXPECT_EQ(g_calls, (std::vector<std::string>{"renderBitmaps"}));
}

// The low bytes 0 to 7 number the 4 x 2 source in reading order, so a pixel of the scaled picture
// tells where it came from.
TEST(ImgHandle, RasterObjectsScaleTheirBitmapSet)
{
    uint32_t argb[8];
    for (uint32_t i = 0; i < 8; ++i)
        argb[i] = 0xFF000000u | i;
    BitmapSet set{};
    ASSERT_EQ(gfx_CreateBitmapsFromARGB(argb, 3, 4, 2, 4, 0, 0, nullptr, &set.pixels, &set.mask, nullptr), 0);
    ASSERT_NE(set.mask, nullptr);
    BitmapSet out{};
    ASSERT_EQ(img_RescaleImage(nullptr, IMAGETYPE_RASTER, &set, 4, 2, nullptr, nullptr, 12, 6, 0, nullptr, &out), 0);
    ASSERT_NE(out.pixels, nullptr);
    ASSERT_NE(out.mask, nullptr);
    EXPECT_EQ(out.pixels->width, 12);
    EXPECT_EQ(out.pixels->height, 6);
    uint32_t *back = gfx_ReadPixelsARGB(out.pixels, 0, 0, 12, 6, 0);
    ASSERT_NE(back, nullptr);
    // Tripled both ways, column 11 of row 5 comes from column 11 / 3 = 3 of row 5 / 3 = 1, which
    // is word 1 * 4 + 3 = 7.
    EXPECT_EQ(back[5 * 12 + 11] & 0xFFFFFF, 7u);
    os_Free(back);
    gfx_FreeBitmapSetSlots(&out);
    gfx_FreeBitmapSetSlots(&set);
}

TEST(ImgHandle, FillOnlyVectorObjectsAreRebuiltByTheCallback)
{
    // Static because a lambda passed as a plain function pointer cannot capture a local.
    static int32_t rebuiltWidth = 0;
    auto rebuild = [](VMState *, const uint32_t *pixels, const BackgroundFill *, int32_t, int32_t width, int32_t,
                      int32_t, EngineBitmap **, EngineBitmap **, EngineBitmap **, EngineBitmap **) -> int32_t {
        // -1 marks a call that did pass pixels, so 33 proves both the null pixels and the
        // requested width.
        rebuiltWidth = pixels ? -1 : width;
        return 0;
    };
    BitmapSet out{};
    ASSERT_EQ(img_RescaleImage(nullptr, IMAGETYPE_VECTOR, nullptr, 10, 10, nullptr, nullptr, 33, 12, 0, rebuild, &out),
              0);
    EXPECT_EQ(rebuiltWidth, 33);
}

}  // namespace
