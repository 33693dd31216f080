// Byte-wise and value-wise reading through the file layer: the paths that format readers and the
// dos library's typed reads take for every byte.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files/file.h"

namespace {

// Times reading 1 MiB through a FileHandle in two ways: byte by byte from a temporary file, and as
// four-byte values from a memory file. Each handle is opened once and every iteration seeks back
// to the start, so opening is not timed.
constexpr uint32_t kSize = 1 << 20;

// mkstemp writes a unique name over the X characters in path and creates the file; the caller has
// to unlink it.
std::string makeFile()
{
    char path[] = "/tmp/mvbench.XXXXXX";
    int fd = mkstemp(path);
    std::string data(kSize, 'x');
    if (fd >= 0) {
        (void)!write(fd, data.data(), data.size());
        close(fd);
    }
    return path;
}

void BM_PlatformGetC(benchmark::State &state)
{
    const std::string path = makeFile();
    FileHandle *h = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
    for (auto _ : state) {
        file_Seek(h, 0, SEEK_BEGINNING);
        int64_t sum = 0;
        for (uint32_t i = 0; i < kSize; ++i)
            sum += file_GetC(h);
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
    file_Close(h);
    unlink(path.c_str());
}
BENCHMARK(BM_PlatformGetC);

void BM_MemoryReadValue(benchmark::State &state)
{
    char name[FILE_CHUNKNAME_SIZE];
    std::string data(kSize, 'y');
    // The call receives name as a buffer, and file_Open then finds the memory file by that name.
    MemoryFile *m = file_CreateMemoryFile(nullptr, "bench", 1, data.data(), kSize, name);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    for (auto _ : state) {
        file_Seek(h, 0, SEEK_BEGINNING);
        // The sum of 262,144 values wraps modulo 2^32, which is harmless because it only keeps the
        // reads alive.
        uint32_t v = 0, sum = 0;
        for (uint32_t i = 0; i < kSize / 4; ++i) {
            file_ReadValue(h, &v, 0, 4, IO_LITTLEENDIAN, nullptr);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
    file_Close(h);
    file_FreeMemoryFile(nullptr, m);
}
BENCHMARK(BM_MemoryReadValue);

}  // namespace
