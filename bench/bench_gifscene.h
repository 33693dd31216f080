// The animation the GIF and anim benches read: 200 frames of 640 x 480 written by giflib (whole
// frames and small rectangles, each with its own local table), and giflib's side of the
// comparison: every decoded image composed over an ARGB canvas as the stream hands frames out.
#pragma once

#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/os.h"

namespace gifscene {

constexpr uint32_t W = 640, H = 480, FRAMES = 200;

// A scene that moves: smooth fields and a band of noise, shifted a little every frame, with a
// small box of changes over it on every other frame (drawn as a rectangle of its own).
inline std::vector<uint8_t> scene(uint32_t n)
{
    std::vector<uint8_t> pens(size_t(W) * H);
    std::mt19937 gen(n);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const double v = 120 + 60 * std::sin((x + 3 * n) * 0.011 + y * 0.006) + 40 * std::cos(y * 0.019 - x * 0.005);
            int pen = int(v) + (y / 40 == 5 ? int(gen() % 9) - 4 : 0);
            pens[size_t(y) * W + x] = uint8_t(pen < 0 ? 0 : pen > 255 ? 255 : pen);
        }
    return pens;
}

inline int writeToFile(GifFileType *gif, const GifByteType *buf, int n)
{
    return int(fwrite(buf, 1, size_t(n), static_cast<FILE *>(gif->UserData)));
}

inline ColorMapObject *colourMap(uint32_t turn)
{
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{GifByteType(i + turn), GifByteType(255 - i), GifByteType(i / 2 + turn)};
    return map;
}

struct TempFile {
    std::string path;
    ~TempFile() { unlink(path.c_str()); }
};

// The animation file, written once per program.
inline const std::string &animationFile()
{
    static const TempFile file{[] {
        char path[] = "/tmp/mvbench-gifscene.XXXXXX";
        FILE *out = fdopen(mkstemp(path), "wb");
        int error = 0;
        GifFileType *gif = EGifOpen(out, writeToFile, &error);
        ColorMapObject *global = colourMap(0);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, int(W), int(H), 8, 0, global);
        for (uint32_t n = 0; n < FRAMES; ++n) {
            const bool box = n % 2 == 1;
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
            const uint32_t left = box ? (n * 7) % (W - 64) : 0, top = box ? (n * 5) % (H - 48) : 0;
            const uint32_t w = box ? 64 : W, h = box ? 48 : H;
            ColorMapObject *local = colourMap(n);
            EGifPutImageDesc(gif, int(left), int(top), int(w), int(h), false, local);
            const std::vector<uint8_t> pens = scene(n);
            std::vector<GifByteType> line(w);
            for (uint32_t y = 0; y < h; ++y) {
                std::memcpy(line.data(), pens.data() + size_t(y) * W, w);
                EGifPutLine(gif, line.data(), int(w));
            }
            GifFreeMapObject(local);
        }
        EGifCloseFile(gif, &error);
        GifFreeMapObject(global);
        fclose(out);
        return std::string(path);
    }()};
    return file.path;
}

// Every image of a slurped file drawn over the canvas through its colour table, and a copy of the
// canvas (os_Alloc) handed to take per frame.
template <typename Take>
void composeFrames(const GifFileType *gif, std::vector<uint32_t> &canvas, Take take)
{
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &img = gif->SavedImages[i];
        const ColorMapObject *map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        uint32_t table[256] = {};
        for (int c = 0; c < map->ColorCount; ++c)
            table[c] = 0xFF000000u | (uint32_t(map->Colors[c].Red) << 16) | (uint32_t(map->Colors[c].Green) << 8) |
                       map->Colors[c].Blue;
        const GifImageDesc &d = img.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const GifByteType *src = img.RasterBits + size_t(y) * d.Width;
            uint32_t *dst = canvas.data() + size_t(d.Top + y) * W + d.Left;
            for (int x = 0; x < d.Width; ++x)
                dst[x] = table[src[x]];
        }
        auto *frame = static_cast<uint32_t *>(os_Alloc(W * H * 4, 0));
        std::memcpy(frame, canvas.data(), size_t(W) * H * 4);
        take(frame);
    }
}

}  // namespace gifscene
