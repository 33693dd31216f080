// The parts of declared BGPics, brushes, anims and sprites as applets of each version store them:
// what each reader takes from the stream (and that it takes no more), and short parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_style.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "layers/sprite.h"
#include "vm/err/err_codes.h"

namespace {

// A type part as the applet holds it (big-endian).
struct Part {
    std::vector<uint8_t> b;
    Part &u8(uint32_t v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Part &i16(int32_t v)
    {
        b.push_back(uint8_t(uint32_t(v) >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Part &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
        return *this;
    }
    Part &then(const Part &more)
    {
        b.insert(b.end(), more.b.begin(), more.b.end());
        return *this;
    }
};

// Runs the reader of the declaration's type on the first `size` bytes of the part followed by a
// marker byte; *left says how many bytes it did not read.
int32_t readPart(DeclaredObject *obj, int32_t major, int32_t minor, const Part &part, size_t size, size_t *left)
{
    std::vector<uint8_t> bytes(part.b.begin(), part.b.begin() + std::min(size, part.b.size()));
    const bool whole = size >= part.b.size();
    if (whole)
        bytes.push_back(0xA5);
    char name[FILE_CHUNKNAME_SIZE];
    static uint8_t none;
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "declared", 0, bytes.empty() ? &none : bytes.data(),
                                           uint32_t(bytes.size()), name);
    EXPECT_NE(mf, nullptr);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    int32_t e = ERR_WRONGUSAGE;
    switch (obj->type) {
    case DECL_BRUSH: e = brush_ReadDeclaredBrush(h, obj, major, minor); break;
    case DECL_ANIM: e = anim_ReadDeclaredAnim(h, obj, major, minor); break;
    case DECL_BGPIC: e = bgpic_ReadDeclaredBGPic(h, obj, major, minor); break;
    case DECL_SPRITE: e = sprite_ReadDeclaration(h, obj); break;
    default: break;
    }
    uint8_t rest[64];
    *left = file_Read(h, rest, sizeof rest);
    file_Close(h);
    file_FreeMemoryFile(nullptr, mf);
    return e;
}

// The eighteen words of a declared-image description, in their order.
struct Words {
    int32_t width = 0, height = 0, x = 0, y = 0, frames = 0, fpr = 0, globalAlpha = 0, cache = 0, cacheAlpha = 0,
            cachedLoad = 0, fromDisk = 0, hardware = 0, skipLoopFrames = 0, deinterlace = 0, scaleWidth = 0,
            scaleHeight = 0, smoothScale = 0, display = 0;
};
static_assert(sizeof(Words) == sizeof(DeclaredImageDesc));

std::vector<int32_t> asVector(const void *p)
{
    std::vector<int32_t> v(18);
    std::memcpy(v.data(), p, sizeof(int32_t) * 18);
    return v;
}

struct ImageCase {
    const char *name;
    uint32_t type;
    int32_t major, minor;
    Part part;
    Words want;
};

Words brushWords(int32_t scaleWords, uint32_t hardware)
{
    Words w;
    w.width = 320, w.height = -2, w.x = -32768, w.y = 7, w.globalAlpha = -1;
    w.hardware = int32_t(hardware);
    if (scaleWords >= 3)
        w.scaleWidth = 640, w.scaleHeight = 480, w.smoothScale = 1;
    if (scaleWords == 4)
        w.display = 3;
    return w;
}

Words frameWords(uint32_t fromDisk, bool geometry, bool loopAndInterlace)
{
    Words w;
    w.fromDisk = int32_t(fromDisk);
    if (geometry)
        w.width = 64, w.height = -48, w.frames = 8, w.fpr = 4, w.x = 10, w.y = -1;
    if (loopAndInterlace)
        w.skipLoopFrames = 1, w.deinterlace = 2;
    return w;
}

const Part kBrushHead = Part().i16(320).i16(-2).i16(-32768).i16(7).i16(-1);
const Part kGeometry = Part().i16(64).i16(-48).i16(8).i16(4).i16(10).i16(-1);

class ImageParts : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageParts, FillTheDescriptionAndReadNoFurther)
{
    const ImageCase &c = GetParam();
    DeclaredObject obj{};
    obj.type = c.type;
    size_t left = 0;
    ASSERT_EQ(readPart(&obj, c.major, c.minor, c.part, SIZE_MAX, &left), 0);
    EXPECT_EQ(left, 1u) << "the reader left its part early or read past it";
    ASSERT_NE(obj.typeData, nullptr);
    EXPECT_EQ(asVector(obj.typeData), asVector(&c.want));
    os_Free(obj.typeData);

    // Every shorter part is a short read, and the declaration gets no description.
    for (size_t cut = 0; cut < c.part.b.size(); cut++) {
        DeclaredObject o{};
        o.type = c.type;
        EXPECT_EQ(readPart(&o, c.major, c.minor, c.part, cut, &left), ERR_READ) << cut;
        EXPECT_EQ(o.typeData, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ImageParts,
    ::testing::Values(
        // Brushes: size, position and global alpha always, widened with their sign; the hardware
        // byte from version 5; three scale words from 5.3, four with the display from 6.
        ImageCase{"Brush4", DECL_BRUSH, 4, 9, kBrushHead, brushWords(0, 0)},
        ImageCase{"Brush5_2", DECL_BRUSH, 5, 2, Part(kBrushHead).u8(1), brushWords(0, 1)},
        ImageCase{"Brush5_3", DECL_BRUSH, 5, 3, Part(kBrushHead).u8(0).u32(640).u32(480).u32(1), brushWords(3, 0)},
        ImageCase{"Brush6", DECL_BRUSH, 6, 0, Part(kBrushHead).u8(1).u32(640).u32(480).u32(1).u32(3),
                  brushWords(4, 1)},
        ImageCase{"Brush11", DECL_BRUSH, 11, 0, Part(kBrushHead).u8(1).u32(640).u32(480).u32(1).u32(3),
                  brushWords(4, 1)},
        // Anims: nothing before version 3; then the from-disk byte; the frame geometry from 4.1;
        // the loop and interlace bytes from 5.3.
        ImageCase{"Anim2", DECL_ANIM, 2, 9, Part(), frameWords(0, false, false)},
        ImageCase{"Anim3", DECL_ANIM, 3, 5, Part().u8(1), frameWords(1, false, false)},
        ImageCase{"Anim4_0", DECL_ANIM, 4, 0, Part().u8(1), frameWords(1, false, false)},
        ImageCase{"Anim4_1", DECL_ANIM, 4, 1, Part().u8(0).then(kGeometry), frameWords(0, true, false)},
        ImageCase{"Anim5_2", DECL_ANIM, 5, 2, Part().u8(1).then(kGeometry), frameWords(1, true, false)},
        ImageCase{"Anim5_3", DECL_ANIM, 5, 3, Part().u8(1).then(kGeometry).u8(1).u8(2), frameWords(1, true, true)},
        ImageCase{"Anim10", DECL_ANIM, 10, 0, Part().u8(1).then(kGeometry).u8(1).u8(2), frameWords(1, true, true)},
        // Sprites store width, height, frames, fpr, x and y whatever the version.
        ImageCase{"Sprite", DECL_SPRITE, 11, 0, kGeometry, frameWords(0, true, false)},
        ImageCase{"Sprite2", DECL_SPRITE, 2, 0, kGeometry, frameWords(0, true, false)}),
    [](const auto &info) { return std::string(info.param.name); });

// BGPics: fill style, colour (also the gradient's first), the gradient's second colour and angle,
// the texture; from version 5 the stored gradient, from 5.3 the scale words, from 9 the fill pen.
struct BGPicCase {
    int32_t major, minor;
    bool gradient, scale, pen;
};

class BGPicParts : public ::testing::TestWithParam<BGPicCase> {};

TEST_P(BGPicParts, FollowTheVersion)
{
    const BGPicCase &c = GetParam();
    Part part = Part().u8(FILLGRADIENT).u32(0xFF112233).u32(0x00445566).i16(-45).u32(7).u32(8).u32(0xFFFFFFF6);
    if (c.gradient) {
        // Radial, centre (0.25, 0.75), balance 0.5, border 0.1, two stops.
        part.u8(RADIAL).u32(250000).u32(750000).u32(500000).u32(100000).u8(2);
        part.u32(0xFF0000).u32(0).u32(0x0000FF).u32(1000000);
    }
    if (c.scale)
        part.u32(800).u32(600).u32(1);
    if (c.pen)
        part.u32(5);
    DeclaredObject obj{};
    obj.type = DECL_BGPIC;
    size_t left = 0;
    ASSERT_EQ(readPart(&obj, c.major, c.minor, part, SIZE_MAX, &left), 0);
    EXPECT_EQ(left, 1u);
    const auto *d = static_cast<const DeclaredBGPicDesc *>(obj.typeData);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fillStyle, FILLGRADIENT);
    EXPECT_EQ(d->fillColor, 0xFF112233u);
    EXPECT_EQ(d->gradient.startColor, 0xFF112233u);
    EXPECT_EQ(d->gradient.endColor, 0x00445566u);
    EXPECT_EQ(d->gradient.angle, -45);
    EXPECT_EQ(d->textureBrush, 7);
    EXPECT_EQ(d->textureX, 8);
    EXPECT_EQ(d->textureY, -10);
    if (c.gradient) {
        EXPECT_EQ(d->gradient.style, uint32_t(RADIAL));
        EXPECT_DOUBLE_EQ(d->gradient.centerX, 0.25);
        EXPECT_DOUBLE_EQ(d->gradient.centerY, 0.75);
        EXPECT_DOUBLE_EQ(d->gradient.border, 0.1);
        ASSERT_EQ(d->gradient.stopCount, 2);
        EXPECT_EQ(d->gradient.stops[1].color, 0x0000FFu);
        EXPECT_DOUBLE_EQ(d->gradient.stops[1].position, 1.0);
    } else {
        // The rest keeps the initial gradient.
        EXPECT_EQ(d->gradient.style, uint32_t(LINEAR));
        EXPECT_DOUBLE_EQ(d->gradient.centerX, 0.5);
        EXPECT_EQ(d->gradient.stopCount, 0);
    }
    EXPECT_EQ(d->scaleWidth, c.scale ? 800 : 0);
    EXPECT_EQ(d->scaleHeight, c.scale ? 600 : 0);
    EXPECT_EQ(d->smoothScale, c.scale ? 1 : 0);
    EXPECT_EQ(d->fillPen, c.pen ? 5 : 0);
    os_Free(obj.typeData);

    for (size_t cut = 0; cut < part.b.size(); cut++) {
        DeclaredObject o{};
        o.type = DECL_BGPIC;
        EXPECT_EQ(readPart(&o, c.major, c.minor, part, cut, &left), ERR_READ) << cut;
        EXPECT_EQ(o.typeData, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, BGPicParts,
                         ::testing::Values(BGPicCase{4, 7, false, false, false}, BGPicCase{5, 0, true, false, false},
                                           BGPicCase{5, 2, true, false, false}, BGPicCase{5, 3, true, true, false},
                                           BGPicCase{6, 0, true, true, false}, BGPicCase{8, 9, true, true, false},
                                           BGPicCase{9, 0, true, true, true}, BGPicCase{11, 0, true, true, true}));

TEST(BGPicParts, OldAppletsStoreNoFill)
{
    for (auto [major, minor] : {std::pair{3, 9}, std::pair{4, 6}, std::pair{1, 0}}) {
        DeclaredObject obj{};
        obj.type = DECL_BGPIC;
        size_t left = 0;
        ASSERT_EQ(readPart(&obj, major, minor, Part(), SIZE_MAX, &left), 0);
        EXPECT_EQ(left, 1u);
        const auto *d = static_cast<const DeclaredBGPicDesc *>(obj.typeData);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fillStyle, FILLNONE);
        EXPECT_EQ(d->scaleWidth, 0);
        EXPECT_DOUBLE_EQ(d->gradient.balance, 0.5);
        os_Free(obj.typeData);
    }
}

}  // namespace
