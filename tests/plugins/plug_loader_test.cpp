// The plug-in loader over real shared objects: the entry-point table, the all-capabilities
// plug-in under both naming schemes, every failure of the loader with what it leaves behind
// (nothing), and the binary interface the test plug-ins are built against.
#include <dlfcn.h>

#include <array>
#include <map>
#include <set>

#include "core/events/evt_interval.h"
#include "core/player/plr_startup.h"
#include "plugins/plug_fixture.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

using plugtest::ErrorText;
using plugtest::Mapped;
using plugtest::PluginHost;
namespace fs = std::filesystem;

using EntryFn = intptr_t (*)();

uint32_t bitIndex(uint32_t bit)
{
    uint32_t n = 0;
    while (bit > 1) {
        bit >>= 1;
        ++n;
    }
    return n;
}

TEST(PluginEntryTable, CoversEveryEntryWordOnceAndNoOther)
{
    uint32_t count = 0;
    const PluginEntryPoint *rows = plug_EntryPoints(&count);
    std::set<uint32_t> words;
    std::set<std::string> symbols;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(words.insert(rows[i].word).second) << "word " << rows[i].word << " twice";
        EXPECT_TRUE(symbols.insert(rows[i].symbol).second) << rows[i].symbol << " twice";
        // A row's capability is a single bit that names a capability.
        EXPECT_EQ(rows[i].capability & (rows[i].capability - 1), 0u);
        EXPECT_NE(rows[i].capability & MVP_KNOWN_CAPABILITIES, 0u);
    }
    // Words 79 to 267 hold entry points, except the four saver format lists.
    for (uint32_t w = 79; w < PLUGINBASE_WORDS; ++w) {
        const bool list = w == 131 || w == 137 || w == 143 || w == 246;
        EXPECT_EQ(words.count(w), list ? 0u : 1u) << "word " << w;
    }
    EXPECT_EQ(words.size(), PLUGINBASE_WORDS - 79 - 4);
    // Each capability is one block, in the lookup order of the blocks.
    const uint32_t order[] = {PLUGINCAPS_EXTENSION,      PLUGINCAPS_VECTOR,          PLUGINCAPS_VIDEO,
                              PLUGINCAPS_LIBRARY,        PLUGINCAPS_CONVERT,         PLUGINCAPS_IMAGE,
                              PLUGINCAPS_ANIM,           PLUGINCAPS_SOUND,           PLUGINCAPS_SAVEIMAGE,
                              PLUGINCAPS_SAVEANIM,       PLUGINCAPS_SAVESAMPLE,      PLUGINCAPS_REQUIRE,
                              PLUGINCAPS_DISPLAYADAPTER, PLUGINCAPS_TIMERADAPTER,    PLUGINCAPS_REQUESTERADAPTER,
                              PLUGINCAPS_FILEADAPTER,    PLUGINCAPS_DIRADAPTER,      PLUGINCAPS_AUDIOADAPTER,
                              PLUGINCAPS_NETWORKADAPTER, PLUGINCAPS_SERIALIZE,       PLUGINCAPS_ICON,
                              PLUGINCAPS_SAVEICON,       PLUGINCAPS_IPCADAPTER,      PLUGINCAPS_FONT,
                              PLUGINCAPS_FILESYSADAPTER, PLUGINCAPS_CLIPBOARDADAPTER};
    std::vector<uint32_t> blocks;
    for (uint32_t i = 0; i < count; ++i)
        if (blocks.empty() || blocks.back() != rows[i].capability)
            blocks.push_back(rows[i].capability);
    EXPECT_EQ(blocks, std::vector<uint32_t>(std::begin(order), std::end(order)));
}

TEST(PluginDirectory, SeventeenTablesOfTheirLengthsAndTheHostsSystemSlots)
{
    const PluginApi *api = plug_GetApi();
    EXPECT_EQ(api->version, 11u);
    EXPECT_EQ(api->revision, 0u);
    for (const PluginSlot *table : api->tables)
        EXPECT_NE(table, nullptr);
    EXPECT_EQ(api->end, nullptr);
    // Every system slot is offered but 21 to 26, which stay NULL.
    const PluginSlot *sys = api->tables[PLUGTABLE_SYS - 1];
    for (uint32_t s = 0; s < 59; ++s)
        EXPECT_EQ(sys[s] != nullptr, s < 21 || s > 26) << "system slot " << s;
}

class Loader : public PluginHost {
protected:
    // Every word of the table answers its own number; the extension words are GetExtensions's.
    void expectAllWords(PluginBase *base, bool plain)
    {
        uint32_t count = 0;
        const PluginEntryPoint *rows = plug_EntryPoints(&count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t w = rows[i].word;
            ASSERT_NE(base->words[w], 0u) << rows[i].symbol;
            if (w == PLUGWORD_GETEXTENSIONS)
                continue;
            EXPECT_EQ(reinterpret_cast<EntryFn>(base->words[w])(), static_cast<intptr_t>(w)) << rows[i].symbol;
        }
        auto getExtensions = reinterpret_cast<PluginGetExtensionsFn>(base->words[PLUGWORD_GETEXTENSIONS]);
        for (uint32_t n = 0; n < 32; ++n) {
            const uint32_t bit = 1u << n;
            const bool asked = (MVP_KNOWN_CAPABILITIES & bit) && bit != PLUGINCAPS_EXTENSION;
            EXPECT_EQ(base->words[PLUGWORD_EXTENSIONS + n], asked ? getExtensions(bit, 0) : 0u) << "bit " << n;
        }
        EXPECT_EQ(base->words[PLUGWORD_EXTENSIONS + 3], 0x3Fu | (3u << 8));
        // The names the loader looked up are the ones the module exports.
        void *self = dlopen(mvtest::PluginFile(plain ? "caps_plain" : "caps").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(reinterpret_cast<void *>(base->words[PLUGWORD_INITPLUGIN]),
                  dlsym(self, plain ? "InitPlugin" : "mvp_InitPlugin"));
        EXPECT_EQ(reinterpret_cast<void *>(base->words[214]), dlsym(self, plain ? "FEof" : "mvp_FEof"));
        dlclose(self);
    }
};

TEST_F(Loader, AllCapabilitiesPrefixedAndPlainAnswerEveryWord)
{
    for (const char *file : {"caps", "caps_plain"}) {
        SCOPED_TRACE(file);
        PluginBase *base = nullptr;
        ASSERT_EQ(load(file, &base), 0) << ErrorText(ERR_LOADPLUGIN);
        EXPECT_EQ(base->words[PLUGWORD_CAPABILITIES], MVP_KNOWN_CAPABILITIES);
        EXPECT_STREQ(reinterpret_cast<const char *>(base->words[PLUGWORD_MODULENAME]), file);
        // Loading leaves the header words the host owns as they start.
        EXPECT_EQ(base->words[PLUGWORD_DISABLED], 0u);
        for (uint32_t w = PLUGWORD_NAMEDONLY; w <= PLUGWORD_REQUIRED; ++w)
            EXPECT_EQ(base->words[w], 0u);
        expectAllWords(base, std::string(file) == "caps_plain");
        EXPECT_EQ(reports(), std::vector<std::string>{std::string("init ") + file});
    }
    // Extension bit 1 kept both out of every default list, and adapters are never added.
    EXPECT_FALSE(plugtest::AnyDefaultList());
}

TEST_F(Loader, ADirectoryAdapterWithoutExtensionBitOneHasNoRewindDir)
{
    PluginBase *base = nullptr;
    ASSERT_EQ(load("caps_dironly", &base), 0);
    EXPECT_EQ(base->words[PLUGWORD_EXTENSIONS + bitIndex(PLUGINCAPS_DIRADAPTER)], 2u);
    for (uint32_t w : {217u, 218u, 219u, 221u})
        EXPECT_EQ(reinterpret_cast<EntryFn>(base->words[w])(), static_cast<intptr_t>(w));
    EXPECT_EQ(base->words[220], 0u);
}

TEST_F(Loader, AMissingSymbolIsNamedAsLookedUpAndTheEarlierInLookupOrderWins)
{
    struct Case {
        const char *file;
        const char *symbol;
    };
    const Case cases[] = {
        {"caps_nofeof", "mvp_FEof"},
        {"caps_plain_nofeof", "FEof"},
        // Sleep (word 148) and VWait (149) are both missing; VWait comes first in lookup order.
        {"caps_nodisplay2", "mvp_VWait"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(load(c.file), ERR_PLUGINSYMBOL);
        EXPECT_EQ(ErrorText(ERR_PLUGINSYMBOL), std::string("Error loading plugin symbol: ") + c.symbol);
        EXPECT_EQ(reports(), (std::vector<std::string>{std::string("init ") + c.file,
                                                      std::string("close ") + c.file}));
        EXPECT_FALSE(Mapped(mvtest::PluginFile(c.file)));
    }
}

TEST_F(Loader, FailuresReportTheirCauseCallCloseOnlyAfterInitAndLeaveNothing)
{
    const std::string notElf = (dir_ / "x.mvp").string();
    {
        std::ofstream f(notElf);
        for (int i = 0; i < 20; ++i)
            f << "not a shared object, only text\n";
    }
    struct Case {
        std::string path;
        int32_t code;
        std::string message;
        std::vector<std::string> reported;
    };
    auto file = [](const char *name) { return mvtest::PluginFile(name); };
    const Case cases[] = {
        {file("noinit"), ERR_LOADPLUGIN, "Error loading plugin \"noinit.mvp\"!", {}},
        {file("noclose"), ERR_LOADPLUGIN, "Error loading plugin \"noclose.mvp\"!", {}},
        {file("initfails"), ERR_LOADPLUGIN, "Error loading plugin \"initfails.mvp\"!",
         {"eventtype initfails", "init initfails"}},
        {file("foo"), ERR_LOADPLUGIN, "Error loading plugin \"foo.mvp\"!", {"init bar", "close bar"}},
        {file("native"), ERR_LOADPLUGIN, "Error loading plugin \"native.mvp\"!", {"init Native", "close Native"}},
        {file("marivelle"), ERR_LOADPLUGIN, "Error loading plugin \"marivelle.mvp\"!",
         {"init marivelle", "close marivelle"}},
        {file("needs12"), ERR_NEWMVPLUGIN, "This plugin requires at least Marivelle 12.0!",
         {"init needs12", "close needs12"}},
        {file("needs11_1"), ERR_NEWMVPLUGIN, "This plugin requires at least Marivelle 11.1!",
         {"init needs11_1", "close needs11_1"}},
        {file("caps0"), ERR_PLUGINTYPE, "Plugin type not recognized! (0)", {"init caps0", "close caps0"}},
        {file("capsunknown"), ERR_PLUGINTYPE, "Plugin type not recognized! (4000000)",
         {"init capsunknown", "close capsunknown"}},
        // An image plug-in that joined its default list and then misses a file-adapter symbol.
        {file("caps_imagethenfile"), ERR_PLUGINSYMBOL, "Error loading plugin symbol: mvp_FEof",
         {"init caps_imagethenfile", "close caps_imagethenfile"}},
        {(dir_ / "missing.mvp").string(), ERR_DLOPEN, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(load("behave"), 0);  // an earlier plug-in, whose state must survive
        reports();
        EXPECT_EQ(loadPath(c.path), c.code);
        if (c.code == ERR_DLOPEN)
            EXPECT_NE(ErrorText(c.code).find("missing.mvp"), std::string::npos) << ErrorText(c.code);
        else
            EXPECT_EQ(ErrorText(c.code), c.message);
        EXPECT_EQ(reports(), c.reported);
        EXPECT_FALSE(Mapped(c.path));
        EXPECT_EQ(plug_FirstHook(), nullptr);
        EXPECT_EQ(evt_FirstEventType(), nullptr);
        EXPECT_FALSE(plugtest::AnyDefaultList());
        ASSERT_EQ(loaded_.size(), 1u);
        unload(loaded_.back());
    }
    // A file that is no shared object: the dynamic loader's own words.
    EXPECT_EQ(loadPath(notElf), ERR_DLOPEN);
    const std::string text = ErrorText(ERR_DLOPEN);
    EXPECT_EQ(text.rfind("Cannot load plugin: ", 0), 0u) << text;
    EXPECT_NE(text.find(notElf), std::string::npos) << text;
    EXPECT_NE(text.find("ELF"), std::string::npos) << text;
}

TEST_F(Loader, TheModuleNameMatchesTheFileWithOrWithoutUnderscoreAndOlderNeedsPass)
{
    PluginBase *base = nullptr;
    ASSERT_EQ(load("_foo", &base), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(base->words[PLUGWORD_MODULENAME]), "FOO");
    ASSERT_EQ(load("needs10_9", &base), 0);
    // The loader's own words 3 and 4 stay what the plug-in wrote.
    EXPECT_EQ(base->words[PLUGWORD_NEEDVERSION], 10u);
    EXPECT_EQ(base->words[PLUGWORD_NEEDREVISION], 9u);

    // Without an extension, or with a name shorter than the four characters the check cuts.
    for (const char *name : {"behave", "bx", ".mvp"}) {
        SCOPED_TRACE(name);
        const fs::path copy = dir_ / name;
        fs::copy_file(mvtest::PluginFile("behave"), copy);
        EXPECT_EQ(loadPath(copy.string()), ERR_LOADPLUGIN);
        EXPECT_EQ(ErrorText(ERR_LOADPLUGIN), std::string("Error loading plugin \"") + name + "\"!");
    }
    // A relative path is made absolute before the name check.
    const fs::path previous = fs::current_path();
    fs::current_path(fs::path(mvtest::PluginFile("behave")).parent_path());
    EXPECT_EQ(loadPath("behave.mvp", &base), 0);
    fs::current_path(previous);
}

TEST_F(Loader, InLatin1ModeAPathAbove127OpensInItsUtf8Form)
{
    const fs::path folder = dir_ / "caf\xC3\xA9";
    fs::create_directory(folder);
    fs::copy_file(mvtest::PluginFile("behave"), folder / "behave.mvp");
    const std::string latin1 = dir_.string() + "/caf\xE9/behave.mvp";
    chr_SetEncoding(ENCODING_ISO8859_1);
    const int32_t code = loadPath(latin1);
    chr_SetEncoding(ENCODING_UTF8);
    ASSERT_EQ(code, 0) << ErrorText(code);
    EXPECT_TRUE(Mapped((folder / "behave.mvp").string()));
    unload(loaded_.back());
    EXPECT_FALSE(Mapped((folder / "behave.mvp").string()));
}

TEST_F(Loader, UnloadingCallsCloseAndUnmapsTheModule)
{
    ASSERT_EQ(load("behave"), 0);
    EXPECT_TRUE(Mapped(mvtest::PluginFile("behave")));
    unload(loaded_.back());
    EXPECT_EQ(reports(), (std::vector<std::string>{"init behave", "close behave"}));
    EXPECT_FALSE(Mapped(mvtest::PluginFile("behave")));
}

// The plug-in installs itself through the system table's timer-adapter slot.
TEST_F(Loader, ATimerAdapterInstalledByAFailingPluginIsTakenBack)
{
    const uint32_t couldInstall = plr_CanInstallAdapter();
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(plug_GetApi()->tables[PLUGTABLE_SYS - 1][PLUGSYS_SETTIMERADAPTER],
              reinterpret_cast<PluginSlot>(evt_SetTimerAdapter));

    PluginBase earlier{};
    earlier.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_TIMERADAPTER;
    for (PluginBase *before : {static_cast<PluginBase *>(nullptr), &earlier}) {
        SCOPED_TRACE(before ? "over an earlier adapter" : "as the first adapter");
        evt_RestoreTimerAdapter(before, 0);
        EXPECT_EQ(load("caps_timer"), ERR_NEWMVPLUGIN);
        EXPECT_EQ(reports(), (std::vector<std::string>{"timer caps_timer", "init caps_timer", "close caps_timer"}));
        EXPECT_EQ(evt_GetTimerAdapter(), before);
    }

    evt_RestoreTimerAdapter(nullptr, 0);
    plr_SetCanInstallAdapter(couldInstall);
}

// The test plug-ins reach the player only through the directory: they link against libc alone,
// or (the sound plug-ins) also against the system's decoder libraries they name as needed.
std::vector<std::string> commandLines(const std::string &command)
{
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return lines;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        lines.emplace_back(line);
    EXPECT_EQ(pclose(p), 0) << command;
    return lines;
}

// The symbols that the shared objects a file needs (other than the C runtime's) define.
std::set<std::string> librarySymbols(const std::string &file)
{
    std::set<std::string> names;
    for (const std::string &l : commandLines("ldd '" + file + "'")) {
        const size_t arrow = l.find("=> /");
        if (arrow == std::string::npos || l.find("libc.so") != std::string::npos)
            continue;
        const std::string path = l.substr(arrow + 3, l.find(' ', arrow + 3) - arrow - 3);
        for (const std::string &d : commandLines("nm -D --defined-only '" + path + "'")) {
            const size_t space = d.rfind(' ');
            std::string name = d.substr(space + 1);
            name.erase(name.find_last_not_of("\n") + 1);
            names.insert(name.substr(0, name.find('@')));
        }
    }
    return names;
}

TEST(PluginFiles, NeedNoSymbolOfThePlayer)
{
    const fs::path folder = fs::path(mvtest::PluginFile("caps")).parent_path();
    int files = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mvp")
            continue;
        ++files;
        const std::set<std::string> fromLibraries = librarySymbols(entry.path().string());
        int undefined = 0;
        for (const std::string &l : commandLines("nm -D --undefined-only '" + entry.path().string() + "'")) {
            // Weak references of the C runtime's start files, or libc's versioned symbols.
            const bool weak = l.find(" w ") != std::string::npos;
            const bool libc = l.find("@GLIBC_") != std::string::npos;
            std::string name = l.substr(l.rfind(' ') + 1);
            name.erase(name.find_last_not_of("\n") + 1);
            const bool library = fromLibraries.count(name.substr(0, name.find('@'))) != 0;
            EXPECT_TRUE(weak || libc || library) << entry.path() << ": " << l;
            undefined += !weak;
        }
        // The API probe reaches even the C library through the directory, and the VM-table library
        // calls nothing else: they need no symbol at all. Every other plug-in needs at least
        // libc's, which shows that nm read the table.
        if (entry.path().stem() == "apiprobe" || entry.path().stem() == "vmlib")
            EXPECT_EQ(undefined, 0) << entry.path();
        else
            EXPECT_GT(undefined, 0) << entry.path();
    }
    EXPECT_GE(files, 20);
}

}  // namespace
