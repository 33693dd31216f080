// The vectorpath library: building, copying, measuring and iterating paths, and the stroke
// settings new paths capture.
#include <vector>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "draw/path.h"
#include "gfx/pixel/gfx_pixel.h"
#include "text/txt.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Script commands for vector paths and their stroke settings, as thin handlers over the path_
// functions. A handler carries on with the state aux_CheckArgs returns, reads its arguments from
// there and passes on either the path layer's code or the number of values it pushed. The element
// commands gather tagged operands for path_AddElement, while the setters and getters share the
// current style. PathItems walks a path's byte stream through a closure, and vectorpath_Init
// registers the command table, the engine and the object type.
ObjectId checkPath(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// The return value is the command's result count: a caller that named its own id gets nothing
// back, and one that passed Nil gets the handle, which is then the only way to address the new
// path.
int32_t pushNewId(VMState *L, const IntegerOrNil &id, void *handle)
{
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, handle);
    return 1;
}

// Operands carry a type tag, so a coordinate must go through num and a flag or percentage through
// word; the unused members are filled with zero or null.
PathOperand num(double d)
{
    return {PATHOP_DOUBLE, 0, d, nullptr, nullptr};
}

PathOperand word(int32_t i)
{
    return {PATHOP_INT, i, 0, nullptr, nullptr};
}

// StartPath(id | Nil)
int cmdStartPath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    void *handle = nullptr;
    // A nonzero code ends the command before anything is pushed, so handle is only read after a
    // successful start.
    if (int32_t e = path_StartPath(L, &id, &handle))
        return e;
    return pushNewId(L, id, handle);
}

// FreePath(id)
int cmdFreePath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    return path_FreePath(L, &id);
}

// ClearPath(id)
int cmdClearPath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    return path_ClearPath(&id);
}

// IsPathEmpty(id) -> 1 | 0
int cmdIsPathEmpty(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    VectorPath *path;
    if (int32_t e = path_FindPath(&id, &path))
        return e;
    // A path that exists but has no stream counts as empty; an unknown id has already left with
    // the error above.
    vm_PushNumber(L, path->stream ? 0 : 1);
    return 1;
}

// (id, x, y): a MoveTo or LineTo, absolute or relative.
int addPoint(VMState *L, uint32_t kind, int32_t rel)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const ObjectId id = checkPath(L, 1);
    // The relative flag comes first, then x and y. Braced initialisers run from left to right, so
    // the arguments are also checked in script order.
    const PathOperand ops[] = {word(rel), num(aux_CheckNumber(L, 2)), num(aux_CheckNumber(L, 3))};
    return path_AddElement(&id, kind, 3, ops);
}

int cmdMoveTo(VMState *L) { return addPoint(L, PATHEL_MOVETO, 0); }
int cmdRelMoveTo(VMState *L) { return addPoint(L, PATHEL_MOVETO, 1); }
int cmdLineTo(VMState *L) { return addPoint(L, PATHEL_LINETO, 0); }
int cmdRelLineTo(VMState *L) { return addPoint(L, PATHEL_LINETO, 1); }

// (id, x1, y1, x2, y2, x3, y3)
int addCurve(VMState *L, int32_t rel)
{
    L = aux_CheckArgs(L, 7, 7, 0, 0);
    const ObjectId id = checkPath(L, 1);
    // Slot 0 takes the flag and the loop fills the other six: i = 0 reads argument 2 into slot 1,
    // and i = 5 reads argument 7 into slot 6.
    PathOperand ops[7] = {word(rel)};
    for (int32_t i = 0; i < 6; i++)
        ops[1 + i] = num(aux_CheckNumber(L, 2 + i));
    return path_AddElement(&id, PATHEL_CURVETO, 7, ops);
}

int cmdCurveTo(VMState *L) { return addCurve(L, 0); }
int cmdRelCurveTo(VMState *L) { return addCurve(L, 1); }

// For elements that consist of their kind alone, hence the operand count of zero and the null
// array.
int addBare(VMState *L, uint32_t kind)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    return path_AddElement(&id, kind, 0, nullptr);
}

int cmdStartSubPath(VMState *L) { return addBare(L, PATHEL_NEWSUBPATH); }
int cmdClosePath(VMState *L) { return addBare(L, PATHEL_CLOSEPATH); }

// Arcs, circles and ellipses all end here as the same element kind. The operand order is centre,
// radii, angles and last the direction, which is an integer word and not a double.
int addArc(const ObjectId &id, double xc, double yc, double ra, double rb, double start, double end,
           int32_t clockwise)
{
    const PathOperand ops[] = {num(xc), num(yc), num(ra), num(rb), num(start), num(end), word(clockwise)};
    return path_AddElement(&id, PATHEL_ARC, 7, ops);
}

// AddArcToPath(id, xc, yc, ra, rb, start, end [, clockwise])
int cmdAddArcToPath(VMState *L)
{
    L = aux_CheckArgs(L, 7, 8, 0, 0);
    const ObjectId id = checkPath(L, 1);
    double v[6];
    for (int32_t i = 0; i < 6; i++)
        v[i] = aux_CheckNumber(L, 2 + i);
    // Without an eighth argument the arc runs clockwise, the same direction the circle and ellipse
    // commands pass.
    const int32_t clockwise = aux_OptInteger(L, 8, 1);
    return addArc(id, v[0], v[1], v[2], v[3], v[4], v[5], clockwise);
}

// AddCircleToPath(id, x, y, r)
int cmdAddCircleToPath(VMState *L)
{
    L = aux_CheckArgs(L, 4, 4, 0, 0);
    const ObjectId id = checkPath(L, 1);
    const double x = aux_CheckNumber(L, 2), y = aux_CheckNumber(L, 3), r = aux_CheckNumber(L, 4);
    // A circle is an arc with both radii equal that sweeps from 0 to 360, so PathItems later
    // reports it as "Arc".
    return addArc(id, x, y, r, r, 0, 360, 1);
}

// AddEllipseToPath(id, x, y, rx, ry)
int cmdAddEllipseToPath(VMState *L)
{
    L = aux_CheckArgs(L, 5, 5, 0, 0);
    const ObjectId id = checkPath(L, 1);
    const double x = aux_CheckNumber(L, 2), y = aux_CheckNumber(L, 3);
    const double rx = aux_CheckNumber(L, 4), ry = aux_CheckNumber(L, 5);
    return addArc(id, x, y, rx, ry, 0, 360, 1);
}

// AddBoxToPath(id, x, y, width, height [, {roundlevel, cornera .. cornerd}])
int cmdAddBoxToPath(VMState *L)
{
    L = aux_CheckArgs(L, 5, 6, 0, 0);
    const ObjectId id = checkPath(L, 1);
    double v[4];
    for (int32_t i = 0; i < 4; i++)
        v[i] = aux_CheckNumber(L, 2 + i);
    // Square corners are the default when the options table is left out.
    int32_t corner[4] = {0, 0, 0, 0};
    if (vm_Type(L, 6) != VT_NONE) {
        aux_CheckTable(L, 6);
        int32_t all;
        uint32_t found = 0;
        aux_GetIntegerField(L, 6, "roundlevel", &all, &found);
        // The common level must be spread before the single corners are read, so that a corner
        // given by name wins: with roundlevel 50 and cornerb 10, the second entry goes from 0 to
        // 50 and then to 10.
        if (found)
            corner[0] = corner[1] = corner[2] = corner[3] = all;
        const char *const names[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int32_t i = 0; i < 4; i++)
            aux_GetIntegerField(L, 6, names[i], &corner[i], &found);
    }
    // The clamp takes the addresses of the four values and has to run before they are copied into
    // the operands below.
    gfx_ClampPercentages(&corner[0], &corner[1], &corner[2], &corner[3]);
    const PathOperand ops[] = {num(v[0]),       num(v[1]),       num(v[2]),       num(v[3]),
                               word(corner[0]), word(corner[1]), word(corner[2]), word(corner[3])};
    return path_AddElement(&id, PATHEL_BOX, 8, ops);
}

// AddTextToPath(id, text [, {encoding}])
int cmdAddTextToPath(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const ObjectId id = checkPath(L, 1);
    uint32_t length = 0;
    const char *text = aux_CheckString(L, 2, &length);
    // The script's current encoding applies unless the options table names another one.
    int32_t encoding = chr_GetEncoding();
    if (vm_Type(L, 3) != VT_NONE) {
        aux_CheckTable(L, 3);
        uint32_t found = 0;
        aux_GetIntegerField(L, 3, "encoding", &encoding, &found);
    }
    // The font is looked up at the moment of this call, so a font selected later has no part in
    // what is passed here.
    return path_AddText(&id, txt_CurrentFont(), text, length, encoding);
}

// AppendPath(destination, source)
int cmdAppendPath(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const ObjectId dest = checkPath(L, 1);
    // Both ids are checked before the destination is touched, so a bad source argument leaves it
    // unchanged.
    const ObjectId source = checkPath(L, 2);
    return path_AppendPath(&dest, &source);
}

// CopyPath(source, destination | Nil)
int cmdCopyPath(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const ObjectId source = checkPath(L, 1);
    IntegerOrNil dest;
    aux_GetIntegerOrNil(&dest, L, 2);
    void *handle = nullptr;
    if (int32_t e = path_CopyPath(L, &source, &dest, &handle))
        return e;
    // As with StartPath, the handle is returned only if the destination was Nil.
    return pushNewId(L, dest, handle);
}

// TranslatePath(id, dx, dy)
int cmdTranslatePath(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    const ObjectId id = checkPath(L, 1);
    const double dx = aux_CheckNumber(L, 2), dy = aux_CheckNumber(L, 3);
    return path_Translate(&id, dx, dy);
}

// NormalizePath(id)
int cmdNormalizePath(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    return path_Normalize(&id);
}

// GetPathExtents(id) -> x1, y1, x2, y2
int cmdGetPathExtents(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    double x1, y1, x2, y2;
    if (int32_t e = path_GetExtents(&id, &x1, &y1, &x2, &y2))
        return e;
    // The four values are pushed in the order the script receives them, and the 4 below must match
    // their number.
    for (double v : {x1, y1, x2, y2})
        vm_PushNumber(L, v);
    return 4;
}

// GetCurrentPoint(id) -> x, y
int cmdGetCurrentPoint(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    double x, y;
    if (int32_t e = path_GetCurrentPoint(&id, &x, &y))
        return e;
    vm_PushNumber(L, x);
    vm_PushNumber(L, y);
    return 2;
}

// ---- PathItems ----
//
// The iterator holds the path's id and a byte offset, never a pointer into the stream: the loop
// body may clear, free, restart or grow the path, which moves or releases the buffer. Each call
// finds the path again and stops once it is gone or the offset has reached its used size.

constexpr double kItemsDone = -1;

// Searches the object list itself and answers null for a missing path, so a path freed inside the
// loop body ends the iteration without an error. The cast relies on the list node standing at the
// start of VectorPath.
VectorPath *findQuietly(const ObjectId *id)
{
    for (ObjectNode *n = path_List; n; n = n->next)
        if (obj_NodeMatches(n, id))
            return reinterpret_cast<VectorPath *>(n);
    return nullptr;
}

// These names are what scripts compare the "type" field with; null marks a kind that has no name
// here.
const char *elementName(uint32_t kind)
{
    switch (kind) {
    case PATHEL_MOVETO: return "MoveTo";
    case PATHEL_LINETO: return "LineTo";
    case PATHEL_CURVETO: return "CurveTo";
    case PATHEL_NEWSUBPATH: return "NewSubPath";
    case PATHEL_CLOSEPATH: return "ClosePath";
    case PATHEL_ARC: return "Arc";
    case PATHEL_BOX: return "Box";
    case PATHEL_TEXT: return "Text";
    default: return nullptr;
    }
}

// Leaves exactly one table on the stack in every case; an element of unknown kind gives an empty
// one.
void pushElementTable(VMState *L, const PathElement &el)
{
    vm_NewTable(L);
    const char *name = elementName(el.kind);
    if (!name)
        return;
    aux_SetStringField(L, "type", name);
    // Names consecutive slots of el.v from first onwards: for a box, "x" takes v[0] and "height"
    // takes v[3].
    auto fields = [&](std::initializer_list<const char *> keys, uint32_t first) {
        uint32_t i = first;
        for (const char *k : keys)
            aux_SetNumberField(L, k, el.v[i++]);
    };
    switch (el.kind) {
    case PATHEL_MOVETO:
    case PATHEL_LINETO:
        aux_SetNumberField(L, "rel", el.flag);
        fields({"x", "y"}, 0);
        break;
    case PATHEL_CURVETO:
        aux_SetNumberField(L, "rel", el.flag);
        fields({"x1", "y1", "x2", "y2", "x3", "y3"}, 0);
        break;
    case PATHEL_ARC:
        fields({"xc", "yc", "ra", "rb", "start", "end"}, 0);
        aux_SetNumberField(L, "clockwise", el.flag);
        break;
    case PATHEL_BOX:
        fields({"x", "y", "width", "height"}, 0);
        // The key goes on the stack before its value. Once the inner table is filled, the element
        // table lies at -3, the key at -2 and the inner table on top, as vm_SetTable needs them.
        vm_PushCString(L, "round");
        vm_NewTable(L);
        for (int32_t i = 0; i < 4; i++) {
            vm_PushNumber(L, el.corners[i]);
            // The corners get the indices 0 to 3, in the order cornera to cornerd of AddBoxToPath.
            vm_RawSetIndex(L, -2, i);
        }
        vm_SetTable(L, -3);
        break;
    case PATHEL_TEXT:
        aux_SetNumberField(L, "size", el.size);
        vm_PushCString(L, "text");
        // The text is pushed by its stored length and does not depend on a terminating zero.
        vm_PushStringLen(L, el.text, el.textLength);
        vm_SetTable(L, -3);
        break;
    default:
        break;
    }
}

// One step of the loop. Upvalues 1 and 2 hold the path's id and handle, upvalue 3 the byte offset
// of the next element; returning no value ends the loop.
int iteratePathItems(VMState *L)
{
    const double offset = vm_ToNumber(L, VM_UPVALUEINDEX(3));
    if (offset < 0)
        return 0;
    const ObjectId id{int32_t(vm_ToNumber(L, VM_UPVALUEINDEX(1))), vm_ToUserdata(L, VM_UPVALUEINDEX(2))};
    const VectorPath *path = findQuietly(&id);
    const uint32_t at = uint32_t(offset);
    const uint32_t used = path ? path_UsedBytes(path) : 0;
    PathElement el;
    // Testing at against used first keeps the unsigned subtraction from wrapping. It also covers a
    // missing path, whose used size is 0, so path is not dereferenced when null.
    const uint32_t bytes = at < used ? plug_DecodePathElement(path->stream + at, used - at, &el) : 0;
    if (!bytes) {
        // Storing the end mark makes the end final: an iterator that has run out stays finished
        // even if the path grows afterwards.
        vm_PushNumber(L, kItemsDone);
        vm_Replace(L, VM_UPVALUEINDEX(3));
        return 0;
    }
    // The offset moves on before the script sees the element, so an element of 24 bytes at offset
    // 40 leaves 64 for the next call. vm_Replace takes the number off the stack again, leaving the
    // table on top as the result.
    vm_PushNumber(L, double(at + bytes));
    vm_Replace(L, VM_UPVALUEINDEX(3));
    pushElementTable(L, el);
    return 1;
}

// PathItems(id) -> iterator
int cmdPathItems(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkPath(L, 1);
    VectorPath *path;
    if (int32_t e = path_FindPath(&id, &path))
        return e;
    // The three pushes must keep this order, since it decides which upvalue number
    // iteratePathItems reads each of them from. Nil stands in for a null handle so that the count
    // stays at three.
    vm_PushNumber(L, id.id);
    if (id.handle)
        vm_PushLightUserdata(L, id.handle);
    else
        vm_PushNil(L);
    // An empty path starts out finished; otherwise the walk begins at byte 0.
    vm_PushNumber(L, path->stream ? 0 : kItemsDone);
    vm_PushCClosure(L, iteratePathItems, 3);
    return 1;
}

// ---- settings ----

int cmdSetLineJoin(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The setters write into the current style, where the matching getters read the value back.
    path_GetCurrentStyle()->vector.join = aux_CheckInteger(L, 1);
    return 0;
}

int cmdSetLineCap(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    path_GetCurrentStyle()->vector.cap = aux_CheckInteger(L, 1);
    return 0;
}

int cmdSetFillRule(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    path_GetCurrentStyle()->vector.fillRule = aux_CheckInteger(L, 1);
    return 0;
}

int cmdSetMiterLimit(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    path_GetCurrentStyle()->vector.miterLimit = aux_CheckNumber(L, 1);
    return 0;
}

int cmdSetVectorEngine(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    return path_SetVectorEngine(aux_CheckString(L, 1, nullptr));
}

// SetDash(offset, d1 [, d2 ...])
int cmdSetDash(VMState *L)
{
    // One dash length is the minimum and -1 sets no upper limit, which makes top - 1 below at
    // least 1.
    L = aux_CheckArgs(L, 2, -1, 0, 0);
    const int32_t top = vm_GetTop(L);
    const double offset = aux_CheckNumber(L, 1);
    std::vector<double> lengths;
    lengths.reserve(size_t(top - 1));
    for (int32_t i = 2; i <= top; i++)
        lengths.push_back(aux_CheckNumber(L, i));
    // The vector is released when this handler returns, so the pointer is good only for the
    // duration of the call.
    return path_SetDash(offset, lengths.data(), int32_t(lengths.size()));
}

// Checks on behalf of the integer getters that the script passed no arguments, then pushes the one
// result.
int pushInteger(VMState *L, int32_t value)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, value);
    return 1;
}

int cmdGetLineJoin(VMState *L) { return pushInteger(L, path_GetCurrentStyle()->vector.join); }
int cmdGetLineCap(VMState *L) { return pushInteger(L, path_GetCurrentStyle()->vector.cap); }
int cmdGetFillRule(VMState *L) { return pushInteger(L, path_GetCurrentStyle()->vector.fillRule); }

int cmdGetMiterLimit(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, path_GetCurrentStyle()->vector.miterLimit);
    return 1;
}

// GetDash() -> -1 | offset, {d1, d2 ...}
int cmdGetDash(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    const VectorStyle &v = path_GetCurrentStyle()->vector;
    // Solid lines are reported as a single -1. A pattern always brings a table as second result,
    // so an offset that happens to be -1 can still be told apart.
    if (!v.dashCount || !v.dashArray) {
        vm_PushNumber(L, -1);
        return 1;
    }
    vm_PushNumber(L, v.dashOffset);
    vm_NewTable(L);
    for (int32_t i = 0; i < v.dashCount; i++) {
        vm_PushNumber(L, v.dashArray[i]);
        // Dash lengths are numbered from 0, like the corners in a box element.
        vm_RawSetIndex(L, -2, i);
    }
    return 2;
}

// ForcePathUse(flag)
int cmdForcePathUse(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    path_SetForcePathUse(aux_CheckInteger(L, 1));
    return 0;
}

// The row of null pointers marks the end, so new commands belong above it. The same table is used
// to register the commands and the library name.
CommandRow kCommands[] = {
    {"StartPath", cmdStartPath},
    {"FreePath", cmdFreePath},
    {"ClearPath", cmdClearPath},
    {"IsPathEmpty", cmdIsPathEmpty},
    {"MoveTo", cmdMoveTo},
    {"RelMoveTo", cmdRelMoveTo},
    {"LineTo", cmdLineTo},
    {"RelLineTo", cmdRelLineTo},
    {"CurveTo", cmdCurveTo},
    {"RelCurveTo", cmdRelCurveTo},
    {"StartSubPath", cmdStartSubPath},
    {"ClosePath", cmdClosePath},
    {"AddArcToPath", cmdAddArcToPath},
    {"AddCircleToPath", cmdAddCircleToPath},
    {"AddEllipseToPath", cmdAddEllipseToPath},
    {"AddBoxToPath", cmdAddBoxToPath},
    {"AddTextToPath", cmdAddTextToPath},
    {"AppendPath", cmdAppendPath},
    {"CopyPath", cmdCopyPath},
    {"TranslatePath", cmdTranslatePath},
    {"NormalizePath", cmdNormalizePath},
    {"GetPathExtents", cmdGetPathExtents},
    {"GetCurrentPoint", cmdGetCurrentPoint},
    {"PathItems", cmdPathItems},
    {"SetLineJoin", cmdSetLineJoin},
    {"SetLineCap", cmdSetLineCap},
    {"SetFillRule", cmdSetFillRule},
    {"SetMiterLimit", cmdSetMiterLimit},
    {"SetDash", cmdSetDash},
    {"GetLineJoin", cmdGetLineJoin},
    {"GetLineCap", cmdGetLineCap},
    {"GetFillRule", cmdGetFillRule},
    {"GetMiterLimit", cmdGetMiterLimit},
    {"GetDash", cmdGetDash},
    {"ForcePathUse", cmdForcePathUse},
    {"SetVectorEngine", cmdSetVectorEngine},
    {nullptr, nullptr},
};

const ConstantRow kConstants[] = {
    {"VECTORPATH", nullptr, OBJ_VECTORPATH},
    {"JOINMITER", nullptr, JOINMITER},
    {"JOINROUND", nullptr, JOINROUND},
    {"JOINBEVEL", nullptr, JOINBEVEL},
    {"CAPBUTT", nullptr, CAPBUTT},
    {"CAPROUND", nullptr, CAPROUND},
    {"CAPSQUARE", nullptr, CAPSQUARE},
    {"FILLRULEWINDING", nullptr, FILLRULEWINDING},
    {"FILLRULEEVENODD", nullptr, FILLRULEEVENODD},
    {nullptr, nullptr, 0},
};

}  // namespace

const ConstantRow *vectorpath_GetConstants()
{
    return kConstants;
}

// Runs the registrations in turn and returns the first nonzero code; if the library name is
// refused, neither the engine nor the object type is set.
int32_t vectorpath_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t e = plr_RegisterLibraryName(kCommands, "vectorpath"))
        return e;
    // Selects the built-in engine as the starting choice, which SetVectorEngine can change later.
    path_SetCurrentEngine(path_BuiltinEngine());
    // This is the same list head that findQuietly walks.
    return obj_RegisterType(OBJ_VECTORPATH, "Vector paths", &path_List, nullptr, nullptr, nullptr);
}
