// The PowerPC test build has no target build of OpenCV, so it leaves the coverage rasteriser out
// (see CMakeLists.txt). What reaches it here draws nothing, as when the rasteriser refuses its
// input; the tests run on PowerPC draw no shapes.
#include "draw/draw_coverage.h"

int32_t draw_CoverageFillPoly(CoverageImage *, const int32_t *, int32_t, int32_t)
{
    return -1;
}

int32_t draw_CoverageFillPolySmooth(CoverageImage *, const int32_t *, int32_t, int32_t)
{
    return -1;
}

int32_t draw_CoverageClosedPolyline(CoverageImage *, const int32_t *, int32_t, int32_t, uint32_t, int32_t)
{
    return -1;
}

int32_t draw_CoverageLine(CoverageImage *, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t)
{
    return -1;
}
