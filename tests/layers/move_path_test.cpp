// The paths of moves as the record's positions after each step in counting mode: straight,
// bouncing, damped, smoothed, sine and arc paths, speeds and directions; and the straight line
// against PIL's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "layers/move.h"
#include "support/test_support.h"

namespace {

using Points = std::vector<std::pair<int32_t, int32_t>>;

// Every position of a move in counting mode, the last one on the end.
Points Walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t curve, int32_t *steps = nullptr)
{
    // Value initialisation zeroes the fields not set below, so each walk starts from the same
    // blank record.
    MoveState m{};
    m.x = x1;
    m.y = y1;
    m.endX = x2;
    m.endY = y2;
    m.startSpeed = move_MapSpeed(speed);
    m.curve = curve;
    m.counting = 1;
    EXPECT_EQ(move_SetupPath(&m), 0);
    Points out;
    // The cap of 100000 positions ends the loop for a path that never reports done, so such a path
    // shows up as a failed comparison instead of a hang.
    for (int32_t done = 0; !done && out.size() < 100000;) {
        EXPECT_EQ(move_Step(&m, &done), 0);
        // The position is taken after the step, so the start point is absent and the last entry is
        // the one at which done was set.
        out.emplace_back(m.x, m.y);
    }
    // The step count is read from the record before the path is freed.
    if (steps)
        *steps = m.stepCount;
    move_FreePath(&m);
    return out;
}

std::vector<int32_t> Xs(const Points &p)
{
    std::vector<int32_t> v;
    for (auto [x, y] : p)
        v.push_back(x);
    return v;
}

std::vector<int32_t> Ys(const Points &p)
{
    std::vector<int32_t> v;
    for (auto [x, y] : p)
        v.push_back(y);
    return v;
}

// The coordinates where a path turns back.
std::vector<int32_t> Turns(const std::vector<int32_t> &v)
{
    // Neighbouring differences of opposite sign have a negative product: 450, 460, 450 gives 10 *
    // -10, so 460 is a turn. A pause gives 0 and is not counted, and the first and last values
    // can't be turns.
    std::vector<int32_t> t;
    for (size_t i = 1; i + 1 < v.size(); ++i)
        if ((v[i] - v[i - 1]) * (v[i + 1] - v[i]) < 0)
            t.push_back(v[i]);
    return t;
}

// Counts from one bound towards the other in either direction, including the far bound only when a
// step lands on it: Range(376, 300, -4) ends on 300. The step must not be 0, or the loop would not
// advance.
std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step)
{
    std::vector<int32_t> v;
    for (int32_t x = from; step > 0 ? x <= to : x >= to; x += step)
        v.push_back(x);
    return v;
}

TEST(MovePath, StraightMovesCountTheirStepsAndCutTheLastAtTheEnd)
{
    struct Row {
        int32_t speed;
        std::vector<int32_t> xs;
    };
    // A last step that would overshoot is cut to the end: at 30 the positions are 30, 60, 90 and
    // then 100 instead of 120, and at 1000 the whole move is one step.
    const Row rows[] = {
        {MOVESPEED_NORMAL, Range(10, 100, 10)},
        {MOVESPEED_SLOW, Range(5, 100, 5)},
        {30, {30, 60, 90, 100}},
        {MOVESPEED_FAST, {15, 30, 45, 60, 75, 90, 100}},
        {1000, {100}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.speed);
        int32_t steps = 0;
        const Points p = Walk(0, 0, 100, 0, r.speed, MOVECURVE_STRAIGHT, &steps);
        EXPECT_EQ(Xs(p), r.xs);
        EXPECT_EQ(Ys(p), std::vector<int32_t>(r.xs.size(), 0));
        EXPECT_EQ(steps, int32_t(r.xs.size()));
    }
    // Backwards and upwards the same steps come the other way.
    EXPECT_EQ(Ys(Walk(7, 100, 7, 0, 30, MOVECURVE_STRAIGHT)), (std::vector<int32_t>{70, 40, 10, 0}));
}

TEST(MovePath, ABounceTurnsAtTheHalvingDistancesAndEndsOnTheEnd)
{
    const Points p = Walk(0, 0, 0, 300, 10, MOVECURVE_BOUNCE);
    // Index i holds the position after step i + 1, so thirty steps of 10 put 300 at index 29.
    const std::vector<int32_t> ys = Ys(p);
    // The turns lie 160, 80, 40, 20 and 10 pixels from the end at 300, on alternating sides, the
    // first one beyond it.
    EXPECT_EQ(Turns(ys), (std::vector<int32_t>{460, 220, 340, 280, 310}));
    EXPECT_EQ(p.back(), std::make_pair(0, 300));
    EXPECT_EQ(Xs(p), std::vector<int32_t>(p.size(), 0));
    // The turning distances are all multiples of 10, so no step is cut short and even the last
    // one, from 310 to 300, is full length.
    for (size_t i = 1; i < ys.size(); ++i)
        EXPECT_EQ(std::abs(ys[i] - ys[i - 1]), 10) << i;
    // It goes on past 300 before its first turn.
    EXPECT_EQ(ys[29], 300);
    EXPECT_EQ(ys[30], 310);
}

TEST(MovePath, ADampedMoveOvershootsOnceSlowerAndComesBackAtHalfThatSpeed)
{
    const Points p = Walk(0, 0, 300, 100, 10, MOVECURVE_DAMPED);
    // Out at 10 per step to 300, then 8 per step for the 80 pixels to 380, then back at 4 per
    // step. The turning point 380 appears once because the way back starts at 376.
    std::vector<int32_t> xs = Range(10, 300, 10);
    for (int32_t x : Range(308, 380, 8))
        xs.push_back(x);
    for (int32_t x : Range(376, 300, -4))
        xs.push_back(x);
    EXPECT_EQ(Xs(p), xs);
    EXPECT_EQ(p.back(), std::make_pair(300, 100));
    for (auto [x, y] : p)
        EXPECT_LE(std::abs(3 * y - x), 3) << x << "," << y;  // within a pixel of y = x / 3
}

TEST(MovePath, SmoothOutSlowsWithinSixStartingSpeedsByATenthRoundedHalfUp)
{
    // Six times the speed is 60, so full steps last until 140, where 60 pixels remain. From there
    // the step shrinks by 1 each time, 9, 8, 7 and so on, and stays at 1 from 185 to the end.
    std::vector<int32_t> ten = Range(10, 140, 10);
    for (int32_t x : {149, 157, 164, 170, 175, 179, 182, 184})
        ten.push_back(x);
    for (int32_t x : Range(185, 200, 1))
        ten.push_back(x);
    EXPECT_EQ(Xs(Walk(0, 0, 200, 0, 10, MOVECURVE_SMOOTHOUT)), ten);
    // 15 drops by 2 (1.5 rounded up), and speed 1 stays 1.
    std::vector<int32_t> fifteen = Range(15, 120, 15);
    for (int32_t x : {133, 144, 153, 160, 165, 168})
        fifteen.push_back(x);
    // The slowdown starts at 120, the first position with no more than 6 * 15 = 90 pixels left.
    // The steps are then 13, 11, 9, 7, 5, 3 and 1, and stay at 1.
    for (int32_t x : Range(169, 200, 1))
        fifteen.push_back(x);
    EXPECT_EQ(Xs(Walk(0, 0, 200, 0, 15, MOVECURVE_SMOOTHOUT)), fifteen);
    EXPECT_EQ(Xs(Walk(0, 0, 8, 0, 1, MOVECURVE_SMOOTHOUT)), Range(1, 8, 1));
}

TEST(MovePath, ASineFollowsItsTableFromTheStartPhaseAndSettlesOneStepAfterTheEnd)
{
    // The tenth step is cut to x = 95 but still carries the wave's offset, y = 97. An eleventh
    // step keeps x and puts y on 100.
    const Points expected = {{10, 50}, {20, 51}, {30, 54}, {40, 57}, {50, 62}, {60, 68},
                             {70, 75}, {80, 82}, {90, 89}, {95, 97}, {95, 100}};
    EXPECT_EQ(Walk(0, 100, 95, 100, 10, MOVECURVE_SINE), expected);
    // n x p = 79 x 1: the wave starts at phase 0.
    const Points whole = Walk(0, 100, 316, 100, 4, MOVECURVE_SINE);
    // 316 pixels at 4 per step make 79 steps, and the settling step makes 80. This has to be an
    // ASSERT because the next lines take iterators into the vector.
    ASSERT_EQ(whole.size(), 80u);
    EXPECT_EQ(Ys(Points(whole.begin(), whole.begin() + 3)), (std::vector<int32_t>{103, 107, 111}));
    EXPECT_EQ(whole.back(), std::make_pair(316, 100));
    // BIGSINE swings four times as far.
    const std::vector<int32_t> big = Ys(Walk(0, 300, 316, 300, 4, MOVECURVE_BIGSINE));
    // Around the line at y = 300 the swing reaches 199 one way and 200 the other, so the two
    // extremes are not symmetric.
    EXPECT_EQ(*std::max_element(big.begin(), big.end()), 499);
    EXPECT_EQ(*std::min_element(big.begin(), big.end()), 100);
}

TEST(MovePath, CurvesOffTheHorizontalMoveInAStraightLine)
{
    const Points diagonal = {{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}};
    // The casts give the braced list a single element type, which the loop needs to deduce it. The
    // bare 9 must come out as a straight line as well.
    for (int32_t curve : {int32_t(MOVECURVE_SINE), int32_t(MOVECURVE_BIGSINE), int32_t(MOVECURVE_LOWERCURVE),
                          int32_t(MOVECURVE_UPPERCURVE), 9}) {
        SCOPED_TRACE(curve);
        EXPECT_EQ(Walk(0, 0, 50, 50, 10, curve), diagonal);
    }
    EXPECT_EQ(Walk(0, 0, 0, 30, 10, MOVECURVE_SINE), (Points{{0, 10}, {0, 20}, {0, 30}}));
}

TEST(MovePath, ArcsLieTruncatedSinesOfTheGrownPhaseAboveOrBelowTheLine)
{
    // Y grows downwards, so the lower curve adds to y, at most 149 here. Unlike the sine, the arc
    // needs no settling step: the tenth step reaches both x = 100 and y = 200.
    EXPECT_EQ(Walk(0, 200, 100, 200, 10, MOVECURVE_LOWERCURVE),
              (Points{{10, 250}, {20, 291}, {30, 324}, {40, 344}, {50, 349}, {60, 341}, {70, 318}, {80, 284},
                      {90, 241}, {100, 200}}));
    // Running right to left, the offset is subtracted and y may go negative, down to -99. The last
    // step is cut from 40 to 20 pixels.
    EXPECT_EQ(Walk(300, 50, 0, 50, 40, MOVECURVE_UPPERCURVE),
              (Points{{260, -12}, {220, -62}, {180, -93}, {140, -99}, {100, -79}, {60, -36}, {20, 21}, {0, 50}}));
}

TEST(MovePath, SpeedsAndDirections)
{
    // Values from 0 up pass through unchanged, three negative ones stand for fixed pixel counts,
    // and the other negatives tried give 0.
    const std::pair<int32_t, int32_t> speeds[] = {{-1, 10}, {-2, 15}, {-3, 5}, {7, 7}, {0, 0}, {-5, 0}, {-4, 0}};
    for (auto [given, pixels] : speeds)
        EXPECT_EQ(move_MapSpeed(given), pixels) << given;
    // Positive values count 20 per unit, so 5 gives 100. Here -4 comes back as MOVESPEED_DEFAULT,
    // whereas move_MapSpeed turns it into 0.
    const std::pair<int32_t, int32_t> animSpeeds[] = {{-1, 60}, {-2, 0}, {-3, 160}, {5, 100}, {0, 0},
                                                      {1, 20},  {-7, 0}, {-4, MOVESPEED_DEFAULT}};
    for (auto [given, ms] : animSpeeds)
        EXPECT_EQ(move_MapAnimSpeed(given), ms) << given;
    struct Dir {
        int32_t x2, y2, direction;
    };
    // Negative y is up. A move that goes nowhere reports MOVEDIR_UP.
    const Dir dirs[] = {{0, -5, MOVEDIR_UP},   {5, -5, MOVEDIR_UPRIGHT},  {5, 0, MOVEDIR_RIGHT},
                        {5, 5, MOVEDIR_DOWNRIGHT}, {0, 5, MOVEDIR_DOWN}, {-5, 5, MOVEDIR_DOWNLEFT},
                        {-5, 0, MOVEDIR_LEFT}, {-5, -5, MOVEDIR_UPLEFT}, {0, 0, MOVEDIR_UP}};
    for (const Dir &d : dirs)
        EXPECT_EQ(move_Direction(0, 0, d.x2, d.y2), d.direction) << d.x2 << "," << d.y2;
}

// The pixels of ImageDraw.line from (50, 50) for every dx, dy in -40..40, one line per move:
// "dx dy x,y x,y ...".
std::map<std::pair<int, int>, std::set<std::pair<int, int>>> PilLines()
{
    // The 101 x 101 image has (50, 50) at its centre, so lines reaching 40 pixels either way stay
    // inside and none is clipped.
    const std::string script =
        "from PIL import Image, ImageDraw\n"
        "for dx in range(-40, 41):\n"
        "  for dy in range(-40, 41):\n"
        "    im = Image.new('L', (101, 101), 0)\n"
        "    ImageDraw.Draw(im).line([(50, 50), (50 + dx, 50 + dy)], fill=255)\n"
        "    px = im.load()\n"
        "    pts = ' '.join('%d,%d' % (x, y) for y in range(101) for x in range(101) if px[x, y])\n"
        "    print(dx, dy, pts)\n";
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's script.
    const std::string path = ::testing::TempDir() + "pil_lines_" + std::to_string(getpid()) + ".py";
    mvtest::writeFile(path, script);
    const std::string out = mvtest::run("LC_ALL=C /usr/bin/python3 '" + path + "'");
    std::remove(path.c_str());
    std::map<std::pair<int, int>, std::set<std::pair<int, int>>> lines;
    std::istringstream in(out);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream r(row);
        int dx, dy;
        r >> dx >> dy;
        std::string pt;
        auto &set = lines[{dx, dy}];
        while (r >> pt) {
            int x, y;
            if (std::sscanf(pt.c_str(), "%d,%d", &x, &y) == 2)
                set.insert({x, y});
        }
    }
    return lines;
}

TEST(MovePath, TheStraightLineIsPilsLineTiesIncluded)
{
    const auto pil = PilLines();
    // Every dx, dy pair must have arrived, 6561 in all; pil.at() below would throw on a missing
    // key.
    ASSERT_EQ(pil.size(), 81u * 81u);
    // Counts the points whose exact secondary coordinate is halfway between two pixels. For dx =
    // 2, dy = 1 the point i = 1 lies at y offset 0.5: 2 * 1 * 1 % 4 = 2, which equals dp.
    int ties = 0;
    for (int dx = -40; dx <= 40; ++dx)
        for (int dy = -40; dy <= 40; ++dy) {
            if (!dx && !dy)
                continue;
            SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
            Points p = Walk(50, 50, 50 + dx, 50 + dy, 1, MOVECURVE_STRAIGHT);
            // Walk leaves out the start, while PIL draws it.
            p.insert(p.begin(), {50, 50});
            // At speed 1 the longer axis, dp, advances one pixel per step, so the line has dp
            // steps plus the start.
            const int dp = std::max(std::abs(dx), std::abs(dy)), dq = std::min(std::abs(dx), std::abs(dy));
            ASSERT_EQ(int(p.size()), dp + 1);
            for (size_t i = 0; i < p.size(); ++i) {
                if (i > 0) {
                    EXPECT_EQ(std::max(std::abs(p[i].first - p[i - 1].first), std::abs(p[i].second - p[i - 1].second)),
                              1);
                }
                // An exact half, where the error is 0 and the stepping goes away from the start.
                ties += dp && (2 * int(i) * dq) % (2 * dp) == dp;
                EXPECT_TRUE(pil.at({dx, dy}).count(p[i])) << "pixel " << i << " at " << p[i].first << ","
                                                          << p[i].second;
            }
            // The walked points are distinct, since dp steps of at most one pixel must each
            // advance to cover dp. With every point found in PIL's set, equal sizes therefore mean
            // equal sets.
            EXPECT_EQ(pil.at({dx, dy}).size(), p.size());
        }
    // PIL settles the exact halves the same way; the comparison met many.
    EXPECT_GT(ties, 1000);
}

TEST(MovePath, OvershootsStayWithinAPixelOfTheLineThroughBothPoints)
{
    const std::pair<int32_t, int32_t> ends[] = {{300, 100}, {-120, 77}, {33, -250}, {-7, -90}, {200, 199}};
    for (int32_t curve : {int32_t(MOVECURVE_BOUNCE), int32_t(MOVECURVE_DAMPED)})
        for (auto [dx, dy] : ends) {
            SCOPED_TRACE(std::to_string(curve) + ": " + std::to_string(dx) + "," + std::to_string(dy));
            const Points p = Walk(10, 20, 10 + dx, 20 + dy, 7, curve);
            EXPECT_EQ(p.back(), std::make_pair(10 + dx, 20 + dy));
            // Measuring along the longer axis keeps the divisor nonzero, also for steep moves.
            const bool steep = std::abs(dy) > std::abs(dx);
            for (auto [x, y] : p) {
                // The distance along the secondary axis to the exact line.
                const double t = steep ? double(y - 20) / dy : double(x - 10) / dx;
                // Past the end t exceeds 1, so the same formula extends the line to cover the
                // overshoot.
                const double off = steep ? x - (10 + t * dx) : y - (20 + t * dy);
                EXPECT_LE(std::abs(off), 1.0) << x << "," << y;
            }
        }
}

}  // namespace
