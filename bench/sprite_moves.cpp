// A 64 x 64 masked sprite moved in 2-pixel steps across a 640 x 480 background picture: each move
// redraws the union of its old and new box into the display's back buffer (the background, then
// the sprite through its mask), beside pixman doing each move's work (SRC of the background over
// the union box, OVER of the sprite through an a1 mask). The same moves with the copy to a window
// of a private Xvfb are reported beside.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "bench_x11window.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_plane.h"
#include "layers/sprite.h"
#include "vm/vm.h"

namespace {

// Times single 2-pixel moves of a disc-shaped sprite that runs back and forth along one row. Both
// sides take their positions from nextX, their sprite colours from colourAt and their mask from
// inDisc, so they draw the same shape along the same path. The player side needs a PlayerScene,
// which sets up the current display, the VM and a sprite already shown at x = 0; movePlayer then
// either batches the refresh or lets each move reach the window.
constexpr int32_t kWidth = 640, kHeight = 480, kSide = 64, kStep = 2, kY = 200;

// Each channel wraps at 256 on its own, which gives a pattern that varies in both directions.
// Position (10, 20) gives red 70, green 160 and blue 39, or 0x46A027; the top byte stays 0.
uint32_t colourAt(int32_t x, int32_t y)
{
    return ((uint32_t(x) * 7) & 0xFF) << 16 | ((uint32_t(y) * 5 + 60) & 0xFF) << 8 | ((uint32_t(x + y) + 9) & 0xFF);
}

// A disc of radius 28 around (32, 32): (4, 32) is inside and (3, 32) is outside, so the corners of
// the box stay masked out.
bool inDisc(int32_t x, int32_t y)
{
    const int32_t dx = x - kSide / 2, dy = y - kSide / 2;
    return dx * dx + dy * dy <= 28 * 28;
}

// The next x of a sprite that goes right and back.
int32_t nextX(int32_t x, int32_t *dir)
{
    // Turns round before a step would leave 0 to 576. At 576 going right, 578 is too far, so dir
    // becomes -1 and the result is 574; every move is therefore exactly kStep long.
    if (x + *dir * kStep < 0 || x + *dir * kStep > kWidth - kSide)
        *dir = -*dir;
    return x + *dir * kStep;
}

struct PlayerScene {
    VMState *vm = nullptr;
    benchwin::Window *window = nullptr;
    ObjectId id{1, nullptr};
    bool ready = false;

    PlayerScene()
    {
        window = &benchwin::WindowOf(kWidth, kHeight);
        // Leaves vm null and ready false; the destructor then has nothing to undo.
        if (!window->open)
            return;
        pal_PaletteMode = PALETTEMODE_REMAP;
        gfx_ResetDrawStyles();
        vm = vm_OpenState();
        DisplayRecord *d = window->display;
        d->layersOn = 0;
        d->selection.targetType = SELTARGET_DISPLAY;
        // The sprite calls below get no display argument, so the current display and output are
        // set before them.
        disp_SetCurrentDisplay(d);
        disp_SetCurrentOutput(&window->picture.target);
        AnimFrame *frames = anim_InitFrames(1);
        frames[0].pixels = gfx_AllocPixelBitmap(kSide, kSide, 0, nullptr);
        frames[0].mask = gfx_AllocMask(nullptr, kSide, kSide, 1, nullptr, 0);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                gfx_WritePixel(frames[0].pixels, x, y, colourAt(x, y), 0);
                if (inDisc(x, y))
                    gfx_WritePixel(frames[0].mask, x, y, MASKVISIBLE, 1);
            }
        frames[0].depth = 32;
        // The sprite is shown only if adding it worked. This first show at x = 0 is where
        // movePlayer starts counting, so the timed loop holds moves alone.
        ready = sprite_AddSprite(&id, kSide, kSide, nullptr, frames, 1, nullptr, nullptr) == 0 &&
                sprite_Show(vm, &id, 0, kY, 1) == 0;
    }

    ~PlayerScene()
    {
        if (!vm)
            return;
        // The sprites go first, while the VM they are freed with is open and their display is
        // still current.
        sprite_FreeAll(vm);
        sprite_FreeOnScreenList(&window->picture);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        vm_CloseState(vm);
    }
};

void movePlayer(benchmark::State &state, bool toWindow)
{
    PlayerScene scene;
    if (!scene.ready) {
        state.SkipWithError("no window on the private server");
        return;
    }
    // A batched display draws its buffers and leaves the window alone.
    scene.window->display->refreshBatched = toWindow ? 0 : 1;
    int32_t x = 0, dir = 1;
    for (auto _ : state) {
        x = nextX(x, &dir);
        if (sprite_Show(scene.vm, &scene.id, x, kY, 1) != 0) {
            state.SkipWithError("move failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Waits for the server to work through the queued requests. The loop has ended by then, so
    // this wait is not in the measured time.
    if (toWindow)
        XSync(scene.window->Record()->display, False);
    // The display record outlives the scene, so the flag is put back for its next user.
    scene.window->display->refreshBatched = 0;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PlayerSpriteMoves(benchmark::State &state)
{
    movePlayer(state, false);
}
BENCHMARK(BM_PlayerSpriteMoves);

void BM_PlayerSpriteMovesToWindow(benchmark::State &state)
{
    movePlayer(state, true);
}
BENCHMARK(BM_PlayerSpriteMovesToWindow);

void BM_PixmanSpriteMoves(benchmark::State &state)
{
    std::vector<uint32_t> background(size_t(kWidth) * kHeight), target(background.size());
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            background[size_t(y) * kWidth + size_t(x)] = 0xFF000000u | (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u);
    std::vector<uint32_t> sprite(size_t(kSide) * kSide), maskBits(size_t(kSide / 32) * kSide, 0);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            sprite[size_t(y * kSide + x)] = 0xFF000000u | colourAt(x, y);
            // One bit per pixel in two 32-bit words per row, lowest bit leftmost: x = 40 is bit 8
            // of the second word.
            if (inDisc(x, y))
                maskBits[size_t(y * (kSide / 32) + x / 32)] |= 1u << (x % 32);
        }
    pixman_image_t *bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, background.data(), kWidth * 4);
    pixman_image_t *dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
    pixman_image_t *src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, sprite.data(), kSide * 4);
    pixman_image_t *mask = pixman_image_create_bits(PIXMAN_a1, kSide, kSide, maskBits.data(), kSide / 8);
    int32_t x = 0, dir = 1;
    for (auto _ : state) {
        const int32_t old = x;
        x = nextX(x, &dir);
        // The left edge of the union box, whichever way the sprite went. Moves from 100 to 102 and
        // from 102 to 100 both give 100, and the box is 66 pixels wide.
        const int32_t ux = old < x ? old : x;
        // Comes before the sprite, as it erases the old position. Source and target offsets are
        // equal, so the background stays aligned.
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, ux, kY, 0, 0, ux, kY, kSide + kStep, kSide);
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, x, kY, kSide, kSide);
        benchmark::ClobberMemory();
    }
    // Releases the image objects only; the pixels belong to the vectors, which have to outlive
    // them.
    for (pixman_image_t *i : {bg, dst, src, mask})
        pixman_image_unref(i);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PixmanSpriteMoves);

}  // namespace
