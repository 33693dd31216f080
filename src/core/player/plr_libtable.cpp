// The 48 script libraries in the order start-up starts them, and the 41 free-all routines in the
// order shutdown runs them. The orders matter: a library may use what an earlier one set up
// (constants included), and shutdown stops sound and closes displays before anything they show
// goes away, and frees the object registry and the graphics core last.
#include "core/player/plr_libtable.h"

#include "audio/snd.h"
#include "core/applet/app_lib.h"
#include "core/player/base_lib.h"
#include "core/util/compress_lib.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_lib.h"
#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/time/time_lib.h"
#include "display/desktop/clip.h"
#include "display/console/con_console.h"
#include "display/console/console_lib.h"
#include "display/disp.h"
#include "display/display_lib.h"
#include "display/input/joy.h"
#include "display/menu/menu.h"
#include "display/input/pointer_lib.h"
#include "display/input/ptr_pointer.h"
#include "display/requester/req.h"
#include "draw/draw_lib.h"
#include "draw/path.h"
#include "formats/anim/animio_lib.h"
#include "fx/fx.h"
#include "gfx/clip/gfx_clipregion.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_select.h"
#include "gfx/graphics_lib.h"
#include "gfx/palette/pal_standard.h"
#include "image/anim.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "image/icon.h"
#include "image/img.h"
#include "io/dos.h"
#include "io/net.h"
#include "io/net_lib.h"
#include "io/serial.h"
#include "io/stub_libs.h"
#include "layers/async.h"
#include "layers/layer_model.h"
#include "layers/moveobject_lib.h"
#include "layers/sprite.h"
#include "libs/locale/loc.h"
#include "libs/math.h"
#include "libs/mem.h"
#include "libs/serialize/serialize_lib.h"
#include "libs/string/str.h"
#include "libs/sys.h"
#include "libs/system_lib.h"
#include "libs/tbl.h"
#include "plugins/plug.h"
#include "plugins/plugin_lib.h"
#include "text/txt.h"
#include "video/vid.h"
#include "vm/aux/aux.h"
#include "vm/err/err_lib.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// A single all-null row, so a caller gets a valid pointer to a list that ends at once instead of a
// null pointer.
const ConstantRow kNoConstants[] = {{nullptr, nullptr, 0}};

// Each library that is not built yet owns an empty command table of its own, so that the
// registry can still tell the libraries apart by their tables.
#define PLACEHOLDER_LIBRARY(ident, libname)                          \
    CommandRow ident##_commands[] = {{nullptr, nullptr}};             \
    int32_t ident##_init(VMState *L)                                 \
    {                                                                \
        (void)L;                                                     \
        return plr_RegisterLibraryName(ident##_commands, libname);   \
    }

// Each use defines a separate table and an initialiser that only registers the table's address
// with its name. The globals table that the walk pushed is left untouched on the stack. An
// out-of-memory result from the registration is passed on and stops the walk like any other
// failure.
PLACEHOLDER_LIBRARY(video, "video")
PLACEHOLDER_LIBRARY(transitionfx, "transitionfx")

#undef PLACEHOLDER_LIBRARY



void timeFreeAll(VMState *L) { tmr_FreeAll(L); }
// The wrapped routine takes no argument, while FreeAllRow::run is called with the VM state, so
// this adapter accepts the state and drops it.
void freeEventTypes(VMState *) { plug_FreeEventTypes(); }
void freeTypeRegistry(VMState *) { obj_FreeTypeRegistry(); }

// Null means that no trace is installed, and plr_RunFreeAlls tests for it before each call.
FreeAllTrace g_trace = nullptr;

}  // namespace

// Serves as the getter of rows whose library has no constants of its own. Unlike a null getter, it
// still makes the walk call vm_RegisterConstants for that library name, with an empty list.
const ConstantRow *plr_NoConstants()
{
    return kNoConstants;
}

// Each row gives the name for the constants, the initialiser and the constants getter. The array
// size is fixed by PLR_LIBRARY_COUNT, so a row added or removed must change that number too:
// surplus rows do not compile, but a missing one leaves a zero-filled row whose null initialiser
// the walk would call. The "transitionfx" row pairs an empty command table with real constants
// from fx_GetConstants, so constants and commands are independent of each other.
const LibraryRow plr_LibraryTable[PLR_LIBRARY_COUNT] = {
    {"display", display_Init, display_GetConstants},
    {"error", err_InitLibrary, err_GetConstants},
    {"graphics", graphics_Init, graphics_GetConstants},
    {"event", evt_InitLibrary, evt_GetConstants},
    {"string", str_Init, nullptr},
    {"math", math_Init, math_GetConstants},
    {"table", table_Init, nullptr},
    {"memblock", mem_Init, mem_GetConstants},
    {"dos", dos_Init, dos_GetConstants},
    {"compress", compress_Init, nullptr},
    {"time", tmr_Init, tmr_GetConstants},
    {"locale", locale_Init, locale_GetConstants},
    {"async", async_Init, async_GetConstants},
    {"sound", sound_Init, sound_GetConstants},
    {"bgpic", bgpic_InitLibrary, bgpic_GetConstants},
    {"brush", brush_InitLibrary, brush_GetConstants},
    {"anim", anim_InitLibrary, anim_GetConstants},
    {"sprite", sprite_InitLibrary, sprite_GetConstants},
    {"icon", icon_InitLibrary, icon_GetConstants},
    {"palette", pal_Init, pal_GetConstants},
    {"video", video_init, plr_NoConstants},
    {"transitionfx", transitionfx_init, fx_GetConstants},
    {"moveobject", moveobject_Init, moveobject_GetConstants},
    {"layers", layers_Init, plr_NoConstants},
    {"draw", draw_Init, draw_GetConstants},
    {"vectorpath", vectorpath_Init, vectorpath_GetConstants},
    {"text", txt_InitLibrary, txt_GetConstants},
    {"console", con_Init, con_GetConstants},
    {"menu", menu_InitLibrary, menu_GetConstants},
    {"requester", req_InitLibrary, req_GetConstants},
    {"pointer", ptr_InitLibrary, ptr_GetConstants},
    {"clipboard", clipboard_InitLibrary, clipboard_GetConstants},
    {"clipregion", clip_InitLibrary, clip_GetConstants},
    {"offscreen", offscreen_InitLibrary, offscreen_GetConstants},
    {"serialize", serialize_Init, serialize_GetConstants},
    {"joystick", joy_InitLibrary, joy_GetConstants},
    {"object", obj_InitLibrary, obj_GetConstants},
    {"application", app_Init, app_GetConstants},
    {"system", sys_Init, sys_GetConstants},
    {"plugin", plugin_InitLibrary, plugin_GetConstants},
    {"imageio", imageio_Init, nullptr},
    {"animio", animio_Init, nullptr},
    {"amiga", amiga_Init, nullptr},
    {"windows", windows_Init, windows_GetConstants},
    {"mobile", mobile_Init, nullptr},
    {"network", net_InitLibrary, net_GetConstants},
    {"serial", serial_InitLibrary, serial_GetConstants},
    {"base", base_Init, base_GetConstants},
};

// A failure does not undo the rows before it: if the third row fails, the first two libraries stay
// started and their constants stay registered, and the caller has to deal with that.
int32_t plr_WalkLibraryTable(VMState *L, const LibraryRow *rows, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        const LibraryRow &row = rows[i];
        // The constants go in before the initialiser runs, so they are already registered while
        // the library sets itself up. A null getter skips this step only; the initialiser still
        // runs.
        if (row.constants)
            vm_RegisterConstants(L, row.name, row.constants(), 0);
        // The push is repeated for each row because the stack is cleared after the previous one,
        // and every initialiser expects the globals table on top.
        vm_PushValue(L, VM_GLOBALSINDEX);
        int32_t err = row.init(L);
        // Clearing to zero drops the globals table and whatever the initialiser left behind. It
        // comes before the error test, so the stack is empty on failure as well. Values that the
        // caller had on the stack are lost too, so none may be kept there across the walk.
        vm_SetTop(L, 0);
        if (err)
            return err;
    }
    return 0;
}

// The string is only the label that the trace hears and need not match the function:
// "layer_FreeAllMoveLists" runs layer_Shutdown. Sound has two rows, since playback stops in the
// first one while snd_FreeAll comes much later, after the displays and the event system. As with
// the library table, the declared count must match the rows, or a null routine would be called.
const FreeAllRow plr_FreeAllTable[PLR_FREEALL_COUNT] = {
    {"snd_StopAllPlayback", snd_StopAllPlayback},
    {"disp_FreeAll", disp_FreeAll},
    {"clip_Shutdown", clip_Shutdown},
    {"pointer_FreeAll", ptr_FreeAll},
    {"menu_FreeAll", menu_FreeAll},
    {"net_FreeAll", net_FreeAll},
    {"gfx_FreeAllClipRegions", gfx_FreeAllClipRegions},
    {"draw_Shutdown", draw_Shutdown},
    {"icon_FreeAll", icon_FreeAll},
    {"brush_FreeAll", brush_FreeAll},
    {"bgpic_FreeAll", bgpic_FreeAll},
    {"vid_FreeAll", vid_FreeAll},
    {"path_FreeAll", path_FreeAll},
    {"sprite_FreeAll", sprite_FreeAll},
    {"ser_FreeAll", ser_FreeAll},
    {"tmr_FreeAll", timeFreeAll},
    {"err_FreeErrorHandler", err_FreeErrorHandler},
    {"txt_FreeAll", txt_FreeAll},
    {"anim_FreeAll", anim_FreeAll},
    {"layer_FreeAllMoveLists", layer_Shutdown},
    {"pal_FreeAllPalettes", pal_FreeAllPalettes},
    {"async_FreeAllOperations", async_FreeAllOperations},
    {"compress_Shutdown", compress_Shutdown},
    {"file_FreeAllMemoryFiles", file_FreeAllMemoryFiles},
    {"dos_Shutdown", dos_Shutdown},
    {"memblock_FreeAll", mem_FreeAll},
    {"amiga_Shutdown", amiga_Shutdown},
    {"windows_Shutdown", windows_Shutdown},
    {"evt_FreeAll", evt_FreeAll},
    {"plug_FreeEventTypes", freeEventTypes},
    {"joy_Shutdown", joy_FreeAll},
    {"snd_FreeAll", snd_FreeAll},
    {"con_Shutdown", con_Shutdown},
    {"obj_FreeTypeRegistry", freeTypeRegistry},
    {"serialize_Shutdown", serialize_Shutdown},
    {"math_Shutdown", math_Shutdown},
    {"sys_Shutdown", sys_Shutdown},
    {"animio_Shutdown", animio_Shutdown},
    {"img_Shutdown", img_Shutdown},
    {"gfx_Shutdown", gfx_Shutdown},
    {"locale_FreeAll", locale_FreeAll},
};

// Only the pointer is stored, so a new trace replaces the earlier one and null switches tracing
// off.
void plr_SetFreeAllTrace(FreeAllTrace trace)
{
    g_trace = trace;
}

void plr_RunFreeAlls(VMState *L)
{
    // The routines return nothing, so no row can cut the sequence short and every later one still
    // gets its turn.
    for (const FreeAllRow &row : plr_FreeAllTable) {
        // Because the name is reported before the call, the last name heard tells which routine
        // was running if shutdown hangs or crashes.
        if (g_trace)
            g_trace(row.name);
        row.run(L);
    }
}
