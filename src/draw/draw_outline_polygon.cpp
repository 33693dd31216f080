// A script's polygon: the x, y table read into pixel vertices that start at 0, 0.
#include <cmath>

#include "core/os/os.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_types.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// One coordinate from the table entry n: 0, or ERR_NUMTABLEARG; *nil tells an absent entry.
int32_t readCoordinate(VMState *L, int32_t table, int32_t n, double *out, bool *nil)
{
    vm_RawGetIndex(L, table, n);
    *nil = vm_Type(L, -1) == VT_NIL;
    const bool number = !*nil && vm_IsNumber(L, -1);
    if (number)
        *out = vm_ToNumber(L, -1);
    // Popped whatever the entry held, so the stack keeps its height.
    vm_Pop(L, 1);
    return number || *nil ? 0 : ERR_NUMTABLEARG;
}

}  // namespace

// Pairs sit at entries 2n and 2n + 1, counted from 0. A count of 0 reads up to the first missing
// x; otherwise that many pairs must be present. On success the caller owns *outVertices, a block
// from os_Alloc; on an error the block is already freed and the outputs are untouched. An empty
// table succeeds with 0 vertices and size 1 x 1.
int32_t draw_ReadPolygonTable(VMState *L, int32_t index, int32_t count, int32_t *outCount, double **outVertices,
                              int32_t *outWidth, int32_t *outHeight, int32_t *outX, int32_t *outY)
{
    err_SetStringArg("polygon");
    if (index < 0 && index > VM_REGISTRYINDEX)
        index = vm_GetTop(L) + index + 1;
    // The extra slot takes the closing vertex.
    constexpr int32_t room = DRAW_MAXPOLYGONVERTICES + 1;
    // A count beyond the buffer is the same internal limit as a table that runs on.
    if (count < 0 || count > DRAW_MAXPOLYGONVERTICES)
        return ERR_INTERNAL;
    double *v = static_cast<double *>(os_Alloc(room * 2 * sizeof(double), 0));
    if (!v)
        return ERR_MEM;
    auto fail = [&](int32_t err) {
        os_Free(v);
        return err;
    };

    int32_t n = 0;
    double minX = 0, minY = 0, rMinX = 0, rMinY = 0, rMaxX = 0, rMaxY = 0;
    for (;; n++) {
        if (count && n == count)
            break;
        double x = 0, y = 0;
        bool nil = false;
        if (int32_t err = readCoordinate(L, index, 2 * n, &x, &nil))
            return fail(err);
        if (nil) {
            if (!count)
                break;
            return fail(ERR_NUMTABLEARG);
        }
        // Tested after the nil check, so a table of exactly the maximum ends normally and a
        // further x fails.
        if (n == DRAW_MAXPOLYGONVERTICES)
            return fail(ERR_INTERNAL);
        if (readCoordinate(L, index, 2 * n + 1, &y, &nil) || nil)
            return fail(ERR_NUMTABLEARG);
        v[2 * n] = x;
        v[2 * n + 1] = y;
        // The exact minimum shifts the vertices, while the rounded extremes give position and
        // size: x from 1.4 to 5.6 yields vertices 0 to 4.2, position 1 and width 6 + 1 - 1 = 6.
        const double rx = std::nearbyint(x), ry = std::nearbyint(y);
        if (n == 0) {
            minX = x;
            minY = y;
            rMinX = rMaxX = rx;
            rMinY = rMaxY = ry;
        } else {
            minX = std::fmin(minX, x);
            minY = std::fmin(minY, y);
            rMinX = std::fmin(rMinX, rx);
            rMinY = std::fmin(rMinY, ry);
            rMaxX = std::fmax(rMaxX, rx);
            rMaxY = std::fmax(rMaxY, ry);
        }
    }
    // A lone vertex equals itself and gets no closing copy.
    if (n > 0 && (v[2 * n - 2] != v[0] || v[2 * n - 1] != v[1])) {
        v[2 * n] = v[0];
        v[2 * n + 1] = v[1];
        n++;
    }
    for (int32_t i = 0; i < n; i++) {
        v[2 * i] -= minX;
        v[2 * i + 1] -= minY;
    }
    *outCount = n;
    *outVertices = v;
    *outWidth = gfx_DoubleToInt32(rMaxX + 1.0 - rMinX);
    *outHeight = gfx_DoubleToInt32(rMaxY + 1.0 - rMinY);
    *outX = gfx_DoubleToInt32(rMinX);
    *outY = gfx_DoubleToInt32(rMinY);
    return 0;
}
