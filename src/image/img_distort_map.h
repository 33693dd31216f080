// The inverse mappings of the distortion methods, inline for the pixel loop: for the destination
// point d the source point, its partial derivatives and whether the point is valid.
#pragma once

#include <cmath>

#include "image/img_distort.h"

namespace distortk {

constexpr double kEpsilon = 1e-6;
constexpr double kPi = 3.14159265358979323846;
constexpr double k2Pi = 2.0 * kPi;

// Half away from zero.
inline double roundHalfAway(double t)
{
    return t >= 0 ? std::trunc(t + 0.5) : std::trunc(t - 0.5);
}

inline DistortPoint mapPoint(const DistortContext *ctx, double dx0, double dy0)
{
    const double *c = ctx->coefficients;
    // Zeroed first, because the polar and arc branches set only two of the four derivatives and
    // rely on the others being 0.
    DistortPoint p{};
    p.valid = true;
    switch (ctx->method) {
    case DISTORT_BARREL: {
        const double dx = dx0 - c[8], dy = dy0 - c[9];
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r > kEpsilon) {
            // Each axis has its own cubic in the distance from the centre, highest power first,
            // which scales the offset along that axis.
            const double fx = ((c[0] * r + c[1]) * r + c[2]) * r + c[3];
            const double fy = ((c[4] * r + c[5]) * r + c[6]) * r + c[7];
            // The slope of the cubic divided by r, as the chain rule needs it for the derivatives
            // below; this division is why the centre has a branch of its own.
            const double gx = ((3 * c[0] * r + 2 * c[1]) * r + c[2]) / r;
            const double gy = ((3 * c[4] * r + 2 * c[5]) * r + c[6]) / r;
            p.sx = dx * fx + c[8];
            p.sy = dy * fy + c[9];
            p.dux = gx * dx * dx + fx;
            p.duy = gx * dx * dy;
            p.dvx = gy * dx * dy;
            p.dvy = gy * dy * dy + fy;
        } else {
            p.sx = c[8];
            p.sy = c[9];
            p.dux = c[3];
            p.dvy = c[7];
        }
        break;
    }
    case DISTORT_POLAR: {
        const double dx = dx0 - c[2], dy = dy0 - c[3];
        // With dx first, the angle is measured from straight below the centre. For the full circle
        // from -pi to pi, a point below maps to W / 2 and a point to the right is a quarter turn
        // on, at 0.75 W.
        double t = (std::atan2(dx, dy) - (c[4] + c[5]) / 2) / k2Pi;
        // Removing whole turns leaves t between -0.5 and 0.5, so the seam lies opposite the middle
        // angle.
        t -= roundHalfAway(t);
        const double rho = std::hypot(dx, dy);
        p.sx = t * k2Pi * c[6] + double(ctx->source->width) / 2;
        p.sy = (rho - c[1]) * c[7];
        p.dux = rho > kEpsilon ? c[6] / (k2Pi * rho) : 2.0 * ctx->outWidth;
        p.dvy = c[7];
        break;
    }
    case DISTORT_ARC: {
        double t = (std::atan2(dy0, dx0) - c[0]) / k2Pi;
        t -= roundHalfAway(t);
        const double rho = std::hypot(dx0, dy0);
        // Here c[1] is source pixels per full turn, and the last two terms add up to W / 2, the
        // column at the middle angle.
        p.sx = t * c[1] + c[4] + 0.5;
        // The outer radius is source row 0, and rows grow toward the centre.
        p.sy = (c[2] - rho) * c[3];
        p.dux = rho > kEpsilon ? c[1] / (k2Pi * rho) : 2.0 * ctx->outWidth;
        p.dvy = c[3];
        break;
    }
    default: {  // DISTORT_PERSPECTIVE
        const double r = c[6] * dx0 + c[7] * dy0 + 1;
        double v = r * c[8] >= 0 ? 1 : 0;
        // Within half a pixel step of the horizon v stays strictly between 0 and 1, so that band
        // is valid on both sides. There r can be 0 and the point infinite or NaN, which the
        // samplers' comparisons treat as outside.
        if (std::fabs(c[6]) > std::fabs(c[7])) {
            if (2 * std::fabs(r) < std::fabs(c[6]))
                v = 0.5 - c[8] * r / c[6];
        } else if (2 * std::fabs(r) < std::fabs(c[7])) {
            v = 0.5 - c[8] * r / c[7];
        }
        if (!(v > 0)) {
            p.valid = false;
            break;
        }
        const double inv = 1 / r;
        const double px = c[0] * dx0 + c[1] * dy0 + c[2];
        const double qy = c[3] * dx0 + c[4] * dy0 + c[5];
        p.sx = px * inv;
        p.sy = qy * inv;
        const double inv2 = inv * inv;
        // The quotient rule on px / r and qy / r, with both parts still undivided.
        p.dux = (c[0] * r - px * c[6]) * inv2;
        p.duy = (c[1] * r - px * c[7]) * inv2;
        p.dvx = (c[3] * r - qy * c[6]) * inv2;
        p.dvy = (c[4] * r - qy * c[7]) * inv2;
        break;
    }
    }
    return p;
}

}  // namespace distortk
