// The ellipse and arc generator against an independent Python computation from the same tables
// (tests/draw/geom_oracle.py), and the outline of every shape type.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "draw/geom_fixture.h"

using namespace geomtest;

namespace {

struct ArcJob {
    double cx, cy, rx, ry;
    int32_t start, end;
    uint32_t pie, bbox;
    double m[4];
    double ax, ay;
};

// The oracle's vertices of every job, in 16.16.
std::vector<std::vector<double>> oracle(const std::vector<ArcJob> &jobs)
{
    char name[] = "/tmp/geom_oracle_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::string text;
    for (const ArcJob &j : jobs) {
        char line[512];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %d %d %u %u %.17g %.17g %.17g %.17g %.17g %.17g\n",
                      j.cx, j.cy, j.rx, j.ry, j.start, j.end, j.pie, j.bbox, j.m[0], j.m[1], j.m[2], j.m[3], j.ax,
                      j.ay);
        text += line;
    }
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/draw/geom_oracle.py < " + name;
    std::vector<std::vector<double>> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        while (std::fgets(buf, sizeof buf, p)) {
            std::istringstream in(buf);
            std::vector<double> v;
            for (double d; in >> d;)
                v.push_back(d);
            out.push_back(v);
        }
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(name);
    return out;
}

struct ArcVertices : Geometry {
    std::vector<double> run(const ArcJob &j)
    {
        setMatrix(j.m[0], j.m[1], j.m[2], j.m[3]);
        double out[2 * 80];
        const int32_t n = draw_ArcVertices(out, j.start, j.end, &transform, j.pie, j.bbox, 0, j.cx, j.cy, j.rx, j.ry,
                                           j.ax, j.ay);
        return std::vector<double>(out, out + 2 * n);
    }
};

TEST_F(ArcVertices, StepFollowsTheRadiusRoundedAfterAddingAHalf)
{
    // The vertices of a whole ellipse (0..360 inclusive, no two snapping together at these radii)
    // tell the step: 360 / step + 1. The larger radius decides.
    const struct {
        double rx, ry;
        int32_t step;
    } cases[] = {{1, 1, 90}, {2, 2, 90}, {3, 3, 30}, {8, 8, 30}, {9, 9, 18}, {14, 14, 18}, {15, 15, 5},
                 {100, 100, 5}, {14, 15, 5}, {8, 1, 30}, {1.9, 1, 90}, {2.6, 2, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rx << " x " << c.ry);
        EXPECT_EQ(run({50, 50, c.rx, c.ry, 0, 360, 0, 0, {1, 0, 0, 1}, 0.5, 0.5}).size() / 2,
                  size_t(360 / c.step + 1));
    }
    // A diamond: right, top, left, bottom and the right again.
    const std::vector<double> d = run({10, 10, 1, 1, 0, 360, 0, 0, {1, 0, 0, 1}, 0.5, 0.5});
    EXPECT_EQ(points(d.data(), 5), (Points{{11, 10}, {10, 9}, {9, 10}, {10, 11}, {11, 10}}));
}

TEST_F(ArcVertices, EveryVertexEqualsTheIndependentComputation)
{
    const double identity[4] = {1, 0, 0, 1};
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    std::vector<ArcJob> jobs;
    const double radii[][2] = {{1, 1}, {2, 3}, {3, 3}, {8, 5}, {9, 9}, {14, 2}, {15, 15}, {100, 37}, {7.5, 3.25}};
    const int32_t spans[][2] = {{0, 360}, {-30, 30}, {400, 30}, {0, 720}, {350, 370}, {90, 180}, {10, 10},
                                {-1000, -900}, {725, 10}, {0, 1}, {359, 360}};
    const double matrices[][4] = {{1, 0, 0, 1}, {2, 0, 0, 2}, {c30, -s30, s30, c30}, {1, 0, 0.5, 1}};
    for (const auto &r : radii)
        for (const auto &s : spans)
            for (uint32_t flags = 0; flags < 4; flags++)
                jobs.push_back({40.0, 30.0, r[0], r[1], s[0], s[1], flags & 1, flags >> 1,
                                {identity[0], identity[1], identity[2], identity[3]}, 0.5, 0.5});
    for (const auto &m : matrices)
        for (const double anchor : {0.0, 0.5, 1.0})
            for (const auto &s : spans)
                jobs.push_back({25.0, 17.0, 20.0, 9.0, s[0], s[1], 1, 1, {m[0], m[1], m[2], m[3]}, anchor, 1 - anchor});
    const std::vector<std::vector<double>> expected = oracle(jobs);
    ASSERT_EQ(expected.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); i++) {
        const ArcJob &j = jobs[i];
        SCOPED_TRACE(testing::Message() << "radii " << j.rx << "," << j.ry << " angles " << j.start << ".." << j.end
                                        << " pie " << j.pie << " bbox " << j.bbox << " m " << j.m[0] << ","
                                        << j.m[1] << "," << j.m[2] << "," << j.m[3] << " anchor " << j.ax);
        const std::vector<double> got = run(j);
        ASSERT_EQ(got.size(), expected[i].size());
        for (size_t k = 0; k < got.size(); k++)
            EXPECT_DOUBLE_EQ(got[k], expected[i][k]) << k;
    }
}

TEST_F(ArcVertices, AngleRangesCoverTheSpanTheyName)
{
    // Radius 100: a vertex every 5 degrees; the angles of the vertices tell what is covered.
    auto angles = [&](int32_t start, int32_t end) {
        const std::vector<double> v = run({0, 0, 100, 100, start, end, 0, 0, {1, 0, 0, 1}, 0.5, 0.5});
        std::vector<long> a;
        for (size_t k = 0; k < v.size(); k += 2)
            a.push_back(std::lround(std::atan2(-v[k + 1], v[k]) * 180.0 / M_PI));
        return a;
    };
    const std::vector<long> right = angles(-30, 30);
    EXPECT_EQ(right.size(), 13u);
    EXPECT_EQ(right.front(), -30);
    EXPECT_EQ(right.back(), 30);
    EXPECT_EQ(*std::max_element(right.begin(), right.end()), 30);
    EXPECT_EQ(*std::min_element(right.begin(), right.end()), -30);
    const std::vector<long> across = angles(350, 370);
    EXPECT_EQ(across, (std::vector<long>{-10, -5, 0, 5, 10}));
    const std::vector<long> whole = angles(0, 360);
    EXPECT_EQ(whole.size(), 73u);
    EXPECT_EQ(angles(400, 30), whole);
    EXPECT_EQ(angles(0, 720), whole);
    // Huge angles take no more time than small ones and land on the same span.
    EXPECT_EQ(angles(2000000000, 2000000030), angles(200, 230));
    EXPECT_EQ(angles(-2000000030, -2000000000), angles(130, 160));
}

TEST_F(ArcVertices, CountsSlotsAndThePieCentre)
{
    // A single angle still gives two vertices; a tiny ellipse whose points all snap together too.
    EXPECT_EQ(run({5, 5, 10, 10, 45, 45, 0, 0, {1, 0, 0, 1}, 0.5, 0.5}).size() / 2, 2u);
    EXPECT_EQ(run({5, 5, 0.2, 0.2, 0, 360, 0, 0, {1, 0, 0, 1}, 0.5, 0.5}).size() / 2, 2u);
    // At most 73 vertices, 2 slots in front when asked, the pie centre unsnapped behind the arc.
    EXPECT_EQ(run({5, 5, 500, 300, 0, 360, 1, 1, {1, 0, 0, 1}, 0.5, 0.5}).size() / 2, 75u);
    const std::vector<double> pie = run({10.25, 20.75, 30, 12, 0, 90, 1, 1, {1, 0, 0, 1}, 0.5, 0.5});
    ASSERT_EQ(pie.size() / 2, 2u + 19u + 1u);
    EXPECT_EQ(points(pie.data(), 2), (Points{{-20, 9}, {40, 33}}));  // 10.25 - 30 and 20.75 + 12, snapped
    EXPECT_EQ(pie[pie.size() - 2], 10.25 * 65536);
    EXPECT_EQ(pie[pie.size() - 1], 20.75 * 65536);
    // The fixed flag takes 16.16 input as it is.
    double fixed[2 * 80], pixels[2 * 80];
    const int32_t n = draw_ArcVertices(fixed, 0, 200, nullptr, 1, 0, 1, 7 * 65536.0, 9 * 65536.0, 6 * 65536.0,
                                       4 * 65536.0, 0.5, 0.5);
    ASSERT_EQ(draw_ArcVertices(pixels, 0, 200, nullptr, 1, 0, 0, 7, 9, 6, 4, 0.5, 0.5), n);
    EXPECT_EQ(points(fixed, n), points(pixels, n));
}

struct Outline : Geometry {
    Points outline(const ShapeRecord &s, int32_t w, int32_t h)
    {
        double out[2 * DRAW_VERTEXCAPACITY];
        const int32_t n = draw_BuildOutline(&s, w, h, out);
        return points(out, n);
    }
};

TEST_F(Outline, SquareBoxIsItsFiveCornersEvenTransformed)
{
    ShapeRecord s = shape(SHAPETYPE_BOX, 7, 4);
    const Points box{{0, 0}, {6, 0}, {6, 3}, {0, 3}, {0, 0}};
    EXPECT_EQ(outline(s, 7, 4), box);
    setMatrix(0, 1, -1, 0);
    EXPECT_EQ(outline(s, 7, 4), box);
    s.type = 99;
    EXPECT_TRUE(outline(s, 7, 4).empty());
}

TEST_F(Outline, RoundedBoxCornersRunCounterClockwiseFromTheTopLeft)
{
    ShapeRecord s = shape(SHAPETYPE_BOX, 100, 40);
    s.cornerA = s.cornerB = s.cornerC = s.cornerD = 100;
    const Points p = outline(s, 100, 40);
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p.front(), p.back());
    // Radius 20 gives each corner an arc of 19 vertices (5 degrees apart), in the order a, b, c, d
    // around the centres a (20, 20), b (20, 19), c (79, 19), d (79, 20), then the closing vertex.
    ASSERT_EQ(p.size(), 4u * 19u + 1u);
    const Point centres[4] = {{20, 20}, {20, 19}, {79, 19}, {79, 20}};
    for (size_t i = 0; i + 1 < p.size(); i++) {
        const Point &c = centres[i / 19];
        EXPECT_NEAR(std::hypot(p[i].first - c.first, p[i].second - c.second), 20.0, 0.75) << i;
    }
    // Each arc starts on the edge it comes from: a at the top, b on the left, c at the bottom,
    // d on the right.
    EXPECT_EQ(p[19], (Point{0, 19}));
    EXPECT_EQ(p[38], (Point{79, 39}));
    EXPECT_EQ(p[57], (Point{99, 20}));
    EXPECT_EQ(p.front(), (Point{20, 0}));  // corner a starts at 90 degrees: the top of its arc
    // The extreme points of the arcs touch the box's edges.
    for (const Point &e : {Point{0, 20}, Point{20, 39}, Point{79, 39}, Point{99, 19}, Point{99, 20}, Point{79, 0}})
        EXPECT_NE(std::find(p.begin(), p.end(), e), p.end()) << e.first << "," << e.second;

    s.cornerB = 0;
    const Points sharp = outline(s, 100, 40);
    const auto at = std::find(sharp.begin(), sharp.end(), Point{0, 39});
    ASSERT_NE(at, sharp.end());
    EXPECT_EQ(*(at - 1), (Point{0, 20}));  // end of corner a
    EXPECT_EQ(*(at + 1), (Point{79, 39}));  // start of corner c
    // Half a percentage gives half the radius.
    s.cornerA = s.cornerB = s.cornerC = s.cornerD = 50;
    const Points half = outline(s, 100, 40);
    EXPECT_EQ(half.front(), (Point{10, 0}));
}

TEST_F(Outline, CircleLiesAroundTheIntegerHalves)
{
    for (const int32_t r : {1, 4, 9, 20}) {
        SCOPED_TRACE(r);
        ShapeRecord s = shape(SHAPETYPE_CIRCLE, 2 * r + 1, 2 * r + 1);
        const Points p = outline(s, 2 * r + 1, 2 * r + 1);
        EXPECT_EQ(p.front(), p.back());
        EXPECT_EQ(p.front(), (Point{2.0 * r, double(r)}));
        for (const Point &v : p)
            EXPECT_LE(std::fabs(std::hypot(v.first - r, v.second - r) - r), 0.75);
    }
    // An even size: the centre is the integer half.
    ShapeRecord e = shape(SHAPETYPE_ELLIPSE, 10, 6);
    const Points p = outline(e, 10, 6);
    EXPECT_EQ(p.front(), (Point{10, 3}));
    EXPECT_NE(std::find(p.begin(), p.end(), Point{0, 3}), p.end());
    EXPECT_NE(std::find(p.begin(), p.end(), Point{5, 0}), p.end());
}

TEST_F(Outline, ArcIsAPieSliceOfTheClockwiseSpan)
{
    const int32_t r = 20;
    ShapeRecord s = shape(SHAPETYPE_ARC, 2 * r + 1, 2 * r + 1);
    s.startAngle = 0;
    s.endAngle = 90;
    auto slice = [&](uint32_t clockwise) {
        s.clockwise = clockwise;
        Points p = outline(s, 2 * r + 1, 2 * r + 1);
        EXPECT_EQ(Points(p.begin(), p.begin() + 2), (Points{{0, 0}, {40, 40}}));  // the whole ellipse's box
        p.erase(p.begin(), p.begin() + 2);
        return p;
    };
    const Points cw = slice(1);
    ASSERT_GE(cw.size(), 4u);
    EXPECT_EQ(cw[cw.size() - 2], (Point{r, r}));  // the centre, then the first arc vertex again
    EXPECT_EQ(cw.back(), cw.front());
    for (const Point &v : cw) {
        EXPECT_GE(v.first, r);
        EXPECT_GE(v.second, r);
    }
    EXPECT_NE(std::find(cw.begin(), cw.end(), Point{40, 20}), cw.end());
    EXPECT_NE(std::find(cw.begin(), cw.end(), Point{20, 40}), cw.end());

    const Points ccw = slice(0);
    EXPECT_EQ(ccw[ccw.size() - 2], (Point{r, r}));
    EXPECT_EQ(ccw.back(), ccw.front());
    for (const Point &v : {Point{20, 0}, Point{0, 20}, Point{40, 20}, Point{20, 40}})
        EXPECT_NE(std::find(ccw.begin(), ccw.end(), v), ccw.end()) << v.first << "," << v.second;
    for (const Point &v : ccw)
        EXPECT_FALSE(v.first > r && v.second > r) << v.first << "," << v.second;
}

TEST_F(Outline, PolygonsAndLinesAreTheirVerticesInFixedPoint)
{
    double v[] = {0, 0, 3.5, 1, 2, 4.25};
    ShapeRecord s = shape(SHAPETYPE_POLYGON, 5, 6);
    s.vertices = v;
    s.vertexCount = 3;
    EXPECT_EQ(outline(s, 5, 6), (Points{{0, 0}, {3.5, 1}, {2, 4.25}}));
    s.type = SHAPETYPE_LINE;
    EXPECT_EQ(outline(s, 5, 6).size(), 3u);
}

}  // namespace
