// The six vertex buffers every shape reuses: made when the draw library starts, kept until its
// shutdown.
#include "core/os/os.h"
#include "draw/draw_shape.h"
#include "vm/err/err_codes.h"

namespace {

// Three of the six pointers can be allocated for any ShapeBuffers a caller passes; start-up runs
// that step on this shared set, adds the other three, and shutdown releases all six.
ShapeBuffers g_buffers;

// Room for DRAW_VERTEXCAPACITY points, each an x and a y held as doubles.
constexpr uint32_t kBufferBytes = uint32_t(DRAW_VERTEXCAPACITY) * 2 * sizeof(double);

double *allocBuffer()
{
    return static_cast<double *>(os_Alloc(kBufferBytes, 1));
}

void release(double **slot)
{
    os_Free(*slot);
    *slot = nullptr;
}

}  // namespace

int32_t draw_AllocVertexBuffers(ShapeBuffers *b)
{
    b->rounded = allocBuffer();
    b->border = allocBuffer();
    b->offsets = allocBuffer();
    if (b->rounded && b->border && b->offsets)
        return 0;
    // Whatever was obtained before the failure is given back, and all three slots are null on
    // ERR_MEM.
    draw_FreeVertexBuffers(b);
    return ERR_MEM;
}

void draw_FreeVertexBuffers(ShapeBuffers *b)
{
    release(&b->rounded);
    release(&b->border);
    release(&b->offsets);
}

int32_t draw_InitVertexBuffers()
{
    // A repeated start first releases the old six, whose pointers the allocations below overwrite.
    draw_ShutdownVertexBuffers();
    if (draw_AllocVertexBuffers(&g_buffers))
        return ERR_MEM;
    g_buffers.fill = allocBuffer();
    g_buffers.clean = allocBuffer();
    g_buffers.raw = allocBuffer();
    if (g_buffers.fill && g_buffers.clean && g_buffers.raw)
        return 0;
    draw_ShutdownVertexBuffers();
    return ERR_MEM;
}

void draw_ShutdownVertexBuffers()
{
    draw_FreeVertexBuffers(&g_buffers);
    release(&g_buffers.fill);
    release(&g_buffers.clean);
    release(&g_buffers.raw);
}

ShapeBuffers *draw_GetShapeBuffers()
{
    return &g_buffers;
}
