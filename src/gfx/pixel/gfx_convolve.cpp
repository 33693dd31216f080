// Convolution filters (blur, sharpen, edge, emboss) and the soft masks made with them.
//
// Every pass turns the rows of its padded work buffer into doubles once, then sums the taps of
// each output value in the kernel's order, several outputs side by side: the lanes of a vector
// are neighbouring bytes (the four bytes of a pixel, or four plane bytes), never the taps of one
// sum, so each result is the same double the plain loop computes, whatever the instruction set.
#include "gfx/pixel/gfx_convolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/os/os.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_blend.h"
#include "gfx/pixel/gfx_mix.h"
#include "vm/err/err_codes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define GFX_CONVOLVE_X86 1
#else
#define GFX_CONVOLVE_X86 0
#endif

namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNearZero = 1e-10;
constexpr double kQuantum = 255.0;
constexpr double kQuantumScale = 0.00392156862745098;

// Output values are summed in blocks of this many, in strips of kStrip (a multiple of kBlock).
constexpr int64_t kBlock = 32;
constexpr int64_t kStrip = 2048;

struct OsFree {
    void operator()(void *p) const { os_Free(p); }
};
template <class T>
using OsArray = std::unique_ptr<T[], OsFree>;

// count elements of os_Alloc memory, NULL when they cannot be had or do not fit the allocator.
template <class T>
T *allocArray(int64_t count, uint32_t zero)
{
    if (count <= 0 || uint64_t(count) > UINT32_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(os_Alloc(uint32_t(uint64_t(count) * sizeof(T)), zero));
}

int64_t roundUp(int64_t v, int64_t to)
{
    return (v + to - 1) / to * to;
}

// A script may hand any number in; NaN counts as 0, as in every other conversion.
double cleanSigma(double sigma)
{
    return std::isnan(sigma) ? 0.0 : std::fabs(sigma);
}

int32_t radiusWidth(double radius)
{
    double w = 2.0 * std::ceil(radius) + 1.0;
    return w >= double(INT32_MAX) ? INT32_MAX : int32_t(w);
}

double gauss1D(int64_t u, double sigma)
{
    return std::exp(-double(u * u) / (2.0 * sigma * sigma)) / (sigma * kSqrt2Pi);
}

double gauss2D(int64_t u, int64_t v, double sigma)
{
    return std::exp(-double(u * u + v * v) / (2.0 * sigma * sigma)) / (kTwoPi * sigma * sigma);
}

// The 2-D rule, giving up once the width passes limit: the answer would then be wider still.
// Every later width costs w * w exponentials, so a run that can only use widths up to the image's
// size stops there instead of searching on for a huge sigma.
int32_t gaussWidth2D(double radius, double sigma, int64_t limit)
{
    if (radius > 0)
        return radiusWidth(radius);
    sigma = cleanSigma(sigma);
    for (int64_t w = 5;; w += 2) {
        if (w - 2 > limit)
            return int32_t(std::min<int64_t>(w - 2, INT32_MAX));
        int64_t j = w / 2;
        double norm = 0.0;
        for (int64_t v = -j; v <= j; v++)
            for (int64_t u = -j; u <= j; u++)
                norm += gauss2D(u, v, sigma);
        double t = gauss1D(j, sigma) / norm;
        // Written so that a sum that is not a number (sigma 0) ends the search too.
        if (!(t >= kQuantumScale))
            return int32_t(w - 2);
    }
}

// The kernel of a kind for width w (sigma cleaned), NULL when out of memory.
double *buildKernel(int32_t kind, int32_t w, double sigma)
{
    if (kind == CONVOLVE_BLUR) {
        double *k = allocArray<double>(w, 1);
        if (!k)
            return nullptr;
        // Three samples a third of a pixel apart go into each entry.
        const int64_t b = (3 * int64_t(w)) / 2;
        int64_t n = 0;
        for (int64_t i = -b; i <= b; i++, n++)
            k[n / 3] += std::exp(-double(i * i) / (18.0 * sigma * sigma)) / (sigma * kSqrt2Pi);
        double sum = 0.0;
        for (int32_t i = 0; i < w; i++)
            sum += k[i];
        for (int32_t i = 0; i < w; i++)
            k[i] /= sum;
        return k;
    }
    const int64_t cells = int64_t(w) * w;
    double *k = allocArray<double>(cells, 1);
    if (!k)
        return nullptr;
    if (sigma <= kNearZero)
        sigma = 1.0;
    const int64_t j = w / 2;
    int64_t i = 0;
    switch (kind) {
    case CONVOLVE_EDGE:
        std::fill(k, k + cells, -1.0);
        k[cells / 2] = double(cells) - 1.0;
        break;
    case CONVOLVE_SHARPEN: {
        double sum = 0.0;
        for (int64_t v = -j; v <= j; v++)
            for (int64_t u = -j; u <= j; u++, i++) {
                k[i] = -std::exp(-double(u * u + v * v) / (2.0 * sigma * sigma)) / (kTwoPi * sigma * sigma);
                sum += k[i];
            }
        k[cells / 2] = -2.0 * sum;
        break;
    }
    default:  // CONVOLVE_EMBOSS
        for (int64_t v = -j; v <= j; v++)
            for (int64_t u = -j; u <= j; u++, i++)
                if (u == -v)
                    k[i] = (u < 0 || v < 0 ? -8.0 : 8.0) * std::exp(-double(u * u + v * v) / (2.0 * sigma * sigma)) /
                           (kTwoPi * sigma * sigma);
        break;
    }
    double s = 0.0;
    for (int64_t n = 0; n < cells; n++)
        s += k[n];
    const double factor = std::fabs(s) <= kNearZero ? 1.0 : 1.0 / s;
    for (int64_t n = 0; n < cells; n++)
        k[n] *= factor;
    return k;
}

// ---------------------------------------------------------------------------------------------
// Padding: one loop for 4-byte pixels and plane bytes

uint8_t *padEdges(const uint8_t *image, int32_t width, int32_t height, int64_t strideBytes, int32_t kernelWidth,
                  int32_t size, uint8_t *buffer, int32_t *rowLength)
{
    if (!image || width < 1 || height < 1 || kernelWidth < 0)
        return nullptr;
    const int64_t row = (int64_t(width) + kernelWidth + 3) & ~int64_t(3);
    const int64_t rows = int64_t(height) + kernelWidth;
    if (row > INT32_MAX)
        return nullptr;
    if (!buffer && !(buffer = allocArray<uint8_t>(row * rows * size, 0)))
        return nullptr;
    const int32_t left = kernelWidth / 2;
    const int64_t rowBytes = row * size;
    for (int64_t r = 0; r < rows; r++) {
        uint8_t *dst = buffer + r * rowBytes;
        const int64_t sy = std::clamp<int64_t>(r - left, 0, height - 1);
        if (r > 0 && sy == std::clamp<int64_t>(r - 1 - left, 0, height - 1)) {
            std::memcpy(dst, dst - rowBytes, size_t(rowBytes));  // above or below the image
            continue;
        }
        const uint8_t *src = image + sy * strideBytes;
        const uint8_t *last = src + int64_t(width - 1) * size;
        std::memcpy(dst + int64_t(left) * size, src, size_t(width) * size);
        for (int64_t x = 0; x < left; x++)
            std::memcpy(dst + x * size, src, size_t(size));
        for (int64_t x = int64_t(left) + width; x < row; x++)
            std::memcpy(dst + x * size, last, size_t(size));
    }
    *rowLength = int32_t(row);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// The row loops

using v4d = double __attribute__((vector_size(32)));
using v4dUnaligned = double __attribute__((vector_size(32), aligned(8), may_alias));

// out[j] = sum over t of weights[t] * taps[t][j], in the order of t, for j below n (whole blocks).
template <int Regs>
inline __attribute__((always_inline)) void sumTapsBody(double *out, int64_t n, const double *const *taps,
                                                       const double *weights, int32_t count)
{
    static_assert(kBlock % (4 * Regs) == 0);
    for (int64_t j = 0; j < n; j += 4 * Regs) {
        v4d acc[Regs];
        for (int r = 0; r < Regs; r++)
            acc[r] = v4d{0.0, 0.0, 0.0, 0.0};
        for (int32_t t = 0; t < count; t++) {
            const double *p = taps[t] + j;
            const double k = weights[t];
            for (int r = 0; r < Regs; r++)
                acc[r] += k * *reinterpret_cast<const v4dUnaligned *>(p + 4 * r);
        }
        for (int r = 0; r < Regs; r++)
            *reinterpret_cast<v4dUnaligned *>(out + j + 4 * r) = acc[r];
    }
}

#if GFX_CONVOLVE_X86
// SSE2 forms, also built into the AVX loops: the generic vector code leaves the byte packing to
// scalar moves.
inline __attribute__((always_inline)) void loadRowBody(const uint8_t *src, double *dst, int64_t count)
{
    const __m128i zero = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i)), zero);
        __m128i lo = _mm_unpacklo_epi16(words, zero), hi = _mm_unpackhi_epi16(words, zero);
        _mm_storeu_pd(dst + i, _mm_cvtepi32_pd(lo));
        _mm_storeu_pd(dst + i + 2, _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)));
        _mm_storeu_pd(dst + i + 4, _mm_cvtepi32_pd(hi));
        _mm_storeu_pd(dst + i + 6, _mm_cvtepi32_pd(_mm_srli_si128(hi, 8)));
    }
    for (; i < count; i++)
        dst[i] = double(src[i]);
}

// Clamped to 0..255 and truncated; a sum that is not a number gives 0 (maxpd answers its second
// operand then).
inline __attribute__((always_inline)) void storeRowBody(const double *sums, uint8_t *dst, int64_t count)
{
    const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(kQuantum);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i q[4];
        for (int k = 0; k < 4; k++)
            q[k] = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + i + 2 * k), zero), top));
        __m128i a = _mm_unpacklo_epi64(q[0], q[1]), b = _mm_unpacklo_epi64(q[2], q[3]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()));
    }
    for (; i < count; i++) {
        const double v = sums[i];
        dst[i] = !(v > 0.0) ? 0 : v > kQuantum ? 255 : uint8_t(int32_t(v));
    }
}
#else
using v4u8 = uint8_t __attribute__((vector_size(4)));
using v4i32 = int32_t __attribute__((vector_size(16)));

inline __attribute__((always_inline)) void loadRowBody(const uint8_t *src, double *dst, int64_t count)
{
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        v4u8 b;
        std::memcpy(&b, src + i, 4);
        *reinterpret_cast<v4dUnaligned *>(dst + i) = __builtin_convertvector(b, v4d);
    }
    for (; i < count; i++)
        dst[i] = double(src[i]);
}

// Clamped to 0..255 and truncated; a sum that is not a number gives 0.
inline __attribute__((always_inline)) void storeRowBody(const double *sums, uint8_t *dst, int64_t count)
{
    const v4d zero = {0.0, 0.0, 0.0, 0.0}, top = {kQuantum, kQuantum, kQuantum, kQuantum};
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        v4d v = *reinterpret_cast<const v4dUnaligned *>(sums + i);
        v = v > zero ? v : zero;
        v = v < top ? v : top;
        v4u8 b = __builtin_convertvector(__builtin_convertvector(v, v4i32), v4u8);
        std::memcpy(dst + i, &b, 4);
    }
    for (; i < count; i++) {
        const double v = sums[i];
        dst[i] = !(v > 0.0) ? 0 : v > kQuantum ? 255 : uint8_t(int32_t(v));
    }
}
#endif

void sumTapsPlain(double *out, int64_t n, const double *const *taps, const double *weights, int32_t count)
{
    sumTapsBody<4>(out, n, taps, weights, count);
}
void loadRowPlain(const uint8_t *src, double *dst, int64_t count)
{
    loadRowBody(src, dst, count);
}
void storeRowPlain(const double *sums, uint8_t *dst, int64_t count)
{
    storeRowBody(sums, dst, count);
}

#if GFX_CONVOLVE_X86
__attribute__((target("avx"))) void sumTapsAvx(double *out, int64_t n, const double *const *taps,
                                               const double *weights, int32_t count)
{
    sumTapsBody<8>(out, n, taps, weights, count);
}
__attribute__((target("avx"))) void loadRowAvx(const uint8_t *src, double *dst, int64_t count)
{
    loadRowBody(src, dst, count);
}
__attribute__((target("avx"))) void storeRowAvx(const double *sums, uint8_t *dst, int64_t count)
{
    storeRowBody(sums, dst, count);
}
#endif

struct RowLoops {
    void (*sumTaps)(double *, int64_t, const double *const *, const double *, int32_t);
    void (*loadRow)(const uint8_t *, double *, int64_t);
    void (*storeRow)(const double *, uint8_t *, int64_t);
};

const RowLoops kPlainLoops{sumTapsPlain, loadRowPlain, storeRowPlain};
bool g_forcePlain = false;

const RowLoops &rowLoops()
{
#if GFX_CONVOLVE_X86
    static const bool avx = __builtin_cpu_supports("avx");
    static const RowLoops avxLoops{sumTapsAvx, loadRowAvx, storeRowAvx};
    if (avx && !g_forcePlain)
        return avxLoops;
#endif
    return kPlainLoops;
}

}  // namespace

void gfx_ConvolvePlainLoops(uint32_t on)
{
    g_forcePlain = on != 0;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Filtering one image: 4-byte pixels (four lanes per pixel) or plane bytes (one)

struct Image {
    uint8_t *rows;
    int64_t strideBytes;
    int32_t width, height;
    int32_t channels;   // 4 or 1
    int32_t alphaLane;  // the byte of a pixel that is written 0 (pixels only)
};

int32_t alphaLaneOf(int32_t format)
{
    if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32)
        return 0;
    if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32)
        return 3;
    return PIXFMT_NATIVE == PIXFMT_ARGB32 ? 0 : 3;
}

uint8_t *padImage(const Image &img, int32_t w, uint8_t *buffer, int32_t *rowLength)
{
    return padEdges(img.rows, img.width, img.height, img.strideBytes, w, img.channels, buffer, rowLength);
}

// One pass over the padded buffer: output row y takes buffer rows y + rowOffset ... plus rows - 1,
// and in each the columns col * channels from firstByte on, with weight kernel[r * columns + col].
// The image goes by strips of columns so that the rows of doubles a strip needs stay in the
// cache; each buffer row is turned into doubles once per strip.
int32_t windowPass(const Image &img, const uint8_t *buffer, int64_t rowBytes, int32_t rowOffset, int32_t rows,
                   int64_t firstByte, int32_t columns, const double *kernel)
{
    const RowLoops &loops = rowLoops();
    const int32_t c = img.channels;
    const int64_t values = int64_t(img.width) * c;
    const int64_t halo = int64_t(columns - 1) * c;
    const int64_t strip = std::min(kStrip, roundUp(values, kBlock));
    const int64_t rowDoubles = strip + halo;
    const int64_t cells = int64_t(rows) * columns;
    OsArray<double> ring(allocArray<double>(int64_t(rows) * rowDoubles, 1));
    OsArray<double> sums(allocArray<double>(strip, 0));
    OsArray<const double *> taps(allocArray<const double *>(cells, 0));
    OsArray<double> weights(allocArray<double>(cells, 0));
    if (!ring || !sums || !taps || !weights)
        return ERR_MEM;
    // A tap of weight 0 adds +0 to a sum of finite products, which changes no sum: emboss keeps
    // only its diagonal.
    int32_t used = 0;
    for (int64_t i = 0; i < cells; i++)
        if (kernel[i] != 0.0)
            weights[used++] = kernel[i];
    for (int64_t j0 = 0; j0 < values; j0 += strip) {
        const int64_t count = std::min(strip, values - j0);
        int64_t next = rowOffset;  // the next buffer row to turn into doubles
        for (int32_t y = 0; y < img.height; y++) {
            const int64_t first = int64_t(y) + rowOffset, last = first + rows - 1;
            for (; next <= last; next++)
                loops.loadRow(buffer + next * rowBytes + firstByte + j0, ring.get() + (next % rows) * rowDoubles,
                              count + halo);
            int32_t t = 0;
            for (int32_t r = 0; r < rows; r++) {
                const double *src = ring.get() + ((first + r) % rows) * rowDoubles;
                for (int32_t col = 0; col < columns; col++)
                    if (kernel[int64_t(r) * columns + col] != 0.0)
                        taps[t++] = src + int64_t(col) * c;
            }
            loops.sumTaps(sums.get(), roundUp(count, kBlock), taps.get(), weights.get(), used);
            uint8_t *dst = img.rows + int64_t(y) * img.strideBytes + j0;
            loops.storeRow(sums.get(), dst, count);
            if (c == 4)
                for (int64_t i = img.alphaLane; i < count; i += 4)
                    dst[i] = 0;
        }
    }
    return 0;
}

// The separable blur: a row pass written back, the image padded again, a column pass.
int32_t blurImage(const Image &img, const double *kernel, int32_t w)
{
    int32_t rowLength = 0;
    OsArray<uint8_t> buffer(padImage(img, w, nullptr, &rowLength));
    if (!buffer)
        return ERR_MEM;
    const int64_t rowBytes = int64_t(rowLength) * img.channels;
    const int32_t half = w / 2;
    int32_t r = windowPass(img, buffer.get(), rowBytes, half, 1, 0, w, kernel);
    if (r)
        return r;
    padImage(img, w, buffer.get(), &rowLength);
    return windowPass(img, buffer.get(), rowBytes, 0, w, int64_t(half) * img.channels, 1, kernel);
}

// Sharpen, edge and emboss: one pass of w x w taps.
int32_t squareImage(const Image &img, const double *kernel, int32_t w)
{
    int32_t rowLength = 0;
    OsArray<uint8_t> buffer(padImage(img, w, nullptr, &rowLength));
    if (!buffer)
        return ERR_MEM;
    return windowPass(img, buffer.get(), int64_t(rowLength) * img.channels, 0, w, 0, w, kernel);
}

// ---------------------------------------------------------------------------------------------
// Soft masks

// The shape drawn with the value into the cleared plane at (p, p); false when a lock failed.
// Sources are read only where they have pixels: a rectangle reaching past one is cut to it.
bool drawShape(EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *pens, int32_t transparentPen, int32_t sx,
               int32_t sy, int32_t width, int32_t height, uint8_t value, EngineBitmap *plane, int32_t p)
{
    uint8_t *dst;
    int32_t dstRow;
    uintptr_t dstToken = gfx_LockBitmap(plane, &dst, &dstRow, 1);
    if (!dstToken)
        return false;
    EngineBitmap *source = nullptr;
    if (pens && !mask && transparentPen >= 0 && transparentPen <= 255)
        source = pens;
    else if (pens && !mask)
        source = nullptr;  // no transparent pen: every pixel of the plane is part of the shape
    else if (alpha)
        source = alpha;
    else if (mask)
        source = mask;
    if (!source) {
        gfx_FillPlaneBytes(dst, p, p, width, height, dstRow, value);
        gfx_UnlockBitmap(dstToken);
        return true;
    }
    const int64_t cw = std::min<int64_t>(width, int64_t(gfx_GetBitmapAttr(source, BMATTR_WIDTH)) - sx);
    const int64_t ch = std::min<int64_t>(height, int64_t(gfx_GetBitmapAttr(source, BMATTR_HEIGHT)) - sy);
    bool ok = true;
    if (sx >= 0 && sy >= 0 && cw > 0 && ch > 0) {
        uint8_t *src;
        int32_t srcRow;
        uintptr_t srcToken = gfx_LockBitmap(source, &src, &srcRow, 0);
        ok = srcToken != 0;
        if (ok) {
            if (source == pens)
                gfx_CombinePlanes(src, sx, sy, srcRow, dst, p, p, dstRow, int32_t(cw), int32_t(ch),
                                  PLANECOMBINE_NOTKEYVALUE, (int32_t(value) << 8) | transparentPen, nullptr, 0);
            else if (source == alpha)
                gfx_CombinePlanes(src, sx, sy, srcRow, dst, p, p, dstRow, int32_t(cw), int32_t(ch), PLANECOMBINE_KEY,
                                  value, nullptr, 0);
            else
                gfx_ExpandBitsToPlane(src, sx, sy, srcRow, dst, p, p, dstRow, int32_t(cw), int32_t(ch), value);
            gfx_UnlockBitmap(srcToken);
        }
    }
    gfx_UnlockBitmap(dstToken);
    return ok;
}

bool hardenPlane(EngineBitmap *plane, int32_t width, int32_t height)
{
    uint8_t *p;
    int32_t row;
    uintptr_t token = gfx_LockBitmap(plane, &p, &row, 1);
    if (!token)
        return false;
    for (int32_t y = 0; y < height; y++) {
        uint8_t *r = p + int64_t(y) * row;
        for (int32_t x = 0; x < width; x++)
            r[x] = r[x] ? 255 : 0;
    }
    gfx_UnlockBitmap(token);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Widths and kernels

int32_t gfx_GaussWidth1D(double radius, double sigma)
{
    if (radius > 0)
        return radiusWidth(radius);
    sigma = cleanSigma(sigma);
    if (sigma <= kNearZero)
        return 1;
    // The edge weight t is at most 1 / w of the window's sum, so the search ends by w = 257.
    for (int64_t w = 5;; w += 2) {
        const int64_t j = w / 2;
        double norm = 0.0;
        for (int64_t u = -j; u <= j; u++)
            norm += gauss1D(u, sigma);
        const double t = gauss1D(j, sigma) / norm;
        if (gfx_DoubleToInt32(kQuantum * t) < 1)
            return int32_t(w - 2);
    }
}

int32_t gfx_GaussWidth2D(double radius, double sigma)
{
    return gaussWidth2D(radius, sigma, INT32_MAX - 2);
}

double *gfx_MakeConvolutionKernel(int32_t kind, double radius, double sigma, int32_t *width)
{
    *width = 0;
    sigma = cleanSigma(sigma);
    int32_t w;
    switch (kind) {
    case CONVOLVE_BLUR:
        if (sigma <= kNearZero)
            return nullptr;
        w = gfx_GaussWidth1D(radius, sigma);
        break;
    case CONVOLVE_EDGE:
        w = gfx_GaussWidth1D(radius, sigma);
        break;
    case CONVOLVE_SHARPEN:
    case CONVOLVE_EMBOSS:
        w = gfx_GaussWidth2D(radius, sigma);
        break;
    default:
        return nullptr;
    }
    *width = w;
    return buildKernel(kind, w, sigma);
}

// ---------------------------------------------------------------------------------------------
// Work buffers

uint32_t *gfx_PadPixelEdges(const uint32_t *pixels, int32_t width, int32_t height, int32_t pixelsPerRow,
                            int32_t kernelWidth, uint32_t *buffer, int32_t *rowLength)
{
    return reinterpret_cast<uint32_t *>(padEdges(reinterpret_cast<const uint8_t *>(pixels), width, height,
                                                 int64_t(pixelsPerRow) * 4, kernelWidth, 4,
                                                 reinterpret_cast<uint8_t *>(buffer), rowLength));
}

uint8_t *gfx_PadPlaneEdges(const uint8_t *plane, int32_t width, int32_t height, int32_t bytesPerRow,
                           int32_t kernelWidth, uint8_t *buffer, int32_t *rowLength)
{
    return padEdges(plane, width, height, bytesPerRow, kernelWidth, 1, buffer, rowLength);
}

// ---------------------------------------------------------------------------------------------
// Running filters

int32_t gfx_RunConvolution(const ConvolutionJob *job)
{
    if (!job || job->width < 1 || job->height < 1)
        return 0;
    Image images[2];
    int32_t count = 0;
    if (job->pixels && job->bytesPerPixel == 4)
        images[count++] = {job->pixels, int64_t(job->pixelsPerRow) * 4, job->width, job->height, 4,
                           alphaLaneOf(job->format)};
    if (job->plane)
        images[count++] = {job->plane, job->planeBytesPerRow, job->width, job->height, 1, 0};
    if (count == 0)
        return 0;
    const double sigma = cleanSigma(job->sigma);
    const int32_t kind = job->kind;
    int32_t w;
    switch (kind) {
    case CONVOLVE_BLUR:
        if (sigma <= kNearZero)
            return 0;
        w = gfx_GaussWidth1D(job->radius, sigma);
        break;
    case CONVOLVE_EDGE:
        w = gfx_GaussWidth1D(job->radius, sigma);
        break;
    case CONVOLVE_SHARPEN:
    case CONVOLVE_EMBOSS:
        w = gaussWidth2D(job->radius, sigma, std::min(job->width, job->height));
        break;
    default:
        return 0;
    }
    if (kind != CONVOLVE_BLUR && (w % 2 == 0 || w > job->width || w > job->height))
        return 0;
    OsArray<double> kernel(buildKernel(kind, w, sigma));
    if (!kernel)
        return ERR_MEM;
    int32_t result = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t r = kind == CONVOLVE_BLUR ? blurImage(images[i], kernel.get(), w)
                                          : squareImage(images[i], kernel.get(), w);
        if (r)
            result = r;
    }
    return result;
}

int32_t gfx_ConvolveBitmap(int32_t kind, EngineBitmap *pixels, EngineBitmap *plane, int32_t width, int32_t height,
                           PixelAccess *access, double radius, double sigma)
{
    if (!(radius > 0))
        radius = 0;
    if (radius == 0)
        sigma = 1.0;
    PixelAccess own{};
    PixelAccess *px = access;
    if (!px && pixels) {
        if (!gfx_BeginPixelAccess(pixels, 0, &own))
            return ERR_LOCKBMAP;
        px = &own;
    }
    uint8_t *planeBytes = nullptr;
    int32_t planeRow = 0;
    uintptr_t planeToken = 0;
    if (plane && !(planeToken = gfx_LockBitmap(plane, &planeBytes, &planeRow, 1))) {
        if (px == &own)
            gfx_EndPixelAccess(&own);
        return ERR_LOCKBMAP;
    }
    // Never past the bitmaps' own sizes, whatever the caller says.
    if (px && px->width > 0)
        width = std::min(width, px->width);
    if (px && px->height > 0)
        height = std::min(height, px->height);
    if (plane) {
        width = std::min(width, int32_t(gfx_GetBitmapAttr(plane, BMATTR_WIDTH)));
        height = std::min(height, int32_t(gfx_GetBitmapAttr(plane, BMATTR_HEIGHT)));
    }
    ConvolutionJob job{};
    if (px) {
        job.pixels = px->pixels;
        job.pixelsPerRow = px->pixelsPerRow;
        job.format = px->format;
        job.bytesPerPixel = px->bytesPerPixel;
    }
    job.plane = planeBytes;
    job.planeBytesPerRow = planeRow;
    job.width = width;
    job.height = height;
    job.radius = radius;
    job.sigma = sigma;
    job.kind = kind;
    int32_t result = gfx_RunConvolution(&job);
    if (planeToken)
        gfx_UnlockBitmap(planeToken);
    if (px == &own)
        gfx_EndPixelAccess(&own);
    return result;
}

EngineBitmap *gfx_BuildSoftMask(EngineBitmap *alpha, EngineBitmap *mask, EngineBitmap *pens, int32_t transparentPen,
                                int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t value,
                                uint32_t harden, uint32_t secondPass, double radius, double sigma)
{
    if (width < 1 || height < 1)
        return nullptr;
    // A negative radius pads nothing, as it blurs with radius 0.
    const int32_t p = radius > 0 ? gfx_DoubleToInt32(radius) : 0;
    const int64_t w = int64_t(width) + 2 * int64_t(p), h = int64_t(height) + 2 * int64_t(p);
    if (w > INT32_MAX || h > INT32_MAX)
        return nullptr;
    EngineBitmap *plane = gfx_AllocAlpha(int32_t(w), int32_t(h), 1, nullptr, 0);
    if (!plane)
        return nullptr;
    const bool alphaSource = alpha && !(pens && !mask);
    bool ok = drawShape(alpha, mask, pens, transparentPen, sx, sy, width, height, uint8_t(value), plane, p) &&
              gfx_ConvolveBitmap(CONVOLVE_BLUR, nullptr, plane, int32_t(w), int32_t(h), nullptr, radius, sigma) == 0;
    if (ok && harden) {
        ok = hardenPlane(plane, int32_t(w), int32_t(h));
        if (ok && secondPass && alphaSource) {
            const double r = radius * 0.5;
            ok = gfx_ConvolveBitmap(CONVOLVE_BLUR, nullptr, plane, int32_t(w), int32_t(h), nullptr, r, r / 3.0) == 0;
        }
    }
    if (!ok) {
        gfx_FreeAlpha(plane);
        return nullptr;
    }
    return plane;
}
