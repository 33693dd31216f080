// The geometry step: style fields, border polygons against edge lines moved outward (worked out
// here independently), and the sizes, offsets and positions of every shape type under borders,
// shadows and transforms; the vertex buffers' lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/os/os.h"
#include "core/player/plr_libtable.h"
#include <cstddef>
#include <cstring>
#include "display/disp.h"
#include "draw/geom_fixture.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "vm/err/err_codes.h"

using namespace geomtest;

namespace {

// What one build returns: the whole image's width and height, then the fill outline and the border
// outline. border stays empty if the build produced none.
struct Result {
    int32_t total[2];
    Points fill, border;
};

struct ShapeGeometry : Geometry {
    // Runs the geometry step on s, which also gets its sizes, offsets and position filled in, and
    // turns the outlines into point lists. Later builds reuse the same buffers, so the lists are
    // taken at once.
    Result build(ShapeRecord &s)
    {
        Result r{};
        double *fill = nullptr, *border = nullptr;
        int32_t fillCount = 0, borderCount = 0;
        draw_BuildShapeGeometry(buffers, &s, &r.total[0], &r.total[1], &fill, &fillCount, &border, &borderCount);
        r.fill = points(fill, fillCount);
        // The pointer starts as null and stays so without a border; the tests then see an empty
        // list.
        if (border)
            r.border = points(border, borderCount);
        return r;
    }
    // Sets a fill colour too, because a shape with no fill gets no border. The flag is added with
    // |=, so other form flags survive.
    void bordered(int32_t size)
    {
        style.fillStyle = FILLCOLOR;
        style.formStyle |= BORDER;
        style.borderSize = size;
    }
    // The record points into v, so v must outlive it. The size is the largest coordinate plus one,
    // 31 x 26 for 2,2 30,6 9,25; the maxima start at 0, so coordinates are expected not to be
    // negative.
    ShapeRecord polygon(std::vector<double> &v)
    {
        ShapeRecord s = shape(SHAPETYPE_POLYGON, 0, 0);
        double maxX = 0, maxY = 0;
        for (size_t i = 0; i < v.size(); i += 2) {
            maxX = std::max(maxX, v[i]);
            maxY = std::max(maxY, v[i + 1]);
        }
        s.width = int32_t(maxX) + 1;
        s.height = int32_t(maxY) + 1;
        s.vertices = v.data();
        s.vertexCount = int32_t(v.size() / 2);
        return s;
    }
};

// The corners of the polygon grown by b: each edge's line moved b outward, consecutive lines
// intersected, rounded to whole pixels.
Points grownPolygon(const std::vector<double> &v, double b)
{
    const size_t n = v.size() / 2;
    // Twice the signed area. Its sign tells the winding: 0,0 10,0 10,10 sums to 100, and the same
    // points in reverse to -100.
    double area = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t j = (i + 1) % n;
        area += v[2 * i] * v[2 * j + 1] - v[2 * j] * v[2 * i + 1];
    }
    struct Line {
        double px, py, dx, dy;  // a point and the direction
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < n; i++) {
        const size_t j = (i + 1) % n;
        const double dx = v[2 * j] - v[2 * i], dy = v[2 * j + 1] - v[2 * i + 1];
        // Must not be zero, so two consecutive vertices may not be equal.
        const double len = std::hypot(dx, dy);
        // The edge's normal, turned by the winding so that it points out of the polygon. For the
        // edge 0,0 to 10,0 of a polygon with positive area it is 0,-1, which is upward and away
        // from the inside.
        const double nx = (area > 0 ? dy : -dy) / len, ny = (area > 0 ? -dx : dx) / len;
        lines.push_back({v[2 * i] + b * nx, v[2 * i + 1] + b * ny, dx, dy});
    }
    Points out;
    for (size_t i = 0; i < n; i++) {
        // Corner i lies between the edge that ends there and the one that starts there; for i = 0
        // the former is the last edge.
        const Line &a = lines[(i + n - 1) % n], &c = lines[i];
        // a.p + t a.d = c.p + u c.d
        const double det = a.dx * (-c.dy) - a.dy * (-c.dx);
        // det is zero if the two edges are parallel, so the input must not have a vertex in the
        // middle of a straight edge. For 0,0 10,0 10,10 and b = 3 the lines y = -3 and x = 13 meet
        // at 13,-3.
        const double t = ((c.px - a.px) * (-c.dy) - (c.py - a.py) * (-c.dx)) / det;
        out.push_back({std::nearbyint(a.px + t * a.dx), std::nearbyint(a.py + t * a.dy)});
    }
    // The renderer's border outline is closed by repeating its first point, so the expected one is
    // too.
    out.push_back(out.front());
    return out;
}

// Shifts the points so that the smallest x and y become 0, as in the border image. The minima
// start from the first point and not from 0, since grown corners can be negative; the list must
// not be empty.
Points movedToOrigin(Points p)
{
    double minX = p[0].first, minY = p[0].second;
    for (const Point &q : p) {
        minX = std::min(minX, q.first);
        minY = std::min(minY, q.second);
    }
    for (Point &q : p) {
        q.first -= minX;
        q.second -= minY;
    }
    return p;
}

TEST_F(ShapeGeometry, BorderOfAPolygonIsItsEdgesMovedOutward)
{
    bordered(3);
    // Both windings of one triangle check that the border goes outward either way. In the spike
    // the tip at x = 1000 moves out to about x = 4000, which any limit on the corner length would
    // cut off.
    std::vector<std::vector<double>> shapes = {
        {2, 2, 30, 6, 9, 25},                        // a triangle
        {9, 25, 30, 6, 2, 2},                        // the same the other way round
        {0, 0, 20, 0, 20, 20, 10, 8, 0, 20},         // a concave notch
        {0, 0, 12, 3, 30, 0, 25, 14, 30, 30, 4, 22}, // two notches
        {0, 0, 1000, 0, 0, 2},                       // a spike of 0.11 degrees: no mitre limit
    };
    for (std::vector<double> &v : shapes) {
        SCOPED_TRACE(testing::PrintToString(v));
        ShapeRecord s = polygon(v);
        const Result r = build(s);
        const Points expected = grownPolygon(v, 3);
        // Compared exactly, points and order alike, because both sides are rounded to whole
        // pixels.
        EXPECT_EQ(r.border, movedToOrigin(expected));
        // The fill is the outline moved with the border, so it sits inside the border image.
        const double shiftX = r.border[0].first - expected[0].first, shiftY = r.border[0].second - expected[0].second;
        // For the single notch the grown top left corner is -3,-3, so outline and fill both move
        // by 3,3 and the record must name that as the fill's place.
        EXPECT_EQ(s.fillX, int32_t(shiftX));
        EXPECT_EQ(s.fillY, int32_t(shiftY));
        // The fill keeps its vertex count and is not closed by a repeated point, unlike the
        // border.
        ASSERT_EQ(r.fill.size(), v.size() / 2);
        for (size_t i = 0; i < r.fill.size(); i++)
            EXPECT_EQ(r.fill[i], (Point{v[2 * i] + shiftX, v[2 * i + 1] + shiftY}));
    }
}

// Three points on a slanted line enclose no area, so there are no corners to intersect. The box
// 0..10 grown by 3 runs from -3 to 13, which is 0 to 16 once moved to the origin.
TEST_F(ShapeGeometry, CollinearVerticesOnADiagonalGiveTheGrownBox)
{
    bordered(3);
    std::vector<double> diagonal = {0, 0, 5, 5, 10, 10};
    ShapeRecord s = polygon(diagonal);
    EXPECT_EQ(build(s).border, (Points{{0, 0}, {16, 0}, {16, 16}, {0, 16}, {0, 0}}));
    // On a horizontal or vertical edge they are dropped first: the triangle keeps its corners.
    std::vector<double> edge = {0, 0, 5, 0, 10, 0, 10, 4, 10, 10};
    ShapeRecord t = polygon(edge);
    // The expected corners come from the polygon without 5,0 and 10,4, because grownPolygon cannot
    // intersect the parallel edges that such points create.
    std::vector<double> triangle = {0, 0, 10, 0, 10, 10};
    EXPECT_EQ(build(t).border, movedToOrigin(grownPolygon(triangle, 3)));
}

TEST_F(ShapeGeometry, OtherShapesTakeTheOutlineOfTheLargerBox)
{
    bordered(4);
    ShapeRecord box = shape(SHAPETYPE_BOX, 10, 6);
    // 10 + 2 * 4 = 18 and 6 + 2 * 4 = 14, so the corner pixels are at 17 and 13.
    EXPECT_EQ(build(box).border, (Points{{0, 0}, {17, 0}, {17, 13}, {0, 13}, {0, 0}}));
    ShapeRecord circle = shape(SHAPETYPE_CIRCLE, 11, 11);
    double out[2 * 80];
    // The outline is built from a copy, since the call takes a record it may change, and the
    // original still has to go through build. 11 + 2 * 4 = 19 is the larger circle's size.
    ShapeRecord larger = circle;
    const int32_t n = draw_BuildOutline(&larger, 19, 19, out);
    EXPECT_EQ(build(circle).border, points(out, n));
    EXPECT_EQ(circle.fillX, 4);
}

// The box the shape covers under the matrix, worked out from the shape itself: a box's corners,
// an ellipse's extent, a polygon's vertices.
std::pair<double, double> extent(int32_t type, const double *m, double w, double h, const std::vector<double> &poly)
{
    // Lines are handled as polygons, from their vertices. The matrix maps x to m[0] * x + m[2] * y
    // and y to m[1] * x + m[3] * y in every branch.
    if (type == SHAPETYPE_POLYGON || type == SHAPETYPE_LINE) {
        // Under a matrix the vertices on the right and bottom edges stand for the far side of
        // their pixels.
        const bool turned = !(m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1);
        double maxX = 0, maxY = 0;
        for (size_t i = 0; i < poly.size(); i += 2) {
            maxX = std::max(maxX, poly[i]);
            maxY = std::max(maxY, poly[i + 1]);
        }
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (size_t i = 0; i < poly.size(); i += 2) {
            // The comparisons add 0 or 1. Under a scale of 2 the points 0,0 16,2 11,10 span 17 * 2
            // = 34 across and 11 * 2 = 22 down, so the result is 35 x 23.
            const double px = poly[i] + (turned && poly[i] == maxX), py = poly[i + 1] + (turned && poly[i + 1] == maxY);
            const double x = m[0] * px + m[2] * py, y = m[1] * px + m[3] * py;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        return {x1 - x0 + 1, y1 - y0 + 1};
    }
    // A box's extent is the sum of what its two sides contribute. At 30 degrees 25 x 15 gives
    // 0.866 * 25 + 0.5 * 15 = 29.15 across.
    if (type == SHAPETYPE_BOX)
        return {std::fabs(m[0]) * w + std::fabs(m[2]) * h, std::fabs(m[1]) * w + std::fabs(m[3]) * h};
    // Half the extent of a transformed ellipse is the hypotenuse of its two scaled radii, and the
    // centre pixel adds one: width 25 has radius 12 and gives 25 again without a transform. Arcs
    // are measured as the full ellipse too.
    const double rx = std::floor(w / 2), ry = std::floor(h / 2);
    return {2 * std::hypot(m[0] * rx, m[2] * ry) + 1, 2 * std::hypot(m[1] * rx, m[3] * ry) + 1};
}

// Every type under borders, shadows and transforms.
TEST_F(ShapeGeometry, SizesOffsetsAndPositions)
{
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    const struct {
        const char *name;
        double m[4];
        double slack;  // pixels of rounding the turned outlines may differ by
    } matrices[] = {{"identity", {1, 0, 0, 1}, 0.0}, {"scale 2", {2, 0, 0, 2}, 1.0},
                    {"rotate 30", {c30, -s30, s30, c30}, 2.5}};
    std::vector<double> poly = {0, 0, 16, 2, 11, 10};
    // The negated box type is a marker of this test for a box with rounded corners; std::abs turns
    // it back before it reaches a record.
    const int32_t types[] = {SHAPETYPE_BOX, -SHAPETYPE_BOX, SHAPETYPE_CIRCLE, SHAPETYPE_ELLIPSE, SHAPETYPE_ARC,
                             SHAPETYPE_POLYGON, SHAPETYPE_LINE};
    // Runs 7 types, 2 borders, 9 shadow settings, 3 matrices and 2 anchors, 756 builds in all. The
    // direction -1 stands for no shadow.
    for (const int32_t type : types)
        for (const int32_t border : {0, 4})
            for (int32_t dir = -1; dir < 8; dir++)
                for (const auto &mx : matrices)
                    for (const double anchor : {0.0, 0.5}) {
                        SCOPED_TRACE(testing::Message() << "type " << type << " border " << border << " shadow "
                                                        << dir << " " << mx.name << " anchor " << anchor);
                        // The flags below are added with |=, so without a fresh style a border or
                        // shadow from the previous round would carry over.
                        gfx_InitialShapeStyle(&style);
                        if (border)
                            bordered(border);
                        if (dir >= 0) {
                            style.formStyle |= SHADOW;
                            style.shadowSize = 5;
                            style.shadowDir = dir;
                        }
                        setMatrix(mx.m[0], mx.m[1], mx.m[2], mx.m[3]);
                        transform.anchorX = transform.anchorY = anchor;
                        const bool polygonal = type == SHAPETYPE_POLYGON || type == SHAPETYPE_LINE;
                        ShapeRecord s = polygonal ? polygon(poly) : shape(std::abs(type), type == SHAPETYPE_CIRCLE ? 21 : 25, 15);
                        // polygon() marks its record as a polygon, so the line type has to be set
                        // here.
                        s.type = std::abs(type);
                        if (type == -SHAPETYPE_BOX)
                            s.cornerA = s.cornerC = 60;
                        if (type == SHAPETYPE_ARC) {
                            s.startAngle = 30;
                            s.endAngle = 250;
                        }
                        s.x = 100;
                        s.y = 200;
                        const Result r = build(s);
                        // The margins stay zero without a shadow, which lets the checks below
                        // subtract them without asking.
                        int32_t left = 0, top = 0, right = 0, bottom = 0;
                        if (dir >= 0)
                            gfx_ShadowMargins(5, dir, &left, &top, &right, &bottom);
                        // A shadow straight up or down adds no width, and one straight left or
                        // right no height; the diagonal ones add their size to both.
                        const int32_t growW = dir >= 0 && dir != SHDWNORTH && dir != SHDWSOUTH ? 5 : 0;
                        const int32_t growH = dir >= 0 && dir != SHDWEAST && dir != SHDWWEST ? 5 : 0;
                        // A rounded box gets two more pixels under the rotation, the one matrix
                        // here with a non-zero m[1].
                        const double slack = mx.slack + (type == -SHAPETYPE_BOX && mx.m[1] != 0 ? 2.0 : 0.0);

                        const auto [fw, fh] = extent(s.type, mx.m, s.width, s.height, poly);
                        // True for the identity alone, as the others have 2 and 0.866 here.
                        // Untransformed sizes must match exactly; the rest may differ by the
                        // rounding of the outline.
                        if (mx.m[0] == 1) {
                            EXPECT_EQ(s.imageWidth, s.width);
                            EXPECT_EQ(s.imageHeight, s.height);
                        } else {
                            EXPECT_NEAR(s.imageWidth, fw, slack);
                            EXPECT_NEAR(s.imageHeight, fh, slack);
                        }
                        EXPECT_EQ(r.total[0], s.totalWidth);
                        EXPECT_EQ(r.total[1], s.totalHeight);
                        // Takes the shadow out of the totals and offsets, so what follows compares
                        // just the fill with its border.
                        const int32_t wholeW = s.totalWidth - growW, wholeH = s.totalHeight - growH;
                        const int32_t fx = s.fillX - left, fy = s.fillY - top;
                        // With no border the fill is the whole image and sits at its origin.
                        if (!border) {
                            EXPECT_TRUE(r.border.empty());
                            EXPECT_EQ(fx, 0);
                            EXPECT_EQ(fy, 0);
                            EXPECT_EQ(wholeW, s.imageWidth);
                            EXPECT_EQ(wholeH, s.imageHeight);
                        } else if (!polygonal) {
                            // The border should be the outline of a shape grown on both sides:
                            // with border 4 a width of 25 becomes 33 before the matrix is applied.
                            const auto [bw, bh] = extent(s.type, mx.m, s.width + 2 * border, s.height + 2 * border, poly);
                            if (type == -SHAPETYPE_BOX && mx.m[1] != 0) {
                                // Its corner arcs turn around their own centres, the plain corners
                                // around the box's: the border is not the turned box's outline.
                                EXPECT_GE(wholeW, s.imageWidth);
                                EXPECT_GE(wholeH, s.imageHeight);
                            } else if (mx.m[0] == 1) {
                                // Without a transform the offset is the border size exactly, with
                                // no rounding involved.
                                EXPECT_EQ(fx, border);
                                EXPECT_EQ(fy, border);
                                EXPECT_EQ(wholeW, s.width + 2 * border);
                                EXPECT_EQ(wholeH, s.height + 2 * border);
                            } else {
                                EXPECT_NEAR(wholeW, bw, slack);
                                EXPECT_NEAR(wholeH, bh, slack);
                                // The fill should lie in the middle of the border image. The extra
                                // pixel allows for halving an odd difference.
                                EXPECT_NEAR(fx, (bw - fw) / 2, 1.0 + slack / 2);
                                EXPECT_NEAR(fy, (bh - fh) / 2, 1.0 + slack / 2);
                            }
                        } else {
                            // A polygon's border reaches at least b beyond every side of the fill.
                            EXPECT_GE(fx, border);
                            // Sharp corners can stretch further than the border size, so these are
                            // lower limits and not exact values.
                            EXPECT_GE(fy, border);
                            EXPECT_GE(wholeW, s.imageWidth + 2 * border);
                            EXPECT_GE(wholeH, s.imageHeight + 2 * border);
                        }
                        // Under a transform and anchor 0 the position steps back by the plain
                        // border size instead of the measured fill offset. This holds for circles,
                        // ellipses, arcs and rounded boxes, but not for plain boxes, polygons and
                        // lines.
                        const bool measured = border && anchor != 0.5 && mx.m[0] != 1 && !polygonal &&
                                              type != SHAPETYPE_BOX;
                        // The image starts before the shape's own position by the offset and the
                        // shadow margin, so that the fill lands where the shape was placed.
                        EXPECT_EQ(s.imageX, 100 - (measured ? border : fx) - left);
                        EXPECT_EQ(s.imageY, 200 - (measured ? border : fy) - top);
                    }
}

TEST_F(ShapeGeometry, OffsetUnderAnotherAnchorComesFromTheCentredShape)
{
    bordered(4);
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    setMatrix(c30, -s30, s30, c30);
    for (const int32_t type : {SHAPETYPE_ELLIPSE, SHAPETYPE_ARC, SHAPETYPE_BOX}) {
        SCOPED_TRACE(type);
        // The two runs differ in the anchor alone, so a difference in the returned records comes
        // from it. cornerB makes the box a rounded one, because plain boxes do not take this path.
        auto run = [&](double anchor) {
            transform.anchorX = transform.anchorY = anchor;
            ShapeRecord s = shape(type, 31, 17);
            s.cornerB = type == SHAPETYPE_BOX ? 40 : 0;
            s.startAngle = 10;
            s.endAngle = 200;
            s.x = 50;
            s.y = 60;
            build(s);
            return s;
        };
        // The fill offset must be the same for both anchors, as it depends on the outlines and not
        // on where the shape is anchored.
        const ShapeRecord centred = run(0.5), corner = run(0.0);
        EXPECT_EQ(corner.fillX, centred.fillX);
        EXPECT_EQ(corner.fillY, centred.fillY);
        // With anchor 0 the border size of 4 is subtracted, giving 46 and 56, whatever fillX and
        // fillY are.
        EXPECT_EQ(corner.imageX, 50 - 4);
        EXPECT_EQ(corner.imageY, 60 - 4);
        // The flag must be back at 0 once the build has returned, or the record would go on as if
        // still being measured.
        EXPECT_EQ(corner.measuring, 0);
    }
}

TEST_F(ShapeGeometry, BorderedBoxUnderAScaleCentresTheFillExactly)
{
    // Several of these sizes and scales give an odd difference before the far edge moves.
    bordered(1);
    for (const double scale : {1.25, 1.5, 2.5, 3.0, 0.75})
        for (const int32_t w : {5, 6, 7, 10}) {
            SCOPED_TRACE(testing::Message() << scale << " " << w);
            // The vertical scale is half as large again, 3.75 for 2.5, so width and height round
            // differently and a mix-up of the two would show.
            setMatrix(scale, 0, 0, scale * 1.5);
            transform.anchorX = transform.anchorY = 0.5;
            ShapeRecord s = shape(SHAPETYPE_BOX, w, w + 1);
            const Result r = build(s);
            // The border outline starts at 0,0, so its largest coordinate plus one is its size in
            // pixels.
            double maxX = 0, maxY = 0;
            for (const Point &p : r.border) {
                maxX = std::max(maxX, p.first);
                maxY = std::max(maxY, p.second);
            }
            const int32_t bw = int32_t(maxX) + 1, bh = int32_t(maxY) + 1;
            // An even difference is what lets the fill have equally many border pixels on both
            // sides; an odd one would leave the halves unequal.
            EXPECT_EQ((bw - s.imageWidth) % 2, 0);
            EXPECT_EQ((bh - s.imageHeight) % 2, 0);
            EXPECT_EQ(s.fillX, (bw - s.imageWidth) / 2);
            EXPECT_EQ(s.fillY, (bh - s.imageHeight) / 2);
            // There is no shadow here, so the totals are the border image itself.
            EXPECT_EQ(s.totalWidth, bw);
            EXPECT_EQ(s.totalHeight, bh);
        }
}

// Adds a current output and display, which draw_ApplyShapeStyle consults through global state.
// Both are members, so they live as long as one test.
struct ShapeStyleFields : ShapeGeometry {
    RenderTarget target{};
    DisplayRecord display{};
    void TearDown() override
    {
        // The globals would otherwise keep pointing at members that are about to be destroyed, and
        // the palette mode would leak into later tests.
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        pal_PaletteMode = PALETTEMODE_REMAP;
        ShapeGeometry::TearDown();
    }
};

// Colours carry their transparency in the top byte: 0x7FABCDEF splits into the colour 0xABCDEF and
// the transparency 0x7F. Fill, border and shadow are given different values, so a swap between
// them would be noticed.
TEST_F(ShapeStyleFields, DerivedFromStyleAndColour)
{
    style.fillStyle = FILLCOLOR;
    style.formStyle = BORDER | SHADOW | ANTIALIAS;
    style.borderSize = 3;
    style.borderColor = 0x40112233;
    style.shadowSize = 6;
    style.shadowDir = SHDWWEST;
    style.shadowColor = 0x80445566;
    ShapeRecord s = shape(SHAPETYPE_BOX, 5, 5);
    s.color = 0x7FABCDEF;
    draw_ApplyShapeStyle(&s);
    EXPECT_EQ(s.color, 0xABCDEFu);
    EXPECT_EQ(s.fillTransparency, 0x7F);
    EXPECT_EQ(s.fillStyle, FILLCOLOR);
    EXPECT_EQ(s.borderEnabled, 1);
    EXPECT_EQ(s.borderSize, 3);
    EXPECT_EQ(s.borderColor, 0x112233u);
    EXPECT_EQ(s.borderTransparency, 0x40);
    EXPECT_EQ(s.shadowEnabled, 1);
    EXPECT_EQ(s.shadowSize, 6);
    EXPECT_EQ(s.shadowDirection, SHDWWEST);
    EXPECT_EQ(s.shadowColor, 0x445566u);
    EXPECT_EQ(s.shadowTransparency, 0x80);
    EXPECT_EQ(s.antiAlias, 1);

    // No border around nothing; no border or shadow without their flags.
    style.fillStyle = FILLNONE;
    ShapeRecord none = shape(SHAPETYPE_BOX, 5, 5);
    // BORDER is still set in the style and its size is still 3, yet both come out as 0 with
    // FILLNONE. The shadow does not depend on the fill.
    draw_ApplyShapeStyle(&none);
    EXPECT_EQ(none.borderEnabled, 0);
    EXPECT_EQ(none.borderSize, 0);
    EXPECT_EQ(none.shadowEnabled, 1);
    style.fillStyle = FILLGRADIENT;
    style.formStyle = NORMAL;
    ShapeRecord plain = shape(SHAPETYPE_BOX, 5, 5);
    draw_ApplyShapeStyle(&plain);
    EXPECT_EQ(plain.borderEnabled + plain.shadowEnabled + plain.antiAlias, 0);
    EXPECT_EQ(plain.fillStyle, FILLGRADIENT);
}

// Walks through the conditions for dropping transparency: the pen mode, an output with a palette
// depth or a display showing a palette picture, and no re-render. The opaque rows meet them; each
// other row breaks one.
TEST_F(ShapeStyleFields, PensDrawOpaqueOnPaletteOutputs)
{
    style.fillStyle = FILLCOLOR;
    style.formStyle = BORDER | SHADOW;
    style.borderColor = 0x40000000;
    style.shadowColor = 0x80000000;
    DrawTags tags{};
    const struct {
        int32_t paletteMode;
        int32_t depth;          // of the current output, 0 for a true-colour one
        uint32_t palettePicture;
        uint32_t layers;
        int32_t reRender;
        bool opaque;
        int32_t tagTransparency;
    } cases[] = {
        {PALETTEMODE_PEN, 8, 0, 0, 0, true, 0},
        {PALETTEMODE_PEN, 0, 1, 0, 0, true, 0},     // the display shows a palette picture
        {PALETTEMODE_PEN, 8, 0, 1, 0, true, 99},   // with layers the tags keep their transparency
        {PALETTEMODE_PEN, 8, 0, 0, 1, false, 99},  // a layer's re-render keeps everything
        {PALETTEMODE_PEN, 0, 0, 0, 0, false, 99},  // a true-colour output
        {PALETTEMODE_REMAP, 8, 0, 0, 0, false, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.paletteMode << " " << c.depth << " " << c.palettePicture << " "
                                        << c.layers << " " << c.reRender);
        pal_PaletteMode = c.paletteMode;
        target.depth = c.depth;
        display.palettePicture = c.palettePicture;
        display.layersOn = c.layers;
        disp_SetCurrentDisplay(&display);
        disp_SetCurrentOutput(&target);
        // Set again for each case, because an earlier one may have changed it to 0.
        tags.transparency = 99;
        ShapeRecord s = shape(SHAPETYPE_ELLIPSE, 5, 5);
        s.color = 0x80FF0000;
        s.reRender = c.reRender;
        // The record's own mode is always the opposite of the global one, so the test fails if the
        // code reads the record's.
        s.paletteMode = c.paletteMode == PALETTEMODE_PEN ? PALETTEMODE_REMAP : PALETTEMODE_PEN;  // not what counts
        s.tags = &tags;
        draw_ApplyShapeStyle(&s);
        // The inputs 0x80, 0x40 and 0x80 are either kept or all cleared together; the tags follow
        // their own column, since layers spare them.
        EXPECT_EQ(s.fillTransparency, c.opaque ? 0 : 0x80);
        EXPECT_EQ(s.borderTransparency, c.opaque ? 0 : 0x40);
        EXPECT_EQ(s.shadowTransparency, c.opaque ? 0 : 0x80);
        EXPECT_EQ(tags.transparency, c.tagTransparency);
    }
}

TEST(ShapeBuffers, LiveFromTheStartToTheShutdown)
{
    ASSERT_EQ(draw_InitVertexBuffers(), 0);
    // The returned record stays the same across start and shutdown; only the pointers in it
    // change, so b can be read again after either.
    ShapeBuffers *b = draw_GetShapeBuffers();
    // The braces copy the six pointers as they are now, so the list has to be written out again
    // after each start or shutdown.
    for (double *p : {b->fill, b->rounded, b->border, b->offsets, b->clean, b->raw}) {
        ASSERT_NE(p, nullptr);
        // The last double of a buffer that holds an x and a y for DRAW_VERTEXCAPACITY vertices.
        p[2 * DRAW_VERTEXCAPACITY - 1] = 1.0;  // the sanitizer checks the room
    }
    draw_ShutdownVertexBuffers();
    for (double *p : {b->fill, b->rounded, b->border, b->offsets, b->clean, b->raw})
        EXPECT_EQ(p, nullptr);
    // Any of the six failing: out of memory with nothing kept (the sanitizer build reports a leak).
    for (uint32_t n = 1; n <= 6; n++) {
        SCOPED_TRACE(n);
        // Failing allocation n leaves n - 1 buffers to be released: none for 1, five for 6.
        os_FailNthAlloc(n);
        EXPECT_EQ(draw_InitVertexBuffers(), ERR_MEM);
        os_FailNthAlloc(0);
        for (double *p : {b->fill, b->rounded, b->border, b->offsets, b->clean, b->raw})
            EXPECT_EQ(p, nullptr);
    }
    // The start makes six allocations, so arming the seventh must not disturb it. This also proves
    // that the loop above covered them all.
    os_FailNthAlloc(7);
    EXPECT_EQ(draw_InitVertexBuffers(), 0);
    os_FailNthAlloc(0);
    draw_ShutdownVertexBuffers();
}

// Finds the library by name in the tables for start and shutdown and goes through those rows, so a
// missing entry fails the test even if the functions themselves work.
TEST(ShapeBuffers, TheDrawLibraryKeepsThemFromItsStartToItsShutdown)
{
    const LibraryRow *row = nullptr;
    for (const LibraryRow &r : plr_LibraryTable)
        if (std::strcmp(r.name, "draw") == 0)
            row = &r;
    const FreeAllRow *shutdown = nullptr;
    for (const FreeAllRow &r : plr_FreeAllTable)
        if (std::strcmp(r.name, "draw_Shutdown") == 0)
            shutdown = &r;
    ASSERT_NE(row, nullptr);
    ASSERT_NE(shutdown, nullptr);
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    // Fetched once, before the library has started, and used for the checks after the failed
    // start, the good one and the shutdown.
    ShapeBuffers *b = draw_GetShapeBuffers();
    // The start walk calls every library's start with the globals on the stack.
    vm_PushValue(L, VM_GLOBALSINDEX);
    // The fourth allocation fails with earlier buffers already made, and those must be null again
    // after the error.
    os_FailNthAlloc(4);
    EXPECT_EQ(row->init(L), ERR_MEM);
    os_FailNthAlloc(0);
    EXPECT_EQ(b->fill, nullptr);
    EXPECT_EQ(b->rounded, nullptr);
    // A failed start must not stand in the way of a second one on the same state.
    ASSERT_EQ(row->init(L), 0);
    for (double *p : {b->fill, b->rounded, b->border, b->offsets, b->clean, b->raw})
        EXPECT_NE(p, nullptr);
    shutdown->run(L);
    for (double *p : {b->fill, b->rounded, b->border, b->offsets, b->clean, b->raw})
        EXPECT_EQ(p, nullptr);
    plr_FreeLibraryRegistry();
    vm_CloseState(L);
}

// Shape layers and their images read these records by field: the order is part of the contract.
TEST(ShapeRecords, KeepTheirFieldOrder)
{
    // Offsets listed in the order the fields must have. It is a selection: a field left out, such
    // as y, is not checked on its own, so a new field that matters to the readers needs its own
    // entry.
    const size_t record[] = {offsetof(ShapeRecord, type), offsetof(ShapeRecord, lineBased), offsetof(ShapeRecord, x),
                             offsetof(ShapeRecord, imageX), offsetof(ShapeRecord, fillX),
                             offsetof(ShapeRecord, lineX1), offsetof(ShapeRecord, width),
                             offsetof(ShapeRecord, imageWidth), offsetof(ShapeRecord, totalWidth),
                             offsetof(ShapeRecord, radiusX), offsetof(ShapeRecord, startAngle),
                             offsetof(ShapeRecord, cornerA), offsetof(ShapeRecord, vertices),
                             offsetof(ShapeRecord, vertexCount), offsetof(ShapeRecord, thickness),
                             offsetof(ShapeRecord, fillStyle), offsetof(ShapeRecord, shadowDirection),
                             offsetof(ShapeRecord, reRender), offsetof(ShapeRecord, color),
                             offsetof(ShapeRecord, antiAlias), offsetof(ShapeRecord, clockwise),
                             offsetof(ShapeRecord, paletteMode), offsetof(ShapeRecord, measuring),
                             offsetof(ShapeRecord, style), offsetof(ShapeRecord, transform),
                             offsetof(ShapeRecord, tags), offsetof(ShapeRecord, layer),
                             offsetof(ShapeRecord, insertPos), offsetof(ShapeRecord, layerArg)};
    // Sorted alone would accept equal offsets; the search for equal neighbours in the next line
    // makes the order strict.
    EXPECT_TRUE(std::is_sorted(std::begin(record), std::end(record)));
    EXPECT_EQ(std::adjacent_find(std::begin(record), std::end(record)), std::end(record));
    // The same check for a layer's data, which begins with the image and ends with the vertex list
    // and its count.
    const size_t layer[] = {offsetof(ShapeLayerData, image), offsetof(ShapeLayerData, style),
                            offsetof(ShapeLayerData, lineX1), offsetof(ShapeLayerData, lineY2),
                            offsetof(ShapeLayerData, thickness), offsetof(ShapeLayerData, arrowhead),
                            offsetof(ShapeLayerData, color), offsetof(ShapeLayerData, cornerA),
                            offsetof(ShapeLayerData, cornerD), offsetof(ShapeLayerData, radiusX),
                            offsetof(ShapeLayerData, radiusY), offsetof(ShapeLayerData, startAngle),
                            offsetof(ShapeLayerData, endAngle), offsetof(ShapeLayerData, clockwise),
                            offsetof(ShapeLayerData, vertices), offsetof(ShapeLayerData, vertexCount)};
    EXPECT_EQ(layer[0], 0u);  // any layer record is handled through its image head
    EXPECT_TRUE(std::is_sorted(std::begin(layer), std::end(layer)));
    EXPECT_EQ(std::adjacent_find(std::begin(layer), std::end(layer)), std::end(layer));
}

}  // namespace
