// Writing animation streams: GIF files through the front end (frames reduced to pens, pen frames
// kept, differencing only where a pen can be spared), read back by giflib's gifbuild, gifsicle and
// the front end's own reader; files that cannot be written; and a saver plug-in's records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/anim_tools.h"
#include "formats/gif_tools.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "support/test_support.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

namespace {

using animtest::PenPlane;
using animtest::Pixels;

// Both sizes are even, so the quarters come out equal at 6 by 4 pixels.
constexpr int32_t W = 12, H = 8;

// Colours in quarters (four, or three with the last quarter in the first colour), and one pixel
// that moves with n in the third.
std::vector<uint32_t> quarters(int32_t n, int32_t colours = 4)
{
    // With three colours the last entry repeats the first, so the fourth quarter looks like the
    // first and only three different words occur.
    const uint32_t c[4] = {0xFF102030u, 0xFF405060u, 0xFFA0B0C0u, colours == 4 ? 0xFFF0E0D0u : 0xFF102030u};
    std::vector<uint32_t> argb(W * H);
    // x * 2 / W is 0 in the left half and 1 in the right one, and y works the same way. Pixel (7,
    // 5) gives 1 + 2 * 1 = 3, the last quarter.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            argb[size_t(y) * W + x] = c[(x * 2 / W) + 2 * (y * 2 / H)];
    // Frame 0 has the pixel in row 1, column 2, frame 1 in row 2, column 3, and frame 2 in row 3,
    // column 4. All three lie in the first quarter, so the pixel stands out and neighbouring
    // frames differ in just two places.
    argb[size_t((n + 1) % H) * W + ((n + 2) % W)] = c[2];
    return argb;
}

// Writes a pixel frame: no pen plane and no palette are given, and -1 names no transparent pen.
// The depth is the one that the reduction to pens has to keep to.
int32_t writeArgb(AnimStream *s, const Pixels &p, int32_t depth, int32_t delay, int32_t optimize)
{
    return fmt_WriteAnimFrame(s, p.pixels, p.mask, p.alpha, nullptr, nullptr, 8, depth, -1, delay, 0, -1, optimize);
}

TEST(AnimWriter, NoFrameNoFileAndUnknownFormats)
{
    mvtest::TempDir dir;
    AnimStream *s = nullptr;
    UserTag *tags = nullptr;
    // Creating the writer only sets it up; the file is started by the first frame, which is why
    // closing at once leaves nothing behind.
    ASSERT_EQ(fmt_CreateAnimWriter((dir / "none.gif").c_str(), nullptr, tags, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    EXPECT_EQ(s->paletteOutput, 1u);
    EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    struct stat st {};
    EXPECT_NE(stat((dir / "none.gif").c_str(), &st), 0) << "a writer without frames makes no file";
    // A made-up address, so null after the failure shows that the writer reset it.
    s = reinterpret_cast<AnimStream *>(uintptr_t{8});
    EXPECT_EQ(fmt_CreateAnimWriter((dir / "x").c_str(), nullptr, nullptr, 99, W, H, 90, 25, &s), ERR_UNKNOWNANMOUT);
    EXPECT_EQ(s, nullptr);
}

TEST(AnimWriter, GifFramesBecomePensOfTheDepthAsked)
{
    mvtest::TempDir dir;
    const std::string path = dir / "a.gif";
    AnimStream *s = nullptr;
    ASSERT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    // True colour without optimize: all four colours exactly, in 2^2 pens.
    Pixels first(W, H, quarters(0));
    // The delay of 1234 milliseconds is no whole number of hundredths, so the checks below can see
    // how it is cut.
    ASSERT_EQ(writeArgb(s, first, 2, 1234, 0), 0);
    // With optimize one pen stays free for differencing: three colours fit. The first such frame
    // is whole, the next one only what changed.
    Pixels second(W, H, quarters(1, 3)), third(W, H, quarters(2, 3));
    ASSERT_EQ(writeArgb(s, second, 2, 50, 1), 0);
    ASSERT_EQ(writeArgb(s, third, 2, 50, 1), 0);
    // A pen frame keeps its own depth and pens, and is never differenced.
    std::vector<uint8_t> pens(W * H);
    // The pens run through 0 to 31, so all the pens of a depth of 5 are in use.
    for (size_t i = 0; i < pens.size(); ++i)
        pens[i] = uint8_t(i % 32);
    std::vector<uint32_t> palette(256);
    // Gives each of the 32 used pens its own colour, pen 31 being 217, 155, 93. For high numbers
    // the product spills into the top byte, where the OR keeps the alpha at 0xFF.
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i * 0x070503u);
    PenPlane plane(W, H, pens);
    // Asks for depth 2 and for optimize although the pens need 5 bits. The checks below expect 32
    // colours and a full-size image, so neither request may change a pen frame. Pen 3 is its
    // transparent one.
    ASSERT_EQ(fmt_WriteAnimFrame(s, nullptr, nullptr, nullptr, plane.plane, palette.data(), 5, 2, 3, 0, 0, -1, 1), 0);
    EXPECT_EQ(s->framesWritten, 4u);
    ASSERT_EQ(fmt_CloseAnimWriter(s), 0);

    int status = -1;
    const std::string info = mvtest::run("gifsicle --color-info '" + path + "'", &status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("4 images"), std::string::npos) << info;
    // Four entries come from the depth of 2 asked for, and 32 from the 5 bits of the pen frame.
    EXPECT_NE(info.find("local color table [4]"), std::string::npos) << info;
    EXPECT_NE(info.find("local color table [32]"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 1.23s"), std::string::npos) << info;
    const auto images = giftest::gifbuildDump(path);
    // The images are indexed up to 3 below, so a wrong count stops the test.
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[0].transparent, -1);
    // Depth 2 has pens 0 to 3; the three colours take 0 to 2, which leaves 3.
    EXPECT_EQ(images[1].transparent, 3) << "the spared pen is declared transparent";
    EXPECT_EQ(images[1].width * images[1].height, uint32_t(W * H));
    // The old and the new place of the moving pixel, (3, 2) and (4, 3), lie within a square of 2
    // by 2, far less than the 96 pixels of a whole frame.
    EXPECT_LT(images[2].width * images[2].height, uint32_t(W * H)) << "only what changed";
    EXPECT_EQ(images[3].pens, pens);
    EXPECT_EQ(images[3].transparent, 3);
    EXPECT_EQ(images[3].width, uint32_t(W));

    // What the front end reads back is what was written.
    AnimStream *r = nullptr;
    int32_t frames = 0;
    ASSERT_EQ(fmt_OpenAnimStream(path.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, &r, nullptr, nullptr, &frames,
                                 nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(frames, 4);
    // Frame 3 is left out, as its pens were compared directly above.
    for (int32_t n = 0; n < 3; ++n) {
        auto *argb = static_cast<uint32_t *>(fmt_ReadAnimFrame(r, n, 0, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(argb, nullptr);
        // Must match what was written: four colours in the first frame, three in the two after it.
        const std::vector<uint32_t> want = quarters(n, n == 0 ? 4 : 3);
        // The OR makes the pixels that were read opaque, so only their colour is compared.
        for (int32_t i = 0; i < W * H; ++i)
            ASSERT_EQ(argb[i] | 0xFF000000u, want[size_t(i)]) << "frame " << n << " pixel " << i;
        fmt_FreeAnimFrame(r, argb);
    }
    // 1234 milliseconds were stored as 123 hundredths, which read back as 1230.
    EXPECT_EQ(fmt_GetAnimFrameDelay(r, 0), 1230);
    fmt_ReleaseAnimStream(r);
}

TEST(AnimWriter, AMaskedFrameIsNeverDifferenced)
{
    mvtest::TempDir dir;
    const std::string path = dir / "m.gif";
    AnimStream *s = nullptr;
    ASSERT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    std::vector<uint32_t> argb = quarters(0);
    // Pixels with a mask hides the words that are 0, here the top left pixel alone.
    argb[0] = 0;
    // The two frames are identical, so differencing would have next to nothing to store for the
    // second. Finding it at full size shows that it was written whole. Depth 3 leaves room for the
    // four colours and a transparent pen.
    for (int32_t n = 0; n < 2; ++n) {
        Pixels p(W, H, argb, true);
        ASSERT_EQ(writeArgb(s, p, 3, 0, 1), 0);
    }
    ASSERT_EQ(fmt_CloseAnimWriter(s), 0);
    const auto images = giftest::gifbuildDump(path);
    ASSERT_EQ(images.size(), 2u);
    for (const auto &img : images) {
        EXPECT_EQ(img.width, uint32_t(W));
        EXPECT_EQ(img.height, uint32_t(H));
        // Checked first because a value of -1 would mean that the image declares no transparent
        // pen at all.
        ASSERT_GE(img.transparent, 0);
        EXPECT_EQ(img.pens[0], img.transparent);
    }
}

TEST(AnimWriter, UnwritableFilesAndFullDevices)
{
    mvtest::TempDir dir;
    const std::string path = dir / "later/a.gif";
    AnimStream *s = nullptr;
    // Succeeds although the folder is missing, since the path is not opened before the first
    // frame.
    ASSERT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    Pixels p(W, H, quarters(0));
    EXPECT_EQ(writeArgb(s, p, 4, 0, 0), ERR_WRITEFILE);
    EXPECT_EQ(file_GetErrorArg(), path);
    // A frame that failed must not be counted.
    EXPECT_EQ(s->framesWritten, 0u);
    // Once the folder is there the next frame starts the file.
    ASSERT_EQ(mkdir((dir / "later").c_str(), 0700), 0);
    // The same writer goes on after the failure; a failed start leaves it ready to try again.
    EXPECT_EQ(writeArgb(s, p, 4, 0, 0), 0);
    EXPECT_EQ(s->framesWritten, 1u);
    EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    // One image, so nothing of the refused frame got into the file.
    EXPECT_EQ(giftest::gifbuildDump(path).size(), 1u);

    // On a full device no frame and not the close claims success.
    ASSERT_EQ(fmt_CreateAnimWriter("/dev/full", nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    // Several frames, because the error has to be reported again by each later one and by the
    // close after them.
    for (int32_t n = 0; n < 3; ++n)
        EXPECT_EQ(writeArgb(s, p, 4, 0, 1), ERR_WRITE) << n;
    EXPECT_EQ(s->framesWritten, 0u);
    EXPECT_EQ(fmt_CloseAnimWriter(s), ERR_WRITE);
}

TEST(AnimWriter, AFrameRefusedMidwayLosesNoneWritten)
{
    mvtest::TempDir dir;
    const std::string path = dir / "r.gif";
    AnimStream *s = nullptr;
    ASSERT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &s), 0);
    // Black throughout except for pen 1, which is red and fills the whole plane; a depth of 1 is
    // enough for it.
    std::vector<uint32_t> palette(256, 0xFF000000u);
    palette[1] = 0xFFFF0000u;
    PenPlane plane(W, H, std::vector<uint8_t>(W * H, 1));
    // A copy of the plane's record with the same memory behind it. It owns nothing, and plane has
    // to outlive it, which the order of declaration ensures.
    animtest::UnlockablePens refused(plane.plane);
    for (int32_t n = 0; n < 2; ++n)
        ASSERT_EQ(fmt_WriteAnimFrame(s, nullptr, nullptr, nullptr, plane.plane, palette.data(), 1, 1, -1, 10, 0, -1, 0),
                  0);
    // The frame arrives when the file already holds two images. Its failure must leave the count
    // and the file as they were.
    EXPECT_EQ(fmt_WriteAnimFrame(s, nullptr, nullptr, nullptr, &refused.bitmap, palette.data(), 1, 1, -1, 10, 0, -1, 0),
              ERR_LOCKBMAP);
    EXPECT_EQ(s->framesWritten, 2u);
    EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    int status = -1;
    // The error output is joined in, so a complaint by gifsicle shows up in the failure message.
    const std::string info = mvtest::run("gifsicle --info '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("2 images"), std::string::npos) << info;
    // GIF files end with the trailer byte 0x3B, so the close still completed the file after the
    // refusal.
    EXPECT_EQ(mvtest::readFile(path).back(), '\x3B');
}

// ---------------------------------------------------------------------------------------------
// A saver plug-in in the plug-in list, recording what it receives.

struct SaverPlugin {
    // The list reaches the plug-in in three steps: the node points to the handle, and the handle
    // to the base with its table of words. All three live in this object, so it must outlast each
    // writer that uses it.
    PluginBase base{};
    PluginHandle handle{};
    PluginNode node{};
    // The constructor fills two entries and the third stays zeroed; no count is handed over with
    // the table.
    SaverFormat formats[3] = {};
    // The begin routines receive no handle, so they find the object here.
    static SaverPlugin *current;
    bool giveHandle = true, withExt = true;
    // answer is what the write routine returns, where 0 refuses the frame.
    int32_t answer = 1, frames = 0, finished = 0;
    // 9 is neither of the two real values, so it shows that no stream has been begun.
    uint32_t paletteOutput = 9;
    std::vector<AnimStreamTag> tags;
    // A plain copy, whose pointers are the writer's. The tests compare the palette pointer only
    // with null, and the pixels they need are copied to firstRow during the call.
    AnimWriteRecord record{};
    std::vector<uint8_t> firstRow;

    SaverPlugin(uint32_t id, uint32_t flags)
    {
        // An entry with another number comes first, so the format asked for sits at index 1 and
        // the search for it is tested too.
        formats[0] = {SAVERFMT_TRUECOLOR, 300, "other"};
        formats[1] = {flags, id, "test"};
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SAVEANIM;
        base.words[PLUGWORD_ANIMSAVERFORMATS] = reinterpret_cast<uintptr_t>(formats);
        base.words[PLUGWORD_BEGINANIMSTREAM] = reinterpret_cast<uintptr_t>(&begin);
        base.words[PLUGWORD_BEGINANIMSTREAMEXT] = reinterpret_cast<uintptr_t>(&beginExt);
        base.words[PLUGWORD_WRITEANIMFRAME] = reinterpret_cast<uintptr_t>(&write);
        base.words[PLUGWORD_FINISHANIMSTREAM] = reinterpret_cast<uintptr_t>(&finish);
        handle.base = &base;
        node.handle = &handle;
        // Joins at the head of the global list, in front of whatever is registered already.
        node.next = plug_PluginList;
        plug_PluginList = &node;
        current = this;
    }
    ~SaverPlugin()
    {
        // Puts the old head back. This is right only while this node is still the head, so several
        // of these objects would have to go in reverse order of their creation.
        plug_PluginList = node.next;
        current = nullptr;
    }
    // The expected size, quality 70 and rate 12 are fixed here, so each test with this plug-in has
    // to create its writer with these values.
    static void *begin(const char *, int32_t w, int32_t h, uint32_t palette, int32_t quality, int32_t fps)
    {
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(quality, 70);
        EXPECT_EQ(fps, 12);
        current->paletteOutput = palette;
        return current->giveHandle ? current : nullptr;
    }
    static void *beginExt(const char *name, int32_t w, int32_t h, uint32_t palette, int32_t quality, int32_t fps,
                          const AnimStreamTag *t)
    {
        if (!current->withExt)
            ADD_FAILURE() << "BeginAnimStreamExt called though the plug-in has none";
        // The list ends with ANIMTAG_END, which is not recorded, so the sizes expected by the
        // tests count only real tags.
        for (; t->tag != ANIMTAG_END; ++t)
            current->tags.push_back(*t);
        return begin(name, w, h, palette, quality, fps);
    }
    static int32_t write(void *handle, AnimWriteRecord *r)
    {
        SaverPlugin *p = static_cast<SaverPlugin *>(handle);
        p->frames++;
        p->record = *r;
        const auto *bytes = static_cast<const uint8_t *>(r->pixels);
        // Pens take one byte a pixel and ARGB four, so a row is 12 or 48 bytes long.
        p->firstRow.assign(bytes, bytes + (p->paletteOutput ? W : W * 4));
        return p->answer;
    }
    static void finish(void *handle) { static_cast<SaverPlugin *>(handle)->finished++; }
    // Clearing the word takes the extended routine away, and the writer has to fall back on the
    // plain one. withExt turns a call that comes all the same into a failure.
    void dropExt()
    {
        withExt = false;
        base.words[PLUGWORD_BEGINANIMSTREAMEXT] = 0;
    }
};
SaverPlugin *SaverPlugin::current = nullptr;

TEST(AnimWriter, TheSaverFormatsFlagsPickPalettesAndAlpha)
{
    // When a format takes both kinds, the frame decides: pens stay pens and pixels stay pixels.
    // With one flag the format decides, whatever the frame is, and no flags at all count as
    // palette output.
    struct Row {
        uint32_t flags;
        bool pens;
        uint32_t paletteOutput;
    } rows[] = {
        {SAVERFMT_TRUECOLOR, false, 0},
        {SAVERFMT_TRUECOLOR, true, 0},
        {SAVERFMT_TRUECOLOR | SAVERFMT_PALETTE, true, 1},
        {SAVERFMT_TRUECOLOR | SAVERFMT_PALETTE, false, 0},
        {SAVERFMT_PALETTE, false, 1},
        {0, true, 1},
    };
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i << 8);
    std::vector<uint8_t> pens(W * H);
    for (size_t i = 0; i < pens.size(); ++i)
        pens[i] = uint8_t(i % 8);
    PenPlane plane(W, H, pens);
    Pixels pixels(W, H, quarters(0));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.flags);
        SaverPlugin plug(400, r.flags);
        AnimStream *s = nullptr;
        // The adapter list is empty here rather than null, and must not produce a tag.
        ASSERT_EQ(fmt_CreateAnimWriter("out.anim", "", nullptr, 400, W, H, 70, 12, &s), 0);
        EXPECT_EQ(s->plugin, &plug.base);
        EXPECT_EQ(s->saverIndex, 1u);
        // Pen 2 is transparent only where palette output is expected. In the true colour rows -1
        // keeps transparency out, as these formats lack SAVERFMT_ALPHA.
        const int32_t rc = r.pens ? fmt_WriteAnimFrame(s, nullptr, nullptr, nullptr, plane.plane, palette.data(), 3,
                                                       8, r.paletteOutput ? 2 : -1, 40, 0, -1, 1)
                                  : writeArgb(s, pixels, 3, 40, 1);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(plug.paletteOutput, r.paletteOutput);
        EXPECT_EQ(plug.record.delay, 40);
        EXPECT_EQ(plug.record.format, 400u);
        if (r.paletteOutput) {
            // Both kinds of frame are written with a depth of 3, so 2^3 = 8 colours.
            EXPECT_EQ(plug.record.colors, 8);
            ASSERT_NE(plug.record.palette, nullptr);
            // Only pen frames have pens known beforehand; for reduced pixels the writer picks the
            // numbers, so they are not compared.
            if (r.pens) {
                EXPECT_EQ(plug.record.flags, ANIMWRITE_TRANSPEN);
                EXPECT_EQ(plug.record.transparentPen, 2);
                EXPECT_EQ(plug.firstRow, std::vector<uint8_t>(pens.begin(), pens.begin() + W));
            }
        } else {
            EXPECT_EQ(plug.record.bytesPerRow, W * 4);
            EXPECT_EQ(plug.record.palette, nullptr);
            EXPECT_EQ(plug.record.flags, 0u);
        }
        // The tags: the format first, no empty adapter list, no user tags.
        ASSERT_EQ(plug.tags.size(), 1u);
        EXPECT_EQ(plug.tags[0].tag, ANIMTAG_FORMAT);
        EXPECT_EQ(plug.tags[0].value, 400u);
        EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
        EXPECT_EQ(plug.finished, 1);
    }
}

TEST(AnimWriter, SaverPluginRefusals)
{
    std::vector<uint32_t> argb = quarters(0);
    // One hidden pixel is enough to make the frame need alpha.
    argb[5] = 0;
    Pixels masked(W, H, argb, true), plain(W, H, quarters(0));
    {
        // True colour with a mask needs a format that takes alpha.
        SaverPlugin plug(401, SAVERFMT_TRUECOLOR);
        plug.dropExt();
        AnimStream *s = nullptr;
        ASSERT_EQ(fmt_CreateAnimWriter("out.anim", nullptr, nullptr, 401, W, H, 70, 12, &s), 0);
        EXPECT_EQ(writeArgb(s, masked, 8, 0, 0), ERR_SAVERALPHA);
        EXPECT_EQ(writeArgb(s, plain, 8, 0, 0), 0);
        // Two frames were tried and one arrived, so the masked one was refused before the plug-in
        // saw it.
        EXPECT_EQ(plug.frames, 1);
        EXPECT_EQ(s->framesWritten, 1u);
        // A frame the plug-in refuses.
        plug.answer = 0;
        // The plug-in got this frame and turned it down, which gives another code than the missing
        // alpha and again leaves the count alone.
        EXPECT_EQ(writeArgb(s, plain, 8, 0, 0), ERR_SAVEANIM);
        EXPECT_EQ(s->framesWritten, 1u);
        EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    }
    {
        SaverPlugin plug(402, SAVERFMT_TRUECOLOR | SAVERFMT_ALPHA);
        AnimStream *s = nullptr;
        UserTag *tags = nullptr;
        // Tag and name share one block: the name starts right behind the tag, where "q" and its
        // ending zero need two of the 8 bytes. calloc leaves the fields not set below at zero.
        tags = static_cast<UserTag *>(calloc(1, sizeof(UserTag) + 8));
        tags->name = reinterpret_cast<char *>(tags + 1);
        std::strcpy(tags->name, "q");
        tags->size = 8;
        tags->number = 3;
        ASSERT_EQ(fmt_CreateAnimWriter("out.anim", "zip", tags, 402, W, H, 70, 12, &s), 0);
        aux_FreeUserTags(tags);  // the writer has its own copy
        EXPECT_EQ(writeArgb(s, masked, 8, 0, 0), 0);
        EXPECT_EQ(plug.record.flags, ANIMWRITE_ALPHA);
        // The format, then the adapter list, then the user tags; the last two appear only because
        // they were given.
        ASSERT_EQ(plug.tags.size(), 3u);
        EXPECT_EQ(plug.tags[1].tag, ANIMTAG_ADAPTER);
        EXPECT_STREQ(reinterpret_cast<const char *>(plug.tags[1].value), "zip");
        EXPECT_EQ(plug.tags[2].tag, ANIMTAG_USERTAGS);
        // Has to be read before the close, because the pointer leads to the copy that the writer
        // holds.
        EXPECT_STREQ(reinterpret_cast<const UserTag *>(plug.tags[2].value)->name, "q");
        EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    }
    {
        // No stream handle: the frame fails and the next one asks again.
        SaverPlugin plug(403, SAVERFMT_TRUECOLOR);
        plug.giveHandle = false;
        AnimStream *s = nullptr;
        ASSERT_EQ(fmt_CreateAnimWriter("out.anim", nullptr, nullptr, 403, W, H, 70, 12, &s), 0);
        EXPECT_EQ(writeArgb(s, plain, 8, 0, 0), ERR_SAVEANIM);
        // With no handle stored, the next frame calls the begin routine again instead of writing
        // to a stream that never started.
        EXPECT_EQ(s->backend, nullptr);
        plug.giveHandle = true;
        EXPECT_EQ(writeArgb(s, plain, 8, 0, 0), 0);
        EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
        // Just the stream that was really begun is finished; the refused start gets no finish
        // call.
        EXPECT_EQ(plug.finished, 1);
    }
}

}  // namespace
