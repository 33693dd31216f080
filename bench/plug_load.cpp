// Loading the all-capabilities plug-in (every entry point of the table looked up) through the
// plug-in loader, beside the bare dynamic-loader work it stands on: dlopen, the same dlsym calls
// and dlclose. The loader adds the path, the init call, the checks and its records.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugins/plug.h"

namespace {

constexpr int kLoads = 50;

const std::string &pluginPath()
{
    static const std::string path = std::string(MV_TEST_PLUGIN_DIR) + "/caps.mvp";
    return path;
}

// The names the loader looks up in a prefixed plug-in with every capability.
const std::vector<std::string> &symbols()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v{"mvp_InitPlugin", "mvp_ClosePlugin", "mvp_GetExtensions"};
        uint32_t count = 0;
        const PluginEntryPoint *rows = plug_EntryPoints(&count);
        for (uint32_t i = 0; i < count; ++i)
            v.push_back(std::string("mvp_") + rows[i].symbol);
        return v;
    }();
    return names;
}

void BM_LoadModule(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < kLoads; ++i) {
            uint32_t caps = 0;
            PluginHandle *handle = nullptr;
            if (plug_LoadModule(pluginPath().c_str(), &caps, &handle) != 0) {
                state.SkipWithError("the plug-in did not load");
                return;
            }
            plug_UnloadModule(handle);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoads);
}
BENCHMARK(BM_LoadModule)->Unit(benchmark::kMillisecond);

void BM_BareDlopen(benchmark::State &state)
{
    const std::vector<std::string> &names = symbols();
    for (auto _ : state) {
        for (int i = 0; i < kLoads; ++i) {
            void *library = dlopen(pluginPath().c_str(), RTLD_LAZY);
            if (!library) {
                state.SkipWithError("dlopen failed");
                return;
            }
            for (const std::string &name : names)
                benchmark::DoNotOptimize(dlsym(library, name.c_str()));
            dlclose(library);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoads);
}
BENCHMARK(BM_BareDlopen)->Unit(benchmark::kMillisecond);

}  // namespace
