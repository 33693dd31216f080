// libFuzzer target over the format tags and the layout on topaz 8. The first byte picks the
// settings: bit 0 UTF-8, bit 1 list mode, bit 2 wrap at 40, bit 3 JUSTIFIED, bit 4 tabs as
// blanks, bit 5 palette rules, bit 6 Vera at 12 pixels in place of topaz (its word ends measure
// only what was added); the second byte's low three bits size the colour stack. The rest
// is the text. Output buffer and colour stack are exactly as large as promised, so a write past
// either is the sanitizer's; every error is one the layout may give; every run points into the
// output, a label, its own copy or a built-in bullet. A measuring layout is replayed once.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/os/os.h"
#include "display/disp.h"
#include "fuzz/fuzz_check.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "text/font.h"
#include "text/txt.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

VMState *g_vm = nullptr;
FontHandle *g_topaz = nullptr;
FontHandle *g_vera = nullptr;
RenderTarget g_paletteTarget{};

bool knownError(int32_t e)
{
    switch (e) {
    case 0:
    case ERR_TEXTSYNTAX:
    case ERR_UNKTEXTFMT:
    case ERR_TEXTARG:
    case ERR_SQBRACKETCLOSE:
    case ERR_NOPALETTEMODE:
    case ERR_PALETTEMODE:
    case ERR_VALUEEXPECTED:
    case ERR_WRONGUSAGE:
    case ERR_ANIMFRAME:
    case ERR_INTERNAL:
    case ERR_MEM:
    // A "#" constant's own errors, and a hexadecimal prefix without digits.
    case ERR_SYNTAXERROR:
    case ERR_FINDCST:
        return true;
    default:
        return false;
    }
}

bool inside(const char *p, int32_t length, const void *block, size_t size)
{
    const char *b = static_cast<const char *>(block);
    return length >= 0 && p >= b && p + length <= b + size;
}

void checkRuns(const TextRun *runs, const BulletLabel *labels, const char *output, size_t outputSize)
{
    for (const TextRun *r = runs; r; r = r->next) {
        bool ok = inside(r->text, r->length, output, outputSize) ||
                  inside(r->text, r->length, r->ownText, size_t(r->length));
        for (const BulletLabel *l = labels; l && !ok; l = l->next)
            ok = inside(r->text, r->length, l->text, sizeof l->text);
        // Built-in bullets: a character of up to three bytes and a blank, which a line's end
        // may have cut.
        ok = ok || (r->bulletKind && r->length >= 1 && r->length <= 4);
        Check(ok);
    }
}

int32_t layOut(TextDrawData *data, const char *text, size_t length, uint32_t flags, int32_t capacity,
               uint32_t replay)
{
    const size_t outputSize = length + 2;
    char *output = static_cast<char *>(malloc(outputSize));
    uint32_t *stack = capacity ? static_cast<uint32_t *>(malloc(size_t(capacity) * sizeof(uint32_t))) : nullptr;
    TextRun *runs = nullptr;
    BulletLabel *labels = nullptr;
    int32_t endX = 0, endY = 0, blank = 0;
    const int32_t e = txt_LayoutText(g_vm, data, text, output, stack, capacity, replay, replay, 0,
                                     (flags & 16) ? 1 : 0, (flags & 4) ? 40 : 0, 0, (flags & 8) ? JUSTIFIED : LEFT,
                                     PALETTEMODE_PEN, &runs, &labels, &endX, &endY, &blank);
    Check(knownError(e));
    checkRuns(runs, labels, output, outputSize);
    txt_FreeRuns(runs);
    txt_FreeBulletLabels(labels);
    free(stack);
    free(output);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (!g_vm) {
        Check(font_Init(&g_topaz) == 0);
        Check(font_OpenFont(":::default_sans", 12, 1, 0, 0, 0, nullptr, nullptr, nullptr, &g_vera) == 0);
        g_vm = vm_OpenState();
        static const ConstantRow rows[] = {{"red", nullptr, 0xFF0000}, {"big", nullptr, 1e300},
                                           {"word", "text", 0}, {nullptr, nullptr, 0}};
        vm_RegisterConstants(g_vm, "fuzz", rows, 0);
        g_paletteTarget.depth = 8;
    }
    if (size < 2)
        return 0;
    const uint32_t flags = bytes[0];
    const int32_t capacity = bytes[1] & 7;
    const size_t length = size - 2;
    char *text = static_cast<char *>(malloc(length + 1));
    memcpy(text, bytes + 2, length);
    text[length] = 0;
    const size_t textLength = strlen(text);

    TextDrawData data{};
    txt_InitTextDrawData(&data);
    data.encoding = (flags & 1) ? ENCODING_UTF8 : ENCODING_ISO8859_1;
    data.listMode = (flags & 2) ? 1 : 0;
    data.style.flags = NORMAL;
    data.style.shadowSize = 4;
    data.style.borderSize = 2;
    data.style.font = (flags & 64) ? g_vera : g_topaz;
    data.tabStops[0] = 24;
    data.tabStops[1] = 64;
    data.tabCount = 2;
    for (int32_t i = 0; i < TXT_LISTSLOTS; ++i) {
        data.listIndent[i] = 4;
        data.listBullet[i] = (i * 7 + int32_t(bytes[1] >> 3)) % 30;
        data.listOffset[i] = i;
        data.listSpacing[i] = i - 3;
    }
    data.breakWords = static_cast<int32_t *>(os_Alloc(4, 1));
    data.tabChoices = static_cast<int32_t *>(os_Alloc(4, 1));
    disp_SetCurrentOutput((flags & 32) ? &g_paletteTarget : nullptr);

    if (layOut(&data, text, textLength, flags, capacity, 0) == 0)
        Check(layOut(&data, text, textLength, flags, capacity, 1) == 0);

    disp_SetCurrentOutput(nullptr);
    os_Free(data.breakWords);
    os_Free(data.tabChoices);
    free(text);
    return 0;
}
