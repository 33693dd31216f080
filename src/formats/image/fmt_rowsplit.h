// Splits the rows of a large picture into bands that the caller's thread and a few helper
// threads convert at the same time. Only for work whose rows are independent of each other: each
// band writes its own rows, so the result is the same however the rows were shared out.
#pragma once

#include <cstdint>

// Converts rows [first, end) of the picture the context describes.
using fmt_RowBand = void (*)(void *context, uint32_t first, uint32_t end);

// Runs band(context, first, end) over rows [0, height) and returns when every row is done. The
// rows go in a few bands per thread, each thread taking the next band not yet taken, so that a
// helper the system is slow to run leaves its share to the others and the caller is never held
// up by more than the band a helper has in hand. Pictures too small to give every thread its
// share of pixels, and calls made while another picture holds the helpers, run on the caller's
// thread alone. Bands start at even rows so that kernels taking rows in pairs keep their pairs.
void fmt_SplitRows(uint32_t width, uint32_t height, fmt_RowBand band, void *context);

// How many threads may work on one picture, the caller's included (1 on a single processor),
// and the least pixels each must be given: below that, waking a helper costs more than it saves.
struct fmt_RowSplitLimits {
    uint32_t maxThreads;
    uint64_t minThreadPixels;
};
fmt_RowSplitLimits fmt_GetRowSplitLimits();
// For tests and benchmarks: fewer threads (1 turns splitting off) or smaller shares, so that the
// split runs on small pictures; a field of 0 restores its default.
void fmt_SetRowSplitLimits(fmt_RowSplitLimits limits);
