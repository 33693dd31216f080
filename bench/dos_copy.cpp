// The dos library's copy and delete jobs beside the system's own tools (bench/dos_copy_peers.sh
// runs the peers on the same files):
//   CopyFile of a 1 GiB cached file, "buffersize" 1 MiB and 16384   beside  cp --reflink=never
//   DeleteFile of a tree of 10,000 files in 100 folders              beside  rm -r
// The files live in $MV_BENCH_DIR (default /tmp); the source is read once before timing, so that
// every run reads from the page cache. The tree is made again, untimed, before each delete.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_dos.h"

namespace {

constexpr uint64_t kCopySize = 1ull << 30;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

std::string ensureSource()
{
    const std::string path = bench::DosBenchDir() + "/mv_dos_copy_source.bin";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) != kCopySize)
        std::system(("head -c " + std::to_string(kCopySize) + " /dev/urandom > '" + path + "'").c_str());
    std::system(("cat '" + path + "' > /dev/null").c_str());
    return path;
}

// 100 folders of 100 small files each.
void makeTree(const std::string &root)
{
    mkdir(root.c_str(), 0755);
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = root + "/d" + std::to_string(d);
        mkdir(folder.c_str(), 0755);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const int fd = open((folder + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = write(fd, "data", 4);
                close(fd);
            }
        }
    }
}

// command(paths..., options) once, the options table in the register behind the paths; the
// command's code is the result.
std::string callListing(const std::string &command, const std::vector<std::string> &paths, const std::string &options)
{
    std::ostringstream s;
    s << "function main\n  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < paths.size(); ++i)
        s << "  loadconst r" << i + 1 << ", \"" << paths[i] << "\"\n";
    s << "  newtable r" << paths.size() + 1 << ", 0, 0\n" << options;
    s << "  callcode r0, args=" << paths.size() + 1 << ", results=1\n  return r0, values=1\nend\n";
    return s.str();
}

void copyWithBuffer(benchmark::State &state, uint32_t bufferSize)
{
    const std::string source = ensureSource();
    const std::string target = bench::DosBenchDir() + "/mv_dos_copy_target";
    bench::DosProgram p(callListing("copyfile", {source, target},
                             "  loadconst r4, " + std::to_string(bufferSize) + "\n  setindex r3, \"buffersize\", r4\n"));
    for (auto _ : state)
        if (p.Run() != 0)
            state.SkipWithError("CopyFile failed");
    state.SetBytesProcessed(int64_t(state.iterations() * kCopySize));
    std::system(("rm -rf '" + target + "'").c_str());
}

void CopyFile1GiB_Buffer1MiB(benchmark::State &state)
{
    copyWithBuffer(state, 1u << 20);
}
BENCHMARK(CopyFile1GiB_Buffer1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void CopyFile1GiB_Buffer16K(benchmark::State &state)
{
    copyWithBuffer(state, 16384);
}
BENCHMARK(CopyFile1GiB_Buffer16K)->Unit(benchmark::kMillisecond)->UseRealTime();

void DeleteFileTree10000(benchmark::State &state)
{
    const std::string root = bench::DosBenchDir() + "/mv_dos_delete_tree";
    // One recursive DeleteFile of the tree, options left at their defaults.
    bench::DosProgram p(callListing("deletefile", {root}, ""));
    for (auto _ : state) {
        state.PauseTiming();
        makeTree(root);
        state.ResumeTiming();
        if (p.Run() != 0)
            state.SkipWithError("DeleteFile failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFolders * kFilesPerFolder));
}
BENCHMARK(DeleteFileTree10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
