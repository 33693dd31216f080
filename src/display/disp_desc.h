// Display descriptions: what a display is created from, whether the applet declares it, the
// default display is added, or the command line overrides it; and their applet-file readers.
#pragma once

#include <cstdint>

#include "core/player/plr_context.h"
#include "gfx/gfx_style.h"

struct FileHandle;
struct DeclaredObject;

constexpr int32_t DISP_CENTER = -100000;

struct DisplayRegion {
    int32_t type, x, y, width, height;
};

// Mode, screen size and depth, desktop, backfill of a display or of the command line.
struct DisplayModeSpec {
    int32_t mode;  // 1 windowed ...
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t screenDepth;
    uint32_t desktop;
    BackfillSpec backfill;
};

constexpr uint32_t DISPDESC_FLAG_BGPIC = 0x200;
constexpr uint32_t DISPDESC_FLAG_ACTIVE = 0x400;
constexpr uint32_t DISPDESC_FLAG_HIDDEN = 0x800;
constexpr int32_t DISP_MAXREGIONS = 64;

struct DisplayDesc {
    char title[256];
    uint32_t flags;
    uint32_t extraFlags;
    int32_t bgpic;
    int32_t x, y;
    int32_t width, height;
    uint32_t color;
    double scaleFactor;
    int32_t scaleWidth, scaleHeight;
    int32_t restoreWidth, restoreHeight;
    DisplayRegion dragRegions[DISP_MAXREGIONS];
    DisplayRegion sizeRegions[DISP_MAXREGIONS];
    uint32_t dragCount, sizeCount;
    int32_t fillStyle;
    Gradient gradient;
    int32_t textureBrush, textureX, textureY;
    char note[64];
    int32_t orientation;
    int32_t monitor;
    int32_t menu;  // -1 none
    int32_t immersiveMode;
    DisplayModeSpec mode;
    int32_t palette;
    int32_t fillPen;
    char xServer[256];
    char string1[64], string2[256], string3[256];  // kept, not used by the player
};

// A backfill description of the applet file: 0 or ERR_READ.
int32_t disp_ReadBackfillSpec(FileHandle *file, int32_t major, int32_t minor, BackfillSpec *backfill);
// The display part of a declared object into a new DisplayDesc kept as its type data:
// 0, ERR_MEM, ERR_READ, ERR_STACK for a string longer than its field, ERR_INTERNAL for more
// regions or gradient stops than a description holds.
int32_t disp_ReadDeclaredDisplay(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Adds declared display 1 with the initial description, active, titled when title is not empty.
int32_t disp_AddDefaultDisplayDesc(AppletSettings *settings, const char *title);
// Declared display 1 of the settings (type 10, id 1), NULL when there is none.
DisplayDesc *disp_FindDeclaredDisplay(AppletSettings *settings, uint32_t id);
// The applet's display overrides onto declared display 1 (made when missing); 0 when nothing
// is to be done.
int32_t disp_ApplyCommandLineGeometry(const DisplayOverrideRecord *rec, uint32_t extraFlags, AppletSettings *settings);
