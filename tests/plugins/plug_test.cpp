/*
 * Checks how loader lists are walked and matched while no plug-in is loaded, so no fixture is
 * needed. A helper turns a list string into the loader kinds that successive plug_NextLoader calls
 * give before LOADER_EXHAUSTED. The remaining checks cover loader names and a hook call without
 * plug-ins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/plug.h"

namespace {

std::vector<uint32_t> loaders(const char *list)
{
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, list, PLUGINCAPS_IMAGE, 1);
    std::vector<uint32_t> out;
    for (uint32_t k; (k = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;)
        out.push_back(k);
    return out;
}

TEST(LoaderList, WithoutPluginsOnlyTheOwnLoadersInListOrder)
{
    using V = std::vector<uint32_t>;
    EXPECT_EQ(loaders(nullptr), (V{LOADER_INBUILT, LOADER_NATIVE}));
    EXPECT_EQ(loaders(""), (V{LOADER_INBUILT, LOADER_NATIVE}));
    EXPECT_EQ(loaders("DEFAULT"), (V{LOADER_INBUILT, LOADER_NATIVE}));
    EXPECT_EQ(loaders("native|Inbuilt"), (V{LOADER_NATIVE, LOADER_INBUILT}));
    // Neither the unknown name nor "plugin" yields an entry here, and the walk still goes on to
    // "native".
    EXPECT_EQ(loaders("someplugin|plugin|native"), (V{LOADER_NATIVE}));
    EXPECT_EQ(loaders("inbuilt|"), (V{LOADER_INBUILT}));
    EXPECT_EQ(loaders("inbuiltx|nat"), V{});
}

TEST(LoaderList, AllowsWholeTokensIgnoringCase)
{
    EXPECT_EQ(plug_LoaderListAllows(nullptr, "inbuilt", 0), 1);
    EXPECT_EQ(plug_LoaderListAllows("default", "zip", 0), 1);
    EXPECT_EQ(plug_LoaderListAllows("plugin|native", "inbuilt", 0), 0);
    EXPECT_EQ(plug_LoaderListAllows("plugin|INBUILT", "inbuilt", 0), 1);
    EXPECT_EQ(plug_LoaderListAllows("inbuilt2", "inbuilt", 0), 0);
    EXPECT_EQ(plug_LoaderListAllows("zip|native", "Zip", 0), 1);
    // With 1 as last argument the token "plugin" admits "zip"; with 0 the name itself has to be
    // listed.
    EXPECT_EQ(plug_LoaderListAllows("plugin", "zip", 1), 1);
    EXPECT_EQ(plug_LoaderListAllows("plugin", "zip", 0), 0);
}

TEST(PluginHost, NamesAndHooksWithoutPlugins)
{
    EXPECT_STREQ(plug_GetLoaderName(0), "inbuilt");
    EXPECT_STREQ(plug_GetLoaderName(1), "native");
    uintptr_t base[16] = {};
    const char *module = "zip.mvp";
    // Word 6 of a plug-in's base holds the pointer to its module name.
    base[6] = reinterpret_cast<uintptr_t>(module);
    EXPECT_STREQ(plug_GetLoaderName(reinterpret_cast<uintptr_t>(base)), "zip.mvp");
    EXPECT_EQ(plug_CallHooks(nullptr, PLUGHOOK_LINE, 0, 0), 0u);
}

}  // namespace
