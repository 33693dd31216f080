// Display descriptions and their applet-file readers. The readers must consume exactly the bytes
// of the applet's version: the section stream continues right behind them.
#include "display/disp_desc.h"

#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_io.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "gfx/gfx_declared.h"

namespace {

bool atLeast(int32_t major, int32_t minor, int32_t wantMajor, int32_t wantMinor)
{
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

int32_t readI32(FileHandle *f, int32_t *out)
{
    return apl_ReadI32(f, out);
}

// The byte is widened without a sign, so 255 stays 255 and never becomes -1.
int32_t readByteInto(FileHandle *f, int32_t *out)
{
    uint8_t b;
    APL_TRY(apl_ReadU8(f, &b));
    *out = b;
    return 0;
}

// The sign is kept, so a stored 0xFFFF arrives as -1.
int32_t readI16Into(FileHandle *f, int32_t *out)
{
    int16_t v;
    APL_TRY(apl_ReadI16(f, &v));
    *out = v;
    return 0;
}

int32_t readRegions(FileHandle *f, DisplayRegion *regions, uint32_t *count)
{
    uint32_t n;
    APL_TRY(apl_ReadU32(f, &n));
    // Checked before the first region is read, since a larger count would write past the fixed
    // array. The caller's count is set only once all regions are in, so a failed read never leaves
    // it covering half-filled entries.
    if (n > uint32_t(DISP_MAXREGIONS))
        return ERR_INTERNAL;
    for (uint32_t i = 0; i < n; i++) {
        DisplayRegion &r = regions[i];
        APL_TRY(readI32(f, &r.type));
        APL_TRY(readI32(f, &r.x));
        APL_TRY(readI32(f, &r.y));
        APL_TRY(readI32(f, &r.width));
        APL_TRY(readI32(f, &r.height));
    }
    *count = n;
    return 0;
}

// The stored gradient: style byte, four millionths, stop count byte, stops.
int32_t readGradient(FileHandle *f, Gradient *g)
{
    uint8_t style, count;
    uint32_t v[4];
    APL_TRY(apl_ReadU8(f, &style));
    for (uint32_t &w : v)
        APL_TRY(apl_ReadU32(f, &w));
    APL_TRY(apl_ReadU8(f, &count));
    g->style = style;
    // The file holds whole millionths: 500000 becomes 0.5.
    g->centerX = v[0] / 1000000.0;
    g->centerY = v[1] / 1000000.0;
    g->balance = v[2] / 1000000.0;
    g->border = v[3] / 1000000.0;
    // The stop count is a byte and can reach 255, so it is limited before the loop writes any
    // stops.
    if (count > 64)
        return ERR_INTERNAL;
    g->stopCount = count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t color, pos;
        APL_TRY(apl_ReadU32(f, &color));
        APL_TRY(apl_ReadU32(f, &pos));
        g->stops[i].color = color;
        g->stops[i].position = pos / 1000000.0;
    }
    return 0;
}

// Fields are read strictly in file order. Each version test ends the reading where an older file
// ends, and the fields after it keep the values from gfx_InitDisplayDesc: a 4.8 file stops after
// textureY and keeps the initial gradient style, orientation and mode.
int32_t readDisplay(FileHandle *f, DisplayDesc *d, int32_t major, int32_t minor)
{
    APL_TRY(readI32(f, &d->bgpic));
    APL_TRY(readI32(f, &d->x));
    APL_TRY(readI32(f, &d->y));
    APL_TRY(readI32(f, &d->width));
    APL_TRY(readI32(f, &d->height));
    APL_TRY(apl_ReadU32(f, &d->color));
    // The fill colour doubles as the gradient's start colour; the end colour follows only from 4.7
    // on.
    d->gradient.startColor = d->color;
    APL_TRY(apl_ReadU32(f, &d->flags));
    // Read only to move past it, as the next field starts behind these four bytes.
    uint32_t skipped;
    APL_TRY(apl_ReadU32(f, &skipped));
    APL_TRY(readI32(f, &d->scaleWidth));
    APL_TRY(readI32(f, &d->scaleHeight));
    APL_TRY(readRegions(f, d->dragRegions, &d->dragCount));
    APL_TRY(readRegions(f, d->sizeRegions, &d->sizeCount));
    APL_TRY(apl_ReadShortString(f, d->title, sizeof d->title));

    if (!atLeast(major, minor, 4, 7))
        return 0;
    APL_TRY(readByteInto(f, &d->fillStyle));
    APL_TRY(apl_ReadU32(f, &d->gradient.endColor));
    APL_TRY(readI16Into(f, &d->gradient.angle));
    APL_TRY(readI32(f, &d->textureBrush));
    APL_TRY(readI32(f, &d->textureX));
    APL_TRY(readI32(f, &d->textureY));

    if (!atLeast(major, minor, 5, 0))
        return 0;
    APL_TRY(readGradient(f, &d->gradient));
    if (!atLeast(major, minor, 5, 2))
        return 0;
    APL_TRY(apl_ReadShortString(f, d->note, sizeof d->note));
    if (!atLeast(major, minor, 5, 3))
        return 0;
    if (major == 5) {
        // Only 5.3 to 5.9 store the orientation alone.
        return readByteInto(f, &d->orientation);
    }

    // 6.0 and later
    APL_TRY(readByteInto(f, &d->orientation));
    APL_TRY(readByteInto(f, &d->monitor));
    uint8_t menuPresent;
    int32_t menuId;
    APL_TRY(apl_ReadU8(f, &menuPresent));
    // The id is in the file even when no menu is present, so it must be read before it is dropped
    // in favour of -1.
    APL_TRY(readI32(f, &menuId));
    d->menu = menuPresent ? menuId : -1;
    APL_TRY(readByteInto(f, &d->mode.mode));
    uint8_t desktop;
    APL_TRY(apl_ReadU8(f, &desktop));
    d->mode.desktop = desktop;
    APL_TRY(readI16Into(f, &d->mode.screenWidth));
    APL_TRY(readI16Into(f, &d->mode.screenHeight));
    APL_TRY(readByteInto(f, &d->mode.screenDepth));
    uint8_t hideTitle;
    APL_TRY(apl_ReadU8(f, &hideTitle));
    // Stays valid through the next call, because disp_ReadBackfillSpec never touches hideTitleBar.
    d->mode.backfill.hideTitleBar = hideTitle;
    APL_TRY(disp_ReadBackfillSpec(f, major, minor, &d->mode.backfill));
    APL_TRY(apl_ReadShortString(f, d->xServer, sizeof d->xServer));
    APL_TRY(apl_ReadShortString(f, d->string1, sizeof d->string1));
    APL_TRY(apl_ReadShortString(f, d->string2, sizeof d->string2));

    if (!atLeast(major, minor, 8, 0))
        return 0;
    APL_TRY(apl_ReadShortString(f, d->string3, sizeof d->string3));
    uint32_t scale;
    APL_TRY(apl_ReadU32(f, &scale));
    // 16.16 fixed point: 98304 / 65536 is 1.5.
    d->scaleFactor = scale / 65536.0;
    APL_TRY(apl_ReadU32(f, &d->extraFlags));

    if (!atLeast(major, minor, 9, 0))
        return 0;
    APL_TRY(readByteInto(f, &d->immersiveMode));
    APL_TRY(readI32(f, &d->palette));
    APL_TRY(readI32(f, &d->fillPen));
    return 0;
}

}  // namespace

int32_t disp_ReadBackfillSpec(FileHandle *f, int32_t major, int32_t minor, BackfillSpec *b)
{
    uint8_t kind;
    APL_TRY(apl_ReadU8(f, &kind));
    b->kind = kind;
    // The kind decides how many bytes follow: one value for kinds 1 and 3, two for kind 2, five
    // and up to two more bytes for kind 4. Kind 0 and unknown kinds take nothing beyond the kind
    // byte, so a new kind with data needs its own case or everything behind it is read from the
    // wrong place.
    switch (kind) {
    case 1:
        return readI32(f, &b->startColor);
    case 2:
        APL_TRY(readI32(f, &b->startColor));
        return readI32(f, &b->endColor);
    case 3:
        return readI32(f, &b->brushId);
    case 4: {
        APL_TRY(readI32(f, &b->brushId));
        APL_TRY(readI32(f, &b->pictureX));
        APL_TRY(readI32(f, &b->pictureY));
        APL_TRY(readI32(f, &b->startColor));
        APL_TRY(readI32(f, &b->endColor));
        uint8_t v;
        // The two bytes came with different versions: a 5.0 file has the first only. readDisplay
        // gets here from 6.0 on, where both are present.
        if (atLeast(major, minor, 3, 2)) {
            APL_TRY(apl_ReadU8(f, &v));
            b->scalePicture = v;
        }
        if (atLeast(major, minor, 6, 0)) {
            APL_TRY(apl_ReadU8(f, &v));
            b->smoothScale = v;
        }
        b->file[0] = 0;
        return 0;
    }
    default:
        return 0;
    }
}

int32_t disp_ReadDeclaredDisplay(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor)
{
    DisplayDesc *d = static_cast<DisplayDesc *>(os_Alloc(sizeof(DisplayDesc), 1));
    if (!d)
        return ERR_MEM;
    // Must come before the reading, because older files leave many fields unread.
    gfx_InitDisplayDesc(d);
    // Kept even when reading fails: the record is freed with the settings.
    obj->typeData = d;
    return readDisplay(file, d, major, minor);
}

DisplayDesc *disp_FindDeclaredDisplay(AppletSettings *settings, uint32_t id)
{
    // The first match wins. The pointer is to the declaration's own description, so a change
    // through it changes the settings; it is null too when the object has no description.
    for (DeclaredObject *o = settings->declaredObjects; o; o = o->next)
        if (o->type == DECL_DISPLAY && o->id == id)
            return static_cast<DisplayDesc *>(o->typeData);
    return nullptr;
}

int32_t disp_AddDefaultDisplayDesc(AppletSettings *settings, const char *title)
{
    DisplayDesc d;
    gfx_InitDisplayDesc(&d);
    d.flags |= DISPDESC_FLAG_ACTIVE;
    if (title && title[0])
        util_StrCopy(d.title, sizeof d.title, title);
    // Added with id 1, the id under which disp_ApplyCommandLineGeometry looks it up afterwards.
    return apl_AddDeclaredObject(settings, DECL_DISPLAY, 1, nullptr, nullptr, nullptr, nullptr, &d);
}

int32_t disp_ApplyCommandLineGeometry(const DisplayOverrideRecord *rec, uint32_t extraFlags, AppletSettings *settings)
{
    // "Not given" is 0 for word0, extra and the flags, and -1 for the rest. Leaving early matters:
    // otherwise an applet that declares no display would get a default one without any override
    // being asked for.
    const bool nothing = rec->word0 == 0 && rec->word1 == -1 && rec->word2 == -1 && rec->word3 == -1 &&
                         rec->word4 == uint32_t(-1) && rec->backfill.kind == uint32_t(-1) && rec->extra == 0 &&
                         extraFlags == 0;
    if (nothing)
        return 0;
    DisplayDesc *d = disp_FindDeclaredDisplay(settings, 1);
    if (!d) {
        APL_TRY(disp_AddDefaultDisplayDesc(settings, nullptr));
        // Adding returns only a code, so the new description has to be looked up. It can still be
        // missing when the object was added without one.
        d = disp_FindDeclaredDisplay(settings, 1);
        if (!d)
            return ERR_MEM;
    }
    if (rec->word0)
        d->mode.mode = rec->word0;
    if (rec->word1 != -1)
        d->mode.screenWidth = rec->word1;
    if (rec->word2 != -1)
        d->mode.screenHeight = rec->word2;
    if (rec->word3 != -1)
        d->mode.screenDepth = rec->word3;
    // Only -1 means not given, so an override can set the desktop back to 0.
    if (rec->word4 != uint32_t(-1))
        d->mode.desktop = rec->word4;
    // Unlike in the settings, kind 0 counts as given here and removes a declared backfill.
    // hideTitleBar then takes extra even when that is 0; without a backfill, only a nonzero extra
    // changes it.
    if (rec->backfill.kind != uint32_t(-1)) {
        d->mode.backfill = rec->backfill;
        d->mode.backfill.hideTitleBar = rec->extra;
    } else if (rec->extra) {
        d->mode.backfill.hideTitleBar = rec->extra;
    }
    d->flags |= extraFlags;
    return 0;
}
