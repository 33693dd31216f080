// The path list and the stroke settings: making, finding, copying and freeing paths, and the
// settings records that paths, layers and brushes own.
#include <cstring>

#include "core/os/os.h"
#include "draw/path.h"
#include "draw/vec_engine.h"
#include "text/font.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

// Nodes are cast straight back to VectorPath, so header must remain that record's first member.
ObjectNode *path_List = nullptr;

namespace {

constexpr double kDefaultMiterLimit = 10.0;

// path_FreeAll restores the same values, so a changed default has to be changed there too. The
// dash array belongs to this record and is never shared with a path.
PathSettings g_current = {{JOINMITER, CAPBUTT, 0.0, 0, nullptr, FILLRULEWINDING, kDefaultMiterLimit}, {}};
int32_t g_forcePathUse = 0;

// Goes to the tail to keep creation order. The node's next must be NULL, or the list would run on
// into something else.
void appendNode(VectorPath *path)
{
    ObjectNode **link = &path_List;
    while (*link)
        link = &(*link)->next;
    *link = &path->header;
}

// Only takes the node out of the list; freeing it is a separate step.
void unlinkNode(VectorPath *path)
{
    for (ObjectNode **link = &path_List; *link; link = &(*link)->next) {
        if (*link == &path->header) {
            *link = path->header.next;
            return;
        }
    }
}

// The path must be out of the list already, or never have been in it.
void freeNode(VMState *vm, VectorPath *path)
{
    os_Free(path->stream);
    path_FreeSettings(path->settings);
    obj_FreeDataList(vm, path->header.data);
    os_Free(path);
}

// A node for the id, not yet linked: a nil id is the node's own automatic id.
VectorPath *newNode(const IntegerOrNil *id)
{
    // The node relies on cleared memory: a NULL stream makes the path empty, and a NULL handle
    // marks a numbered one.
    auto *path = static_cast<VectorPath *>(os_Alloc(sizeof(VectorPath), 1));
    if (!path)
        return nullptr;
    path->header.type = OBJ_VECTORPATH;
    // The node's own address serves as the automatic id, so it is unique for as long as the path
    // lives.
    if (id->isNil)
        path->header.handle = path;
    else
        path->header.id = id->value;
    return path;
}

void freeNumbered(VMState *vm, const IntegerOrNil *id)
{
    if (id->isNil)
        return;
    // A NULL handle makes this a search by number.
    const ObjectId old{id->value, nullptr};
    VectorPath *path;
    if (path_FindPath(&old, &path) == 0) {
        unlinkNode(path);
        freeNode(vm, path);
    }
}

}  // namespace

int32_t path_FindPath(const ObjectId *id, VectorPath **out)
{
    *out = nullptr;
    for (ObjectNode *n = path_List; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<VectorPath *>(n);
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDPATH;
}

int32_t path_StartPath(VMState *vm, const IntegerOrNil *id, void **handleOut)
{
    // The old path of that number is gone even when the new one cannot be made.
    freeNumbered(vm, id);
    VectorPath *path = newNode(id);
    if (!path)
        return ERR_MEM;
    // The current stroke settings with the graphics library's current shape style.
    PathSettings captured = g_current;
    captured.shape = gfx_ShapeStyle;
    // captured still points at the library's dash array. The copy gets its own, and captured
    // itself must not be freed.
    path->settings = path_CopySettings(&captured);
    if (!path->settings) {
        // The node is unlinked and has no stream yet, so a plain free is enough.
        os_Free(path);
        return ERR_MEM;
    }
    appendNode(path);
    // A numbered path has no handle, so the caller receives NULL for it.
    if (handleOut)
        *handleOut = path->header.handle;
    return 0;
}

int32_t path_FreePath(VMState *vm, const ObjectId *id)
{
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    unlinkNode(path);
    freeNode(vm, path);
    return 0;
}

int32_t path_ClearPath(const ObjectId *id)
{
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    os_Free(path->stream);
    // A NULL stream is how the other functions recognise an empty path, so it has to be cleared
    // together with the buffer.
    path->stream = path->end = nullptr;
    path->capacity = 0;
    return 0;
}

int32_t path_CopyPath(VMState *vm, const ObjectId *source, const IntegerOrNil *dest, void **handleOut)
{
    VectorPath *src;
    if (int32_t e = path_FindPath(source, &src))
        return e;
    if (!dest->isNil) {
        // Must come before the old destination is freed, because with equal numbers that would
        // free the source about to be copied.
        if (!src->header.handle && src->header.id == dest->value)
            return ERR_WRONGUSAGE;
        freeNumbered(vm, dest);
    }
    VectorPath *copy = newNode(dest);
    if (!copy)
        return ERR_MEM;
    if (src->stream) {
        copy->stream = static_cast<uint8_t *>(os_Alloc(src->capacity, 0));
        if (!copy->stream) {
            os_Free(copy);
            return ERR_MEM;
        }
        // Copies the whole capacity, which also brings along the ending kind word standing at end.
        std::memcpy(copy->stream, src->stream, src->capacity);
        copy->capacity = src->capacity;
        // end has to point into the new buffer: 40 bytes into the source becomes 40 bytes into the
        // copy.
        copy->end = copy->stream + (src->end - src->stream);
    }
    copy->settings = path_CopySettings(src->settings);
    if (!copy->settings) {
        os_Free(copy->stream);
        os_Free(copy);
        return ERR_MEM;
    }
    appendNode(copy);
    if (handleOut)
        *handleOut = copy->header.handle;
    return 0;
}

int32_t path_AppendPath(const ObjectId *dest, const ObjectId *source)
{
    VectorPath *dst, *src;
    if (int32_t e = path_FindPath(dest, &dst))
        return e;
    if (int32_t e = path_FindPath(source, &src))
        return e;
    // Growing the destination could move the very buffer being read, so a path cannot be appended
    // to itself.
    if (dst == src)
        return ERR_WRONGUSAGE;
    const uint32_t used = path_UsedBytes(src);
    if (!used)
        return 0;
    // The extra 4 bytes are for the ending kind word: 60 bytes of elements reserve 64. Nothing has
    // been written yet if this fails.
    if (int32_t e = path_ReserveStream(dst, used + 4))
        return e;
    // The first copied element overwrites the old ending word. end is read only now, since
    // reserving may have moved the buffer.
    std::memcpy(dst->end, src->stream, used);
    dst->end += used;
    plug_PathPutU32(dst->end, PATHEL_END);
    return 0;
}

void path_FreeAll(VMState *vm)
{
    while (path_List) {
        auto *path = reinterpret_cast<VectorPath *>(path_List);
        // The head moves on before the node is freed, because next lies inside that node.
        path_List = path->header.next;
        freeNode(vm, path);
    }
    path_FreeDashArray(&g_current);
    g_current = {{JOINMITER, CAPBUTT, 0.0, 0, nullptr, FILLRULEWINDING, kDefaultMiterLimit}, {}};
    g_forcePathUse = 0;
    // Releasing engine fonts calls into the engines that made them, so this comes before the
    // current engine is unset and the built-in one shuts down.
    font_FreeVectorFontCaches();
    path_SetCurrentEngine(nullptr);
    vec_Shutdown();
}

PathSettings *path_GetCurrentStyle()
{
    return &g_current;
}

PathSettings *path_CopySettings(const PathSettings *settings)
{
    auto *copy = static_cast<PathSettings *>(os_Alloc(sizeof(PathSettings), 0));
    if (!copy)
        return nullptr;
    *copy = *settings;
    // Until this call the copy shares the source's dash array. When it fails the copy's pointer is
    // NULL, so freeing the record leaves the source's dashes alone.
    if (path_CopyDashArray(copy)) {
        os_Free(copy);
        return nullptr;
    }
    return copy;
}

// Expects a dash pointer that still belongs to another record; that array is read and never freed
// here. A record that already owned its dashes would lose them.
int32_t path_CopyDashArray(PathSettings *settings)
{
    VectorStyle &v = settings->vector;
    if (!v.dashCount || !v.dashArray) {
        v.dashArray = nullptr;
        return 0;
    }
    const double *from = v.dashArray;
    v.dashArray = static_cast<double *>(os_Alloc(uint32_t(v.dashCount) * sizeof(double), 0));
    // The borrowed pointer is already overwritten with NULL, so a later path_FreeDashArray cannot
    // free the other record's dashes.
    if (!v.dashArray) {
        v.dashCount = 0;
        v.dashOffset = 0.0;
        return ERR_MEM;
    }
    std::memcpy(v.dashArray, from, uint32_t(v.dashCount) * sizeof(double));
    return 0;
}

// Leaves dashCount as it was, so the caller must reset it or discard the record.
void path_FreeDashArray(PathSettings *settings)
{
    os_Free(settings->vector.dashArray);
    settings->vector.dashArray = nullptr;
}

void path_FreeSettings(PathSettings *settings)
{
    if (!settings)
        return;
    path_FreeDashArray(settings);
    os_Free(settings);
}

// Drops the old dashes first, so a failure leaves solid lines. For that reason lengths must not be
// the current dash array itself.
int32_t path_SetDash(double offset, const double *lengths, int32_t count)
{
    VectorStyle &v = g_current.vector;
    path_FreeDashArray(&g_current);
    v.dashOffset = 0.0;
    v.dashCount = 0;
    // The count is tested first, so lengths is not read when there are none. A first length of 0
    // is accepted; only a negative one switches the dashes off.
    if (count < 1 || lengths[0] < 0)
        return 0;
    v.dashArray = static_cast<double *>(os_Alloc(uint32_t(count) * sizeof(double), 0));
    if (!v.dashArray)
        return ERR_MEM;
    std::memcpy(v.dashArray, lengths, uint32_t(count) * sizeof(double));
    // Offset and count are set only once the array is in place, so the count never promises
    // lengths that are not there.
    v.dashOffset = offset;
    v.dashCount = count;
    return 0;
}

void path_SetForcePathUse(int32_t flag)
{
    g_forcePathUse = flag;
}

int32_t path_GetForcePathUse()
{
    return g_forcePathUse;
}
