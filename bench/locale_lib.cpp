// GetCatalogString over every id of a catalog of 5,000 strings, as a script loop calls it, for
// both catalog forms; bench/peers/catalog.py looks the same strings up with Python's gettext:
//   bench/compare_catalog.py
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_program.h"
#include "core/player/plr_libregistry.h"
#include "libs/locale/loc.h"
#include "vm/vm_const.h"

namespace {

// Writes the same strings as a plain text catalog and as an IFF catalog into a temporary folder,
// then times a small VM program that looks up each one. The benchmark argument names the subfolder
// that becomes the working directory, and this alone decides which form is opened. The catalog is
// opened once by a first listing, and only the lookup loop is timed. Afterwards the old working
// directory is restored and the folder removed.
constexpr int kStrings = 5000;

constexpr const char *kOpen = R"(
  getglobal r0, "opencatalog"
  loadconst r1, "bench.catalog"
  call r0, args=1, results=0
  return
)";

// r0 starts at -1 and the code jumps to the step first, so the body sees the ids 0 to 4999. The
// limit in r1 is written out and has to follow kStrings by hand.
constexpr const char *kLoop = R"(
function main
  loadconst r3, 0
  loadconst r0, -1
  loadconst r1, 4999
  loadconst r2, 1
  jump next
body:
  getglobal r4, "getcatalogstring"
  move r5, r0
  loadconst r6, "missing"
  call r4, args=2, results=1
  move r3, r4
next:
  forstep r0, body
  loadconst r3, 1
  return r3, values=1
end
)";

// The same texts in both forms: "string number <i> of the catalog".
std::string Text(int i)
{
    return "string number " + std::to_string(i) + " of the catalog";
}

void WriteCatalogs(const std::string &root)
{
    std::string dir = root + "/text/Catalogs/deutsch";
    std::system(("mkdir -p '" + dir + "' '" + root + "/iff/Catalogs/deutsch'").c_str());
    FILE *f = std::fopen((dir + "/bench.catalog").c_str(), "wb");
    for (int i = 0; i < kStrings; i++)
        std::fprintf(f, "%s\n", Text(i).c_str());
    std::fclose(f);
    std::string strs;
    // Appends a number with its highest byte first, the byte order of IFF files.
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            strs += char((v >> s) & 0xFF);
    };
    for (int i = 0; i < kStrings; i++) {
        std::string t = Text(i) + '\0';
        be32(uint32_t(i));
        // The stored length counts the closing null but not the padding. String 0 has 30
        // characters, so 31 is stored and 32 bytes follow.
        be32(uint32_t(t.size()));
        t.resize((t.size() + 3) & ~size_t(3), '\0');
        strs += t;
    }
    be32(0xFFFFFFFFu);
    // The length 4 is given because the literal starts with null bytes and would otherwise end at
    // once. Its value, 0x20, is the size of the 32 bytes that follow.
    std::string body = std::string("CTLG") + "FVER" + std::string("\0\0\0\x20", 4) + std::string(32, 'v') + "STRS";
    std::string len;
    for (int s = 24; s >= 0; s -= 8)
        len += char((strs.size() >> s) & 0xFF);
    body += len + strs;
    std::string form = "FORM";
    for (int s = 24; s >= 0; s -= 8)
        form += char((body.size() >> s) & 0xFF);
    f = std::fopen((root + "/iff/Catalogs/deutsch/bench.catalog").c_str(), "wb");
    std::fwrite(form.data(), 1, form.size(), f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
}

void CatalogLookups(benchmark::State &state, const char *form)
{
    char root[] = "/tmp/mvbench.XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    WriteCatalogs(root);
    setenv("LANG", "de_DE.UTF-8", 1);
    char cwd[4096];
    const bool hadCwd = getcwd(cwd, sizeof cwd) != nullptr;
    if (chdir((std::string(root) + "/" + form).c_str()) != 0) {
        state.SkipWithError("chdir");
        return;
    }
    {
        bench::Program p;
        vm_RegisterConstants(p.L, "locale", locale_GetConstants(), 0);
        vm_PushValue(p.L, VM_GLOBALSINDEX);
        locale_Init(p.L);
        vm_SetTop(p.L, 0);
        mvtest::RunListing(p.L, kOpen);
        vm_SetTop(p.L, 0);
        // Without this check a catalog that failed to open would go unnoticed, and the loop would
        // time nothing but the "missing" default.
        if (loc_GetCatalogString(0, nullptr) == nullptr) {
            state.SkipWithError("the catalog did not open");
            return;
        }
        p.main = p.Load(kLoop);
        for (auto _ : state)
            benchmark::DoNotOptimize(p.Run());
        // The catalog library is shut down while the program's VM still exists; the VM goes at the
        // end of this block.
        locale_FreeAll(p.L);
    }
    plr_FreeLibraryRegistry();
    // The process leaves the temporary folder before it is deleted.
    if (hadCwd && chdir(cwd) != 0)
        state.SkipWithError("chdir back");
    std::system(("rm -rf '" + std::string(root) + "'").c_str());
}

}  // namespace

BENCHMARK_CAPTURE(CatalogLookups, text, "text")->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK_CAPTURE(CatalogLookups, iff, "iff")->Unit(benchmark::kMicrosecond)->Iterations(200);
