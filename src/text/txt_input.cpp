// Line input: the event loop of InKeyStr, inserting, deleting and pasting, and the end that
// takes the echo away and prints the finished line once.
#include "text/txt_input.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/events/evt_handlers.h"
#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/desktop/clip.h"
#include "display/disp.h"
#include "display/disp_open.h"
#include "display/disp_refresh.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_redraw.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/transform/gfx_transform.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "layers/layer_model.h"
#include "layers/layer_remove.h"
#include "layers/layer_scale.h"
#include "text/font.h"
#include "text/txt.h"
#include "text/txt_print.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Key codes of pressed-key events, the raw code of V and the Control qualifiers.
constexpr int32_t kKeyTab = 272;
constexpr int32_t kKeyRight = 258;
constexpr int32_t kKeyLeft = 259;
constexpr int32_t kKeyBackspace = 271;
constexpr int32_t kKeyDel = 277;
constexpr int32_t kKeyEnter = 273;
constexpr int32_t kKeyReturn = 274;
constexpr int32_t kRawV = 86;
constexpr uint32_t kQualControl = (1u << 22) | (1u << 23);
// Wide enough that the echo of the longest line never wraps.
constexpr int32_t kInputMarginRight = 32768;

// The events a waiting command lets run.
constexpr uint32_t kEventsOfWaitingCommands = 2;

bool utf8Mode()
{
    return chr_GetEncoding() == ENCODING_UTF8;
}

int32_t byteOffset(const InputState *s, int32_t chars)
{
    return utf8Mode() ? chr_Utf8CharsToBytes(s->text.c_str(), chars) : chars;
}

void addToRect(Rect *out, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    if (out->width <= 0 || out->height <= 0) {
        *out = Rect{x, y, w, h};
        return;
    }
    gfx_UnionRect(&out->x, &out->y, &out->width, &out->height, x, y, w, h);
}

// Callbacks run in every round and may remove or replace any layer: a layer of ours is only
// touched while it is still on the display's picture.
bool onPicture(const InputState *s, const mvLayer *layer)
{
    if (!layer || disp_GetCurrentDisplay() != s->display)
        return false;
    RenderTarget *target = layer_CurrentLayerTarget(s->vm);
    if (!target)
        return false;
    for (ListNode *n = util_FirstNode(&target->layers); n; n = util_NextNode(n))
        if (reinterpret_cast<mvLayer *>(n) == layer)
            return true;
    return false;
}

// Layers that a callback took away are no longer ours to remove.
void forgetLostLayers(InputState *s)
{
    for (int32_t i = 0; i < s->count; ++i)
        if (!onPicture(s, s->entries[i].echo))
            s->entries[i].echo = nullptr;
    if (!onPicture(s, s->cursor))
        s->cursor = nullptr;
}

void shiftLayer(InputState *s, mvLayer *layer, int32_t dx)
{
    if (dx && onPicture(s, layer))
        layer_RedrawLayerArea(s->vm, layer, &s->changed, dx, 0, LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY, nullptr);
}

int32_t refreshChanged(InputState *s)
{
    const Rect r = s->changed;
    s->changed = Rect{0, 0, 0, 0};
    if (r.width <= 0 || r.height <= 0)
        return 0;
    return gfx_RefreshOutputRect(s->vm, r.x, r.y, r.width, r.height);
}

// The text cursor and the cursor layer go to the entry at the index.
void placeCursor(InputState *s)
{
    const InputEntry &e = s->entries[s->index];
    s->display->cursorX = e.x;
    s->display->cursorY = e.y;
    if (onPicture(s, s->cursor)) {
        const LayerImage *img = s->cursor->data[LAYERDATA_CURRENT];
        layer_RedrawLayerArea(s->vm, s->cursor, &s->changed, e.x - img->x, e.y - img->y,
                              LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY, nullptr);
    }
}

int32_t drawCursor(InputState *s)
{
    const FontHandle *font = txt_CurrentFont();
    if (!font) {
        if (int32_t e = txt_InitFonts())
            return e;
        font = txt_CurrentFont();
    }
    ShapeStyle style = gfx_ShapeStyle;
    style.fillStyle = FILLCOLOR;
    style.formStyle = NORMAL;
    style.drawPen = gfx_DrawPen;
    DrawTransform transform;
    DrawTags tags;
    gfx_GetDefaultDrawTransform(&transform);
    gfx_GetDefaultDrawTags(&tags);
    RenderTarget *target = layer_CurrentLayerTarget(s->vm);
    mvLayer *before = target ? layer_TopLayer(target) : nullptr;
    if (int32_t e = draw_DrawBoxShape(s->vm, nullptr, &style, s->display->cursorX, s->display->cursorY,
                                      s->cursorWidth, font ? font->height : 1, gfx_TextStyle.color, 0, 0, 0, 0,
                                      pal_PaletteMode, &transform, &tags, 0))
        return e;
    target = layer_CurrentLayerTarget(s->vm);
    mvLayer *top = target ? layer_TopLayer(target) : nullptr;
    s->cursor = top != before ? top : nullptr;
    return 0;
}

// Prints one character (or its star) at the text cursor: the new layer and the advance.
int32_t echo(InputState *s, const char *bytes, mvLayer **layer, int32_t *advance)
{
    RenderTarget *target = layer_CurrentLayerTarget(s->vm);
    mvLayer *before = target ? layer_TopLayer(target) : nullptr;
    const int32_t x0 = s->display->cursorX;
    if (int32_t e = txt_PrintString(s->vm, s->password ? "*" : bytes, 1))
        return e;
    target = layer_CurrentLayerTarget(s->vm);
    mvLayer *top = target ? layer_TopLayer(target) : nullptr;
    *layer = top != before ? top : nullptr;
    *advance = s->display->cursorX - x0;
    return 0;
}

// Deletes the character at position i (below the count).
void deleteChar(InputState *s, int32_t i)
{
    if (onPicture(s, s->entries[i].echo)) {
        Rect bounds{};
        layer_RemoveLayer(s->vm, s->entries[i].echo, 1, &bounds, nullptr, 0);
        addToRect(&s->changed, bounds.x, bounds.y, bounds.width, bounds.height);
    }
    const int32_t width = s->entries[i + 1].x - s->entries[i].x;
    for (int32_t k = i; k < s->count; ++k) {
        s->entries[k] = s->entries[k + 1];
        s->entries[k].x -= width;
        if (k < s->count - 1)
            shiftLayer(s, s->entries[k].echo, -width);
    }
    const int32_t from = byteOffset(s, i);
    const int32_t to = byteOffset(s, i + 1);
    s->text.erase(size_t(from), size_t(to - from));
    s->count--;
}

bool isHexDigit(uint32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The clipboard's text goes through insertion character by character. The error of the read,
// after the bell; anything but text only rings it.
int32_t paste(InputState *s)
{
    ClipboardData data{};
    uint32_t kind = 0;
    const int32_t e = x11_GetClipboard(s->vm, nullptr, &data, &kind);
    struct Release {
        ClipboardData *d;
        ~Release()
        {
            os_Free(d->text);
            gfx_FreeBitmapSet(&d->pixels, &d->mask, &d->alpha, nullptr, nullptr);
        }
    } release{&data};
    if (e) {
        os_Beep();
        return e;
    }
    if (kind != CLIPBOARD_TEXT || !data.text || !*data.text) {
        os_Beep();
        return 0;
    }
    const char *p = data.text;
    const char *end = p + std::strlen(p);
    while (p < end && !s->ended) {
        uint32_t c = uint8_t(*p);
        uint32_t used = 1;
        if (utf8Mode())
            used = chr_Utf8DecodeLenient(p, end, &c);
        p += used;
        uint32_t full = 0;
        if (int32_t err = txt_InputChar(s, c, &full))
            return err;
        if (full)
            s->ended = 1;
    }
    return 0;
}

// The text cursor goes to the start of the next line and the input ends after this round.
void pressEnter(InputState *s)
{
    const FontHandle *font = txt_CurrentFont();
    s->display->cursorX = s->display->textMarginLeft;
    s->display->cursorY += font ? font->height : 0;
    s->ended = 1;
}

// A callback closed the window or selected another display: nothing is typed there any more.
bool displayGone(const InputState *s)
{
    return disp_GetCurrentDisplay() != s->display || (s->wasOpen && s->display->input.state == DISPSTATE_CLOSED);
}

// One round of queued events, taken from the queue under its lock and acted on after it.
int32_t handleQueued(InputState *s)
{
    InputEventInfo events[64];
    uint32_t taken = 0;
    evt_LockInputQueue();
    while (taken < 64 && evt_PeekInputEvent(s->vm, taken, &events[taken], 0))
        ++taken;
    if (taken)
        evt_RemoveInputEvents(s->vm, taken - 1, 0);
    evt_UnlockInputQueue();

    for (uint32_t i = 0; i < taken; ++i) {
        const InputEventInfo &ev = events[i];
        if (ev.display != s->display)
            continue;
        uint32_t full = 0;
        int32_t e = 0;
        if (ev.kind == IEV_VANILLAKEY) {
            e = txt_InputChar(s, uint32_t(ev.c), &full);
        } else if (ev.kind == IEV_KEY && ev.a) {
            switch (ev.c) {
            case kKeyTab: e = txt_InputChar(s, ' ', &full); break;
            case kKeyRight:
                if (s->cursorWidth && s->index < s->count) {
                    s->index++;
                    placeCursor(s);
                }
                break;
            case kKeyLeft:
                if (s->cursorWidth && s->index > 0) {
                    s->index--;
                    placeCursor(s);
                }
                break;
            case kKeyBackspace:
                if (s->index > 0) {
                    deleteChar(s, s->index - 1);
                    s->index--;
                    placeCursor(s);
                }
                break;
            case kKeyDel:
                if (s->index < s->count) {
                    deleteChar(s, s->index);
                    placeCursor(s);
                }
                break;
            case kKeyEnter:
            case kKeyReturn: pressEnter(s); break;
            default: break;
            }
        } else if (ev.kind == IEV_RAWKEY && ev.a && ev.c == kRawV &&
                   (disp_GetQualifiers(s->display) & kQualControl)) {
            e = paste(s);
        }
        if (full)
            s->ended = 1;
        if (!e)
            e = refreshChanged(s);
        if (e)
            return e;
        // A paste lets callbacks run; the display may be gone after it.
        if (displayGone(s))
            return ERR_OUTPUTDEVICE;
    }
    return 0;
}

int32_t checkStart(DisplayRecord *d)
{
    if (!d)
        return ERR_OUTPUTDEVICE;
    if (d->doubleBuffering)
        return ERR_ENDDOUBLEBUFFER;
    if (int32_t e = disp_CheckOutput(d))
        return e;
    if (evt_GetModalForbidden())
        return ERR_FORBIDMODAL;
    if (d->refreshBatched)
        return ERR_BEGINREFRESH;
    return 0;
}

// Removes what is left of the echo and the cursor; their union goes into *area.
void removeEcho(InputState *s, Rect *area)
{
    forgetLostLayers(s);
    auto take = [&](mvLayer *&layer) {
        if (!layer)
            return;
        Rect bounds{};
        layer_RemoveLayer(s->vm, layer, 1, &bounds, nullptr, 0);
        addToRect(area, bounds.x, bounds.y, bounds.width, bounds.height);
        layer = nullptr;
    };
    for (int32_t i = s->count - 1; i >= 0; --i)
        take(s->entries[i].echo);
    take(s->cursor);
}

// The echo is gone without a redraw: with layers off before the input nothing else shows its
// area again. Then the display's settings come back.
int32_t restore(InputState *s, const Rect &area)
{
    int32_t e = 0;
    if (!s->savedLayersOn && area.width > 0 && area.height > 0)
        e = gfx_RefreshOutputRect(s->vm, area.x, area.y, area.width, area.height);
    s->display->layersOn = s->savedLayersOn;
    s->display->textMarginRight = s->savedMarginRight;
    return e;
}

int32_t runInput(InputState *s)
{
    if (s->cursorWidth)
        if (int32_t e = drawCursor(s))
            return e;
    while (!s->ended) {
        uint32_t result = 0;
        if (aux_HandleEvents(s->vm, kEventsOfWaitingCommands, nullptr, &result)) {
            if (result)
                return int32_t(result);
            pressEnter(s);
            break;
        }
        if (displayGone(s))
            return ERR_OUTPUTDEVICE;
        forgetLostLayers(s);
        if (int32_t e = handleQueued(s))
            return e;
        if (s->ended)
            break;
        if (int32_t e = aux_WaitEvents(s->vm, 1))
            return e;
    }
    return 0;
}

}  // namespace

bool txt_InputAccepts(int32_t filter, uint32_t c)
{
    switch (filter) {
    case INPUTFILTER_ALL: return c == ' ' || chr_IsGraph(c);
    case INPUTFILTER_ALPHANUMERICAL: return c == ' ' || chr_IsAlnum(c);
    case INPUTFILTER_ALPHABETICAL: return c == ' ' || chr_IsAlpha(c);
    case INPUTFILTER_NUMERICAL: return c >= '0' && c <= '9';
    case INPUTFILTER_HEXNUMERICAL: return isHexDigit(c);
    default: return false;
    }
}

int32_t txt_InputChar(InputState *s, uint32_t c, uint32_t *full)
{
    *full = 0;
    if (s->maxLength && s->count == s->maxLength)
        return 0;
    if (!txt_InputAccepts(s->filter, c))
        return 0;
    if (s->count == TXT_INPUT_MAXCHARS) {
        *full = 1;
        return 0;
    }
    char bytes[8];
    chr_EncodeChar(bytes, c);
    const int32_t i = s->index;
    s->text.insert(size_t(byteOffset(s, i)), bytes);
    for (int32_t k = s->count; k >= i; --k)
        s->entries[k + 1] = s->entries[k];
    s->entries[i] = InputEntry{nullptr, s->display->cursorX, s->display->cursorY};
    mvLayer *layer = nullptr;
    int32_t advance = 0;
    const int32_t e = echo(s, bytes, &layer, &advance);
    s->entries[i].echo = layer;
    s->count++;
    s->index++;
    if (i == s->count - 1) {
        s->entries[i + 1] = InputEntry{nullptr, s->display->cursorX, s->display->cursorY};
    } else {
        for (int32_t k = i + 1; k <= s->count; ++k) {
            s->entries[k].x += advance;
            if (k < s->count)
                shiftLayer(s, s->entries[k].echo, advance);
        }
    }
    if (onPicture(s, s->cursor)) {
        const LayerImage *img = s->cursor->data[LAYERDATA_CURRENT];
        layer_RedrawLayerArea(s->vm, s->cursor, &s->changed, s->display->cursorX - img->x,
                              s->display->cursorY - img->y, LAYERMOVE_RELATIVEX | LAYERMOVE_RELATIVEY, nullptr);
    }
    return e;
}

int32_t txt_InKeyStr(VMState *vm, int32_t filter, int32_t maxLength, uint32_t password, int32_t cursorWidth,
                     std::string *out)
{
    DisplayRecord *d = disp_GetCurrentDisplay();
    if (int32_t e = checkStart(d))
        return e;
    std::unique_ptr<InputState> state(new (std::nothrow) InputState{});
    if (!state)
        return ERR_MEM;
    InputState *s = state.get();
    s->vm = vm;
    s->display = d;
    s->filter = filter;
    s->maxLength = maxLength;
    s->password = password;
    s->cursorWidth = cursorWidth;
    s->text.reserve(size_t(TXT_INPUT_MAXCHARS) * 4);
    s->wasOpen = d->input.state != DISPSTATE_CLOSED;
    s->savedLayersOn = d->layersOn;
    s->savedMarginRight = d->textMarginRight;
    s->entries[0] = InputEntry{nullptr, d->cursorX, d->cursorY};
    if (int32_t e = layer_EnableLayers(vm, d))
        return e;
    d->textMarginRight = kInputMarginRight;

    const int32_t e = runInput(s);
    if (disp_GetCurrentDisplay() != d)
        return e ? e : ERR_OUTPUTDEVICE;
    Rect area{};
    removeEcho(s, &area);
    const int32_t r = restore(s, area);
    if (e || r)
        return e ? e : r;
    if (s->count) {
        d->cursorX = s->entries[0].x;
        d->cursorY = s->entries[0].y;
        const std::string shown = s->password ? std::string(size_t(s->count), '*') : s->text;
        if (int32_t p = txt_PrintString(vm, shown.c_str(), 1))
            return p;
        if (s->savedLayersOn && area.width > 0)
            if (int32_t f = gfx_RefreshOutputRect(vm, area.x, area.y, area.width, area.height))
                return f;
    }
    *out = s->text;
    return 0;
}
