// Vector paths (object type 49): a path is nothing but a stream of path elements (plug_api.h);
// every geometric question about it goes to the current vector engine, which reads the stream.
// The library also keeps the current stroke settings that new paths capture. The vectorpath
// library (vectorpath_lib.cpp) binds the commands; layers and brushes use the settings copies.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "gfx/gfx_style.h"
#include "plugins/plug_api.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;
struct FontHandle;
struct ConstantRow;

enum PathJoin : int32_t { JOINMITER = 0, JOINROUND = 1, JOINBEVEL = 2 };
enum PathCap : int32_t { CAPBUTT = 0, CAPROUND = 1, CAPSQUARE = 2 };
enum PathFillRule : int32_t { FILLRULEWINDING = 0, FILLRULEEVENODD = 1 };

// The stroke settings: the library's current ones, and each path's captured copy.
struct VectorStyle {
    int32_t join;
    int32_t cap;
    double dashOffset;
    int32_t dashCount;    // 0: no dashes
    double *dashArray;    // dashCount doubles, owned by the record
    int32_t fillRule;
    double miterLimit;
};

struct PathSettings {
    VectorStyle vector;
    ShapeStyle shape;
};

struct VectorPath {
    ObjectNode header;    // type 49
    uint8_t *stream;      // NULL exactly while the path is empty
    uint32_t capacity;    // bytes of the buffer
    uint8_t *end;         // where the next element goes; a kind word 0 stands there
    PathSettings *settings;
};

// One engine font made from an open font, in the font's vectorFonts list.
struct VectorFontEntry {
    VectorFontEntry *next;
    PluginBase *engine;
    void *engineFont;
    void *openedFont;     // engines that take font files
    void *fileBuffer;     // the font file, when it had to be loaded (os_Free)
};

// One operand of path_AddElement. Tags 0 and 3 are 32-bit integers and pointers (pointer-sized
// in the stream), 1 a double, 2 a NUL-terminated string stored with its text area; any other
// tag adds nothing.
enum PathOperandTag : uint32_t {
    PATHOP_INT = 0,
    PATHOP_DOUBLE = 1,
    PATHOP_STRING = 2,
    PATHOP_POINTER = 3,
};

struct PathOperand {
    uint32_t tag;
    int32_t i;
    double d;
    const char *s;
    const void *p;
};

// The free space an element reserves beyond its text areas.
constexpr uint32_t PATH_ELEMENT_RESERVE = 128;
// The least a growing buffer grows by.
constexpr uint32_t PATH_GROW_STEP = 1024;

// Every path in creation order.
extern ObjectNode *path_List;

// ---- objects ----

// Not found: ERR_FINDARRAY for an automatic id, else ERR_FINDPATH with the number as the
// error's argument.
int32_t path_FindPath(const ObjectId *id, VectorPath **out);
// Frees any path of a numeric id, then appends an empty path with the current settings; a nil
// id makes an automatic one, whose handle goes to *handleOut. 0 or ERR_MEM (no path left).
int32_t path_StartPath(VMState *vm, const IntegerOrNil *id, void **handleOut);
int32_t path_FreePath(VMState *vm, const ObjectId *id);
// The path becomes empty and keeps its settings.
int32_t path_ClearPath(const ObjectId *id);
// A new path with a copy of the source's whole buffer and settings. A numeric destination equal
// to the source is ERR_WRONGUSAGE; any other path of that id is freed first, even when the copy
// then fails with ERR_MEM.
int32_t path_CopyPath(VMState *vm, const ObjectId *source, const IntegerOrNil *dest, void **handleOut);
// Appends the source's elements to the destination; ERR_WRONGUSAGE for the same path twice.
int32_t path_AppendPath(const ObjectId *dest, const ObjectId *source);
// Shutdown: every path, the current dash array and the vector-engine fonts of all open fonts.
void path_FreeAll(VMState *vm);

// ---- the stream ----

int32_t path_AddElement(const ObjectId *id, uint32_t kind, uint32_t count, const PathOperand *operands);
// Room for bytes after end: grows by the larger of the shortfall's need and PATH_GROW_STEP. 0 or
// ERR_MEM with the path unchanged.
int32_t path_ReserveStream(VectorPath *path, uint32_t bytes);
// Bytes of elements, the ending kind word not counted.
inline uint32_t path_UsedBytes(const VectorPath *path)
{
    return path->stream ? uint32_t(path->end - path->stream) : 0;
}
// A Text element at the current point in that font (kind 4 only: else ERR_VFONTTYPE), its text
// taken in the encoding given (ENCODING_ISO8859_1 is converted to UTF-8, ENCODING_UTF8 kept,
// anything else ERR_WRONGUSAGE). The engine font comes from path_GetEngineFont.
int32_t path_AddText(const ObjectId *id, FontHandle *font, const char *text, uint32_t length, int32_t encoding);

// ---- settings ----

// The library's current settings; their shape style stays zero.
PathSettings *path_GetCurrentStyle();
// A new record with its own dash array, NULL when memory runs out.
PathSettings *path_CopySettings(const PathSettings *settings);
// Gives a record copied byte for byte its own dash array: 0 or ERR_MEM (the dashes then off).
int32_t path_CopyDashArray(PathSettings *settings);
void path_FreeDashArray(PathSettings *settings);
void path_FreeSettings(PathSettings *settings);
// The dashes: a negative first length switches them off. 0 or ERR_MEM (dashes off).
int32_t path_SetDash(double offset, const double *lengths, int32_t count);
// ForcePathUse's switch, which makes the draw library draw its shapes as paths.
void path_SetForcePathUse(int32_t flag);
int32_t path_GetForcePathUse();

// ---- the vector engine ----

// The built-in engine's record; NULL as an engine stands for it.
PluginBase *path_BuiltinEngine();
uint32_t path_IsBuiltinEngine(const PluginBase *engine);
// The current engine, never NULL.
PluginBase *path_CurrentEngine();
// NULL: the built-in engine serves.
void path_SetCurrentEngine(PluginBase *engine);
// "default" (any case) is the built-in engine; any other name is a loaded plug-in with
// PLUGINCAPS_VECTOR named so, ".mvp" added unless the name already ends in it. NULL: none.
PluginBase *path_FindVectorEngine(const char *name);
// The current engine becomes the one of that name; none found: ERR_FINDPLUGIN with the name as
// the error's argument, and the current engine is unset (the built-in engine serves).
int32_t path_SetVectorEngine(const char *name);
// The style record an engine receives for these settings.
void path_MakeDrawStyle(const PathSettings *settings, VectorDrawStyle *out);
// Asks the engine for the extents; all outputs 0 when it cannot answer. transform NULL is the
// identity.
void path_QueryExtents(PluginBase *engine, const uint8_t *stream, const PathSettings *settings, uint32_t fillOnly,
                       int32_t lineWidth, const double *transform, double *x1, double *y1, double *x2, double *y2,
                       double dx, double dy);
// GetPathExtents: filled unless the current fill style is FILLNONE, else stroked at the current
// outline thickness. An empty path is 0, 0, 0, 0 without asking the engine.
int32_t path_GetExtents(const ObjectId *id, double *x1, double *y1, double *x2, double *y2);
int32_t path_GetCurrentPoint(const ObjectId *id, double *x, double *y);
// Nothing is asked when dx and dy are both 0 or the path is empty.
int32_t path_Translate(const ObjectId *id, double dx, double dy);
// Moves the top-left corner of the filled extents to (0, 0).
int32_t path_Normalize(const ObjectId *id);
// The engine's font for an open font, made once per font and engine. 0, ERR_VFONT, or the error
// of loading the font's file.
int32_t path_GetEngineFont(FontHandle *font, PluginBase *engine, void **out);
// Releases what an entry holds (not the entry).
void path_FreeEngineFont(VectorFontEntry *entry);

// ---- the library ----

int32_t vectorpath_Init(VMState *vm);
const ConstantRow *vectorpath_GetConstants();
