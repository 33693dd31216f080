// Reading animation streams: GIF animations made by ImageMagick and gifsicle read through the
// front end as ARGB and as pens, checked against ImageMagick's coalesced frames and gifsicle's
// colour tables and delays; the errors of the open; references; and the plug-in steps over a
// plug-in of test routines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/anim/fmt_anim.h"
#include "formats/gif_tools.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux_args_conv.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

namespace {

// An animation made by ImageMagick from generated frames, and a copy optimised by gifsicle
// (frames cut to what changed, local tables, a transparent index).
struct Made {
    std::string magick, gifsicle;
};

// The commands are joined with &&, so status tells of the first one that fails. EXPECT is used
// because ASSERT cannot return from a function with a result; after a failure the paths still come
// back and the callers fail on reading them.
Made makeAnimations(const mvtest::TempDir &dir)
{
    int status = -1;
    // The first two frames share a background and differ only in where the rectangle lies, which
    // gives gifsicle something to cut away; the third is noise in up to 40 colours, more than the
    // other two need. The first file keeps a delay of 20 hundredths throughout, while the copy
    // gets 7, 35 and 7, so a delay taken from the wrong frame shows.
    mvtest::run("cd '" + dir.path + "' && convert -size 20x14 xc:'#203040' -fill '#F0C000' -draw 'rectangle 2,2 7,6' f1.png"
                " && convert -size 20x14 xc:'#203040' -fill '#F0C000' -draw 'rectangle 9,5 14,9' f2.png"
                " && convert -size 20x14 plasma:fractal -seed 3 +dither -colors 40 f3.png"
                " && convert -delay 20 -loop 0 f1.png f2.png f3.png magick.gif"
                " && gifsicle -O2 magick.gif --delay 7 '#0' --delay 35 '#1' --delay 7 '#2' > gifsicle.gif",
                &status);
    EXPECT_EQ(status, 0) << "convert (ImageMagick) or gifsicle failed";
    return {dir / "magick.gif", dir / "gifsicle.gif"};
}

// gifsicle's colour table of each image (its local one, else the global one) and its delay.
struct GifsicleImage {
    // Indexed by pen, as 0xRRGGBB without alpha.
    std::vector<uint32_t> colours;
    // Stays 0 when gifsicle prints no delay for the image.
    uint32_t hundredths = 0;
};

// Walks the printed text line by line, with table pointing at the colour list that the next
// entries belong to, or null while entries are to be ignored.
std::vector<GifsicleImage> gifsicleInfo(const std::string &path)
{
    int status = -1;
    std::istringstream in(mvtest::run("gifsicle --color-info '" + path + "'", &status));
    EXPECT_EQ(status, 0);
    std::vector<uint32_t> global;
    std::vector<GifsicleImage> images;
    // Entries printed before the first image belong to the global table.
    std::vector<uint32_t> *table = &global;
    std::string line;
    const std::regex entry("(\\d+): #([0-9A-F]{6})");
    while (std::getline(in, line)) {
        if (line.find("+ image #") != std::string::npos) {
            // The image starts with a copy of the global table and keeps it if no local one
            // follows. Clearing the pointer matters too: one into images.back() would dangle once
            // push_back moves the images.
            images.push_back({global, 0});
            table = nullptr;
        } else if (line.find("local color table") != std::string::npos && !images.empty()) {
            // Drop the copied global colours first. If the local table were shorter, the leftovers
            // would make its size wrong, and the test compares that size with the depth.
            images.back().colours.clear();
            table = &images.back().colours;
        } else if (line.find("delay ") != std::string::npos && !images.empty()) {
            double seconds = 0;
            // The text is in seconds. Adding 0.5 before the cast rounds instead of cutting, so
            // 0.07 gives 7 even if the product comes out slightly below it.
            std::sscanf(line.c_str() + line.find("delay "), "delay %lfs", &seconds);
            images.back().hundredths = uint32_t(seconds * 100 + 0.5);
        } else if (table) {
            // gifsicle lists a table in columns: each entry says its index.
            for (std::sregex_iterator m(line.begin(), line.end(), entry), end; m != end; ++m) {
                // Because of the columns, one line can hold indices that lie far apart. The table
                // grows to the highest index seen, and gaps hold 0 until their own line is read.
                const size_t index = std::stoul((*m)[1]);
                if (table->size() <= index)
                    table->resize(index + 1);
                (*table)[index] = uint32_t(std::stoul((*m)[2], nullptr, 16));
            }
        }
    }
    return images;
}

// Opens in the constructor and gives its reference back in the destructor. The fields start with
// values that a successful open of these GIFs must replace, such as the made-up address 8 for
// plugin, so an output that was not written is noticed.
struct Stream {
    AnimStream *s = nullptr;
    int32_t width = -1, height = -1, frames = -1, alpha = -1;
    uint32_t animType = 9;
    PluginBase *plugin = reinterpret_cast<PluginBase *>(uintptr_t{8});
    int32_t rc = -1;
    Stream(const std::string &path, int32_t pens, int32_t transparency, const char *loaders = nullptr)
    {
        // The code is only stored, since ASSERT cannot be used in a constructor; each test has to
        // check rc before it touches s.
        rc = fmt_OpenAnimStream(path.c_str(), loaders, nullptr, nullptr, 0, pens, transparency, &s, &width, &height,
                                &frames, &alpha, &animType, &plugin);
    }
    ~Stream() { fmt_ReleaseAnimStream(s); }
};

TEST(AnimStream, GifAnimationsReadAsTheToolsSeeThem)
{
    mvtest::TempDir dir;
    const Made made = makeAnimations(dir);
    for (const std::string &path : {made.magick, made.gifsicle}) {
        SCOPED_TRACE(path);
        const auto info = gifsicleInfo(path);
        // The frame numbers 0 to 2 index info below, so a wrong count has to stop the test here.
        ASSERT_EQ(info.size(), 3u);

        // ARGB, the frames read backward and then out of order, against ImageMagick.
        {
            // The block ends the stream's life before the same file is opened again for pens.
            Stream st(path, 0, 1);
            ASSERT_EQ(st.rc, 0);
            EXPECT_EQ(st.s->kind, 0u);
            EXPECT_STREQ(fmt_GetAnimStreamFormat(st.s), "GIF ANIM");
            EXPECT_EQ(fmt_IsIFFAnimStream(st.s), 0);
            EXPECT_EQ(st.width, 20);
            EXPECT_EQ(st.height, 14);
            EXPECT_EQ(st.frames, 3);
            EXPECT_EQ(st.alpha, 0);
            EXPECT_EQ(st.animType, 0u);
            EXPECT_EQ(st.plugin, nullptr);
            giftest::ReadResult r;
            r.width = st.width;
            r.height = st.height;
            r.frames.resize(3);
            // Each frame is read twice, after different neighbours. GIF frames may hold only what
            // changed since the one before, so starting with frame 2 makes the reader build it
            // from frames not asked for yet. A later read replaces the stored bytes, so the
            // comparison sees 2 and 1 as read after 0, and 0 as read after 2.
            for (int32_t n : {2, 1, 0, 2, 0, 1}) {
                // A made-up address that is not null, so finding null afterwards proves that the
                // read cleared it.
                uint32_t *palette = reinterpret_cast<uint32_t *>(uintptr_t{1});
                int32_t depth = 99, pen = 99;
                void *frame = fmt_ReadAnimFrame(st.s, n, 1, &palette, &depth, &pen, nullptr);
                ASSERT_NE(frame, nullptr) << n;
                EXPECT_EQ(palette, nullptr) << "no palette without loadPalette";
                auto *bytes = static_cast<uint8_t *>(frame);
                // Four bytes a pixel, 20 * 14 * 4 = 1120 for a frame, copied out because the frame
                // is given back on the next line.
                r.frames[size_t(n)].assign(bytes, bytes + size_t(st.width) * st.height * 4);
                fmt_FreeAnimFrame(st.s, frame);
                // The stream tells milliseconds and GIF stores hundredths of a second: 35 becomes
                // 350.
                EXPECT_EQ(fmt_GetAnimFrameDelay(st.s, n), int32_t(info[size_t(n)].hundredths * 10)) << n;
            }
            giftest::expectLikeCoalesced(r, giftest::coalesced(path), path);
        }
        // Pens with the palette gifsicle lists for each image.
        {
            Stream st(path, 1, 1);
            ASSERT_EQ(st.rc, 0);
            for (int32_t n = 2; n >= 0; --n) {
                uint32_t *palette = nullptr;
                int32_t depth = 0, pen = 99;
                void *frame = fmt_ReadAnimFrame(st.s, n, 0, &palette, &depth, &pen, nullptr);
                ASSERT_NE(frame, nullptr);
                ASSERT_NE(palette, nullptr);
                const auto &want = info[size_t(n)].colours;
                // The depth is the number of bits in a pen, so a table of 64 colours goes with
                // depth 6.
                EXPECT_EQ(1u << depth, want.size()) << n;
                // The mask drops the top byte, as gifsicle lists only red, green and blue.
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_EQ(palette[i] & 0xFFFFFF, want[i]) << "frame " << n << " pen " << i;
                // Either -1 for no transparent pen or the number of one.
                EXPECT_GE(pen, -1);
                // The palette belongs to the caller and is freed with os_Free, while the frame has
                // to go back through its stream.
                os_Free(palette);
                fmt_FreeAnimFrame(st.s, frame);
            }
        }
    }
    EXPECT_EQ(fmt_IsAnimFile(made.magick.c_str(), nullptr, nullptr, nullptr), 1);
}

TEST(AnimStream, OpenErrors)
{
    mvtest::TempDir dir;
    const std::string one = dir / "one.gif";
    int status = -1;
    mvtest::run("convert -size 4x4 xc:red '" + one + "'", &status);
    ASSERT_EQ(status, 0);
    mvtest::writeFile(dir / "short.gif", "GIF89a\x04\0\x04\0");
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end: four for FORM, four for the size, four for ILBM and four for BMHD make 16.
    mvtest::writeFile(dir / "ilbm.iff", std::string("FORM\0\0\0\x20ILBMBMHD", 16) + std::string(28, '\0'));
    mvtest::writeFile(dir / "text.txt", "not an animation at all");
    // Null loaders stand for the default choice, and a bar separates several names. The last three
    // rows open the same picture: native alone refuses it, inbuilt takes it, and a list works as
    // soon as one of its loaders does.
    struct Row {
        std::string name;
        const char *loaders;
        int32_t rc;
    } rows[] = {
        {dir / "missing.gif", nullptr, ERR_READFILE},
        {dir / "text.txt", nullptr, ERR_OPENANIM2},
        {dir / "short.gif", nullptr, ERR_OPENANIM2},
        {dir / "ilbm.iff", "inbuilt", ERR_OPENANIM2},
        {dir / "ilbm.iff", "native", ERR_OPENANIM2},
        {one, "native", ERR_OPENANIM2},
        {one, "inbuilt", 0},
        {one, "native|inbuilt", 0},
    };
    for (const Row &r : rows) {
        // Starts as a made-up address, so null after a failure shows that the open reset it.
        AnimStream *s = reinterpret_cast<AnimStream *>(uintptr_t{8});
        EXPECT_EQ(fmt_OpenAnimStream(r.name.c_str(), r.loaders, nullptr, nullptr, 0, 0, 0, &s, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr),
                  r.rc)
            << r.name << " " << (r.loaders ? r.loaders : "default");
        if (r.rc) {
            EXPECT_EQ(s, nullptr);
            // The failing file's name is kept as the argument of the error, whichever of the codes
            // came back.
            EXPECT_EQ(file_GetErrorArg(), r.name);
        }
        // Runs for the failed rows as well, where s is null by now.
        fmt_ReleaseAnimStream(s);
    }
    // A single GIF frame is a picture, not an animation.
    EXPECT_EQ(fmt_IsAnimFile(one.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fmt_IsAnimFile((dir / "text.txt").c_str(), nullptr, nullptr, nullptr), 0);
}

TEST(AnimStream, APipeIsNoStreamToSeekIn)
{
    mvtest::TempDir dir;
    const Made made = makeAnimations(dir);
    const std::string fifo = dir / "pipe";
    // Opening a pipe for reading waits for a writer, so one has to be running before the stream is
    // opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Every open of the reader finds a writer, however the opens and the writers interleave (two
    // writers can both be served by one slow open); the writers give up after a bounded time.
    int status = -1;
    // The loop runs in the background and ends when the pipe is gone, or after 20 seconds. Its
    // output is redirected so that run, which collects what a command prints, is not kept waiting
    // by the loop.
    mvtest::run("timeout 20 sh -c 'while [ -p \"" + fifo + "\" ]; do cat \"" + made.magick + "\" > \"" + fifo +
                    "\"; done' </dev/null >/dev/null 2>&1 &",
                &status);
    AnimStream *s = nullptr;
    // The bytes that arrive are those of a good animation, so the refusal comes from the pipe and
    // not from its content.
    EXPECT_EQ(fmt_OpenAnimStream(fifo.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &s, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr),
              ERR_OPENANIM2);
    EXPECT_EQ(s, nullptr);
}

TEST(AnimStream, TheLastReferenceClosesTheFile)
{
    mvtest::TempDir dir;
    const Made made = makeAnimations(dir);
    Stream st(made.magick, 0, 0);
    ASSERT_EQ(st.rc, 0);
    EXPECT_EQ(st.s->refCount, 1u);
    // The count goes from 1 to 2 and back to 1; the destructor of st drops the last reference.
    fmt_RetainAnimStream(st.s);
    fmt_ReleaseAnimStream(st.s);
    // Still open: the reader reads from its file (a closed one would be a use after free).
    void *frame = fmt_ReadAnimFrame(st.s, 2, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(frame, nullptr);
    fmt_FreeAnimFrame(st.s, frame);
}

// ---------------------------------------------------------------------------------------------
// The plug-in steps

struct TestAnimPlugin {
    // The table of words through which the front end finds the routines. It starts zeroed, and a
    // zero word means that the plug-in lacks the routine.
    PluginBase base{};
    // The open and free routines receive no handle, so they find the object here. That allows one
    // TestAnimPlugin at a time.
    static TestAnimPlugin *current;
    // The record as it came in, copied before the open routine fills in its answers.
    AnimOpenRecord opened{};
    std::string openedName;
    uint32_t palette[256] = {};
    // Only the address matters: it is how a returned frame is recognised, and the pixels are not
    // looked at.
    uint8_t frameBytes[4] = {1, 2, 3, 4};
    int32_t framesOut = 0, framesFreed = 0, closed = 0, vectorFreed = 0;
    // What LoadFrame answers.
    bool giveFrame = true, givePalette = true;
    uintptr_t hasTransparency = 0;
    intptr_t pen = 5, depth = 6;
    // What the last LoadFrame call was asked for, kept for the test to compare.
    uintptr_t seenFlags = 0, seenAlpha = 0;
    intptr_t seenPen = 0;

    TestAnimPlugin()
    {
        current = this;
        for (uint32_t i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | i;
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_ANIM;
        base.words[PLUGWORD_OPENANIM] = reinterpret_cast<uintptr_t>(&open);
        base.words[PLUGWORD_LOADFRAME] = reinterpret_cast<uintptr_t>(&load);
        base.words[PLUGWORD_FREEFRAME] = reinterpret_cast<uintptr_t>(&freeFrame);
        base.words[PLUGWORD_GETFRAMEDELAY] = reinterpret_cast<uintptr_t>(&delay);
        base.words[PLUGWORD_CLOSEANIM] = reinterpret_cast<uintptr_t>(&close);
    }
    ~TestAnimPlugin() { current = nullptr; }
    static void *open(const char *name, AnimOpenRecord *r)
    {
        TestAnimPlugin *p = current;
        p->opened = *r;
        p->openedName = name;
        // Refuses only after recording, so the test can also check what a failing open was given.
        if (p->openedName == "refused")
            return nullptr;
        r->width = 30;
        r->height = 20;
        r->frameCount = 12;
        r->hasAlpha = 1;
        // The object serves as its own handle, which the load and close routines cast back.
        return p;
    }
    // Answers depth, pen and palette before deciding about the frame, so that the test can see
    // what the front end passes on when no frame comes.
    static void *load(void *handle, int32_t index, AnimFrameRecord *r)
    {
        TestAnimPlugin *p = static_cast<TestAnimPlugin *>(handle);
        p->seenFlags = r->flags;
        p->seenAlpha = r->wantAlpha;
        p->seenPen = r->transparentPen;
        r->depth = p->depth;
        r->transparentPen = p->pen;
        r->hasTransparency = p->hasTransparency;
        r->palette = p->givePalette ? p->palette : nullptr;
        if (!p->giveFrame || index < 0)
            return nullptr;
        p->framesOut++;
        return p->frameBytes;
    }
    static void freeFrame(void *frame)
    {
        EXPECT_EQ(frame, current->frameBytes);
        current->framesFreed++;
    }
    // Depends on the index, so the 103 expected for frame 3 shows that the number gets through.
    static int32_t delay(void *, int32_t index) { return 100 + index; }
    static void close(void *handle) { static_cast<TestAnimPlugin *>(handle)->closed++; }
};
TestAnimPlugin *TestAnimPlugin::current = nullptr;

TEST(AnimStream, ThePluginOpenAndItsFrames)
{
    TestAnimPlugin plug;
    UserTag tag{};
    int32_t frames = 0, alpha = 0;
    // Palette is asked for and transparency is not, so just the one flag may be set; the open
    // below asks for both.
    EXPECT_EQ(fmt_OpenAnimWithPlugin(&plug.base, "refused", "zip", &tag, 1, 0, &frames, &alpha), nullptr);
    EXPECT_EQ(plug.opened.adapter, std::string("zip"));
    EXPECT_EQ(plug.opened.flags, ANIMLOAD_PALETTE);
    EXPECT_EQ(plug.opened.userTags, &tag);

    AnimStream *s = fmt_OpenAnimWithPlugin(&plug.base, "x.anim", nullptr, nullptr, 1, 1, &frames, &alpha);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(plug.opened.flags, ANIMLOAD_PALETTE | ANIMLOAD_TRANSPARENCY);
    EXPECT_EQ(s->kind, 4u);
    EXPECT_EQ(s->plugin, &plug.base);
    EXPECT_EQ(s->width, 30);
    EXPECT_EQ(s->height, 20);
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(fmt_GetAnimFrameDelay(s, 3), 103);
    EXPECT_STREQ(fmt_GetAnimStreamFormat(s), "Unknown") << "no GetAnimFormat";

    struct Row {
        bool giveFrame, givePalette;
        uintptr_t hasTransparency;
        bool frameBack;
        int32_t pen;
    } rows[] = {
        {true, true, 0, true, 5},
        {true, true, 1, true, -2},    // the transparency is in the ARGB pixels
        {false, true, 0, false, 5},   // no frame: depth and pen are still told
        {false, true, 1, false, -2},
        {true, false, 0, false, -1},  // pens without a palette: the frame goes back
    };
    for (const Row &r : rows) {
        plug.giveFrame = r.giveFrame;
        plug.givePalette = r.givePalette;
        plug.hasTransparency = r.hasTransparency;
        // The counter runs on over the rows, so each row compares against its own start.
        const int32_t freedBefore = plug.framesFreed;
        uint32_t *palette = nullptr;
        // The plug-in never answers -7, so a value left unwritten is told apart from a real
        // answer.
        int32_t depth = -7, pen = -7;
        void *frame = fmt_ReadAnimFrame(s, 0, 1, &palette, &depth, &pen, nullptr);
        EXPECT_EQ(frame != nullptr, r.frameBack);
        EXPECT_EQ(plug.seenFlags, ANIMLOAD_PALETTE | ANIMLOAD_TRANSPARENCY);
        EXPECT_EQ(plug.seenAlpha, 1u);
        EXPECT_EQ(plug.seenPen, -1);
        EXPECT_EQ(pen, r.pen);
        // The last row has no palette, and the depth is left unchecked there.
        if (r.givePalette) {
            EXPECT_EQ(depth, 6);
        }
        if (frame) {
            ASSERT_NE(palette, nullptr);
            EXPECT_NE(palette, plug.palette) << "the caller gets a copy";
            // 256 entries of four bytes each.
            EXPECT_EQ(std::memcmp(palette, plug.palette, 1024), 0);
            os_Free(palette);
            fmt_FreeAnimFrame(s, frame);
        } else {
            EXPECT_EQ(palette, nullptr);
        }
        // In the first two rows the frame goes back through fmt_FreeAnimFrame above. In the last
        // row the caller gets null, so the front end itself must have returned the frame it could
        // not use.
        EXPECT_EQ(plug.framesFreed - freedBefore, r.giveFrame ? 1 : 0) << "every frame given goes back";
    }
    fmt_RetainAnimStream(s);
    fmt_ReleaseAnimStream(s);
    EXPECT_EQ(plug.closed, 0);
    // The open and the retain made two references, so the plug-in may be closed only by this
    // second release, and just once.
    fmt_ReleaseAnimStream(s);
    EXPECT_EQ(plug.closed, 1);
}

}  // namespace
