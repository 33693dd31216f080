// The current display and output: display-library state that drawing code reads.
#include "display/disp.h"

namespace {

DisplayRecord *g_currentDisplay = nullptr;
RenderTarget *g_currentOutput = nullptr;

}  // namespace

DisplayRecord *disp_GetCurrentDisplay()
{
    return g_currentDisplay;
}

void disp_SetCurrentDisplay(DisplayRecord *display)
{
    g_currentDisplay = display;
}

RenderTarget *disp_GetCurrentOutput()
{
    return g_currentOutput;
}

void disp_SetCurrentOutput(RenderTarget *target)
{
    g_currentOutput = target;
}
