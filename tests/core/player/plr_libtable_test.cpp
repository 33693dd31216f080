// The library table and its walk, the free-all order of shutdown, and the switch of stored
// paths to 8-bit strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_libtable.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The order is part of the contract, as the walk initialises the libraries from top to bottom. A
// new library needs its row, its name at the same place in this list and, if it has no constants,
// an entry in the second list.
TEST(LibraryTable, RowsInTheirFixedOrder)
{
    const char *names[] = {"display", "error", "graphics", "event", "string", "math", "table", "memblock",
                           "dos", "compress", "time", "locale", "async", "sound", "bgpic", "brush", "anim",
                           "sprite", "icon", "palette", "video", "transitionfx", "moveobject", "layers", "draw",
                           "vectorpath", "text", "console", "menu", "requester", "pointer", "clipboard",
                           "clipregion", "offscreen", "serialize", "joystick", "object", "application", "system",
                           "plugin", "imageio", "animio", "amiga", "windows", "mobile", "network", "serial",
                           "base"};
    // Libraries without constants: string, table, compress, imageio, animio, amiga, mobile.
    const std::vector<std::string> noConstants = {"string", "table", "compress", "imageio", "animio", "amiga",
                                                  "mobile"};
    // Stops the build when the list and the table differ in length; otherwise the loop could read
    // past the end of names.
    static_assert(sizeof names / sizeof names[0] == PLR_LIBRARY_COUNT);
    for (uint32_t i = 0; i < PLR_LIBRARY_COUNT; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(plr_LibraryTable[i].name, names[i]);
        EXPECT_NE(plr_LibraryTable[i].init, nullptr);
        bool without = std::find(noConstants.begin(), noConstants.end(), names[i]) != noConstants.end();
        // A library without constants has a null function pointer here, not a function that
        // returns an empty table.
        EXPECT_EQ(plr_LibraryTable[i].constants == nullptr, without);
    }
}

// Fake libraries: each checks that its own constant is registered before it runs and that the
// globals table lies on the stack top.
std::vector<std::string> g_initialised;
// Both flags start true and are only ever cleared, so one bad call among several is enough to fail
// the test.
bool g_sawOwnConstant = true;
bool g_sawGlobals = true;

// Stands in for a library's init function: it notes the call, checks what the walk has prepared
// and returns the result chosen by the row, so a row can play a failing library.
int32_t checkAndRecord(VMState *L, const char *name, const char *constant, int32_t result)
{
    g_initialised.push_back(name);
    double n = 0;
    if (constant && !vm_LookupConstant(L, constant, nullptr, &n))
        g_sawOwnConstant = false;
    vm_PushValue(L, VM_GLOBALSINDEX);
    // The walk leaves one value, the globals table, and the line above pushes a second copy.
    // Anything but two equal entries means leftovers from the row before or a missing table.
    if (vm_GetTop(L) != 2 || !vm_RawEqual(L, -1, -2))
        g_sawGlobals = false;
    vm_Pop(L, 1);
    vm_PushNumber(L, 1);  // left over on purpose: the walk empties the stack
    return result;
}

// A row with a null name ends each table. The names are in capitals while some rows look them up
// in small letters, so the lookup has to ignore case.
const ConstantRow kFirst[] = {{"FIRST_ONE", nullptr, 1}, {nullptr, nullptr, 0}};
const ConstantRow kThird[] = {{"THIRD_ONE", nullptr, 3}, {nullptr, nullptr, 0}};
const ConstantRow kFourth[] = {{"FOURTH_ONE", nullptr, 4}, {nullptr, nullptr, 0}};

// The second row has no constants, the third fails with ERR_MEM after its checks, and the fourth
// is there to show that nothing behind a failure is touched.
const LibraryRow kFakeRows[] = {
    {"first", [](VMState *L) { return checkAndRecord(L, "first", "first_one", 0); }, [] { return kFirst; }},
    {"second", [](VMState *L) { return checkAndRecord(L, "second", nullptr, 0); }, nullptr},
    {"third", [](VMState *L) { return checkAndRecord(L, "third", "THIRD_ONE", ERR_MEM); }, [] { return kThird; }},
    {"fourth", [](VMState *L) { return checkAndRecord(L, "fourth", "fourth_one", 0); }, [] { return kFourth; }},
};

TEST(LibraryTable, WalkRegistersConstantsFirstAndStopsAtTheFirstFailure)
{
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    g_initialised.clear();
    // The third library does run, and its own error code comes back unchanged as the result of the
    // walk.
    EXPECT_EQ(plr_WalkLibraryTable(L, kFakeRows, 4), ERR_MEM);
    EXPECT_EQ(g_initialised, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(g_sawOwnConstant);
    EXPECT_TRUE(g_sawGlobals);
    // The stack is emptied after a failure as well, although each fake library left a number on
    // it.
    EXPECT_EQ(vm_GetTop(L), 0);
    double n = 0;
    // Constants are registered row by row, just before the library's init, and not for the whole
    // table in advance.
    EXPECT_EQ(vm_LookupConstant(L, "fourth_one", nullptr, &n), 0) << "a later library got its constants";

    g_initialised.clear();
    // The last row on its own succeeds in the same VM, so it was the failure before it that kept
    // it from running.
    EXPECT_EQ(plr_WalkLibraryTable(L, kFakeRows + 3, 1), 0);
    EXPECT_EQ(g_initialised, (std::vector<std::string>{"fourth"}));
    vm_CloseState(L);
}

std::vector<std::string> g_freed;

// Goes through a whole player life without running a script: init, a look at what the libraries
// left in the VM, then shutdown with a trace that notes each free-all by name.
TEST(PlayerLifecycle, InitStartsEveryLibraryAndShutdownRunsEveryFreeAllInOrder)
{
    // The context, the settings and the VM are handed to plr_Shutdown, and the test doesn't touch
    // them afterwards. The path test at the end doesn't shut down and therefore releases all three
    // itself.
    auto *ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
    auto *settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    apl_InitSettings(settings);
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    char arg0[] = "marivelleplayer", arg1[] = "-QUIET", arg2[] = "/nonexistent/applet.mva";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    // The applet doesn't exist and init still succeeds: at this stage the path is only stored. The
    // count of 3 leaves out the closing null of argv.
    ASSERT_EQ(plr_Init(L, ctx, settings, 3, argv), 0);
    EXPECT_EQ(ctx->quiet, 1u);
    EXPECT_EQ(ctx->audioOpenSetting, 30u);
    EXPECT_STREQ(ctx->appletArg, "/nonexistent/applet.mva");

    // Every library registered its name, in table order.
    std::vector<std::string> registered;
    for (const LibraryRegistryEntry *e = plr_GetLibraryRegistry(); e; e = e->next)
        registered.push_back(e->name);
    std::vector<std::string> expected;
    for (const LibraryRow &row : plr_LibraryTable)
        expected.push_back(row.name);
    // Comparing whole lists catches a library that forgot to register, did so twice or did so out
    // of turn.
    EXPECT_EQ(registered, expected);

    // The base library's commands and constants are there, under lower-cased names.
    vm_PushCString(L, "debugprint");
    vm_GetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION);
    vm_Pop(L, 1);
    double version = 0;
    EXPECT_EQ(vm_LookupConstant(L, "mv_version", nullptr, &version), 1);
    EXPECT_EQ(version, 11);
    // "_g" is the globals table.
    vm_PushCString(L, "_g");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushValue(L, VM_GLOBALSINDEX);
    EXPECT_TRUE(vm_RawEqual(L, -1, -2));
    vm_SetTop(L, 0);

    g_freed.clear();
    // The trace is a plain function pointer, so the lambda can't capture and writes to a global
    // list instead.
    plr_SetFreeAllTrace([](const char *name) { g_freed.push_back(name); });
    EXPECT_EQ(plr_Shutdown(0, L, ctx, settings), 0);
    plr_SetFreeAllTrace(nullptr);
    // The sequence matters as much as the set: playback stops first, while snd_FreeAll comes much
    // later. A change to the shutdown order has to be made here too.
    const std::vector<std::string> order = {
        "snd_StopAllPlayback", "disp_FreeAll", "clip_Shutdown", "pointer_FreeAll", "menu_FreeAll", "net_FreeAll",
        "gfx_FreeAllClipRegions", "draw_Shutdown", "icon_FreeAll", "brush_FreeAll", "bgpic_FreeAll", "vid_FreeAll",
        "path_FreeAll", "sprite_FreeAll", "ser_FreeAll", "tmr_FreeAll", "err_FreeErrorHandler", "txt_FreeAll",
        "anim_FreeAll", "layer_FreeAllMoveLists", "pal_FreeAllPalettes", "async_FreeAllOperations",
        "compress_Shutdown", "file_FreeAllMemoryFiles", "dos_Shutdown", "memblock_FreeAll", "amiga_Shutdown",
        "windows_Shutdown", "evt_FreeAll", "plug_FreeEventTypes", "joy_Shutdown", "snd_FreeAll", "con_Shutdown",
        "obj_FreeTypeRegistry", "serialize_Shutdown", "math_Shutdown", "sys_Shutdown", "animio_Shutdown",
        "img_Shutdown", "gfx_Shutdown", "locale_FreeAll"};
    EXPECT_EQ(order.size(), size_t(PLR_FREEALL_COUNT));
    EXPECT_EQ(g_freed, order);
    // Shutdown must also clear the process-wide pointers, so that nothing still refers to the
    // closed VM or its libraries.
    EXPECT_EQ(plr_GetLibraryRegistry(), nullptr);
    EXPECT_EQ(plr_Run.mainState, nullptr);
}

// Prints the trace to the same stream as the error message, so that one captured text shows which
// came first.
TEST(PlayerLifecycle, TheFinalErrorIsPrintedAfterTheFreeAlls)
{
    auto *ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
    auto *settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    apl_InitSettings(settings);
    VMState *L = vm_OpenState();
    char arg0[] = "marivelleplayer", arg1[] = "-QUIET", arg2[] = "-PRINTERROR", arg3[] = "-ERRORCODE",
         arg4[] = "12", arg5[] = "/nonexistent/applet.mva";
    char *argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, nullptr};
    ASSERT_EQ(plr_Init(L, ctx, settings, 6, argv), 0);
    int status;
    std::string out;
    {
        StdoutCapture capture;
        plr_SetFreeAllTrace([](const char *name) { std::printf("[%s]", name); });
        status = plr_Shutdown(ERR_MEM, L, ctx, settings);
        plr_SetFreeAllTrace(nullptr);
        out = capture.finish();
    }
    // The number given with -ERRORCODE becomes the exit status in place of ERR_MEM, while the
    // printed text still belongs to ERR_MEM.
    EXPECT_EQ(status, 12);
    // No script line ran: the error carries no file.
    const std::string tail = "[locale_FreeAll]\nError: Out of memory!\n";
    // If the output were shorter than the tail, the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    plr_ResetRunTags();
}

TEST(PlayerLifecycle, OutOfMemoryBeforeTheVMExists)
{
    StdoutCapture capture;
    // The hook refuses every request of the VM's allocator, so opening the state fails and
    // plr_Main has to report it without a VM.
    vm_SetAllocHook([](void *, void *, size_t, size_t) -> void * { return nullptr; }, nullptr);
    char arg0[] = "marivelleplayer", arg1[] = "applet.mva";
    char *argv[] = {arg0, arg1, nullptr};
    int status = plr_Main(2, argv);
    // The hook is process-wide and has to go before anything else opens a VM.
    vm_SetAllocHook(nullptr, nullptr);
    // Even in this case the exit status is 0; only the message tells of the failure.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(capture.finish(), "Not enough memory.\n");
}

TEST(RecodePaths, InPlaceOnlyWhenNonEmptyAndConvertible)
{
    // The last letter is a literal of its own because "e" is a hex digit and would be read as part
    // of the escape before it. Each two-byte character shrinks to one byte, so the result fits
    // into the same buffer.
    char umlaut[] = "/tmp/Gr\xC3\xBC\xC3\x9F" "e";
    plr_RecodePathInPlace(umlaut);
    EXPECT_STREQ(umlaut, "/tmp/Gr\xFC\xDF" "e");

    // The bytes FF and FE don't occur in UTF-8. The conversion fails, and the path has to stay as
    // it was, not half converted.
    char invalid[] = "/tmp/\xFF\xFE";
    plr_RecodePathInPlace(invalid);
    EXPECT_STREQ(invalid, "/tmp/\xFF\xFE");

    char empty[] = "";
    plr_RecodePathInPlace(empty);
    EXPECT_STREQ(empty, "");
    // A path that was never set may be null; the call has to return without touching it.
    plr_RecodePathInPlace(nullptr);
}

TEST(RecodePaths, StoredPathsAreConvertedExactlyOnce)
{
    auto *ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
    auto *settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
    VMState *L = vm_OpenState();
    // "Ã¤" in UTF-8; converted once it is "ä" in UTF-8, converted twice it would be one 0xE4.
    const char twice[] = "\xC3\x83\xC2\xA4";
    std::strcpy(ctx->appletPath, twice);
    std::strcpy(ctx->appletArg, twice);
    std::strcpy(settings->backfill.file, twice);
    plr_SetScriptGlobals(L, twice, 7);
    plr_RecodeStoredPaths(L, ctx, settings);
    // The second call must change nothing: a path converted again would end up as the single byte
    // E4.
    plr_RecodeStoredPaths(L, ctx, settings);
    EXPECT_EQ(chr_GetEncoding(), ENCODING_ISO8859_1);
    EXPECT_STREQ(ctx->appletPath, "\xC3\xA4");
    EXPECT_STREQ(ctx->appletArg, "\xC3\xA4");
    EXPECT_STREQ(settings->backfill.file, "\xC3\xA4");
    EXPECT_STREQ(vm_GetRegistryString(L, "script"), "\xC3\xA4");
    EXPECT_EQ(vm_GetRegistryNumber(L, "beginline"), 1);
    // Nothing was stored in this path, and an empty one stays empty.
    EXPECT_STREQ(ctx->programPath, "");
    // The first call switched the encoding for the whole process, so UTF-8 is put back for later
    // tests.
    chr_SetEncoding(ENCODING_UTF8);
    vm_CloseState(L);
    os_Free(ctx);
    os_Free(settings);
}

}  // namespace
