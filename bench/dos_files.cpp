// The dos library's file commands on large cached files, beside the system's own tools
// (bench/dos_files_peers.sh runs the peers on the same files):
//   ReadBytes(f, 65536) over 512 MiB      beside  dd bs=64k of=/dev/null
//   ReadLine over 100 MB of text lines    beside  Python's `for line in f`
//   MD5 of 1 GiB                          beside  md5sum
// The files are made once in $MV_BENCH_DIR (default /tmp) and read once before timing, so that
// every run reads from the page cache.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dos.h"

namespace {

constexpr uint64_t kReadBytesSize = 512ull << 20;
constexpr uint64_t kLinesSize = 100000000;
constexpr uint64_t kDigestSize = 1ull << 30;
constexpr int kLineLength = 63;  // and a line feed

// A file of that size made of lines of kLineLength characters and a line feed, kept between runs.
std::string ensureFile(const char *name, uint64_t size)
{
    const std::string path = bench::DosBenchDir() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) != size) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::vector<char> block(1 << 20);
        uint32_t x = 1;
        for (size_t i = 0; i < block.size(); i++) {
            x = x * 1103515245u + 12345u;
            block[i] = (i + 1) % (kLineLength + 1) == 0 ? '\n' : char('a' + (x >> 16) % 26);
        }
        for (uint64_t done = 0; done < size;) {
            const size_t n = size_t(std::min<uint64_t>(block.size(), size - done));
            std::fwrite(block.data(), 1, n, f);
            done += n;
        }
        std::fclose(f);
    }
    // Read once, so that the timed runs find it cached.
    std::system(("cat '" + path + "' > /dev/null").c_str());
    return path;
}

// OpenFile(1, path); count calls of the command with its arguments; CloseFile(1).
std::string loopListing(const std::string &path, const std::string &call, uint64_t count)
{
    return "function main\n"
           "  getglobal r4, \"openfile\"\n  loadconst r5, 1\n  loadconst r6, \"" + path + "\"\n"
           "  call r4, args=2, results=0\n"
           "  loadconst r0, 1\n  loadconst r1, " + std::to_string(count) + "\n  loadconst r2, 1\n"
           "  sub r0, r0, r2\n  jump next\n"
           "body:\n" + call +
           "next:\n  forstep r0, body\n"
           "  getglobal r4, \"closefile\"\n  loadconst r5, 1\n  call r4, args=1, results=0\n"
           "  loadconst r0, 0\n  return r0, values=1\n"
           "end\n";
}

void ReadBytes64K(benchmark::State &state)
{
    const std::string path = ensureFile("mv_dos_readbytes.bin", kReadBytesSize);
    bench::DosProgram p(loopListing(path,
                             "  getglobal r4, \"readbytes\"\n  loadconst r5, 1\n  loadconst r6, 65536\n"
                             "  call r4, args=2, results=1\n",
                             kReadBytesSize / 65536));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    state.SetBytesProcessed(int64_t(state.iterations() * kReadBytesSize));
}
BENCHMARK(ReadBytes64K)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadLine100MB(benchmark::State &state)
{
    const std::string path = ensureFile("mv_dos_lines.txt", kLinesSize);
    const uint64_t lines = (kLinesSize + kLineLength) / (kLineLength + 1);
    bench::DosProgram p(loopListing(path, "  getglobal r4, \"readline\"\n  loadconst r5, 1\n  call r4, args=1, results=1\n",
                             lines));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    state.SetBytesProcessed(int64_t(state.iterations() * kLinesSize));
}
BENCHMARK(ReadLine100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void Md5File1GiB(benchmark::State &state)
{
    const std::string path = ensureFile("mv_dos_digest.bin", kDigestSize);
    bench::DosProgram p("function main\n  getglobal r4, \"md5\"\n  loadconst r5, \"" + path +
                 "\"\n  call r4, args=1, results=1\n  loadconst r0, 0\n  return r0, values=1\nend\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Run());
    state.SetBytesProcessed(int64_t(state.iterations() * kDigestSize));
}
BENCHMARK(Md5File1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
