// The built-in vector engine against cairo (through pycairo, tests/draw/vec_oracle.py): extents
// of fills and strokes, coverage of filled curves, the builder's rules for sub-paths, text
// outlines, translation, the draw library's shape outlines, and how the engine is chosen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draw/path.h"
#include "draw/path_fixture.h"
#include "draw/vec_engine.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "text/ttf.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace {

// A path element stream written element by element, with the description the oracle draws.
struct Stream {
    std::vector<uint8_t> b;
    std::string ops;  // JSON list items for the oracle

    // The offset is taken before the resize and the address after it, because growing the vector
    // may move its storage. A pointer kept from before would be left dangling.
    void u32(uint32_t v)
    {
        const size_t at = b.size();
        b.resize(at + 4);
        plug_PathPutU32(b.data() + at, v);
    }
    void f64(double v)
    {
        const size_t at = b.size();
        b.resize(at + 8);
        plug_PathPutDouble(b.data() + at, v);
    }
    // Items are joined by commas without the outer brackets, which oracleJob adds. An element that
    // calls no op() goes into the stream only, so a test comparing such a stream with cairo has to
    // write the description itself.
    void op(const std::string &item)
    {
        ops += (ops.empty() ? "" : ",") + item;
    }
    // Seventeen significant digits bring a double back unchanged, so the oracle draws from the
    // same coordinates as the engine and a difference in the result is not one of rounding in the
    // job.
    static std::string num(double v)
    {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }
    // Writes the kind, the relative flag and two doubles, 4 + 4 + 8 + 8 = 24 bytes. It records
    // nothing for the oracle; M and L do that before calling it.
    Stream &point(uint32_t kind, double x, double y, uint32_t rel = 0)
    {
        u32(kind);
        u32(rel);
        f64(x);
        f64(y);
        return *this;
    }
    Stream &M(double x, double y)
    {
        op("[\"M\"," + num(x) + "," + num(y) + "]");
        return point(PATHEL_MOVETO, x, y);
    }
    Stream &L(double x, double y)
    {
        op("[\"L\"," + num(x) + "," + num(y) + "]");
        return point(PATHEL_LINETO, x, y);
    }
    // A relative line leaves no item for the oracle. Streams that use it are checked against
    // worked numbers or against another stream.
    Stream &relL(double x, double y) { return point(PATHEL_LINETO, x, y, 1); }
    // One relative word serves all three points, so the element takes 4 + 4 + 6 * 8 = 56 bytes.
    Stream &C(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        op("[\"C\"," + num(x1) + "," + num(y1) + "," + num(x2) + "," + num(y2) + "," + num(x3) + "," + num(y3) + "]");
        u32(PATHEL_CURVETO);
        u32(0);
        for (double v : {x1, y1, x2, y2, x3, y3})
            f64(v);
        return *this;
    }
    Stream &Z()
    {
        op("[\"Z\"]");
        u32(PATHEL_CLOSEPATH);
        return *this;
    }
    // Leaves no item for the oracle: ellipse() describes its arc as a whole, and the other users
    // give the expected box, point or bytes themselves. Unlike the point elements, an arc has no
    // relative word, and its direction comes last, after the six doubles.
    Stream &arc(double xc, double yc, double ra, double rb, double start, double end, uint32_t cw)
    {
        u32(PATHEL_ARC);
        for (double v : {xc, yc, ra, rb, start, end})
            f64(v);
        u32(cw);
        return *this;
    }
    // A full ellipse the way AddCircleToPath and AddEllipseToPath store it.
    Stream &ellipse(double xc, double yc, double ra, double rb)
    {
        op("[\"E\"," + num(xc) + "," + num(yc) + "," + num(ra) + "," + num(rb) + "]");
        // The start is the arc's point at 0 degrees, so the line that joins an arc to the current
        // point has no length here. M also records an item of its own, which the next line cuts
        // off again; the search for it can rely on the leading comma because the ellipse's item
        // always stands before it.
        M(xc + ra, yc);
        ops.resize(ops.rfind(",[\"M\""));  // the oracle's ellipse moves by itself
        arc(xc, yc, ra, rb, 0, 360, 1);
        // Written as a bare word and not through Z(), which would add a closing item that the
        // oracle's ellipse does not need.
        u32(PATHEL_CLOSEPATH);
        return *this;
    }
    // The last four numbers are corner sizes in percent of half the shorter side. With a 100 x 50
    // box, 100 means a radius of 25. The first belongs to the top-left corner, where the outline
    // starts.
    Stream &box(double x, double y, double w, double h, int32_t a, int32_t bl, int32_t c, int32_t d)
    {
        u32(PATHEL_BOX);
        for (double v : {x, y, w, h})
            f64(v);
        for (int32_t v : {a, bl, c, d})
            u32(uint32_t(v));
        return *this;
    }
    // The font goes in as a raw pointer, so the element's size depends on the host's pointer
    // width, and the font must stay open for as long as the stream is used. The text area may be
    // longer than the text; the resize has already filled the rest with zeros.
    Stream &text(void *font, int32_t size, const std::string &s)
    {
        u32(PATHEL_TEXT);
        const size_t at = b.size();
        b.resize(at + sizeof(void *));
        plug_PathPutPointer(b.data() + at, font);
        u32(uint32_t(size));
        const size_t t = b.size();
        b.resize(t + plug_PathTextArea(uint32_t(s.size())), 0);
        std::memcpy(b.data() + t, s.data(), s.size());
        return *this;
    }
    // Ends the stream on the first call and leaves it alone on later ones, so one Stream can be
    // measured and drawn repeatedly. All elements have to be written before that first call, since
    // the end word stays where it was put. The pointer holds until the vector grows again.
    const uint8_t *data()
    {
        if (b.size() < 4 || plug_PathGetU32(b.data() + b.size() - 4) != PATHEL_END || ended == false) {
            u32(PATHEL_END);
            ended = true;
        }
        return b.data();
    }
    // Needed beside the look at the last word: the final bytes of a double or a text could happen
    // to equal the end word before one was written.
    bool ended = false;
};

// One set of parameters for both sides: drawStyle and the requests hand it to the engine,
// oracleJob to cairo. The defaults describe a plain winding fill, so a stroke test must clear fill
// and set a width.
struct Style {
    int32_t width = 0;
    int32_t cap = CAPBUTT;
    int32_t join = JOINMITER;
    double miter = 10.0;
    bool fill = true;
    bool evenOdd = false;
};

// Width and fill are missing here because they travel in the request rather than in the style. The
// dash members stay zero from the initialisation, which means a solid line.
VectorDrawStyle drawStyle(const Style &s, bool aa = true)
{
    VectorDrawStyle v{};
    v.join = s.join;
    v.cap = s.cap;
    v.fillRule = s.evenOdd ? FILLRULEEVENODD : FILLRULEWINDING;
    v.antiAlias = aa ? 1 : 0;
    v.miterLimit = s.miter;
    return v;
}

// The extra fields are pasted in as they are between the head and the drawing list, so a caller
// has to begin them with a comma, as oracleDraw does.
std::string oracleJob(const std::string &op, const Style &s, const std::string &ops, const std::string &extra = "")
{
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"op\":\"%s\",\"width\":%d,\"cap\":%d,\"join\":%d,\"miter\":%.17g,\"fill\":%s,\"evenodd\":%s",
                  op.c_str(), s.width, s.cap, s.join, s.miter, s.fill ? "true" : "false", s.evenOdd ? "true" : "false");
    return std::string(head) + extra + ",\"ops\":[" + ops + "]}";
}

// popen gives a pipe in one direction only, and that one is needed for the answer, so the job
// reaches the script through a temporary file as its standard input. The answer is kept as bytes
// because a raster holds zeros. If nothing can be read the result is empty, and the callers'
// checks on number count or image size then fail.
std::vector<uint8_t> runOracle(const std::string &job)
{
    char name[] = "/tmp/vec_oracle_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, job.data(), job.size()), ssize_t(job.size()));
    close(fd);
    const std::string cmd =
        std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/draw/vec_oracle.py < " + name;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<uint8_t> out;
    if (p) {
        uint8_t buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.insert(out.end(), buf, buf + n);
        EXPECT_EQ(pclose(p), 0) << job;
    }
    // Only after pclose has waited for the script, since the shell opens the file by name.
    unlink(name);
    return out;
}

// Two corners, not a corner and a size. The all-zero default doubles as the expected extents of a
// path that draws nothing.
struct Box {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

Box oracleExtents(const Style &s, const std::string &ops)
{
    const std::vector<uint8_t> out = runOracle(oracleJob("extents", s, ops));
    Box b;
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf", &b.x1, &b.y1, &b.x2, &b.y2), 4) << text;
    return b;
}

// The transform's four numbers give x' = m[0] * x + m[2] * y and y' = m[1] * x + m[3] * y. The
// request's offset stays zero here, so a test of dx and dy has to build its own request.
Box engineExtents(Stream &st, const Style &s, const double *transform = nullptr)
{
    const VectorDrawStyle style = drawStyle(s);
    static const double identity[4] = {1, 0, 0, 1};
    PathExtentsRequest r{};
    r.stream = st.data();
    r.style = &style;
    r.fillOnly = s.fill ? 1 : 0;
    r.lineWidth = s.width;
    r.transform = transform ? transform : identity;
    vec_GetPathExtents(&r);
    return Box{r.x1, r.y1, r.x2, r.y2};
}

void expectNear(const Box &got, const Box &want, double tol, const std::string &what)
{
    EXPECT_NEAR(got.x1, want.x1, tol) << what;
    EXPECT_NEAR(got.y1, want.y1, tol) << what;
    EXPECT_NEAR(got.x2, want.x2, tol) << what;
    EXPECT_NEAR(got.y2, want.y2, tol) << what;
}

// The engine's coverage in an image of w x h, placed at the fill extents' top-left corner.
std::vector<uint8_t> engineDraw(Stream &st, const Style &s, int32_t w, int32_t h, bool aa, int32_t *ok = nullptr)
{
    const Box e = engineExtents(st, s);
    const VectorDrawStyle style = drawStyle(s, aa);
    static const double identity[4] = {1, 0, 0, 1};
    // Rows are three bytes longer than the image is wide, so drawing that ignored bytesPerRow
    // would come out slanted and fail the comparison.
    const int32_t stride = w + 3;
    std::vector<uint8_t> buffer(size_t(stride) * size_t(h), 0);
    PathDrawRequest r{};
    r.stream = st.data();
    r.style = &style;
    r.fillOnly = s.fill ? 1 : 0;
    r.lineWidth = s.width;
    r.target = buffer.data();
    r.bytesPerRow = stride;
    r.width = w;
    r.height = h;
    r.x2 = 0;
    r.y2 = 0;
    r.transform = identity;
    const int32_t result = vec_DrawPath(&r);
    if (ok)
        *ok = result;
    // Copies the first w bytes of each row and drops the padding, which makes the result directly
    // comparable with the oracle's tightly packed image.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; y++)
        out.insert(out.end(), buffer.begin() + y * stride, buffer.begin() + y * stride + w);
    (void)e;
    return out;
}

// The pair tx, ty tells the oracle which corner the engine's image is placed at. Tests pass the
// measured x1 and y1, fractions included, because a shift of part of a pixel would change every
// edge.
std::vector<uint8_t> oracleDraw(const Style &s, const std::string &ops, int32_t w, int32_t h, double tx, double ty)
{
    char extra[128];
    std::snprintf(extra, sizeof extra, ",\"w\":%d,\"h\":%d,\"tx\":%.17g,\"ty\":%.17g", w, h, tx, ty);
    return runOracle(oracleJob("raster", s, ops, extra));
}

// FreeType's rasteriser flattens curves more coarsely than cairo at its finest tolerance, so a
// pixel on a curved edge may be off by more than a straight edge's 32 levels.
void expectCoverageClose(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, const std::string &what,
                         int worstAllowed = 48)
{
    // Guards the loop, which indexes both images by the size of the first, and also catches an
    // oracle that returned nothing.
    ASSERT_EQ(got.size(), want.size()) << what;
    double diff = 0, sumGot = 0, sumWant = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        diff += d;
        worst = std::max(worst, d);
        sumGot += got[i];
        sumWant += want[i];
    }
    // Three limits catch different faults: the mean finds many small differences, the worst pixel
    // a local one, and the sum a shape that is slightly too large or small overall. For a 300 x
    // 300 image the mean allows 90000 * 0.25 = 22500 levels of difference in total.
    EXPECT_LT(diff / double(got.size()), 0.25) << what;
    EXPECT_LE(worst, worstAllowed) << what;
    // Has to stop the test here, because the next line divides by this sum, and two blank images
    // would otherwise count as a match.
    ASSERT_GT(sumWant, 0) << what;
    EXPECT_NEAR(sumGot / sumWant, 1.0, 0.002) << what;
}

// ---- extents ----

TEST(VecExtents, OpenPathFilledAndStrokedAndClosedTriangle)
{
    Stream open;
    open.M(0, 0).L(100, 0).L(100, 100);
    Style stroke;
    stroke.fill = false;
    stroke.width = 10;
    // Half the width, 5, lies on each side of the line. The top edge is at 0 - 5 and the right
    // edge at 100 + 5, with the miter filling the corner at (105, -5). Butt caps add nothing, so
    // the box still starts at x = 0 and ends at y = 100.
    expectNear(engineExtents(open, stroke), Box{0, -5, 105, 100}, 1.0 / 64, "open, stroked, butt, miter");
    expectNear(engineExtents(open, stroke), oracleExtents(stroke, open.ops), 1.0 / 64, "against cairo");

    Stream closed;
    closed.M(0, 0).L(100, 0).L(100, 100).Z();
    expectNear(engineExtents(closed, Style{}), Box{0, 0, 100, 100}, 1.0 / 64, "closed triangle filled");
}

TEST(VecExtents, CircleIsTwoCurvesFillingItsSquare)
{
    Stream st;
    st.ellipse(50, 50, 50, 50);
    // Although the curves bulge past a true circle between the axes, they must touch the square
    // exactly at the four extreme points and not widen the box.
    expectNear(engineExtents(st, Style{}), Box{0, 0, 100, 100}, 1.0 / 64, "circle");
}

TEST(VecExtents, EveryCapAndJoinOpenOrClosedMatchesCairo)
{
    // The counters are used directly as cap and join values, so this relies on the three constants
    // of each kind being 0 to 2. Closing the path replaces its two ends by a third join, which is
    // why each pair runs both ways.
    for (int cap = 0; cap < 3; cap++)
        for (int join = 0; join < 3; join++)
            for (int closed = 0; closed < 2; closed++) {
                Stream st;
                st.M(10, 20).L(90, 30).L(40, 80);
                if (closed)
                    st.Z();
                Style s;
                s.fill = false;
                s.width = 9;
                s.cap = cap;
                s.join = join;
                const std::string what = "cap " + std::to_string(cap) + " join " + std::to_string(join) +
                                         (closed ? " closed" : " open");
                expectNear(engineExtents(st, s), oracleExtents(s, st.ops), 1.0 / 64, what);
            }
}

TEST(VecExtents, CurvesAndSeveralOpenSubPathsMatchCairo)
{
    // FreeType offsets a stroked curve by approximating curves, so a curve's stroke is held to
    // 1/32 px; straight strokes to 1/64.
    struct Case {
        const char *what;
        int32_t cap;
        void (*build)(Stream &);
        // The straight-line cases leave this out and get the strict limit; only the curves name
        // the wider one.
        double tol = 1.0 / 64;
    };
    const Case cases[] = {
        {"curve, round caps", CAPROUND, [](Stream &s) { s.M(0, 0).C(30, -40, 70, 90, 100, 10); }, 1.0 / 32},
        {"curve, butt caps", CAPBUTT, [](Stream &s) { s.M(5, 50).C(20, 0, 80, 0, 95, 50); }, 1.0 / 32},
        // Each open sub-path keeps its own caps: the last one's square ends must not decide
        // the first one's ends.
        {"three open sub-paths, square", CAPSQUARE,
         [](Stream &s) { s.M(0, 0).L(50, 0).M(0, 40).L(0, 90).M(70, 70).L(120, 120); }},
        {"open then closed, round", CAPROUND,
         [](Stream &s) { s.M(0, 0).L(50, 0).M(60, 60).L(100, 60).L(80, 90).Z(); }},
    };
    for (const Case &c : cases) {
        Stream st;
        c.build(st);
        Style s;
        s.fill = false;
        s.width = 12;
        s.cap = c.cap;
        s.join = JOINROUND;
        expectNear(engineExtents(st, s), oracleExtents(s, st.ops), c.tol, c.what);
    }
}

TEST(VecExtents, TransformAndOffsetApply)
{
    Stream st;
    st.M(0, 0).L(10, 0).L(10, 20).L(0, 20).Z();
    const double m[4] = {2, 0, 0, 3};
    Style s;
    // The far corner (10, 20) goes to (2 * 10, 3 * 20) = (20, 60). Under the shear below it goes
    // to (10 + 20, 20) = (30, 20).
    expectNear(engineExtents(st, s, m), Box{0, 0, 20, 60}, 1.0 / 64, "scaled");
    const double shear[4] = {1, 0, 1, 1};  // x' = x + y
    expectNear(engineExtents(st, s, shear), Box{0, 0, 30, 20}, 1.0 / 64, "sheared");

    const VectorDrawStyle style = drawStyle(s);
    static const double identity[4] = {1, 0, 0, 1};
    // Built by hand because engineExtents takes no offset. The 10 x 20 box moved by (5.5, -3) ends
    // at (15.5, 17).
    PathExtentsRequest r{};
    r.stream = st.data();
    r.style = &style;
    r.fillOnly = 1;
    r.dx = 5.5;
    r.dy = -3;
    r.transform = identity;
    vec_GetPathExtents(&r);
    expectNear(Box{r.x1, r.y1, r.x2, r.y2}, Box{5.5, -3, 15.5, 17}, 1.0 / 64, "offset");
}

TEST(VecExtents, DashSettingsChangeNothing)
{
    Stream st;
    st.M(0, 0).L(100, 0).L(100, 100);
    Style s;
    s.fill = false;
    s.width = 6;
    const Box solid = engineExtents(st, s);
    VectorDrawStyle style = drawStyle(s);
    // Chosen so that dashes, if they counted, would show. An offset of 30 falls in the gap of the
    // 53 long pattern, leaving 23 units blank, so the box would start at x = 23 instead of 0.
    const double dashes[2] = {3, 50};
    style.dashArray = dashes;
    style.dashCount = 2;
    style.dashOffset = 30;
    static const double identity[4] = {1, 0, 0, 1};
    PathExtentsRequest r{};
    r.stream = st.data();
    r.style = &style;
    r.lineWidth = 6;
    r.transform = identity;
    vec_GetPathExtents(&r);
    // No tolerance at all: the dashed box has to equal the solid one to the last bit.
    expectNear(Box{r.x1, r.y1, r.x2, r.y2}, solid, 0.0, "dashed");
}

// ---- coverage ----

TEST(VecDraw, FilledCurvesMatchCairoCoverage)
{
    struct Case {
        const char *what;
        bool evenOdd;
        void (*build)(Stream &);
    };
    const Case cases[] = {
        {"circle", false, [](Stream &s) { s.ellipse(160.3, 160.7, 150.25, 150.25); }},
        {"ellipse", false, [](Stream &s) { s.ellipse(200, 110, 190.5, 100.25); }},
        {"curve blob", false,
         [](Stream &s) { s.M(9, 180).C(30, -60, 270, 30, 300, 210).C(180, 120, 90, 330, 9, 180).Z(); }},
        {"ring, even-odd", true, [](Stream &s) { s.ellipse(150, 150, 140, 140).ellipse(150, 150, 70, 70); }},
        {"pentagram, even-odd", true,
         [](Stream &s) { s.M(150, 0).L(240, 285).L(6, 105).L(294, 105).L(60, 285).Z(); }},
    };
    for (const Case &c : cases) {
        Stream st;
        c.build(st);
        Style s;
        s.evenOdd = c.evenOdd;
        const Box e = engineExtents(st, s);
        // Two pixels of slack beyond the measured size keep the right and bottom edges inside the
        // image, so coverage spilling past the extents is compared and not cut off.
        const int32_t w = int32_t(std::ceil(e.x2 - e.x1)) + 2, h = int32_t(std::ceil(e.y2 - e.y1)) + 2;
        int32_t ok = 0;
        const std::vector<uint8_t> got = engineDraw(st, s, w, h, true, &ok);
        EXPECT_EQ(ok, 1);
        expectCoverageClose(got, oracleDraw(s, st.ops, w, h, e.x1, e.y1), c.what);
    }
}

TEST(VecDraw, EvenOddLeavesTheHoleWindingFillsIt)
{
    Stream st;
    // Both ellipses run the same way, so a point inside the inner one is wound twice. The winding
    // rule fills it because 2 is not zero; the even-odd rule leaves it empty because 2 is even.
    st.ellipse(50, 50, 45, 45).ellipse(50, 50, 20, 20);
    Style winding, evenOdd;
    evenOdd.evenOdd = true;
    const std::vector<uint8_t> a = engineDraw(st, winding, 100, 100, true);
    const std::vector<uint8_t> b = engineDraw(st, evenOdd, 100, 100, true);
    // The centre of the drawn image is the ring's centre.
    EXPECT_EQ(a[45 * 100 + 45], 255);
    // The ring's box starts at 5, so image column 45 is x = 50, the centre. Column 2 below is x =
    // 7, which lies 43 from the centre and so between the radii 20 and 45.
    EXPECT_EQ(b[45 * 100 + 45], 0);
    EXPECT_EQ(b[45 * 100 + 2], 255);  // inside the ring
}

TEST(VecDraw, WithoutAntiAliasingOnlyFullOrEmptyCoveringTheSameArea)
{
    Stream st;
    st.ellipse(40.3, 40.7, 37.25, 30.5);
    Style s;
    const Box e = engineExtents(st, s);
    const int32_t w = int32_t(std::ceil(e.x2 - e.x1)) + 1, h = int32_t(std::ceil(e.y2 - e.y1)) + 1;
    const std::vector<uint8_t> mono = engineDraw(st, s, w, h, false);
    const std::vector<uint8_t> grey = engineDraw(st, s, w, h, true);
    double sumMono = 0, sumGrey = 0;
    for (size_t i = 0; i < mono.size(); i++) {
        ASSERT_TRUE(mono[i] == 0 || mono[i] == 255) << i;
        sumMono += mono[i];
        sumGrey += grey[i];
        // A pixel that is wholly inside or outside leaves no choice. Partly covered ones may go
        // either way, so for them only the total area is compared, within 2%.
        if (grey[i] == 255) {
            EXPECT_EQ(mono[i], 255) << i;
        }
        if (grey[i] == 0) {
            EXPECT_EQ(mono[i], 0) << i;
        }
    }
    EXPECT_NEAR(sumMono / sumGrey, 1.0, 0.02);
}

TEST(VecDraw, OpenFilledPathAndLoneMoveToCoverNothing)
{
    Stream open;
    // These are the points of the closed triangle in the extents test, but without the ClosePath.
    // A fill takes only closed sub-paths, so the image has to stay blank.
    open.M(0, 0).L(100, 0).L(100, 100);
    std::vector<uint8_t> got = engineDraw(open, Style{}, 101, 101, true);
    for (uint8_t v : got)
        ASSERT_EQ(v, 0);
    Stream lone;
    lone.M(20, 20);
    // The box is all zeros and not the point (20, 20), since a MoveTo with nothing after it adds
    // no outline.
    expectNear(engineExtents(lone, Style{}), Box{}, 0.0, "MoveTo alone");
}

TEST(VecDraw, TheSpecifiedCircleBulgesAgainstCairosArc)
{
    // Two curves per full circle lie outside the true circle by about 1.8% of the radius near 41
    // degrees; cairo's own arcs are much closer to it.
    const double r = 100;
    Stream st;
    st.ellipse(r, r, r, r);
    Style s;
    const std::vector<uint8_t> got = engineDraw(st, s, 200, 200, true);
    // Asks for cairo's own arc by name. The item that ellipse() records follows the engine's two
    // curves closely, as the coverage tests show, and would hide the bulge.
    const std::vector<uint8_t> real =
        oracleDraw(s, "[\"CAIROARC\",100,100,100]", 200, 200, 0, 0);
    // Walks from the centre outwards in quarter-pixel steps and adds up coverage, so a partly
    // covered edge pixel counts in part. The bounds check matters because the walk goes to 1.2
    // times the radius, which leaves the image near the axes.
    auto edge = [&](const std::vector<uint8_t> &img, double degrees) {
        const double a = degrees * M_PI / 180.0;
        double covered = 0;  // the summed coverage along the ray is where the edge lies
        for (double t = 0; t < 1.2 * r; t += 0.25) {
            const int x = int(std::floor(r + t * std::cos(a))), y = int(std::floor(r + t * std::sin(a)));
            if (x >= 0 && y >= 0 && x < 200 && y < 200)
                covered += img[size_t(y) * 200 + size_t(x)] / 255.0 * 0.25;
        }
        return covered;
    };
    // At 41 degrees the engine's edge should lie about 0.018 * 100 = 1.8 pixels further out. Near
    // 0 degrees a curve begins, so there the two must agree.
    EXPECT_NEAR(edge(got, 41) - edge(real, 41), 0.018 * r, 0.5);
    EXPECT_NEAR(edge(got, 0.5) - edge(real, 0.5), 0.0, 0.5);
}

// ---- builder rules ----

struct Point {
    double x, y;
};

Point currentPoint(Stream &st)
{
    // Starts from values that no case expects, so a call that left the outputs untouched would
    // fail even for the empty stream, whose point is (0, 0).
    Point p{-1, -1};
    const VectorDrawStyle style = drawStyle(Style{});
    vec_GetCurrentPoint(st.data(), &style, &p.x, &p.y);
    return p;
}

TEST(VecBuilder, CurrentPointsAfterEachKindOfElement)
{
    struct Case {
        const char *what;
        void (*build)(Stream &);
        Point want;
    };
    // Some expected values worked out: the relative lines add up to 10 + 5 + 5 = 20 and 10 - 3 - 3
    // = 4. The arc's end at 90 degrees is (50, 50 + 20), with y growing downwards. The rounded box
    // starts its outline after the corner, at 10 + 25 = 35.
    const Case cases[] = {
        {"empty", [](Stream &) {}, {0, 0}},
        {"line without a sub-path", [](Stream &s) { s.L(30, 40); }, {30, 40}},
        {"relative line", [](Stream &s) { s.M(10, 10).relL(5, -3).relL(5, -3); }, {20, 4}},
        {"curve", [](Stream &s) { s.C(1, 2, 3, 4, 5, 6); }, {5, 6}},
        // A ClosePath brings the point back to the sub-path start, which for a sub-path begun by
        // a LineTo is the point before that LineTo.
        {"closed after MoveTo", [](Stream &s) { s.M(7, 8).L(20, 8).L(20, 30).Z(); }, {7, 8}},
        {"closed after LineTo start", [](Stream &s) { s.L(2, 2).L(10, 5).L(10, 10).Z(); }, {0, 0}},
        {"closed after curve start", [](Stream &s) { s.C(3, 4, 9, 9, 20, 0).L(30, 30).Z(); }, {3, 4}},
        {"arc ends at its last point", [](Stream &s) { s.arc(50, 50, 10, 20, 0, 90, 1); }, {50, 70}},
        {"box with a rounded first corner", [](Stream &s) { s.box(10, 20, 100, 50, 100, 0, 0, 0); }, {35, 20}},
        {"square box", [](Stream &s) { s.box(10, 20, 100, 50, 0, 50, 50, 50); }, {10, 20}},
    };
    for (const Case &c : cases) {
        Stream st;
        c.build(st);
        const Point p = currentPoint(st);
        // Much tighter than the extents' 1/64, because the current point is expected as a plain
        // double and not rounded to the outline's units.
        EXPECT_NEAR(p.x, c.want.x, 1e-9) << c.what;
        EXPECT_NEAR(p.y, c.want.y, 1e-9) << c.what;
    }
}

TEST(VecBuilder, SubPathRulesSeenInExtents)
{
    struct Case {
        const char *what;
        void (*build)(Stream &);
        // Where a sub-path starts without a MoveTo, the box leaves out (0, 0). An engine that
        // began such a path at the origin would report 0 instead of 10, 20 or 100 for x1 and y1.
        Box want;
    };
    const Case cases[] = {
        // The first LineTo only starts the sub-path: the fill is the triangle of the later points.
        {"LineTo without a sub-path", [](Stream &s) { s.L(10, 10).L(50, 10).L(50, 40).Z(); }, {10, 10, 50, 40}},
        // A curve without a sub-path starts at its first control point, not at (0, 0).
        {"CurveTo start", [](Stream &s) { s.C(20, 20, 60, 20, 60, 60).Z(); }, {20, 20, 60, 60}},
        // A box is a closed sub-path of its own beside what came before.
        {"box beside a triangle",
         [](Stream &s) { s.M(0, 0).L(10, 0).L(10, 10).Z().box(100, 100, 20, 30, 0, 0, 0, 0); },
         {0, 0, 120, 130}},
        // An arc is joined to the current point by a line.
        {"arc joined by a line", [](Stream &s) { s.M(0, 0).arc(100, 100, 10, 10, 0, 90, 1).Z(); }, {0, 0, 110, 110}},
        {"MoveTo then arc", [](Stream &s) { s.arc(100, 100, 10, 10, 0, 90, 1).Z(); }, {100, 100, 110, 110}},
    };
    for (const Case &c : cases) {
        Stream st;
        c.build(st);
        expectNear(engineExtents(st, Style{}), c.want, 1.0 / 64, c.what);
    }
}

TEST(VecBuilder, FullCornersOnAWideBoxHaveRadiusOfHalfTheHeight)
{
    // 400 x 200 with every corner at 100%: radii 100, so the top edge is straight from x = 100
    // to 300 and each end is a half circle.
    Stream st;
    st.box(0, 0, 400, 200, 100, 100, 100, 100);
    // Each rounded corner is one curve of a quarter turn.
    const std::string ref = "[\"M\",100,0],[\"A\",100,100,100,100,270,180],[\"A\",100,100,100,100,180,90],"
                            "[\"A\",300,100,100,100,90,0],[\"A\",300,100,100,100,360,270],[\"Z\"]";
    Style s;
    expectNear(engineExtents(st, s), Box{0, 0, 400, 200}, 1.0 / 64, "extents");
    const std::vector<uint8_t> got = engineDraw(st, s, 400, 200, true);
    // The reference runs from (100, 0) down the left end through (0, 100) to (100, 200), along the
    // bottom to (300, 200), up the right end through (400, 100) to (300, 0), and Z draws the top
    // edge. It uses quarter arcs because a single curve over a half turn would bulge more.
    const std::vector<uint8_t> want = oracleDraw(s, ref, 400, 200, 0, 0);
    expectCoverageClose(got, want, "stadium");
    // A corner over 100% counts as 100%.
    Stream over;
    over.box(0, 0, 400, 200, 400, 100, 100, 100);
    EXPECT_EQ(engineDraw(over, s, 400, 200, true), got);
}

TEST(VecBuilder, HugeArcAnglesAreReducedNotLooped)
{
    Stream st;
    // Taking off one turn at a time would need about 1e15 / 360, nearly 3e12 steps, and the test
    // would not finish.
    st.arc(0, 0, 10, 10, 0, -1e15, 1).Z();
    const Box b = engineExtents(st, Style{});
    EXPECT_GE(b.x2 - b.x1, 0.0);
    // Wherever the reduced angle ends, the slice cannot be wider than the whole circle of radius
    // 10.
    EXPECT_LE(b.x2 - b.x1, 20.0 + 1.0 / 64);
}

// ---- translation ----

TEST(VecTranslate, MovesAbsoluteCoordinatesOnly)
{
    Stream st;
    // Holds each kind of element with coordinates, so the expected stream shows what must stay:
    // the relative line, radii, angles, box size and corner percentages are the same in both,
    // while each absolute point moves by (10, -20).
    st.M(1, 2).relL(3, 4).L(5, 6).C(1, 1, 2, 2, 3, 3).arc(10, 20, 5, 6, 0, 90, 1).box(7, 8, 9, 10, 1, 2, 3, 4);
    Stream moved;
    moved.M(11, -18).relL(3, 4).L(15, -14).C(11, -19, 12, -18, 13, -17).arc(20, 0, 5, 6, 0, 90, 1).box(17, -12, 9, 10, 1,
                                                                                                       2, 3, 4);
    // The address of an int is enough for a font here, since both streams hold the same pointer
    // and are only compared as bytes.
    int font;
    st.text(&font, 12, "abc");
    moved.text(&font, 12, "abc");
    // Called for its effect of writing the end word. The translation changes the stream in place,
    // so the request takes the vector's own writable pointer instead of the const one returned
    // here.
    st.data();
    PathTranslateRequest r{};
    r.stream = st.b.data();
    r.dx = 10;
    r.dy = -20;
    vec_TranslatePath(&r);
    EXPECT_EQ(st.b, std::vector<uint8_t>(moved.data(), moved.data() + moved.b.size()));
}

// ---- text ----

struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Face()
    {
        // The engine's font handle is itself a FreeType face, which lets the tests load glyphs
        // from it directly and compute the expected advances.
        face = static_cast<FT_Face>(vec_OpenFont(ttf_VeraSans, ttf_VeraSansSize));
    }
    ~Face()
    {
        // The face is closed while the engine that opened it is still up, so these two calls must
        // keep their order. A copy of this object would close the same face twice.
        vec_CloseFont(face);
        vec_Shutdown();
    }
};

// The oracle runs in another process and can load the font only by file name, so the embedded font
// is written out. The caller removes the file once its last job is done.
std::string veraFile()
{
    char name[] = "/tmp/vec_vera_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_EQ(write(fd, ttf_VeraSans, ttf_VeraSansSize), ssize_t(ttf_VeraSansSize));
    close(fd);
    return name;
}

TEST(VecText, GlyphOutlinesMatchFreeTypeFilledByCairo)
{
    Face f;
    ASSERT_NE(f.face, nullptr);
    const std::string file = veraFile();
    struct Case {
        const char *what;
        std::string text;   // the element's UTF-8
        std::string glyphs; // what the oracle loads, as UTF-8 for Python
    };
    // The cases cover one, two and three byte UTF-8 sequences; E2 82 AC, for example, is U+20AC.
    // Reading the bytes singly would draw several wrong glyphs in place of one.
    const Case cases[] = {
        {"ascii", "Ag&", "Ag&"},
        {"e acute", "\xC3\xA9", "\xC3\xA9"},
        {"copyright", "\xC2\xA9", "\xC2\xA9"},
        {"euro", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const Case &c : cases) {
        Stream st;
        st.M(10, 40);
        st.text(f.face, 300, c.text);
        Stream ref;
        // Used only for its description: text() records none, so a second Stream carries the glyph
        // item with the same size and the same pen position, (10, 40).
        ref.op("[\"GLYPHS\",\"" + file + "\",300,\"" + c.glyphs + "\",10,40]");
        Style s;
        const Box e = engineExtents(st, s);
        // Stops when no outline came out, before an image made of nothing but slack is compared.
        ASSERT_GT(e.x2, e.x1) << c.what;
        const int32_t w = int32_t(std::ceil(e.x2 - e.x1)) + 2, h = int32_t(std::ceil(e.y2 - e.y1)) + 2;
        const std::vector<uint8_t> got = engineDraw(st, s, w, h, true);
        expectCoverageClose(got, oracleDraw(s, ref.ops, w, h, e.x1, e.y1), c.what);
    }
    unlink(file.c_str());
}

TEST(VecText, CurrentPointMovesByTheAdvances)
{
    Face f;
    ASSERT_NE(f.face, nullptr);
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is one pixel, so this is the 20
    // pixel size that the stream asks for. The advances come back in 1/64 pixel as well.
    FT_Set_Char_Size(f.face, 0, 20 * 64, 72, 72);
    double advance = 0;
    for (FT_ULong code : {FT_ULong('W'), FT_ULong(0xE9)}) {
        ASSERT_EQ(FT_Load_Glyph(f.face, FT_Get_Char_Index(f.face, code), FT_LOAD_NO_BITMAP), 0);
        // Read before the next load, because every load reuses the face's single glyph slot. The
        // plain sum means that no kerning is expected between the letters.
        advance += double(f.face->glyph->advance.x) / 64.0;
    }
    Stream st;
    st.M(3, 50);
    st.text(f.face, 20, "W\xC3\xA9");
    const Point p = currentPoint(st);
    EXPECT_NEAR(p.x, 3 + advance, 1e-9);
    EXPECT_NEAR(p.y, 50, 1e-9);
    // Text after a path adds its glyphs without dropping the earlier sub-paths.
    Stream both;
    both.M(0, 0).L(5, 0).L(5, 5).Z().M(100, 50);
    both.text(f.face, 20, "W");
    const Box e = engineExtents(both, Style{});
    EXPECT_NEAR(e.x1, 0.0, 1.0 / 64);
    EXPECT_NEAR(e.y1, 0.0, 1.0 / 64);
    // The W starts at x = 100, so reaching past 110 shows that it was added, while the two zeros
    // above show that the triangle was kept.
    EXPECT_GT(e.x2, 110.0);
}

// ---- shape outlines ----

ShapeOutlineRequest shape(int32_t type, int32_t rx, int32_t ry)
{
    // Zeroed members matter here: the start angle is 0, which with 360 makes a full turn, and
    // without a target a call only measures.
    ShapeOutlineRequest r{};
    r.type = type;
    r.radiusX = rx;
    r.radiusY = ry;
    r.endAngle = 360;
    r.clockwise = 1;
    r.filled = 1;
    return r;
}

TEST(VecShape, MeasuredSizes)
{
    struct Case {
        const char *what;
        ShapeOutlineRequest r;
        int32_t w, h;
    };
    const int32_t corners[4] = {20, 20, 20, 20};
    auto withBox = [&](int32_t w, int32_t h, int32_t margin) {
        ShapeOutlineRequest r = shape(SHAPE_BOX, 0, 0);
        r.width = w;
        r.height = h;
        r.margin = margin;
        // Only the address is stored, so the array has to outlive every request built from it; it
        // is a local of the whole test.
        r.corners = corners;
        return r;
    };
    auto stroked = [](ShapeOutlineRequest r, int32_t lw) {
        r.filled = 0;
        r.lineWidth = lw;
        return r;
    };
    auto arc = [](int32_t start, int32_t end, int32_t cw) {
        ShapeOutlineRequest r = shape(SHAPE_ARC, 30, 20);
        r.startAngle = start;
        r.endAngle = end;
        r.clockwise = cw;
        return r;
    };
    // A margin counts on both sides, 40 + 2 * 3 = 46, while a stroke adds half its width on each
    // side, 50 + 2 + 2 = 54.
    const Case cases[] = {
        {"box", withBox(40, 30, 0), 40, 30},
        {"box with margin", withBox(40, 30, 3), 46, 36},
        {"circle", shape(SHAPE_CIRCLE, 25, 25), 50, 50},
        {"ellipse", shape(SHAPE_ELLIPSE, 25, 10), 50, 20},
        {"stroked circle", stroked(shape(SHAPE_CIRCLE, 25, 25), 4), 54, 54},
        // A slice keeps the full ellipse's box.
        {"quarter arc", arc(0, 90, 1), 60, 40},
        {"mismatched direction", arc(90, 0, 1), 60, 40},
    };
    // Copied on purpose: the call writes the image size into the request, and the table is const.
    for (Case c : cases) {
        ASSERT_EQ(vec_RenderShapeOutline(&c.r), 1) << c.what;
        EXPECT_EQ(c.r.imageWidth, c.w) << c.what;
        EXPECT_EQ(c.r.imageHeight, c.h) << c.what;
    }
    ShapeOutlineRequest swapped = arc(90, 0, 1);
    vec_RenderShapeOutline(&swapped);
    // Angles that run against the stated direction are put in rising order and the direction flag
    // is cleared, and the caller's request is changed to match.
    EXPECT_EQ(swapped.startAngle, 0);
    EXPECT_EQ(swapped.endAngle, 90);
    EXPECT_EQ(swapped.clockwise, 0);
}

TEST(VecShape, RenderedCircleAndSliceMatchCairo)
{
    ShapeOutlineRequest r = shape(SHAPE_CIRCLE, 150, 150);
    // The first call has no target and yields the size, the buffer is made to fit it, and the
    // second call draws. The slice below goes through the same two passes.
    ASSERT_EQ(vec_RenderShapeOutline(&r), 1);
    std::vector<uint8_t> buf(size_t(r.imageWidth) * size_t(r.imageHeight), 0);
    r.target = buf.data();
    r.bytesPerRow = r.imageWidth;
    ASSERT_EQ(vec_RenderShapeOutline(&r), 1);
    expectCoverageClose(buf, oracleDraw(Style{}, "[\"E\",150,150,150,150]", 300, 300, 0, 0), "circle");

    // The quarter from 0 to 90 degrees, a pie: it lies in the bottom-right quarter of the box.
    ShapeOutlineRequest q = shape(SHAPE_ARC, 150, 150);
    q.endAngle = 90;
    ASSERT_EQ(vec_RenderShapeOutline(&q), 1);
    std::vector<uint8_t> slice(size_t(q.imageWidth) * size_t(q.imageHeight), 0);
    q.target = slice.data();
    q.bytesPerRow = q.imageWidth;
    ASSERT_EQ(vec_RenderShapeOutline(&q), 1);
    const std::string pie = "[\"M\",150,150],[\"A\",150,150,150,150,0,90],[\"Z\"]";
    // The image is still 300 x 300 because a slice keeps the full ellipse's box. The pie starts at
    // its centre, so the closing line is one of the two straight sides.
    expectCoverageClose(slice, oracleDraw(Style{}, pie, 300, 300, 0, 0), "quarter pie");
}

// ---- choosing the engine ----

PluginBase g_testEngineBase{};
// Shared by both list entries, so this handle's capability bit cannot tell them apart; only the
// entry's own word can.
PluginHandle g_testHandle{PLUGINCAPS_VECTOR, &g_testEngineBase, nullptr};

struct EngineList : ::testing::Test {
    PluginNode nodes[2]{};
    PluginNode *saved = nullptr;
    void SetUp() override
    {
        // The list is global and will point into this fixture, so the old head has to be put back
        // before the nodes go away.
        saved = plug_PluginList;
        nodes[0].capabilities = 0;
        nodes[0].handle = &g_testHandle;
        std::strcpy(nodes[0].name, "foo.mvp");  // not a vector engine: skipped
        nodes[0].next = &nodes[1];
        nodes[1].capabilities = PLUGINCAPS_VECTOR;
        nodes[1].handle = &g_testHandle;
        std::strcpy(nodes[1].name, "Foo.MVP");
        plug_PluginList = &nodes[0];
    }
    void TearDown() override
    {
        plug_PluginList = saved;
        // A test may have made the fake engine current, and that choice would otherwise reach the
        // tests that follow.
        path_SetCurrentEngine(nullptr);
    }
};

TEST_F(EngineList, NamesFindEngines)
{
    EXPECT_EQ(path_FindVectorEngine("DEFAULT"), path_BuiltinEngine());
    // Matches the entry Foo.MVP: the suffix is added when the name lacks it, and case is ignored.
    EXPECT_EQ(path_FindVectorEngine("foo"), plug_GetBase(&g_testHandle));
    EXPECT_EQ(path_FindVectorEngine("foo.MVP"), plug_GetBase(&g_testHandle));
    EXPECT_EQ(path_FindVectorEngine("foo.mvp.mvp"), nullptr);
    EXPECT_EQ(path_FindVectorEngine(".mvp"), nullptr);  // too short to be taken as ending in it
    // Now only the first entry is called foo.mvp. Since both entries share a handle, finding
    // nothing is what proves that the first is skipped, and also that a name already ending in the
    // suffix does not get a second one.
    std::strcpy(nodes[1].name, "foo.MVP.mvp");
    EXPECT_EQ(path_FindVectorEngine("foo.MVP"), nullptr);
    std::string longName(400, 'x');
    EXPECT_EQ(path_FindVectorEngine(longName.c_str()), nullptr);
}

TEST_F(EngineList, UnknownNameFailsAndUnsets)
{
    ASSERT_EQ(path_SetVectorEngine("foo"), 0);
    EXPECT_EQ(path_CurrentEngine(), plug_GetBase(&g_testHandle));
    // A failed choice does not keep the engine set before it. The test engine was current, and
    // afterwards the built-in one is.
    EXPECT_EQ(path_SetVectorEngine("nothere"), ERR_FINDPLUGIN);
    EXPECT_EQ(path_CurrentEngine(), path_BuiltinEngine());
    ASSERT_EQ(path_SetVectorEngine("default"), 0);
    EXPECT_EQ(path_CurrentEngine(), path_BuiltinEngine());
}

// Scripts reach the engine through the library's commands.
using VecScript = pathtest::PathLib;

TEST_F(VecScript, SetVectorEngineByName)
{
    EXPECT_EQ(code("SetVectorEngine", {std::string("DEFAULT")}), 0);
    EXPECT_EQ(path_CurrentEngine(), path_BuiltinEngine());
    EXPECT_EQ(code("SetVectorEngine", {std::string("foo")}), ERR_FINDPLUGIN);
    char text[128];
    // The text includes the name that was asked for, so the failing command must leave it behind
    // along with the code.
    err_GetErrorText(ERR_FINDPLUGIN, text, sizeof text);
    EXPECT_STREQ(text, "Cannot find plugin foo!");
    EXPECT_EQ(path_CurrentEngine(), path_BuiltinEngine());
}

TEST_F(VecScript, CircleExtentsAndCurrentPointThroughTheCommands)
{
    gfx_ShapeStyle.fillStyle = FILLCOLOR;  // filled extents; unfilled ones take the outline's width
    ASSERT_EQ(code("StartPath", {1.0}), 0);
    ASSERT_EQ(code("AddCircleToPath", {1.0, 50.0, 50.0, 50.0}), 0);
    ASSERT_EQ(code("ClosePath", {1.0}), 0);
    ASSERT_EQ(code("GetPathExtents", {1.0}), 0);
    const double want[4] = {0, 0, 100, 100};
    // Results stay on the stack from index 1 only until the next command, since each call clears
    // the stack first. They have to be read before that.
    for (int i = 1; i <= 4; i++)
        EXPECT_NEAR(vm_ToNumber(L, i), want[i - 1], 1.0 / 64) << i;
    vm_SetTop(L, 0);
    ASSERT_EQ(code("GetCurrentPoint", {1.0}), 0);
    // Closing brings the point back to where the circle began, its rightmost point, (50 + 50, 50).
    EXPECT_NEAR(vm_ToNumber(L, 1), 100.0, 1e-9);
    EXPECT_NEAR(vm_ToNumber(L, 2), 50.0, 1e-9);
    vm_SetTop(L, 0);
    ASSERT_EQ(code("NormalizePath", {1.0}), 0);
    ASSERT_EQ(code("TranslatePath", {1.0, 10.0, -5.0}), 0);
    ASSERT_EQ(code("GetPathExtents", {1.0}), 0);
    // The first box moved by (10, -5). Normalising comes before the move, so this also shows that
    // it leaves the extents alone.
    const double moved[4] = {10, -5, 110, 95};
    for (int i = 1; i <= 4; i++)
        EXPECT_NEAR(vm_ToNumber(L, i), moved[i - 1], 1.0 / 64) << i;
}

TEST(VecEngineRecord, BuiltinHasBothExtensionBitsAndItsEntryPoints)
{
    const PluginBase *b = path_BuiltinEngine();
    // Both bits set gives 1 + 2 = 3. The fixed indices below pin where the entry points sit in the
    // record, so a word inserted or removed ahead of them would fail this test.
    EXPECT_EQ(b->words[45], 3u);
    EXPECT_EQ(b->words[99], reinterpret_cast<uintptr_t>(&vec_GetPathExtents));
    EXPECT_EQ(b->words[106], reinterpret_cast<uintptr_t>(&vec_CloseFont));
}

}  // namespace
