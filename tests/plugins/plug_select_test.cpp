// Loader lists over loaded plug-ins: the walk through a list with the default plug-in lists
// behind "plugin", plug-ins joined by being named, selection flags and the exclude mask, and the
// default lists' own rules.
#include <cstring>
#include <map>

#include "plugins/plug_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using plugtest::PluginHost;

class Selection : public PluginHost {
protected:
    void SetUp() override
    {
        PluginHost::SetUp();
        for (const char *file : {"imga", "imgb", "keepout", "shy"}) {
            PluginBase *base = nullptr;
            ASSERT_EQ(load(file, &base), 0) << file;
            bases_[file] = base;
        }
    }

    // The walk's results: plug-ins by module name, "inbuilt" and "native".
    std::vector<std::string> walk(const char *list, uint32_t mask, bool namedOnly = false,
                                  uint32_t capability = PLUGINCAPS_IMAGE)
    {
        LoaderSelection sel;
        plug_InitLoaderSelection(&sel, list, capability, mask);
        sel.includeNamedOnly = namedOnly ? 1 : 0;
        std::vector<std::string> out;
        for (uint32_t kind; (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED && out.size() < 20;) {
            if (kind == LOADER_PLUGIN)
                out.push_back(plug_GetLoaderName(reinterpret_cast<uintptr_t>(sel.current->base)));
            else
                out.push_back(kind == LOADER_INBUILT ? "inbuilt" : "native");
        }
        return out;
    }

    std::vector<std::string> defaultList(uint32_t capability)
    {
        std::vector<std::string> names;
        for (PluginListEntry *e = plug_GetDefaultList(capability); e; e = e->next)
            names.push_back(plug_GetLoaderName(reinterpret_cast<uintptr_t>(e->base)));
        return names;
    }

    std::map<std::string, PluginBase *> bases_;
};

using V = std::vector<std::string>;

TEST_F(Selection, ListsYieldTheirLoadersInOrder)
{
    // keepout stayed out of the image list at load (its extension bit 1); shy set its
    // selection flag 1 in its init.
    EXPECT_EQ(defaultList(PLUGINCAPS_IMAGE), (V{"imga", "imgb", "shy"}));
    EXPECT_EQ(bases_["shy"]->words[PLUGWORD_SELECT_IMAGE], 1u);

    struct Case {
        const char *list;
        uint32_t mask;
        bool namedOnly;
        V expected;
    };
    // In order: each row sees what the rows before it did to the lists.
    const Case cases[] = {
        {nullptr, 1, false, {"imga", "imgb", "inbuilt", "native"}},
        {"", 1, false, {"imga", "imgb", "inbuilt", "native"}},
        {"DEFAULT", 1, false, {"imga", "imgb", "inbuilt", "native"}},
        {nullptr, 0, false, {"imga", "imgb", "shy", "inbuilt", "native"}},
        {"native|inbuilt", 1, false, {"native", "inbuilt"}},
        {"plugin", 2, false, {"imga", "imgb", "shy"}},
        // Named: keepout joins the list, marked as joined only by name.
        {"keepout|inbuilt", 1, false, {"keepout", "inbuilt"}},
        {"plugin", 1, false, {"imga", "imgb"}},
        {"plugin", 1, true, {"imga", "imgb", "keepout"}},
        {"KeepOut", 1, false, {"keepout"}},
        {"imgb|plugin|native", 1, false, {"imgb", "imga", "imgb", "native"}},
        {"nosuch|imga", 1, false, {"imga"}},
        // A named plug-in still obeys its selection flags.
        {"shy|plugin", 1, false, {"imga", "imgb"}},
        {"shy", 2, false, {"shy"}},
        {"inbuilt|plugin|", 1, false, {"inbuilt", "imga", "imgb", "imga"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "NULL") + " mask " + std::to_string(c.mask));
        EXPECT_EQ(walk(c.list, c.mask, c.namedOnly), c.expected);
    }
    EXPECT_EQ(defaultList(PLUGINCAPS_IMAGE), (V{"imga", "imgb", "shy", "keepout"}));
    EXPECT_EQ(bases_["keepout"]->words[PLUGWORD_NAMEDONLY], 1u);
    EXPECT_EQ(bases_["imga"]->words[PLUGWORD_NAMEDONLY], 0u);
}

TEST_F(Selection, DisabledPluginsAreNeverYieldedAndRequiredOnesPassTheMask)
{
    bases_["imga"]->words[PLUGWORD_DISABLED] = 1;
    EXPECT_EQ(walk("imga|plugin", 0), (V{"imgb", "shy"}));
    bases_["imga"]->words[PLUGWORD_DISABLED] = 0;
    // Disabled, a named plug-in does not even join the list.
    bases_["keepout"]->words[PLUGWORD_DISABLED] = 1;
    EXPECT_EQ(walk("keepout", 0), V{});
    EXPECT_EQ(defaultList(PLUGINCAPS_IMAGE), (V{"imga", "imgb", "shy"}));
    bases_["keepout"]->words[PLUGWORD_DISABLED] = 0;

    // Once its RequirePlugin entry point was called, the flags no longer keep it out.
    bases_["shy"]->words[PLUGWORD_REQUIRED] = 1;
    EXPECT_EQ(walk(nullptr, 1), (V{"imga", "imgb", "shy", "inbuilt", "native"}));
}

TEST_F(Selection, APluginWithoutTheCapabilityIsNotAddedByName)
{
    ASSERT_EQ(load("behave"), 0);
    EXPECT_EQ(walk("behave|inbuilt", 1), V{"inbuilt"});
    EXPECT_EQ(plug_GetDefaultList(PLUGINCAPS_REQUIRE), nullptr);
    // Adapters join their lists through the programming interface, whatever they declare.
    ASSERT_EQ(load("fileadd"), 0);
    EXPECT_EQ(walk("plugin", 2, false, PLUGINCAPS_FILEADAPTER), V{"fileadd"});
}

TEST_F(Selection, DefaultListsKeepDuplicatesAndOnlyTheTenCapabilitiesHaveOne)
{
    PluginBase *a = bases_["imga"];
    EXPECT_EQ(plug_AddDefaultPlugin(a, PLUGINCAPS_REQUIRE), ERR_WRONGUSAGE);
    EXPECT_EQ(plug_AddDefaultPlugin(a, PLUGINCAPS_IMAGE | PLUGINCAPS_ANIM), ERR_WRONGUSAGE);
    for (uint32_t cap : {PLUGINCAPS_IMAGE, PLUGINCAPS_ANIM, PLUGINCAPS_SOUND, PLUGINCAPS_VIDEO,
                         PLUGINCAPS_FILEADAPTER, PLUGINCAPS_DIRADAPTER, PLUGINCAPS_NETWORKADAPTER, PLUGINCAPS_ICON,
                         PLUGINCAPS_FONT, PLUGINCAPS_FILESYSADAPTER})
        EXPECT_EQ(plug_AddDefaultPlugin(a, cap), 0) << cap;
    EXPECT_EQ(defaultList(PLUGINCAPS_IMAGE), (V{"imga", "imgb", "shy", "imga"}));
    plug_RemoveDefaultPlugin(a, PLUGINCAPS_IMAGE);
    EXPECT_EQ(defaultList(PLUGINCAPS_IMAGE), (V{"imgb", "shy"}));

    // Selection flag words: one per list capability, the rest ignored.
    EXPECT_EQ(plug_SetCapabilityFlags(a, PLUGINCAPS_FONT, 3), 0);
    EXPECT_EQ(a->words[PLUGWORD_SELECT_FONT], 3u);
    PluginBase before = *a;
    EXPECT_EQ(plug_SetCapabilityFlags(a, PLUGINCAPS_REQUIRE, 3), 0);
    EXPECT_EQ(std::memcmp(&before, a, sizeof before), 0);
}

TEST_F(Selection, PluginListLookups)
{
    PluginListEntry *chain = plug_GetPluginList();
    V names;
    for (PluginListEntry *e = chain; e; e = e->next)
        names.push_back(plug_GetLoaderName(reinterpret_cast<uintptr_t>(e->base)));
    os_Free(chain);
    EXPECT_EQ(names, (V{"imga", "imgb", "keepout", "shy"}));
    PluginNode *node = plug_FindPluginNode(bases_["keepout"]);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->handle->base, bases_["keepout"]);
    PluginBase stranger{};
    EXPECT_EQ(plug_FindPluginNode(&stranger), nullptr);
}

TEST(LoaderNames, BuiltinNamesAndTheListRule)
{
    struct Case {
        const char *name;
        int32_t builtin;
    };
    for (const Case &c : {Case{nullptr, 1}, Case{"", 1}, Case{"Default", 1}, Case{"INBUILT", 1}, Case{"native", 1},
                          Case{"plugin", 0}, Case{"zip", 0}, Case{"nativex", 0}})
        EXPECT_EQ(plug_IsBuiltinLoaderName(c.name), c.builtin) << (c.name ? c.name : "NULL");

    struct Allow {
        const char *list;
        const char *name;
        uint32_t flag;
        int32_t result;
    };
    for (const Allow &c : {Allow{"plugin|xyz", "xy", 0, 0}, Allow{"inbuilt|native", "native", 1, 1},
                           Allow{"nativex|native", "native", 1, 1}, Allow{"nativex|inbuilt", "native", 1, 0}})
        EXPECT_EQ(plug_LoaderListAllows(c.list, c.name, c.flag), c.result) << c.list << " / " << c.name;
}

TEST(LoaderNames, TokensAreCutAt255Characters)
{
    // A 300-character token reads as its first 255: not "inbuilt" although it begins so, and
    // the rest of the list is still read.
    std::string list = "inbuilt" + std::string(293, 'x') + "|native";
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, list.c_str(), PLUGINCAPS_IMAGE, 1);
    EXPECT_EQ(plug_NextLoader(&sel), LOADER_NATIVE);
    EXPECT_EQ(plug_NextLoader(&sel), LOADER_EXHAUSTED);
}

}  // namespace
