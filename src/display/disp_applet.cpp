// What the display library lends the applet container: the row of declared displays (their
// reader, their creation, the size of their description) and the display service (the default
// display, the command-line display options, the default display's sections and the backfill).
#include <cstdint>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"
#include "core/applet/apl_io.h"
#include "display/disp_declared.h"
#include "display/disp_desc.h"

namespace {

// The parser's readers take the container and base too, which a display does not need.
int32_t readDisplay(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor, const char *, uint32_t)
{
    return disp_ReadDeclaredDisplay(file, obj, major, minor);
}

int32_t createDisplay(VMState *L, const DeclaredPreload *job)
{
    return disp_CreateDeclaredDisplay(L, job->ctx, job->obj, job->bgpic1Declared, job->pluginRequests);
}

// Only the default display declaration receives the sections, never whatever object happened to
// be declared last.
DisplayDesc *defaultDisplay(AppletSettings *settings, const char *title, int32_t *err)
{
    DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    if (d)
        return d;
    *err = disp_AddDefaultDisplayDesc(settings, title);
    if (*err)
        return nullptr;
    d = disp_FindDeclaredDisplay(settings, 1);
    if (!d)
        *err = ERR_MEM;
    return d;
}

int32_t defaultDisplayFlag(FileHandle *f, AppletSettings *settings, const char *title, uint32_t flag)
{
    uint8_t b;
    APL_TRY(apl_ReadU8(f, &b));
    int32_t err = 0;
    DisplayDesc *d = defaultDisplay(settings, title, &err);
    if (!d)
        return err;
    if (b)
        d->flags |= flag;
    return 0;
}

// The section's bytes are read before the declaration is looked for: a section cut short adds
// no display.
int32_t readDefaultDisplaySection(FileHandle *f, AppletSettings *settings, uint8_t section, const char *title)
{
    int32_t err = 0;
    switch (section) {
    case 3: {
        int16_t w, h;
        APL_TRY(apl_ReadI16(f, &w));
        APL_TRY(apl_ReadI16(f, &h));
        DisplayDesc *d = defaultDisplay(settings, title, &err);
        if (!d)
            return err;
        d->width = w;
        d->height = h;
        return 0;
    }
    case 5: {
        uint32_t v;
        APL_TRY(apl_ReadU32(f, &v));
        DisplayDesc *d = defaultDisplay(settings, title, &err);
        if (!d)
            return err;
        d->color = v;
        d->gradient.startColor = v;
        return 0;
    }
    case 6: {
        int32_t x, y;
        APL_TRY(apl_ReadI32(f, &x));
        APL_TRY(apl_ReadI32(f, &y));
        DisplayDesc *d = defaultDisplay(settings, title, &err);
        if (!d)
            return err;
        d->x = x;
        d->y = y;
        return 0;
    }
    case 18:
        return defaultDisplayFlag(f, settings, title, 1);
    case 19:
        return defaultDisplayFlag(f, settings, title, 4);
    case 20:
        return defaultDisplayFlag(f, settings, title, 2);
    case 24:
        return defaultDisplayFlag(f, settings, title, 16);
    case 25:
        return defaultDisplayFlag(f, settings, title, 8);
    case 30:
        return defaultDisplayFlag(f, settings, title, 32);
    case 28: {
        uint8_t a, b;
        int32_t w1, w2;
        APL_TRY(apl_ReadU8(f, &a));
        APL_TRY(apl_ReadI32(f, &w1));
        APL_TRY(apl_ReadI32(f, &w2));
        APL_TRY(apl_ReadU8(f, &b));
        DisplayDesc *d = defaultDisplay(settings, title, &err);
        if (!d)
            return err;
        d->flags |= a ? 0x100 : 64;
        d->scaleWidth = w1;
        d->scaleHeight = w2;
        if (b)
            d->flags |= 128;
        return 0;
    }
    default:
        return ERR_UNKNOWNSEC;
    }
}

}  // namespace

void disp_RegisterAppletHooks()
{
    static const DeclaredTypeHooks displays{{readDisplay, nullptr}, createDisplay, sizeof(DisplayDesc)};
    static const AplDisplayService service{disp_AddDefaultDisplayDesc, disp_ApplyOptionsToDeclared,
                                           readDefaultDisplaySection, disp_ReadBackfillSpec};
    apl_SetDeclaredTypeHooks(DECL_DISPLAY, &displays);
    apl_SetDisplayService(&service);
}

void disp_UnregisterAppletHooks()
{
    apl_SetDeclaredTypeHooks(DECL_DISPLAY, nullptr);
    apl_SetDisplayService(nullptr);
}
