// Key-colour masks, colour replacement and flood fills. The fills keep their pending work on a
// stack in the heap that grows as the region needs, so neither the call stack nor a fixed
// allocation limits the region, and they report when memory for it ran out.
#include "gfx/gfx_fill.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/os/os.h"
#include "gfx/pixel/gfx_mix_simd.h"
#include "vm/err/err_codes.h"

namespace {

// A stack of records in os_Alloc memory, doubled when full. A push that finds no memory fails and
// leaves the stack as it was.
template <typename T>
struct GrowStack {
    T *data = nullptr;
    uint32_t size = 0, capacity = 0;
    bool failed = false;

    GrowStack() = default;
    GrowStack(const GrowStack &) = delete;
    GrowStack &operator=(const GrowStack &) = delete;
    ~GrowStack()
    {
        if (data)
            os_Free(data);
    }
    bool push(const T &v)
    {
        if (size == capacity) {
            uint64_t want = capacity ? uint64_t(capacity) * 2 : 1024;
            if (want * sizeof(T) > 0xFFFFFFFFu) {
                failed = true;
                return false;
            }
            T *grown = static_cast<T *>(os_Alloc(uint32_t(want * sizeof(T)), 0));
            if (!grown) {
                failed = true;
                return false;
            }
            if (data) {
                std::memcpy(grown, data, size * sizeof(T));
                os_Free(data);
            }
            data = grown;
            capacity = uint32_t(want);
        }
        data[size++] = v;
        return true;
    }
    bool pop(T *out)
    {
        if (!size)
            return false;
        *out = data[--size];
        return true;
    }
};

// Direct access to the pixels of a fill of one size (1-4 bytes).
template <int32_t Bytes>
struct Pixels {
    const FloodFillJob *job;
    uint8_t *at(int32_t x, int32_t y) const
    {
        return job->pixels + (intptr_t(y) * job->pixelsPerRow + x) * Bytes;
    }
    uint32_t read(int32_t x, int32_t y) const
    {
        const uint8_t *p = at(x, y);
        if constexpr (Bytes == 1) {
            return *p;
        } else if constexpr (Bytes == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        } else if constexpr (Bytes == 3) {
            return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        } else {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    void write(int32_t x, int32_t y, uint32_t v) const
    {
        uint8_t *p = at(x, y);
        if constexpr (Bytes == 1) {
            *p = uint8_t(v);
        } else if constexpr (Bytes == 2) {
            uint16_t w = uint16_t(v);
            std::memcpy(p, &w, 2);
        } else if constexpr (Bytes == 3) {
            p[0] = uint8_t(v >> 16);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v);
        } else {
            std::memcpy(p, &v, 4);
        }
        if (job->alpha)
            job->alpha[intptr_t(y) * job->alphaBytesPerRow + x] = uint8_t(job->alphaValue);
    }
    // The value as a pixel of this size stores it.
    static uint32_t stored(uint32_t v)
    {
        return Bytes == 4 ? v : v & ((uint32_t(1) << (8 * Bytes)) - 1);
    }
};

// A pending entry of the boundary fill, with the span of the run that found it: that run's row
// is filled over the span already, so only the parts beyond it need looking at again.
struct Seed {
    int32_t x, y;
    int32_t fromY, fromLeft, fromRight;
};

// The first position from i on (up to and with to) whose masked value is one of a or b, else
// to + 1: the scans of the boundary fill, four 32-bit pixels at a time where SSE2 is there.
template <typename Px>
inline int32_t findEither(const Px *p, int32_t i, int32_t to, Px m, Px a, Px b)
{
#if GFX_MIX_SIMD
    if constexpr (sizeof(Px) == 4) {
        const __m128i mv = _mm_set1_epi32(int32_t(m)), av = _mm_set1_epi32(int32_t(a)),
                      bv = _mm_set1_epi32(int32_t(b));
        for (; i + 3 <= to; i += 4) {
            __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), mv);
            __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(v, av), _mm_cmpeq_epi32(v, bv));
            if (_mm_movemask_epi8(hit))
                break;
        }
    }
#endif
    for (; i <= to; i++) {
        Px v = p[i] & m;
        if (v == a || v == b)
            break;
    }
    return i;
}

// The first position from i on (below end) whose value differs from v, else end: the rightward
// runs of the seed fill, four 32-bit pixels at a time where SSE2 is there.
template <int32_t Bytes>
inline int32_t findOther(const Pixels<Bytes> &px, int32_t y, int32_t i, int32_t end, uint32_t v)
{
#if GFX_MIX_SIMD
    if constexpr (Bytes == 4) {
        const uint32_t *p = reinterpret_cast<const uint32_t *>(px.at(0, y));
        const __m128i vv = _mm_set1_epi32(int32_t(v));
        for (; i + 4 <= end; i += 4) {
            __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), vv);
            if (_mm_movemask_epi8(eq) != 0xFFFF)
                break;
        }
    }
#endif
    for (; i < end && px.read(i, y) == v; i++) {
    }
    return i;
}

// The boundary fill over pens (uint8_t) or 32-bit pixels (uint32_t); the pen version passes no
// alpha plane.
template <typename Px>
int32_t boundaryFill(const FloodFillJob &job, int32_t x, int32_t y, uint32_t compareMask)
{
    const int32_t L = job.left, R = job.left + job.width - 1, T = job.top, B = job.top + job.height - 1;
    // Any seed outside the region does nothing, whichever side it lies on.
    if (job.width < 1 || job.height < 1 || x < L || x > R || y < T || y > B)
        return 0;
    const Px m = Px(compareMask);
    const Px boundary = Px(job.boundary) & m;
    const Px fill = Px(job.fill);
    const Px fillMasked = fill & m;
    auto row = [&](int32_t ry) { return reinterpret_cast<Px *>(job.pixels) + intptr_t(ry) * job.pixelsPerRow; };
    auto enterable = [&](Px v) {
        v &= m;
        return v != boundary && v != fillMasked;
    };
    if ((row(y)[x] & m) == boundary)
        return 0;
    GrowStack<Seed> stack;
    if (!stack.push({x, y, INT32_MIN, 0, -1}))
        return ERR_MEM;
    bool first = true;
    Seed s;
    while (stack.pop(&s)) {
        Px *r = row(s.y);
        // A pending entry that a run has reached since it was found needs nothing more.
        if (!first && !enterable(r[s.x]))
            continue;
        first = false;
        int32_t xl = s.x, xr = s.x;
        r[s.x] = fill;
        while (xl - 1 >= L && (r[xl - 1] & m) != boundary)
            r[--xl] = fill;
        {
            int32_t end = findEither<Px>(r, xr + 1, R, m, boundary, boundary);
            for (int32_t k = xr + 1; k < end; k++)
                r[k] = fill;
            xr = end - 1;
        }
        if (job.alpha)
            std::memset(job.alpha + intptr_t(s.y) * job.alphaBytesPerRow + xl, uint8_t(job.alphaValue),
                        size_t(xr - xl + 1));
        // The row below is pushed first so that the row above is worked through first.
        for (int32_t k = 0; k < 2; k++) {
            int32_t ny = k == 0 ? s.y + 1 : s.y - 1;
            if (ny < T || ny > B)
                continue;
            const Px *n = row(ny);
            auto scan = [&](int32_t i, int32_t to) {
                while (i <= to) {
                    while (i <= to && !enterable(n[i]))
                        i++;
                    if (i > to)
                        break;
                    stack.push({i, ny, s.y, xl, xr});
                    i = findEither<Px>(n, i + 1, to, m, boundary, fillMasked);
                }
            };
            if (ny == s.fromY) {
                scan(xl, std::min(xr, s.fromLeft - 1));
                scan(std::max(xl, s.fromRight + 1), xr);
            } else {
                scan(xl, xr);
            }
        }
    }
    return stack.failed ? ERR_MEM : 0;
}

struct Segment {
    int32_t y, xl, xr, dy;
};

// The span-stack seed fill over pixels of one size, at every width.
template <int32_t Bytes>
int32_t seedFill(const FloodFillJob &job, int32_t x, int32_t y)
{
    const Pixels<Bytes> px{&job};
    const int32_t W = job.width, H = job.height;
    if (x < 0 || x >= W || y < 0 || y >= H)
        return 0;
    const uint32_t ov = px.read(x, y);
    const uint32_t nv = Pixels<Bytes>::stored(job.fill);
    if (ov == nv)
        return 0;
    GrowStack<Segment> stack;
    auto push = [&](int32_t sy, int32_t xl, int32_t xr, int32_t dy) {
        if (sy + dy >= 0 && sy + dy < H)
            stack.push({sy, xl, xr, dy});
    };
    push(y, x, x, 1);
    push(y + 1, x, x, -1);
    Segment s;
    while (stack.pop(&s)) {
        const int32_t cy = s.y + s.dy, x1 = s.xl, x2 = s.xr, dy = s.dy;
        int32_t cx = x1;
        for (; cx >= 0 && px.read(cx, cy) == ov; cx--)
            px.write(cx, cy, nv);
        int32_t l = cx + 1;
        bool skip = cx >= x1;  // nothing left of the segment's start
        if (!skip) {
            if (l < x1)
                push(cy, l, x1 - 1, -dy);  // the part that turns back
            cx = x1 + 1;
        }
        for (;;) {
            if (!skip) {
                int32_t end = findOther(px, cy, cx, W, ov);
                for (int32_t k = cx; k < end; k++)
                    px.write(k, cy, nv);
                cx = end;
                push(cy, l, cx - 1, dy);
                if (cx > x2 + 1)
                    push(cy, x2 + 1, cx - 1, -dy);
            }
            skip = false;
            for (cx++; cx <= x2 && px.read(cx, cy) != ov; cx++) {
            }
            l = cx;
            if (cx > x2)
                break;
        }
    }
    return stack.failed ? ERR_MEM : 0;
}

}  // namespace

void gfx_MaskFromKeyColor(const uint32_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                          int32_t maskBytesPerRow, uint32_t key, int32_t pixelsPerRow, uint32_t compareMask)
{
    if (width < 1 || height < 1)
        return;
    for (int32_t y = 0; y < height; y++) {
        const uint32_t *p = pixels + intptr_t(y) * pixelsPerRow;
        uint8_t *m = mask + intptr_t(y) * maskBytesPerRow;
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            uint32_t b = 0;
            for (int32_t i = 0; i < 8; i++)
                b |= uint32_t((p[x + i] & compareMask) != key) << (7 - i);
            m[x >> 3] = uint8_t(b);
        }
        if (x < width) {
            // The bits past the width keep what they had.
            uint32_t b = m[x >> 3];
            for (int32_t i = 0; x + i < width; i++) {
                uint32_t bit = 0x80u >> i;
                b = (p[x + i] & compareMask) != key ? b | bit : b & ~bit;
            }
            m[x >> 3] = uint8_t(b);
        }
    }
}

void gfx_ReplaceColors32(int32_t width, int32_t height, const uint32_t *list, uint32_t *pixels, int32_t pixelsPerRow,
                         uint32_t compareMask)
{
    if (width < 1 || height < 1 || !list || list[0] == 0xFFFFFFFFu)
        return;
    for (int32_t y = 0; y < height; y++) {
        uint32_t *p = pixels + intptr_t(y) * pixelsPerRow;
        for (int32_t x = 0; x < width; x++) {
            uint32_t v = p[x];
            for (const uint32_t *pair = list; pair[0] != 0xFFFFFFFFu; pair += 2)
                if ((v & compareMask) == pair[0])
                    v = pair[1];
            p[x] = v;
        }
    }
}

void gfx_ReplacePens(int32_t width, int32_t height, const uint32_t *list, uint8_t *plane, int32_t bytesPerRow)
{
    if (width < 1 || height < 1 || !list || list[0] == 0xFFFFFFFFu)
        return;
    // The chain of pairs depends only on the pen, so it is worked out once for each of the 256.
    uint8_t table[256];
    for (uint32_t pen = 0; pen < 256; pen++) {
        uint8_t v = uint8_t(pen);
        for (const uint32_t *pair = list; pair[0] != 0xFFFFFFFFu; pair += 2)
            if (v == uint8_t(pair[0]))
                v = uint8_t(pair[1]);
        table[pen] = v;
    }
    for (int32_t y = 0; y < height; y++) {
        uint8_t *p = plane + intptr_t(y) * bytesPerRow;
        for (int32_t x = 0; x < width; x++)
            p[x] = table[p[x]];
    }
}

uint32_t gfx_FillReadPixel(const FloodFillJob *job, int32_t x, int32_t y)
{
    if (x < 0 || x >= job->width || y < 0 || y >= job->height)
        return 0;
    switch (job->bytesPerPixel) {
    case 1: return Pixels<1>{job}.read(x, y);
    case 2: return Pixels<2>{job}.read(x, y);
    case 3: return Pixels<3>{job}.read(x, y);
    case 4: return Pixels<4>{job}.read(x, y);
    default: return 0;
    }
}

void gfx_FillWritePixel(const FloodFillJob *job, int32_t x, int32_t y, uint32_t value, uint32_t alpha)
{
    if (x < 0 || x >= job->width || y < 0 || y >= job->height)
        return;
    FloodFillJob j = *job;
    j.alphaValue = alpha;
    switch (job->bytesPerPixel) {
    case 1: Pixels<1>{&j}.write(x, y, value); break;
    case 2: Pixels<2>{&j}.write(x, y, value); break;
    case 3: Pixels<3>{&j}.write(x, y, value); break;
    case 4: Pixels<4>{&j}.write(x, y, value); break;
    default: break;
    }
}

int32_t gfx_BoundaryFillPens(const FloodFillJob *job, int32_t x, int32_t y)
{
    if (job->seedColor)
        return gfx_SeedFill(job, x, y);
    FloodFillJob j = *job;
    j.alpha = nullptr;  // pens carry no alpha
    return boundaryFill<uint8_t>(j, x, y, 0xFF);
}

int32_t gfx_BoundaryFill32(const FloodFillJob *job, int32_t x, int32_t y, uint32_t compareMask)
{
    if (job->seedColor)
        return gfx_SeedFill(job, x, y);
    return boundaryFill<uint32_t>(*job, x, y, compareMask);
}

int32_t gfx_SeedFill(const FloodFillJob *job, int32_t x, int32_t y)
{
    switch (job->bytesPerPixel) {
    case 1: return seedFill<1>(*job, x, y);
    case 2: return seedFill<2>(*job, x, y);
    case 3: return seedFill<3>(*job, x, y);
    case 4: return seedFill<4>(*job, x, y);
    default: return 0;
    }
}
