// The coverage rasteriser on OpenCV's imgproc: the three calls that draw into coverage images.
// OpenCV reports bad input by throwing; this file is the only place that catches it.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "draw/draw_coverage.h"

namespace {

// The matrix is only a view of the image's memory with its padded rows: OpenCV draws straight into
// data and does not free it, so the image must outlive the matrix.
cv::Mat wrap(CoverageImage *image)
{
    return cv::Mat(image->height, image->width, CV_8UC1, image->data, static_cast<size_t>(image->bytesPerRow));
}

}  // namespace

namespace {

int32_t fillPoly(CoverageImage *image, const int32_t *points, int32_t count, int32_t shift, int lineType)
{
    if (!image->data || count <= 0)
        return -1;
    try {
        cv::Mat m = wrap(image);
        const cv::Point *pts = reinterpret_cast<const cv::Point *>(points);
        const int n = count;
        cv::fillPoly(m, &pts, &n, 1, cv::Scalar(255), lineType, shift);
    } catch (const cv::Exception &) {
        // The exception ends here as -1; the image may already hold part of the shape.
        return -1;
    }
    return 0;
}

}  // namespace

int32_t draw_CoverageFillPoly(CoverageImage *image, const int32_t *points, int32_t count, int32_t shift)
{
    return fillPoly(image, points, count, shift, cv::LINE_8);
}

int32_t draw_CoverageFillPolySmooth(CoverageImage *image, const int32_t *points, int32_t count, int32_t shift)
{
    return fillPoly(image, points, count, shift, cv::LINE_AA);
}

int32_t draw_CoverageClosedPolyline(CoverageImage *image, const int32_t *points, int32_t count, int32_t thickness,
                                    uint32_t antiAlias, int32_t shift)
{
    if (!image->data || count <= 0)
        return -1;
    try {
        cv::Mat m = wrap(image);
        const cv::Point *pts = reinterpret_cast<const cv::Point *>(points);
        const int n = count;
        // The true argument joins the last vertex to the first, so the outline need not repeat its
        // starting point.
        cv::polylines(m, &pts, &n, 1, true, cv::Scalar(255), thickness, antiAlias ? cv::LINE_AA : cv::LINE_8, shift);
    } catch (const cv::Exception &) {
        return -1;
    }
    return 0;
}

int32_t draw_CoverageLine(CoverageImage *image, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          uint32_t antiAlias)
{
    if (!image->data)
        return -1;
    try {
        cv::Mat m = wrap(image);
        // The final 0 is the shift: end points are whole pixels here, unlike the polygon calls.
        cv::line(m, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255), thickness,
                 antiAlias ? cv::LINE_AA : cv::LINE_8, 0);
    } catch (const cv::Exception &) {
        return -1;
    }
    return 0;
}
