// The mathematics of a move: speeds in pixels per step, the direction, and the straight, sine and
// arc paths with the overshoots of bouncing and damped moves. Positions are integers; only the two
// curves use sines. The tables are made once, so that a step costs a few additions.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/os/os.h"
#include "gfx/gfx_types.h"
#include "layers/move.h"
#include "vm/err/err_codes.h"

namespace {

constexpr int32_t kAnimSpeedUnitMs = 20;
constexpr int64_t kBounceBeyond = 24;  // table entries past the end, in starting speeds
constexpr int64_t kBounceBehind = 8;   // and behind the start
constexpr int64_t kDampedBeyond = 8;
constexpr int32_t kSmoothOutReach = 6;
constexpr double kSineStep = 0.08;
constexpr double kSineAmplitude = 50.0;
constexpr double kBigSineAmplitude = 200.0;
constexpr double kArcHeight = 150.0;
// Longer paths than this are refused as memory the table cannot have.
constexpr int64_t kMaxPathLength = int64_t(1) << 28;

// The turning points of a bounce in starting speeds past the end (phases 1 to 5; odd phases
// travel away from the start, even ones back), and the damped move's one overshoot.
constexpr int64_t kBounceTurns[] = {16, -8, 4, -2, 1};
constexpr int32_t kPhaseToEnd = 0;
constexpr int32_t kPhaseBounceFirst = 1;
constexpr int32_t kPhaseBounceLast = 6;
constexpr int32_t kPhaseDamped = 7;
constexpr int32_t kPhaseDampedBack = 8;
constexpr int64_t kDampedTurn = 8;

int32_t saturate(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int32_t &primary(MoveState *m) { return m->steep ? m->y : m->x; }
int32_t &secondary(MoveState *m) { return m->steep ? m->x : m->y; }
int64_t primaryEnd(const MoveState *m) { return m->steep ? m->endY : m->endX; }

// +1 when the first travel goes toward larger primary coordinates.
int64_t travelSign(const MoveState *m) { return m->reverse ? -1 : 1; }

// How far past the end a primary coordinate lies, in the direction of the first travel.
int64_t beyondEnd(const MoveState *m, int64_t p)
{
    return (p - primaryEnd(m)) * travelSign(m);
}

// The secondary coordinate at a primary position, clamped to the ends of the table.
int32_t lookUp(const MoveState *m, int64_t p)
{
    const int64_t i = (p - m->pathStart) * travelSign(m) + m->pathOrigin;
    return m->path[std::clamp<int64_t>(i, 0, m->pathLength - 1)];
}

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

// Bresenham's line from the start: the error starts at 2 dq - dp and the secondary steps
// whenever it is not negative, so the k-th pixel along the primary axis lies at k dq / dp
// rounded with halves away from the start. The same stepping continues past both ends.
int32_t makeStraightPath(MoveState *m)
{
    const int64_t p1 = primary(m), q1 = secondary(m);
    const int64_t q2 = m->steep ? m->endX : m->endY;
    const int64_t dp = std::abs(primaryEnd(m) - p1), dq = std::abs(q2 - q1);
    const int64_t qSign = q2 < q1 ? -1 : 1;
    const int64_t s0 = m->startSpeed;
    const int64_t behind = m->curve == MOVECURVE_BOUNCE ? kBounceBehind * s0 : 0;
    const int64_t beyond = m->curve == MOVECURVE_BOUNCE ? kBounceBeyond * s0
                           : m->curve == MOVECURVE_DAMPED ? kDampedBeyond * s0
                                                          : 0;
    const int64_t length = behind + dp + 1 + beyond;
    if (length > kMaxPathLength)
        return ERR_MEM;
    m->path = static_cast<int32_t *>(os_Alloc(uint32_t(length) * uint32_t(sizeof(int32_t)), 0));
    if (!m->path)
        return ERR_MEM;
    m->pathLength = int32_t(length);
    m->pathOrigin = int32_t(behind);
    m->pathStart = int32_t(p1);
    for (int64_t i = 0; i < length; ++i) {
        const int64_t k = i - behind;
        const int64_t steps = dp ? floorDiv(2 * k * dq + dp, 2 * dp) : 0;
        m->path[i] = saturate(q1 + qSign * steps);
    }
    return 0;
}

void placeOnEnd(MoveState *m, int32_t *done)
{
    m->x = m->endX;
    m->y = m->endY;
    *done = 1;
}

// The primary coordinate put on a point past the end (in starting speeds), the secondary from
// the table.
void placeBeyond(MoveState *m, int64_t speeds)
{
    const int64_t p = primaryEnd(m) + travelSign(m) * speeds * m->startSpeed;
    primary(m) = saturate(p);
    secondary(m) = lookUp(m, p);
}

void stepStraight(MoveState *m, int32_t *done)
{
    const int64_t p = int64_t(primary(m)) + m->speed;
    primary(m) = saturate(p);
    secondary(m) = lookUp(m, p);
    const int64_t past = beyondEnd(m, primary(m));
    const int64_t s0 = m->startSpeed;
    switch (m->phase) {
    case kPhaseToEnd:
        if (m->curve == MOVECURVE_SMOOTHOUT && past < 0 && -past <= m->smoothDistance) {
            const int32_t magnitude = std::max(1, std::abs(m->speed) - m->smoothDecrement);
            m->speed = m->speed < 0 ? -magnitude : magnitude;
        }
        if (past < 0)
            return;
        if (m->curve == MOVECURVE_BOUNCE) {
            m->phase = kPhaseBounceFirst;
        } else if (m->curve == MOVECURVE_DAMPED) {
            m->phase = kPhaseDamped;
            const int32_t slower = m->speed - m->speed / 4;
            m->speed = slower ? slower : (m->speed < 0 ? -1 : 1);
        } else {
            placeOnEnd(m, done);
        }
        return;
    case kPhaseBounceLast:
    case kPhaseDampedBack:
        if (past <= 0)
            placeOnEnd(m, done);
        return;
    case kPhaseDamped:
        if (past >= kDampedTurn * s0) {
            placeBeyond(m, kDampedTurn);
            const int32_t halved = -(m->speed / 2);
            m->speed = halved ? halved : (m->speed < 0 ? 1 : -1);
            m->phase = kPhaseDampedBack;
        }
        return;
    default: {
        const int64_t turn = kBounceTurns[m->phase - kPhaseBounceFirst];
        const bool away = (m->phase - kPhaseBounceFirst) % 2 == 0;
        if (away ? past >= turn * s0 : past <= turn * s0) {
            placeBeyond(m, turn);
            m->speed = -m->speed;
            m->phase++;
        }
        return;
    }
    }
}

// x by the starting speed toward the end, stopping on it: whether it got there.
bool stepTowardEndX(MoveState *m)
{
    const int64_t x = m->x, end = m->endX;
    m->x = int32_t(x < end ? std::min<int64_t>(x + m->startSpeed, end) : std::max<int64_t>(x - m->startSpeed, end));
    return m->x == m->endX;
}

void stepSine(MoveState *m, int32_t *done)
{
    // The step that reached the end still followed the wave; the next one settles on the end.
    if (m->x == m->endX) {
        placeOnEnd(m, done);
        return;
    }
    stepTowardEndX(m);
    m->y = gfx_DoubleToInt32(m->sineTable[m->sinePhase]);
    m->sinePhase = (m->sinePhase + m->sineIncrement) % MOVE_SINETABLESIZE;
}

void stepArc(MoveState *m, int32_t *done)
{
    m->sinePhase = saturate(int64_t(m->sinePhase) + m->startSpeed);
    if (stepTowardEndX(m)) {
        placeOnEnd(m, done);
        return;
    }
    const int32_t d = gfx_DoubleToInt32(std::sin((double(m->sinePhase) + 1.0) * m->sineTable[0]) * kArcHeight);
    m->y = saturate(m->curve == MOVECURVE_LOWERCURVE ? int64_t(m->endY) + d : int64_t(m->endY) - d);
}

}  // namespace

int32_t move_MapSpeed(int32_t speed)
{
    switch (speed) {
    case MOVESPEED_NORMAL: return 10;
    case MOVESPEED_FAST: return 15;
    case MOVESPEED_SLOW: return 5;
    default: return speed > 0 ? speed : 0;
    }
}

int32_t move_MapAnimSpeed(int32_t animSpeed)
{
    switch (animSpeed) {
    case MOVESPEED_NORMAL: return 3 * kAnimSpeedUnitMs;
    case MOVESPEED_FAST: return 0;
    case MOVESPEED_SLOW: return 8 * kAnimSpeedUnitMs;
    case MOVESPEED_DEFAULT: return MOVESPEED_DEFAULT;
    default: return animSpeed < 0 ? 0 : saturate(int64_t(animSpeed) * kAnimSpeedUnitMs);
    }
}

int32_t move_Direction(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (x1 < x2)
        return y1 < y2 ? MOVEDIR_DOWNRIGHT : y1 > y2 ? MOVEDIR_UPRIGHT : MOVEDIR_RIGHT;
    if (x1 > x2)
        return y1 < y2 ? MOVEDIR_DOWNLEFT : y1 > y2 ? MOVEDIR_UPLEFT : MOVEDIR_LEFT;
    return y1 < y2 ? MOVEDIR_DOWN : MOVEDIR_UP;
}

int32_t move_SetupPath(MoveState *m)
{
    const int64_t s0 = m->startSpeed;
    m->direction = move_Direction(m->x, m->y, m->endX, m->endY);
    m->phase = kPhaseToEnd;
    const bool horizontal = m->direction == MOVEDIR_RIGHT || m->direction == MOVEDIR_LEFT;
    const int64_t dx = std::abs(int64_t(m->endX) - m->x);
    if (horizontal && (m->curve == MOVECURVE_SINE || m->curve == MOVECURVE_BIGSINE)) {
        m->pathKind = MOVEPATH_SINE;
        const double amplitude = m->curve == MOVECURVE_SINE ? kSineAmplitude : kBigSineAmplitude;
        for (int32_t k = 0; k < MOVE_SINETABLESIZE; ++k)
            m->sineTable[k] = double(m->y) + amplitude * std::sin(kSineStep * double(k + 1));
        const int64_t steps = (dx + s0 - 1) / s0;
        m->sineIncrement = int32_t(std::max<int64_t>(1, s0 / 4));
        m->sinePhase = int32_t((MOVE_SINETABLESIZE - (steps * m->sineIncrement) % MOVE_SINETABLESIZE) %
                               MOVE_SINETABLESIZE);
        return 0;
    }
    if (horizontal && (m->curve == MOVECURVE_LOWERCURVE || m->curve == MOVECURVE_UPPERCURVE)) {
        m->pathKind = MOVEPATH_ARC;
        m->sineTable[0] = std::numbers::pi / double(dx);
        m->sinePhase = 0;
        return 0;
    }
    m->pathKind = MOVEPATH_STRAIGHT;
    m->steep = std::abs(int64_t(m->endY) - m->y) > dx;
    m->reverse = primaryEnd(m) < primary(m);
    m->speed = m->reverse ? -m->startSpeed : m->startSpeed;
    m->smoothDistance = saturate(kSmoothOutReach * s0);
    m->smoothDecrement = std::max(1, int32_t((s0 + 5) / 10));
    return makeStraightPath(m);
}

void move_AdvancePath(MoveState *m, int32_t *done)
{
    *done = 0;
    switch (m->pathKind) {
    case MOVEPATH_SINE: stepSine(m, done); break;
    case MOVEPATH_ARC: stepArc(m, done); break;
    default: stepStraight(m, done); break;
    }
}

void move_FreePath(MoveState *m)
{
    os_Free(m->path);
    m->path = nullptr;
    m->pathLength = 0;
}
