// TextOut of a 20-character line in the default font, 10,000 times: through the built player
// running an applet on an Xvfb (the applet times its own loop with a script timer, so start-up
// and shut-down stay out), beside the same draws made engine-level (txt_DrawText with the record
// TextOut fills) into a 640 x 480 window of the player's X11 back end on an Xvfb of the same
// kind. Each figure is the time of one draw. MV_PLAYER names another player binary.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_x11window.h"
#include "display/disp.h"
#include "gfx/gfx_render.h"
#include "gfx/gfx_style.h"
#include "mvasm/mvasm.h"
#include "support/test_support.h"
#include "support/xserver.h"
#include "text/txt.h"
#include "text/txt_draw.h"
#include "vm/vm.h"

namespace {

constexpr int kDraws = 10000;
constexpr const char *kLine = "Twenty characters ok";
static_assert(std::char_traits<char>::length("Twenty characters ok") == 20);

// The applet: timer 1 around kDraws TextOut calls at one place, whose milliseconds it prints.
std::string appletListing()
{
    std::string body = "  getglobal r0, \"starttimer\"\n  loadconst r1, 1\n  call r0, args=1, results=0\n";
    body += "  loadconst r10, 1\n  loadconst r11, " + std::to_string(kDraws) +
            "\n  loadconst r12, 1\n  jump check\ndraw:\n"
            "  getglobal r0, \"textout\"\n  loadconst r1, 10\n  loadconst r2, 100\n  loadconst r3, \"" +
            std::string(kLine) + "\"\n  call r0, args=3, results=0\ncheck:\n  forstep r10, draw\n";
    body += "  getglobal r0, \"gettimer\"\n  loadconst r1, 1\n  call r0, args=1, results=1\n"
            "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0\n";
    return "function main source=\"main.chunk\" line=0\n" + body + "  return\nend\n";
}

void BM_PlayerTextOut(benchmark::State &state)
{
    static mvtest::XServer server;
    if (server.pid < 0 && !server.Start(24, 1280, 1024)) {
        state.SkipWithError("no Xvfb");
        return;
    }
    mvtest::TempDir dir;
    mvasm::AppletOptions options;
    options.sections.push_back(mvasm::SectionInclude(27, 1, 1000, 0, "bench.mvs", "main.chunk"));
    const std::vector<uint8_t> bytes = mvasm::WriteApplet(mvasm::AssembleOrThrow(appletListing()).bytes, options);
    const std::string applet = dir / "textout.mva";
    mvtest::writeFile(applet, std::string(bytes.begin(), bytes.end()));
    const char *other = std::getenv("MV_PLAYER");
    const std::string player = other ? other : std::string(MV_BINARY_DIR) + "/marivelleplayer";
    for (auto _ : state) {
        int status = 0;
        const std::string out = server.Run(player + " -QUIET -PRINTERROR -NOMOUSEHOOK " + applet + " 2>&1", &status);
        const double ms = std::atof(out.c_str());
        if (status != 0 || ms <= 0) {
            state.SkipWithError(("the player failed: " + out).c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0 / kDraws);
    }
}

// The draws TextOut makes, without the script: the record from the current style, the default
// draw style, txt_DrawText into the current display's picture and window.
void BM_EngineTextOut(benchmark::State &state)
{
    benchwin::Window &win = benchwin::WindowOf(640, 480);
    if (!win.open || txt_InitFonts() != 0) {
        state.SkipWithError("no window");
        return;
    }
    VMState *vm = vm_OpenState();
    disp_SetCurrentDisplay(win.display);
    disp_SetCurrentOutput(&win.picture.target);
    std::string text = kLine;
    DrawTransform transform;
    DrawTags tags;
    for (auto _ : state) {
        TextDrawData d{};
        txt_InitTextDrawData(&d);
        d.style = gfx_TextStyle;
        d.type = OBJ_TEXTOUT;
        d.text = text.data();
        d.image.x = 10;
        d.image.y = 100;
        gfx_InitDrawTransform(&transform, &tags, 0, 0, 0, 0);
        if (txt_DrawText(vm, 0, nullptr, &d, OBJ_TEXTOUT, 0, 0, &transform, &tags, 0, nullptr) != 0) {
            state.SkipWithError("the draw failed");
            break;
        }
    }
    XSync(win.Record()->display, False);
    disp_SetCurrentDisplay(nullptr);
    disp_SetCurrentOutput(nullptr);
    vm_CloseState(vm);
}

}  // namespace

BENCHMARK(BM_PlayerTextOut)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTextOut)->Unit(benchmark::kMicrosecond);
