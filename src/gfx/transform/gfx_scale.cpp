// The scaling job runner and its table keeper. Nearest-neighbour steps in 16.16 fixed point with
// a single-precision row accumulator; smooth scaling interpolates bilinearly through offset
// tables computed once per job.
#include "gfx/transform/gfx_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/os/os.h"
#include "gfx/pixel/gfx_pixel.h"
#include "vm/err/err_codes.h"

namespace {

// A 4-byte pixel of any alignment: whole words without alignment traps.
struct Pixel32 {
    uint8_t b[4];
};

// The 16.16 step of a ratio, truncated; a step that does not fit 32 bits saturates, which only
// happens for sources far wider than a bitmap can be, and keeps every column inside the source.
uint32_t stepOf(double product)
{
    if (!(product > 0))
        return 0;
    return product >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(product);
}

// The source row of a destination row. The accumulator is single precision; its rounding error
// could reach the row past the last one on very tall destinations, so the row is held inside.
inline intptr_t sourceRow(float acc, intptr_t height)
{
    const intptr_t row = intptr_t(acc);
    return row < height ? row : height - 1;
}

template <typename T>
void rowNearest(const T *src, T *dst, intptr_t count, uint32_t step)
{
    uint32_t acc = 0;
    intptr_t i = 0;
    for (; i + 8 <= count; i += 8) {
        dst[i] = src[acc >> 16], acc += step;
        dst[i + 1] = src[acc >> 16], acc += step;
        dst[i + 2] = src[acc >> 16], acc += step;
        dst[i + 3] = src[acc >> 16], acc += step;
        dst[i + 4] = src[acc >> 16], acc += step;
        dst[i + 5] = src[acc >> 16], acc += step;
        dst[i + 6] = src[acc >> 16], acc += step;
        dst[i + 7] = src[acc >> 16], acc += step;
    }
    for (; i < count; i++, acc += step)
        dst[i] = src[acc >> 16];
}

// Rows of elements of one size, nearest-neighbour. A destination row whose source row is the
// previous one's is a copy of the row just made.
template <typename T>
void rowsNearest(const uint8_t *src, intptr_t srcStride, uint8_t *dst, intptr_t dstStride, intptr_t width,
                 intptr_t height, intptr_t srcHeight, uint32_t step, float ry)
{
    float acc = 0.0f;
    intptr_t last = -1;
    uint8_t *previous = nullptr;
    for (intptr_t k = 0; k < height; k++, dst += dstStride) {
        const intptr_t row = sourceRow(acc, srcHeight);
        acc += ry;
        if (row == last && previous) {
            std::memcpy(dst, previous, size_t(width) * sizeof(T));
        } else {
            rowNearest(reinterpret_cast<const T *>(src + row * srcStride), reinterpret_cast<T *>(dst), width, step);
            last = row;
        }
        previous = dst;
    }
}

inline uint32_t maskBit(const uint8_t *row, intptr_t column)
{
    return (row[column >> 3] >> (7 - (column & 7))) & 1u;
}

inline void putMaskBit(uint8_t *row, intptr_t column, uint32_t bit)
{
    const uint8_t m = uint8_t(0x80u >> (column & 7));
    if (bit)
        row[column >> 3] |= m;
    else
        row[column >> 3] &= uint8_t(~m);
}

// Fills one table: entry i is min(i x step, limit), clamped at each step.
void fillTable(int32_t *table, intptr_t sourceSize, intptr_t destinationSize)
{
    const double step = destinationSize > 1 ? std::trunc(double(sourceSize - 1) * 65536.0 / double(destinationSize - 1))
                                            : 0.0;
    const int64_t limit = std::min<int64_t>((int64_t(sourceSize) << 16) - 1, INT32_MAX);
    const int64_t s = int64_t(std::min(step, double(INT32_MAX)));
    int64_t v = 0;
    for (intptr_t i = 0; i <= destinationSize; i++) {
        table[i] = int32_t(v);
        v = std::min(v + s, limit);
    }
}


// The bilinear pass over pixels, with the plane's byte as the alpha channel where a plane is given,
// else the mask alongside. Bytes are interpolated in memory order: unpacking and packing are exact
// reverses, so the channel order changes nothing but where the alpha byte lies.
//
// The four channels of the upper and the lower pair go through 16-bit lanes at once. A fraction
// f of 0..65535 does not fit a signed 16-bit lane, so the high product is taken with f - 65536
// where f >= 32768 and corrected by adding the difference back: mulhi(d, f - 65536) + d is
// floor(d x f / 65536), the arithmetic shift of the exact 32-bit product.
#if defined(__SSE2__)
inline __m128i lerp16(__m128i a, __m128i b, int32_t f)
{
    const __m128i d = _mm_sub_epi16(b, a);
    __m128i t = _mm_mulhi_epi16(d, _mm_set1_epi16(int16_t(uint16_t(f))));
    if (f >= 32768)
        t = _mm_add_epi16(t, d);
    return _mm_add_epi16(a, t);
}

// The four bytes of a pixel and of its right-hand neighbour (or itself again at the last column)
// as 16-bit lanes 0-3 and 4-7.
inline __m128i pair(const uint8_t *p, bool repeat)
{
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    if (repeat)
        b = a;
    else
        std::memcpy(&b, p + 4, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b))),
                             _mm_setzero_si128());
}

#else
// One channel between two neighbours: the products are signed, the shift arithmetic.
inline int32_t lerp(int32_t a, int32_t b, int32_t f)
{
    return a + (((b - a) * f) >> 16);
}
#endif

template <int AlphaAt, bool Plane, bool Mask>
void bilinear(const ScaleJob *j)
{
    const intptr_t sw = j->sourceWidth, sh = j->sourceHeight, dw = j->destinationWidth, dh = j->destinationHeight;
    const intptr_t sStride = j->pixelSourcePerRow * 4, dStride = j->pixelDestinationPerRow * 4;
    for (intptr_t k = 0; k < dh; k++) {
        const int32_t Y = j->yTable[k];
        const intptr_t y = Y >> 16, y1 = y >= sh - 1 ? y : y + 1;
        const int32_t fy = Y & 0xFFFF;
        const uint8_t *r0 = j->pixelSource + y * sStride, *r1 = j->pixelSource + y1 * sStride;
        uint8_t *d = j->pixelDestination + k * dStride;
        const uint8_t *a0 = nullptr, *a1 = nullptr;
        uint8_t *ad = nullptr;
        if constexpr (Plane) {
            a0 = j->planeSource + y * j->planeSourceBytesPerRow;
            a1 = j->planeSource + y1 * j->planeSourceBytesPerRow;
            ad = j->planeDestination + k * j->planeDestinationBytesPerRow;
        }
        const uint8_t *m0 = nullptr;
        uint8_t *md = nullptr;
        if constexpr (Mask) {
            m0 = j->maskSource + y * j->maskSourceBytesPerRow;
            md = j->maskDestination + k * j->maskDestinationBytesPerRow;
        }
        for (intptr_t i = 0; i < dw; i++, d += 4) {
            const int32_t X = j->xTable[i];
            const intptr_t x = X >> 16;
            const bool last = x >= sw - 1;
            const intptr_t x1 = last ? x : x + 1;
#if defined(__SSE2__)
            __m128i up = pair(r0 + x * 4, last), down = pair(r1 + x * 4, last);
            if constexpr (Plane) {
                up = _mm_insert_epi16(_mm_insert_epi16(up, a0[x], AlphaAt), a0[x1], AlphaAt + 4);
                down = _mm_insert_epi16(_mm_insert_epi16(down, a1[x], AlphaAt), a1[x1], AlphaAt + 4);
            }
            // Lanes 0-3: the upper pair's p00 and the lower pair's p01; 4-7: p10 and p11.
            const __m128i left = _mm_unpacklo_epi64(up, down), right = _mm_unpackhi_epi64(up, down);
            const __m128i rows = _mm_and_si128(lerp16(left, right, X & 0xFFFF), _mm_set1_epi16(0xFF));
            const __m128i result = lerp16(rows, _mm_srli_si128(rows, 8), fy);
            const uint32_t word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(result, result)));
            std::memcpy(d, &word, 4);
            if constexpr (Plane)
                ad[i] = uint8_t(_mm_extract_epi16(result, AlphaAt));
#else
            const uint8_t *p00 = r0 + x * 4, *p10 = r0 + x1 * 4, *p01 = r1 + x * 4, *p11 = r1 + x1 * 4;
            for (int c = 0; c < 4; c++) {
                int32_t v00 = p00[c], v10 = p10[c], v01 = p01[c], v11 = p11[c];
                if (Plane && c == AlphaAt)
                    v00 = a0[x], v10 = a0[x1], v01 = a1[x], v11 = a1[x1];
                const int32_t top = lerp(v00, v10, X & 0xFFFF) & 0xFF, bottom = lerp(v01, v11, X & 0xFFFF) & 0xFF;
                d[c] = uint8_t(lerp(top, bottom, fy));
                if (Plane && c == AlphaAt)
                    ad[i] = d[c];
            }
#endif
            if constexpr (Mask)
                putMaskBit(md, i, maskBit(m0, j->sourceX + x));
        }
    }
}

#if defined(__SSE2__)
// a + floor((b - a) f / 65536) per 16-bit lane, with hi the lanes' f >= 32768 mask (see lerp16).
inline __m128i lerpLanes(__m128i a, __m128i b, __m128i f, __m128i hi)
{
    const __m128i d = _mm_sub_epi16(b, a);
    return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, f), _mm_and_si128(d, hi)));
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i lerpLanes(__m256i a, __m256i b, __m256i f, __m256i hi)
{
    const __m256i d = _mm256_sub_epi16(b, a);
    return _mm256_add_epi16(a, _mm256_add_epi16(_mm256_mulhi_epi16(d, f), _mm256_and_si256(d, hi)));
}

bool scaleHasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Four destination pixels of a row pass per step: columns i..i+3 (none on the last source
// column) from their pixel and its right-hand neighbour. Returns the columns done.
__attribute__((target("avx2"))) intptr_t rowPassAvx2(const uint8_t *row, const int32_t *xTable,
                                                     const int16_t *fractions, intptr_t pairs, int16_t *out)
{
    const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xFF);
    intptr_t i = 0;
    for (; i + 4 <= pairs; i += 4) {
        __m128i p[4];
        for (int n = 0; n < 4; n++)
            p[n] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + intptr_t(xTable[i + n] >> 16) * 4));
        const __m128i u01 = _mm_unpacklo_epi32(p[0], p[1]), u23 = _mm_unpacklo_epi32(p[2], p[3]);
        const __m256i u = _mm256_inserti128_si256(_mm256_castsi128_si256(u01), u23, 1);
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fractions + i * 4));
        const __m256i t = lerpLanes(_mm256_unpacklo_epi8(u, zero), _mm256_unpackhi_epi8(u, zero), f,
                                    _mm256_srai_epi16(f, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i * 4), _mm256_and_si256(t, low));
    }
    return i;
}

// Eight destination pixels of a column pass per step. Returns the pixels done.
__attribute__((target("avx2"))) intptr_t columnPassAvx2(const int16_t *upper, const int16_t *lower, int32_t fy,
                                                        uint8_t *d, intptr_t dw)
{
    const __m256i f = _mm256_set1_epi16(int16_t(uint16_t(fy))), hi = _mm256_srai_epi16(f, 15);
    intptr_t i = 0;
    for (; i + 8 <= dw; i += 8) {
        const __m256i *a = reinterpret_cast<const __m256i *>(upper + i * 4);
        const __m256i *b = reinterpret_cast<const __m256i *>(lower + i * 4);
        const __m256i r0 = lerpLanes(_mm256_loadu_si256(a), _mm256_loadu_si256(b), f, hi);
        const __m256i r1 = lerpLanes(_mm256_loadu_si256(a + 1), _mm256_loadu_si256(b + 1), f, hi);
        // The in-lane pack leaves pixels 0-1, 4-5 | 2-3, 6-7; the permute puts them in order.
        const __m256i packed = _mm256_packus_epi16(r0, r1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i * 4), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}
#endif

// The row pass of one source row: channel values, kept to 8 bits, in 16-bit lanes, four per
// destination pixel. Without a plane, the first `pairs` columns (an even number, none of them
// on the last source column) go several at a time with the job's fraction lanes; the rest, and
// every column of a pass with a plane, pixel by pixel.
template <int AlphaAt, bool Plane>
void rowPass(const ScaleJob *j, intptr_t y, const int16_t *fractions, intptr_t pairs, int16_t *out)
{
    const uint8_t *row = j->pixelSource + y * j->pixelSourcePerRow * 4;
    const uint8_t *plane = Plane ? j->planeSource + y * j->planeSourceBytesPerRow : nullptr;
    // Locals: the vector stores may alias anything the job points at.
    const intptr_t sw = j->sourceWidth, dw = j->destinationWidth;
    const int32_t *xTable = j->xTable;
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    intptr_t i = 0;
    if constexpr (!Plane) {
#if defined(__x86_64__) || defined(__i386__)
        if (scaleHasAvx2())
            i = rowPassAvx2(row, xTable, fractions, pairs, out);
#endif
        for (; i < pairs; i += 2) {
            const __m128i ua = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + intptr_t(xTable[i] >> 16) * 4));
            const __m128i ub =
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + intptr_t(xTable[i + 1] >> 16) * 4));
            const __m128i u = _mm_unpacklo_epi32(ua, ub);  // p00a p00b p10a p10b
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fractions + i * 4));
            const __m128i t =
                lerpLanes(_mm_unpacklo_epi8(u, zero), _mm_unpackhi_epi8(u, zero), f, _mm_srai_epi16(f, 15));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * 4), _mm_and_si128(t, low));
        }
    }
    for (; i < dw; i++) {
        const int32_t X = xTable[i];
        const intptr_t x = X >> 16;
        const bool last = x >= sw - 1;
        __m128i p = pair(row + x * 4, last);
        if constexpr (Plane)
            p = _mm_insert_epi16(_mm_insert_epi16(p, plane[x], AlphaAt), plane[last ? x : x + 1], AlphaAt + 4);
        const __m128i t = _mm_and_si128(lerp16(p, _mm_srli_si128(p, 8), X & 0xFFFF), low);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i * 4), t);
    }
}

// The column pass of one destination row from the row passes of its two source rows.
void columnPass(const int16_t *upper, const int16_t *lower, int32_t fy, uint8_t *d, intptr_t dw)
{
    intptr_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (scaleHasAvx2())
        i = columnPassAvx2(upper, lower, fy, d, dw);
#endif
    const __m128i f = _mm_set1_epi16(int16_t(uint16_t(fy))), hi = _mm_srai_epi16(f, 15);
    for (; i + 2 <= dw; i += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + i * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + i * 4));
        const __m128i r = lerpLanes(a, b, f, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i * 4), _mm_packus_epi16(r, r));
    }
    if (i < dw) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(upper + i * 4));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lower + i * 4));
        const __m128i r = lerpLanes(a, b, f, hi);
        const uint32_t word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
        std::memcpy(d + i * 4, &word, 4);
    }
}

// The pass in two steps: each source row is interpolated along x once into a row of channel
// values, and every destination row interpolates two such rows along y. Consecutive destination
// rows share source rows (an upscale reuses one for several), so a row pass serves every
// destination row that needs it. False when the work buffers cannot be had; the caller then
// goes pixel by pixel.
template <int AlphaAt, bool Plane, bool Mask>
bool bilinearRows(const ScaleJob *j)
{
    const intptr_t sw = j->sourceWidth, sh = j->sourceHeight, dw = j->destinationWidth;
    const int32_t *xTable = j->xTable;
    intptr_t inner = 0;  // columns before the first that sits on the last source column
    if constexpr (!Plane)
        while (inner < dw && (xTable[inner] >> 16) < sw - 1)
            inner++;
    const intptr_t pairs = inner & ~intptr_t(1);
    const uint64_t lanes = (uint64_t(dw) + 1) * 4;  // one spare pixel for the pairwise loops
    if ((lanes * 2 + uint64_t(pairs) * 4) * sizeof(int16_t) > UINT32_MAX)
        return false;
    auto *buffer = static_cast<int16_t *>(os_Alloc(uint32_t((lanes * 2 + uint64_t(pairs) * 4) * sizeof(int16_t)), 1));
    if (!buffer)
        return false;
    int16_t *upper = buffer, *lower = buffer + lanes, *fractions = buffer + 2 * lanes;
    // The x fractions are the same on every row: their lanes are made once.
    for (intptr_t i = 0; i < pairs; i++)
        for (int c = 0; c < 4; c++)
            fractions[i * 4 + c] = int16_t(uint16_t(xTable[i] & 0xFFFF));
    intptr_t upperRow = -1, lowerRow = -1;
    for (intptr_t k = 0; k < j->destinationHeight; k++) {
        const int32_t Y = j->yTable[k];
        const intptr_t y = Y >> 16, y1 = y >= sh - 1 ? y : y + 1;
        if (upperRow != y) {
            if (lowerRow == y) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            } else {
                rowPass<AlphaAt, Plane>(j, y, fractions, pairs, upper);
                upperRow = y;
            }
        }
        if (lowerRow != y1) {
            if (y1 == y)
                std::memcpy(lower, upper, size_t(dw) * 4 * sizeof(int16_t));
            else
                rowPass<AlphaAt, Plane>(j, y1, fractions, pairs, lower);
            lowerRow = y1;
        }
        uint8_t *d = j->pixelDestination + k * j->pixelDestinationPerRow * 4;
        columnPass(upper, lower, Y & 0xFFFF, d, dw);
        if constexpr (Plane) {
            uint8_t *ad = j->planeDestination + k * j->planeDestinationBytesPerRow;
            for (intptr_t n = 0; n < dw; n++)
                ad[n] = d[n * 4 + AlphaAt];
        }
        if constexpr (Mask) {
            const uint8_t *m0 = j->maskSource + y * j->maskSourceBytesPerRow;
            uint8_t *md = j->maskDestination + k * j->maskDestinationBytesPerRow;
            for (intptr_t n = 0; n < dw; n++)
                putMaskBit(md, n, maskBit(m0, j->sourceX + (xTable[n] >> 16)));
        }
    }
    os_Free(buffer);
    return true;
}
#endif

template <int AlphaAt, bool Plane, bool Mask>
void bilinearPass(const ScaleJob *j)
{
#if defined(__SSE2__)
    if (bilinearRows<AlphaAt, Plane, Mask>(j))
        return;
#endif
    bilinear<AlphaAt, Plane, Mask>(j);
}

template <int AlphaAt>
void bilinearFor(const ScaleJob *j)
{
    if (j->planeSource)
        bilinearPass<AlphaAt, true, false>(j);
    else if (j->maskSource)
        bilinearPass<AlphaAt, false, true>(j);
    else
        bilinearPass<AlphaAt, false, false>(j);
}

}  // namespace

int32_t gfx_EnsureScaleTables(int32_t width, int32_t height, int32_t *xCapacity, int32_t *yCapacity,
                              int32_t **xTable, int32_t **yTable)
{
    int32_t rc = 0;
    auto ensure = [&rc](int32_t size, int32_t *capacity, int32_t **table) {
        if (*capacity >= size && *table)
            return;
        os_Free(*table);
        *table = nullptr;
        *capacity = 0;
        const uint64_t bytes = (uint64_t(std::max(size, 0)) + 1) * sizeof(int32_t);
        if (bytes <= UINT32_MAX)
            *table = static_cast<int32_t *>(os_Alloc(uint32_t(bytes), 1));
        if (!*table) {
            rc = ERR_MEM;
            return;
        }
        *capacity = size;
    };
    ensure(width, xCapacity, xTable);
    ensure(height, yCapacity, yTable);
    return rc;
}

void gfx_FreeScaleTables(int32_t *xCapacity, int32_t *yCapacity, int32_t **xTable, int32_t **yTable)
{
    os_Free(*xTable);
    os_Free(*yTable);
    *xTable = *yTable = nullptr;
    *xCapacity = *yCapacity = 0;
}

void gfx_ScaleMaskNearest(ScaleJob *j, float xRatio, float yRatio)
{
    const uint32_t step = stepOf(double(xRatio) * 65536.0);
    const intptr_t dw = j->destinationWidth;
    float acc = 0.0f;
    for (intptr_t k = 0; k < j->destinationHeight; k++) {
        const uint8_t *src = j->maskSource + sourceRow(acc, j->sourceHeight) * j->maskSourceBytesPerRow;
        uint8_t *dst = j->maskDestination + k * j->maskDestinationBytesPerRow;
        acc += yRatio;
        uint32_t pos = 0;
        intptr_t i = 0;
        // Whole bytes at a time; the bits past the width in the last byte are left as they are.
        for (; i + 8 <= dw; i += 8) {
            uint32_t byte = 0;
            for (int b = 0; b < 8; b++, pos += step)
                byte = (byte << 1) | maskBit(src, j->sourceX + (pos >> 16));
            dst[i >> 3] = uint8_t(byte);
        }
        for (; i < dw; i++, pos += step)
            putMaskBit(dst, i, maskBit(src, j->sourceX + (pos >> 16)));
    }
}

void gfx_ScalePlaneNearest(ScaleJob *j, float xRatio, float yRatio)
{
    rowsNearest<uint8_t>(j->planeSource, j->planeSourceBytesPerRow, j->planeDestination,
                         j->planeDestinationBytesPerRow, j->destinationWidth, j->destinationHeight, j->sourceHeight,
                         stepOf(double(xRatio) * 65536.0), yRatio);
}

void gfx_FillScaleTables(ScaleJob *j)
{
    fillTable(j->xTable, j->sourceWidth, j->destinationWidth);
    fillTable(j->yTable, j->sourceHeight, j->destinationHeight);
}

void gfx_ScaleRows(ScaleJob *j)
{
    if (j->destinationWidth < 1 || j->destinationHeight < 1 || j->sourceWidth < 1 || j->sourceHeight < 1)
        return;
    const float rx = float(j->sourceWidth) / float(j->destinationWidth);
    const float ry = float(j->sourceHeight) / float(j->destinationHeight);
    if (j->pixelSource && j->bytesPerPixel != 4)
        return;  // only 4-byte pixels are scaled; the job stays untouched, planes included
    if (!j->pixelSource || !j->smooth) {
        if (j->maskSource)
            gfx_ScaleMaskNearest(j, rx, ry);
        if (j->planeSource)
            gfx_ScalePlaneNearest(j, rx, ry);
        if (j->pixelSource)
            rowsNearest<Pixel32>(j->pixelSource, j->pixelSourcePerRow * 4, j->pixelDestination,
                                 j->pixelDestinationPerRow * 4, j->destinationWidth, j->destinationHeight,
                                 j->sourceHeight, stepOf(double(rx * 65536.0f)), ry);
        return;
    }
    gfx_FillScaleTables(j);
    switch (j->format) {
    case PIXFMT_BGRA32:
    case PIXFMT_RGBA32: bilinearFor<3>(j); break;
    case PIXFMT_ARGB32:
    case PIXFMT_ABGR32: bilinearFor<0>(j); break;
    default: return;  // no 4-byte layout: nothing is packed
    }
    // The pass takes the plane as the alpha channel and leaves a mask alone then; the mask is
    // scaled on its own so that it never keeps the new bitmap's old bytes.
    if (j->planeSource && j->maskSource)
        gfx_ScaleMaskNearest(j, rx, ry);
}

void *gfx_ScalePixelBuffer(const void *source, int32_t sx, int32_t sy, int32_t sourceWidth, int32_t sourceHeight,
                           void *destination, int32_t dx, int32_t dy, int32_t destinationWidth,
                           int32_t destinationHeight, int32_t sourcePerRow, int32_t destinationPerRow,
                           int32_t format, uint32_t smooth)
{
    const int32_t bpp = gfx_PixelFormatBytes(format);
    void *made = nullptr;
    if (!destination) {
        const uint64_t bytes = uint64_t(std::max(destinationWidth, 0)) * uint64_t(std::max(destinationHeight, 0)) *
                               uint64_t(bpp);
        if (bytes == 0 || bytes > UINT32_MAX || !(made = os_Alloc(uint32_t(bytes), 1)))
            return nullptr;
        destination = made;
        destinationPerRow = destinationWidth;
        dx = dy = 0;  // the new buffer is the destination rectangle itself
    }
    int32_t xCap = 0, yCap = 0, *xTable = nullptr, *yTable = nullptr;
    if (gfx_EnsureScaleTables(destinationWidth, destinationHeight, &xCap, &yCap, &xTable, &yTable)) {
        gfx_FreeScaleTables(&xCap, &yCap, &xTable, &yTable);
        os_Free(made);
        return nullptr;
    }
    ScaleJob job{};
    const auto *src = static_cast<const uint8_t *>(source) + (intptr_t(sy) * sourcePerRow + sx) * bpp;
    auto *dst = static_cast<uint8_t *>(destination) + (intptr_t(dy) * destinationPerRow + dx) * bpp;
    if (bpp == 1) {
        job.planeSource = src;
        job.planeDestination = dst;
        job.planeSourceBytesPerRow = sourcePerRow;
        job.planeDestinationBytesPerRow = destinationPerRow;
    } else {
        job.pixelSource = src;
        job.pixelDestination = dst;
        job.pixelSourcePerRow = sourcePerRow;
        job.pixelDestinationPerRow = destinationPerRow;
        job.smooth = smooth;
    }
    job.sourceX = sx;
    job.sourceY = sy;
    job.sourceWidth = sourceWidth;
    job.sourceHeight = sourceHeight;
    job.destinationWidth = destinationWidth;
    job.destinationHeight = destinationHeight;
    job.format = format;
    job.bytesPerPixel = bpp;
    job.xTable = xTable;
    job.yTable = yTable;
    gfx_ScaleRows(&job);
    gfx_FreeScaleTables(&xCap, &yCap, &xTable, &yTable);
    return destination;
}
