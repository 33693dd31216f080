// The renderers' test bed: a display on a private Xvfb showing an old picture, a new picture
// beside it, both PNGs made by PIL with every pixel coded (R = x, G = y, B = which picture); a
// context filled as the dispatcher fills it for a background picture; the window read back after
// every step. A model's rectangles give what each frame must be: the new picture where some step
// so far uncovered it, the old picture elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/refresh_fixture.h"
#include "fx/fx.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_blit.h"
#include "gfx/gfx_copy.h"
#include "support/test_support.h"
#include "vm/vm.h"

namespace mvtest {

// The effect area lies this far inside the picture on every side: the frame around it must never
// change.
constexpr int32_t kFxMargin = 3;
constexpr uint32_t kOldPicture = 0x00, kNewPicture = 0xFF;

// One case of a model: what runs, and what each step uncovers (relative to the area, unclipped).
struct FxRect {
    int64_t left, top, width, height;
};
struct FxCase {
    int32_t effect, width, height, speed, parameter, seed, stepCount;
    std::vector<std::vector<FxRect>> steps;
};

// The cases a model prints ("C ..." then one "S ..." line per step).
inline std::vector<FxCase> ParseFxCases(const std::string &text)
{
    std::vector<FxCase> cases;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0) {
            FxCase c{};
            std::istringstream f(line.substr(2));
            f >> c.effect >> c.width >> c.height >> c.speed >> c.parameter >> c.seed >> c.stepCount;
            cases.push_back(c);
        } else if (line.rfind("S", 0) == 0 && !cases.empty()) {
            std::vector<FxRect> rects;
            std::istringstream f(line.substr(1));
            std::string item;
            while (f >> item) {
                FxRect r{};
                char comma;
                std::istringstream g(item);
                g >> r.left >> comma >> r.top >> comma >> r.width >> comma >> r.height;
                rects.push_back(r);
            }
            cases.back().steps.push_back(rects);
        }
    }
    return cases;
}

// A PNG of width x height through PIL: R = x, G = y, B = tag. Read back as 0x00RRGGBB words.
inline std::vector<uint32_t> MakeCodedPng(const TempDir &dir, const std::string &name, int32_t w, int32_t h,
                                          uint32_t tag)
{
    const std::string path = dir / name;
    const std::string script = "from PIL import Image\n"
                               "import sys\n"
                               "w, h, tag = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])\n"
                               "im = Image.new('RGB', (w, h))\n"
                               "im.putdata([(x & 255, y & 255, tag) for y in range(h) for x in range(w)])\n"
                               "im.save(sys.argv[4])\n";
    writeFile(dir / "coded.py", script);
    int status = 0;
    const std::string out = run("/usr/bin/python3 " + (dir / "coded.py") + " " + std::to_string(w) + " " +
                                    std::to_string(h) + " " + std::to_string(tag) + " " + path + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> words;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return words;
    image.format = PNG_FORMAT_BGRA;  // little-endian words 0xAARRGGBB
    words.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, words.data(), 0, nullptr))
        words.clear();
    for (uint32_t &word : words)
        word &= 0xFFFFFF;
    EXPECT_EQ(words.size(), size_t(w) * size_t(h));
    return words;
}

class FxBed : public RefreshTest {
protected:
    void SetUp() override
    {
        RefreshTest::SetUp();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ASSERT_TRUE(UseServer());
    }
    void TearDown() override
    {
        if (newPixels)
            gfx_FreePixelBitmap(newPixels);
        newPixels = nullptr;
        RefreshTest::TearDown();
        vm_CloseState(L);
    }

    // The display of an area of w x h, its old picture and the new one.
    void MakeStage(int32_t w, int32_t h)
    {
        areaW = w;
        areaH = h;
        picW = w + 2 * kFxMargin;
        picH = h + 2 * kFxMargin;
        oldWords = MakeCodedPng(dir, "old.png", picW, picH, kOldPicture);
        newWords = MakeCodedPng(dir, "new.png", w, h, kNewPicture);
        ASSERT_FALSE(oldWords.empty());
        ASSERT_FALSE(newWords.empty());
        picture = MakePicture(picW, picH, 0, oldWords.data());
        display = MakeDisplay(picture);
        display->layersOn = 0;
        display->selection.targetType = SELTARGET_DISPLAY;
        newPixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        ASSERT_NE(newPixels, nullptr);
        gfx_WriteARGBPixels(newWords.data(), 0, 0, w * 4, newPixels, 0, 0, w, h);
        ShowOld();
    }

    // The old picture again in the drawing buffers and in the window.
    void ShowOld()
    {
        for (EngineBitmap *bm : {display->backgroundCopy.pixels, display->backBuffer.pixels})
            if (bm)
                gfx_WriteARGBPixels(oldWords.data(), 0, 0, picW * 4, bm, 0, 0, picW, picH);
        disp_RefreshRect(display->backgroundCopy.pixels, 0, 0, display, 0, 0, picW, picH, nullptr,
                         picture->palette, REFRESH_FORCE);
        Sync(display);
    }

    // A context as the dispatcher fills it for a background picture.
    TransitionContext Context(int32_t effect, int32_t speed, int32_t parameter)
    {
        TransitionContext ctx{};
        ctx.vm = L;
        ctx.kind = FXKIND_BGPIC;
        ctx.effect = effect;
        ctx.step = speed;
        ctx.speedGiven = speed;
        ctx.parameter = parameter;
        ctx.x = kFxMargin;
        ctx.y = kFxMargin;
        ctx.width = areaW;
        ctx.height = areaH;
        ctx.depth = 24;
        ctx.targetWidth = picW;
        ctx.targetHeight = picH;
        ctx.newPixels = newPixels;
        ctx.transparentPen = -1;
        ctx.blitFlags = BLIT_DRAWBUFFER;
        ctx.layerMode = 0;
        return ctx;
    }

    // The window's pixels over the whole picture.
    std::vector<uint32_t> Frame()
    {
        std::vector<uint32_t> out;
        for (unsigned long v : Read(display, 0, 0, picW, picH))
            out.push_back(uint32_t(v & 0xFFFFFF));
        return out;
    }

    // What the window must show with that coverage of the area (areaW x areaH, row by row).
    std::vector<uint32_t> Expected(const std::vector<uint8_t> &covered) const
    {
        std::vector<uint32_t> out = oldWords;
        for (int32_t y = 0; y < areaH; y++)
            for (int32_t x = 0; x < areaW; x++)
                if (covered[size_t(y) * areaW + x])
                    out[size_t(y + kFxMargin) * picW + x + kFxMargin] = newWords[size_t(y) * areaW + x];
        return out;
    }

    // Marks a model's rectangle, cut to the area.
    void Cover(std::vector<uint8_t> *covered, const FxRect &r) const
    {
        const int64_t l = std::max<int64_t>(r.left, 0), t = std::max<int64_t>(r.top, 0);
        const int64_t rr = std::min<int64_t>(r.left + r.width, areaW), b = std::min<int64_t>(r.top + r.height, areaH);
        for (int64_t y = t; y < b; y++)
            for (int64_t x = l; x < rr; x++)
                (*covered)[size_t(y) * areaW + size_t(x)] = 1;
    }

    // "" when equal, else the first differing pixel.
    std::string FirstDifference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want) const
    {
        if (got.size() != want.size())
            return "the window could not be read";
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != want[i]) {
                std::ostringstream s;
                s << "pixel (" << int32_t(i % picW) - kFxMargin << ", " << int32_t(i / picW) - kFxMargin
                  << ") of the area: window " << std::hex << got[i] << ", want " << want[i];
                return s.str();
            }
        return "";
    }

    VMState *L = nullptr;
    TempDir dir;
    Picture *picture = nullptr;
    DisplayRecord *display = nullptr;
    EngineBitmap *newPixels = nullptr;
    std::vector<uint32_t> oldWords, newWords;
    int32_t areaW = 0, areaH = 0, picW = 0, picH = 0;
};

}  // namespace mvtest
