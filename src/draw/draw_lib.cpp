// The draw library's shape commands: arguments read and checked, then handed to the shape
// builders or the Line engine with the graphics library's current shape style.
#include "draw/draw_lib.h"

#include <algorithm>
#include <cmath>

#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "draw/draw_line.h"
#include "draw/draw_shape.h"
#include "gfx/gfx_style.h"
#include "gfx/palette/pal.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Each command checks its argument count, gives up with ERR_OUTPUTDEVICE when there is no current
// display, reads its numbers as truncated integers and lets readColour say where the options
// start. That index goes to one of two option readers, which fill the transform and tags for the
// shape's width and height, so the size has to be known first. Named table fields are read after
// that, and the call ends in a shape function that gets the current style and palette mode. At
// start-up the vertex buffers are allocated before the commands are registered.
const ConstantRow kConstants[] = {
    {"BOX", nullptr, SHAPETYPE_BOX},
    {"LINE", nullptr, SHAPETYPE_LINE},
    {"CIRCLE", nullptr, SHAPETYPE_CIRCLE},
    {"PLOT", nullptr, 18},
    {"ELLIPSE", nullptr, SHAPETYPE_ELLIPSE},
    {"POLYGON", nullptr, SHAPETYPE_POLYGON},
    {"ARC", nullptr, SHAPETYPE_ARC},
    {"ARROWHEAD_NONE", nullptr, ARROWHEAD_NONE},
    {"ARROWHEAD_SINGLE", nullptr, ARROWHEAD_SINGLE},
    {"ARROWHEAD_DOUBLE", nullptr, ARROWHEAD_DOUBLE},
    {nullptr, nullptr, 0},
};

// Where the colour may stand: a table there is the option table and the colour stays 0.
struct ColourAndOptions {
    uint32_t color;
    int32_t options;  // the option table's (or legacy argument's) index
};

ColourAndOptions readColour(VMState *L, int32_t index)
{
    // A table here makes the colour's index the options index too; otherwise the options come one
    // later. Box(1, 2, 3, 4, tbl) has them at 5, Box(1, 2, 3, 4, 255, tbl) at 6.
    if (vm_Type(L, index) == VT_TABLE)
        return {0, index};
    const double c = aux_OptNumber(L, index, 0.0);
    // Going through int64_t keeps the low 32 bits, so -1 becomes 0xFFFFFFFF; casting a negative
    // double straight to uint32_t would be undefined.
    return {uint32_t(int64_t(c)), index + 1};
}

bool isLastNumber(VMState *L, int32_t index)
{
    // An index past the last argument fails the first test, so a rotation that was left out is not
    // read.
    return index == vm_GetTop(L) && vm_Type(L, index) == VT_NUMBER;
}

// The legacy rotation: a number, modulo 360, with the matrix rebuilt for the shape's size.
void readRotation(VMState *L, int32_t index, int32_t width, int32_t height, DrawTransform *t)
{
    // The fraction is dropped before the modulo and the sign stays: 450.7 becomes 90 and -450
    // becomes -90.
    t->rotation = std::fmod(double(int64_t(aux_CheckNumber(L, index))), 360.0);
    gfx_MakeTransformMatrix(&t->m0, width, height, width, height, 1.0, 1.0, t->rotation);
}

// The option table at index into the transform and tags; without noLegacy a number that is the
// last argument is the rotation.
int32_t readDrawOptions(VMState *L, int32_t index, int32_t width, int32_t height, DrawTransform *t, DrawTags *tags,
                        uint32_t noLegacy, uint32_t flags)
{
    // Parsing with DTPARSE_INITDEFAULTS comes first, so that a rotation read below is written on
    // top of the defaults and stays.
    if (int32_t rc = gfx_ParseDrawTags(L, index, width, height, width, height, 0, t, tags,
                                       DTPARSE_INITDEFAULTS | flags))
        return rc;
    if (!noLegacy && isLastNumber(L, index))
        readRotation(L, index, width, height, t);
    return 0;
}

int32_t integerArg(VMState *L, int32_t index)
{
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    return gfx_DoubleToInt32(std::trunc(aux_CheckNumber(L, index)));
}

// Box, Arc and Line take a number in the option table's place as a value of their own (round
// level, clockwise flag, thickness), with a rotation after it when that is the last argument.
// *legacy tells which form was read.
int32_t readLegacyOrOptions(VMState *L, int32_t index, int32_t width, int32_t height, DrawTransform *t,
                            DrawTags *tags, uint32_t flags, bool *legacy, int32_t *value)
{
    *legacy = vm_Type(L, index) == VT_NUMBER;
    // A number is ruled out here, so noLegacy is 1, and value keeps the default its caller put in
    // it.
    if (!*legacy)
        return readDrawOptions(L, index, width, height, t, tags, 1, flags);
    // No table is parsed on this branch, so the transform and tags get their starting state here,
    // before a rotation is written into them.
    gfx_InitDrawTransform(t, tags, 0, 0, 0, 0);
    *value = integerArg(L, index);
    // In Box(10, 10, 50, 30, 255, 5, 90) the 5 at index 6 is the round level and the 90 at index
    // 7, the last argument, is the rotation.
    if (isLastNumber(L, index + 1))
        readRotation(L, index + 1, width, height, t);
    return 0;
}

ShapeLayerContext insertContext(const DrawTags &tags)
{
    ShapeLayerContext c{};
    c.insertPos = tags.insertPos;
    return c;
}

// Box(x, y, width, height[, colour][, options or round level[, rotation]])
int cmdBox(VMState *L)
{
    L = aux_CheckArgs(L, 4, 7, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    const int32_t x = integerArg(L, 1), y = integerArg(L, 2), w = integerArg(L, 3), h = integerArg(L, 4);
    const ColourAndOptions co = readColour(L, 5);
    DrawTransform t{};
    DrawTags tags{};
    int32_t corner[4] = {0, 0, 0, 0};
    int32_t level = 0;
    bool legacy = false;
    if (int32_t rc = readLegacyOrOptions(L, co.options, w, h, &t, &tags, 0, &legacy, &level))
        return rc;
    if (legacy) {
        corner[0] = corner[1] = corner[2] = corner[3] = level;
    } else if (vm_Type(L, co.options) == VT_TABLE) {
        uint32_t found = 0;
        aux_GetIntegerField(L, co.options, "roundlevel", &level, &found);
        if (found)
            corner[0] = corner[1] = corner[2] = corner[3] = level;
        // The single corners are read after roundlevel and win over it: a cornerb of 0 beats a
        // roundlevel of 10 for that corner.
        const char *const names[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int32_t i = 0; i < 4; i++)
            aux_GetIntegerField(L, co.options, names[i], &corner[i], &found);
    }
    const ShapeLayerContext context = insertContext(tags);
    return draw_DrawBoxShape(L, &context, &gfx_ShapeStyle, x, y, w, h, co.color, corner[0], corner[1], corner[2],
                             corner[3], pal_PaletteMode, &t, &tags, 0);
}

// Circle(x, y, radius[, colour][, options or rotation]) and Ellipse(x, y, rx, ry[, ...])
int ellipseCommand(VMState *L, int32_t type)
{
    const bool circle = type == SHAPETYPE_CIRCLE;
    L = circle ? aux_CheckArgs(L, 3, 5, 0, 0) : aux_CheckArgs(L, 4, 6, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    const int32_t x = integerArg(L, 1), y = integerArg(L, 2), rx = integerArg(L, 3);
    // A circle's one radius serves both axes, which moves its colour to index 4, one place before
    // the ellipse's.
    const int32_t ry = circle ? rx : integerArg(L, 4);
    const ColourAndOptions co = readColour(L, circle ? 4 : 5);
    DrawTransform t{};
    DrawTags tags{};
    // The box holds the radius on both sides plus the centre pixel, so radius 10 gives 21 by 21.
    // DTPARSE_NOROTATE reaches only the table parser: with noLegacy 0, a last number is still read
    // as a circle's rotation.
    if (int32_t rc = readDrawOptions(L, co.options, 2 * rx + 1, 2 * ry + 1, &t, &tags, 0,
                                     circle ? uint32_t(DTPARSE_NOROTATE) : 0u))
        return rc;
    const ShapeLayerContext context = insertContext(tags);
    return draw_DrawEllipseShape(L, &context, &gfx_ShapeStyle, type, x, y, rx, ry, co.color, pal_PaletteMode, &t,
                                 &tags, 0);
}

int cmdCircle(VMState *L) { return ellipseCommand(L, SHAPETYPE_CIRCLE); }
int cmdEllipse(VMState *L) { return ellipseCommand(L, SHAPETYPE_ELLIPSE); }

// Arc(x, y, rx, ry, start, end[, colour][, options or clockwise[, rotation]])
int cmdArc(VMState *L)
{
    L = aux_CheckArgs(L, 6, 9, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    const int32_t x = integerArg(L, 1), y = integerArg(L, 2), rx = integerArg(L, 3), ry = integerArg(L, 4);
    const int32_t start = integerArg(L, 5), end = integerArg(L, 6);
    const ColourAndOptions co = readColour(L, 7);
    // The size is that of the full ellipse, whatever the angles: rx 20 and ry 10 give 41 by 21.
    const int32_t w = 2 * rx + 1, h = 2 * ry + 1;
    DrawTransform t{};
    DrawTags tags{};
    int32_t clockwise = 1;
    bool legacy = false;
    if (int32_t rc = readLegacyOrOptions(L, co.options, w, h, &t, &tags, 0, &legacy, &clockwise))
        return rc;
    // The options index may lie past the last argument, so the type is tested before fields are
    // looked up.
    if (!legacy && vm_Type(L, co.options) == VT_TABLE) {
        uint32_t found = 0;
        aux_GetIntegerField(L, co.options, "clockwise", &clockwise, &found);
    }
    const ShapeLayerContext context = insertContext(tags);
    return draw_DrawArcShape(L, &context, &gfx_ShapeStyle, x, y, rx, ry, start, end, co.color, clockwise,
                             pal_PaletteMode, &t, &tags, 0);
}

// Polygon(x, y, vertices, count[, colour][, options or rotation])
int cmdPolygon(VMState *L)
{
    L = aux_CheckArgs(L, 4, 6, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    const int32_t x = integerArg(L, 1), y = integerArg(L, 2);
    if (vm_Type(L, 3) != VT_TABLE) {
        err_SetNumberArg(3);
        return ERR_TABEXPECTED;
    }
    const int32_t count = integerArg(L, 4);
    // Checked before the table is read, so this return has no vertex memory to free.
    if (count < 2 || count > DRAW_MAXPOLYGONVERTICES)
        return ERR_WRONGUSAGE;
    const ColourAndOptions co = readColour(L, 5);
    int32_t n = 0, w = 0, h = 0, minX = 0, minY = 0;
    double *vertices = nullptr;
    // The table has to be read before the options, because the transform needs the w and h that
    // come out of it.
    if (int32_t rc = draw_ReadPolygonTable(L, 3, count, &n, &vertices, &w, &h, &minX, &minY))
        return rc;
    DrawTransform t{};
    DrawTags tags{};
    // A failure is carried down in rc instead of returned, so that both outcomes reach the one
    // os_Free.
    int32_t rc = readDrawOptions(L, co.options, w, h, &t, &tags, 0, 0);
    if (rc == 0) {
        const ShapeLayerContext context = insertContext(tags);
        // The position becomes the corner of the outline's box: x 100 with minX -20 gives 80. The
        // six zeros stand where a line passes its end points, thickness and arrowhead.
        rc = draw_DrawPolygonShape(L, &context, &gfx_ShapeStyle, SHAPETYPE_POLYGON, x + minX, y + minY, w, h, 0, 0, 0,
                                   0, 0, 0, vertices, n, co.color, pal_PaletteMode, &t, &tags, 0);
    }
    os_Free(vertices);
    return rc;
}

// Line(x1, y1, x2, y2[, colour][, options or thickness[, rotation]])
int cmdLine(VMState *L)
{
    L = aux_CheckArgs(L, 4, 7, 0, 0);
    if (!disp_GetCurrentDisplay())
        return ERR_OUTPUTDEVICE;
    const int32_t x1 = integerArg(L, 1), y1 = integerArg(L, 2), x2 = integerArg(L, 3), y2 = integerArg(L, 4);
    const ColourAndOptions co = readColour(L, 5);
    // Both end pixels count: a line from 10 to 14 is 5 wide.
    const int32_t w = std::abs(x2 - x1) + 1, h = std::abs(y2 - y1) + 1;
    DrawTransform t{};
    DrawTags tags{};
    int32_t thickness = 1, arrowhead = ARROWHEAD_NONE;
    bool legacy = false;
    if (int32_t rc = readLegacyOrOptions(L, co.options, w, h, &t, &tags, DTPARSE_NOSIZE, &legacy, &thickness))
        return rc;
    if (!legacy && vm_Type(L, co.options) == VT_TABLE) {
        uint32_t found = 0;
        aux_GetIntegerField(L, co.options, "thickness", &thickness, &found);
        // An arrowhead can come only from the table; a call with a plain thickness keeps
        // ARROWHEAD_NONE.
        aux_GetIntegerField(L, co.options, "arrowhead", &arrowhead, &found);
    }
    const ShapeLayerContext context = insertContext(tags);
    // Only the box corner takes the smaller values. The end points keep their order, because a
    // single arrowhead sits on the second one.
    return draw_DrawLineShape(L, &context, &gfx_ShapeStyle, std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2,
                              co.color, thickness, arrowhead, pal_PaletteMode, &t, &tags, 0);
}

CommandRow g_commands[] = {
    {"Box", cmdBox},       {"Ellipse", cmdEllipse}, {"Line", cmdLine}, {"Circle", cmdCircle},
    {"Polygon", cmdPolygon}, {"Arc", cmdArc},      {nullptr, nullptr},
};

}  // namespace

const ConstantRow *draw_GetConstants()
{
    return kConstants;
}

int32_t draw_Init(VMState *L)
{
    // A failed allocation returns before any command is registered.
    if (int32_t err = draw_InitVertexBuffers())
        return err;
    aux_RegisterCommands(L, nullptr, g_commands, 0);
    return plr_RegisterLibraryName(g_commands, "draw");
}

void draw_Shutdown(VMState *)
{
    draw_ShutdownVertexBuffers();
}
