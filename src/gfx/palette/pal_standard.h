// Palette objects and the standard palettes: the record of a palette object, the built-in
// tables, and the operations the palette library and other libraries use.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;
struct EngineBitmap;
struct FileHandle;
struct DeclaredObject;
struct UserTag;

// Standard palette types (the palette library's constants) and the two inner values.
enum StandardPalette : int32_t {
    PALETTE_DEFAULT = -1000,
    PALETTE_CGA = -999,
    PALETTE_EGA = -998,
    PALETTE_OCS = -997,
    PALETTE_AGA = -996,
    PALETTE_WORKBENCH = -995,
    PALETTE_MACINTOSH = -994,
    PALETTE_WINDOWS = -993,
    PALETTE_GRAY4 = -992,
    PALETTE_GRAY8 = -991,
    PALETTE_GRAY16 = -990,
    PALETTE_GRAY32 = -989,
    PALETTE_GRAY64 = -988,
    PALETTE_GRAY128 = -987,
    PALETTE_GRAY256 = -986,
    PALETTE_MONOCHROME = -985,
    PALETTE_OWNCOLORS = -984,  // a declared palette with colours of its own
    PALETTE_BLACK = -983,      // all black at the depth the caller asks for
};

// Attributes of palette objects.
enum PaletteAttr : int32_t {
    ATTRLOADER = 91,
    ATTRDEPTH = 103,
    ATTRPALETTE = 104,
    ATTRTRANSPARENTPEN = 105,
    ATTRCYCLE = 106,
};

// One colour-cycling range, 6 bytes packed as the ILBM colour-range chunk keeps it.
#pragma pack(push, 1)
struct CycleRange {
    uint16_t rate;   // kept as stored, never used for timing
    uint16_t flags;  // bit 0 active, bit 1 reverse
    uint8_t low;
    uint8_t high;
};
#pragma pack(pop)
static_assert(sizeof(CycleRange) == 6, "a cycle range is 6 bytes");

struct PaletteNode {
    ObjectNode header;      // type 62
    EngineBitmap *bitmap;   // 256 x 1, wrapped around colors
    uint32_t colors[256];   // 0x00RRGGBB
    int32_t transparentPen; // -1 or a pen
    int32_t depth;          // 1..8
    CycleRange *cycles;
    int32_t cycleCount;
    uintptr_t loader;       // 0: the built-in decoders or made in memory
};

// The fixed tables (pal_tables.cpp, generated).
extern const uint32_t pal_DefaultTable[256];
extern const uint32_t pal_OcsTable[32];
extern const uint32_t pal_WorkbenchTable[256];
extern const uint32_t pal_WindowsTable[256];

// The palette objects' list.
extern ObjectNode *pal_PaletteList;

// The 2^depth colours of a standard palette and its depth; the other entries stay untouched.
// ERR_UNKNOWNPALETTE for any other type.
int32_t pal_GetStandardPalette(int32_t type, uint32_t *colors, int32_t *depth);

int32_t pal_FindPalette(const ObjectId *id, PaletteNode **out);
// Appends a new node; with id->isNil an automatic id whose handle goes to *handleOut (may be
// NULL). The colours and cycle ranges are copied. 0 or ERR_MEM, nothing left behind.
int32_t pal_AddPalette(IntegerOrNil *id, const uint32_t *colors, int32_t depth, int32_t transparentPen,
                       const CycleRange *cycles, int32_t cycleCount, uintptr_t loader, void **handleOut);
int32_t pal_DeletePalette(VMState *L, const ObjectId *id);
void pal_FreePaletteData(VMState *L, PaletteNode *node);
void pal_FreeAllPalettes(VMState *L);

// A palette argument of another library into colours and a depth (see the palette library).
int32_t pal_ResolvePaletteArg(const ObjectId *id, uint32_t *colors, int32_t pen, uint32_t keepTransparentPen,
                              int32_t depthWanted, int32_t *depthOut, int32_t *penOut, int32_t *transparentPen,
                              const CycleRange **cycles, int32_t *cycleCount);
// A script table of cycle ranges at index, against pens pens: 0, ERR_TABLEORNIL, ERR_PENRANGE
// or ERR_MEM; *out is os_Alloc'd (NULL for an empty table).
int32_t pal_ReadCycleTable(VMState *L, int32_t index, int32_t pens, CycleRange **out, int32_t *count);
int32_t pal_CopyCycleTable(const CycleRange *ranges, int32_t count, CycleRange **out, int32_t *outCount);
int32_t pal_PushPaletteTable(VMState *L, const uint32_t *colors, int32_t depth);
int32_t pal_PushCycleTable(VMState *L, const CycleRange *ranges, int32_t count);
int32_t pal_GetPaletteAttr(VMState *L, int32_t attribute, ObjectId *object);

// Whole-palette operations on a palette object's first 2^depth colours.
// Rotates the colours between the two pens count times (below 1 nothing), the colour of the end
// pen wrapping round to the start pen: 0, ERR_WRONGUSAGE (equal or negative pens) or ERR_PENRANGE
// (a pen at or above 2^depth).
int32_t pal_CyclePalette(PaletteNode *node, int32_t start, int32_t end, int32_t count);
// A linear gradient from the start to the end colour across the pens: 0 or the fill's error.
int32_t pal_SetGradientPalette(PaletteNode *node, uint32_t startColor, uint32_t endColor);
// Colour effects through the palette's wrapped bitmap: 0 or the effect's error.
int32_t pal_TintPalette(PaletteNode *node, uint32_t color, int32_t level);
void pal_InvertPalette(PaletteNode *node);
int32_t pal_GrayPalette(PaletteNode *node);
int32_t pal_SolarizePalette(PaletteNode *node, int32_t threshold);
int32_t pal_GammaPalette(PaletteNode *node, double red, double green, double blue);
int32_t pal_ContrastPalette(PaletteNode *node, int32_t increase, int32_t count);
int32_t pal_ModulatePalette(PaletteNode *node, double brightness, double saturation, double hue);

// The bytes of the IFF ILBM file that holds only the palette (no BODY): 48 + 3 x 2^depth + 16 for
// each cycle range.
uint64_t pal_PaletteFileSize(const PaletteNode *node);
// Writes that file through the file layer (file adapters first): 0, or ERR_WRITEFILE with the
// name as the error's argument when the file cannot be opened, written or closed.
int32_t pal_SavePaletteFile(const PaletteNode *node, const char *name, const char *adapter, UserTag *userTags);
// A new palette object from the palette of an image file, read by the loaders of the list
// (nothing else is decoded): 0 or the loaders' error (ERR_NOPALETTE for a file without one).
int32_t pal_LoadPaletteFile(IntegerOrNil *id, const char *name, const char *loaders, const char *adapter,
                            UserTag *userTags, void **handleOut);
// A new palette object from the palette of another object (BGPIC, BRUSH, ANIM and SPRITE frames
// from 1, FONT): 0, ERR_WRONGUSAGE for another type, the lookup's error, ERR_ANIMFRAME outside
// the frames, ERR_NEEDPALETTEIMAGE for a source without a palette, or ERR_MEM.
int32_t pal_ExtractPalette(VMState *L, IntegerOrNil *id, int32_t type, const ObjectId *source, int32_t frame,
                           void **handleOut);

// The record a declared palette keeps on its DeclaredObject.
struct DeclaredPalette {
    int32_t type;
    int32_t depth;
    int32_t transparentPen;
    uint32_t colors[256];
};
// 0, the short-read error, ERR_MEM, or ERR_DEPTHRANGE for own colours of a depth outside 1..8.
int32_t pal_ReadDeclaredPalette(FileHandle *file, DeclaredObject *obj);
// Installs the reader of declared palettes (type 21) with the applet parser.
void pal_InstallDeclaredReader();
// Lends the applet container the row of declared palettes (reader, CreatePalette at preload;
// core/apl_hooks.h): at the palette library's start, until pal_FreeAllPalettes.
void pal_RegisterAppletHooks();
void pal_UnregisterAppletHooks();

// The palette library (library table row "palette").
int32_t pal_Init(VMState *L);
const struct ConstantRow *pal_GetConstants();
