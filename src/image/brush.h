// Brushes as the other subsystems see them: the node of a brush, the lookup that every use of a
// brush goes through, and the rebuild after a display change. Until the brush library is built,
// the list behind the lookup is filled by whoever makes brush nodes (tests, from engine bitmaps);
// the lookup's rules are the real ones.
#pragma once

#include <cstdint>

#include "core/obj.h"
#include "gfx/gfx_types.h"

struct VMState;
struct ImageHandle;
struct CycleRange;
struct DisplayRecord;
struct DeclaredObject;
struct FileHandle;

enum ImageType : uint32_t {
    IMAGETYPE_RASTER = 0,
    IMAGETYPE_VECTOR = 1,
};

struct BrushNode {
    ObjectNode header;            // type 3
    ImageHandle *image;           // loaded pixels not built yet; the vector image of a vector brush
    BitmapSet bitmaps;            // pixels, mask, alpha channel, pen plane, palette (256 colours)
    CycleRange *colourRanges;     // colour-cycling ranges, owned
    uint32_t colourRangeCount;
    int32_t width;
    int32_t height;
    int32_t depth;                // 24 or 32 for true colour, 1 to 8 with a pen plane
    uint32_t locked;              // asynchronous work uses the brush: it cannot be modified
    uint32_t keptAlive;           // freed by the script, still shown by layers
    int32_t transparentColor;     // RGB, or the transparent pen of a palette brush; -1 none
    uint32_t vectorTransformed;   // a vector brush away from its natural size or orientation
    uint32_t imageType;           // ImageType
    uint32_t hardware;            // the pixel bitmap is a video bitmap of a display
    ObjectId displayId;           // the display a hardware brush is meant for
    DisplayRecord *display;       // the display whose video bitmap holds the pixels
};

// The brush an identifier names, checked against the LookupFlags: 0 and the node, else NULL and
// ERR_BRUSHTYPE (a vector brush with LOOKUP_NOVECTOR), ERR_NOPALETTEIMAGE (a pen plane with
// LOOKUP_NOPALETTE), ERR_HWBRUSH (a hardware brush without LOOKUP_ALLOWHARDWARE), ERR_LOCKEDOBJ
// (a locked brush with LOOKUP_MODIFY), ERR_FINDARRAY (an automatic id that matches none) or
// ERR_FINDBRUSH with the id as the error's number. Kept-alive brushes match only with
// LOOKUP_KEPTALIVE.
int32_t brush_FindBrush(VMState *vm, const ObjectId *id, BrushNode **node, uint32_t flags);

// The list the lookup walks. Nodes are the caller's: appending takes no ownership and removing
// frees nothing.
void brush_AppendNode(BrushNode *node);
void brush_RemoveNode(BrushNode *node);

// Reads the brush part of a declaration (the applet's version major.minor) into a declared-image
// description hung on it: 0, ERR_READ or ERR_MEM.
int32_t brush_ReadDeclaredBrush(FileHandle *file, DeclaredObject *obj, int32_t major, int32_t minor);
// Rebuilds the display bitmaps of every brush: 0 or an error code.
int32_t brush_RebuildBitmaps(VMState *vm);
