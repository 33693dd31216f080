// Console output and the writer callback of function dumps.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"

namespace {

struct PrintSettings {
    // Relaxed access is enough because the flag guards no other data.
    std::atomic<uint32_t> forceFlush{0};
};
PrintSettings printSettings;

// Gives file_Write the signature of UtilFileWriteFn, whose signed result leaves room for negative
// failures from replacements.
int64_t fileWrite(FileHandle *file, const void *data, uint32_t size)
{
    return file_Write(file, data, size);
}

int64_t fileWriteUnbuffered(FileHandle *file, const void *data, uint32_t size)
{
    return file_WriteUnbuffered(file, data, size);
}

// A dump to an open file works from the first call on, whether start-up has run or not.
struct ChunkFileWriters {
    UtilFileWriteFn write = fileWrite;
    UtilFileWriteFn writeUnbuffered = fileWriteUnbuffered;
};
ChunkFileWriters chunkFileWriters;

constexpr uint32_t kChunkGrowStep = 65536;

}  // namespace

void util_SetForceFlush(uint32_t on)
{
    printSettings.forceFlush.store(on ? 1 : 0, std::memory_order_relaxed);
}

uint32_t util_GetForceFlush()
{
    return printSettings.forceFlush.load(std::memory_order_relaxed);
}

void util_Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    os_VPrint(format, args);
    va_end(args);
    if (util_GetForceFlush())
        std::fflush(stdout);
}

void util_SetChunkFileWriters(UtilFileWriteFn write, UtilFileWriteFn writeUnbuffered)
{
    // Each null puts back its own default, so one writer can be replaced alone.
    chunkFileWriters.write = write ? write : fileWrite;
    chunkFileWriters.writeUnbuffered = writeUnbuffered ? writeUnbuffered : fileWriteUnbuffered;
}

// With a buffer the bytes are collected in memory and file is not looked at; without one they go
// to the file. In the buffer, written is also the offset where the next bytes land.
int32_t util_ChunkWriter(VMState *, const uint8_t *data, uint32_t size, ChunkWriterState *ctx)
{
    if (!ctx->buffer) {
        if (!ctx->file)
            return 1;  // a dump nobody keeps
        UtilFileWriteFn fn = ctx->unbuffered ? chunkFileWriters.writeUnbuffered : chunkFileWriters.write;
        int64_t n = fn ? fn(ctx->file, data, size) : -1;
        // A partial write still adds to written, although the call then reports 0.
        if (n > 0)
            ctx->written += static_cast<uint32_t>(n);
        return n == static_cast<int64_t>(size) ? 1 : 0;
    }
    if (ctx->free < size) {
        uint64_t freeBytes = ctx->free;
        // Grows in whole steps, counted in 64 bits so the sums cannot wrap. With 100 bytes free
        // and 70000 to store, freeBytes goes from 100 to 65636 to 131172.
        while (freeBytes < size)
            freeBytes += kChunkGrowStep;
        uint64_t total = static_cast<uint64_t>(ctx->written) + freeBytes;
        // The block's full size is the bytes written plus the bytes free. realloc keeps the
        // written part but may move the block, so buffer is replaced below.
        void *grown = total <= UINT32_MAX ? std::realloc(ctx->buffer, total) : nullptr;
        if (!grown) {
            // The caller only learns that the buffer is gone, so it cannot free it itself.
            std::free(ctx->buffer);
            ctx->buffer = nullptr;
            return 0;
        }
        ctx->buffer = static_cast<uint8_t *>(grown);
        ctx->free = static_cast<uint32_t>(freeBytes);
    }
    if (size)
        std::memcpy(ctx->buffer + ctx->written, data, size);
    ctx->free -= size;
    ctx->written += size;
    return 1;
}
