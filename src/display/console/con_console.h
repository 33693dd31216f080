// The console: plain text on standard input and output, and the advanced mode that drives the
// terminal through ncurses (the binding in nc_binding.h) with windows, styles and colours.
// The script library "console" (console_lib.cpp) is a thin layer over these functions; the base
// library's debug printing and prompting go through con_PrintArgs and con_ReadLine too, so that
// they reach the current console window while advanced mode is on.
// Main thread only.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "core/objects/obj.h"

struct VMState;
struct ConstantRow;
struct NcWindow;

// A console window object (type 64, "Console windows").
struct ConsoleWindowNode {
    ObjectNode node;
    NcWindow *window;
    NcWindow *parent;  // NULL for a window of its own (newwin)
};

// The first line-drawing character and the number of them (CONSOLECHR_BLOCK ... _VLINE).
constexpr int32_t CON_CHR_FIRST = 65000;
constexpr int32_t CON_CHR_COUNT = 32;
// The longest line a read returns.
constexpr uint32_t CON_LINE_MAX = 16384;
// The pens the pen table follows.
constexpr int32_t CON_PEN_COUNT = 256;

// The player's timers and sound notices arrive as real-time signals without SA_RESTART; one of
// them would end a read of the terminal early (ncurses answers ERR, stdio end of input) and the
// typed line would be lost. They wait while a reader of the console holds this: their messages
// are handled when the script next looks at its events, which it cannot do while it waits.
struct ConTimerSignalsHeld {
    sigset_t previous;
    ConTimerSignalsHeld();
    ~ConTimerSignalsHeld();
    ConTimerSignalsHeld(const ConTimerSignalsHeld &) = delete;
    ConTimerSignalsHeld &operator=(const ConTimerSignalsHeld &) = delete;
};
// One byte of the stream; EOF only at the end of input or on a read error, never because a
// signal came in.
int con_ReadInputByte(FILE *in);

// The library's start: installs the base library's console hooks (core/base_lib.h), loads the
// binding (a missing library only shows later), registers the object type and fills the pen
// table. 0 or an error code.
int32_t con_StartLibrary();
// The clean-up at shutdown: removes the base library's hooks, leaves advanced mode, then unloads
// ncurses.
void con_Shutdown(VMState *L);

// Prints every argument of the current command converted with the global "tostring", separated
// by one blank, with a line feed when asked: into the current window in advanced mode, else to
// standard output (flushed). advanced is 0 for every caller: the console's mode decides.
int32_t con_PrintArgs(VMState *L, uint32_t newline, uint32_t advanced);
// Shows the prompt (NULL or empty for none), reads one line, strips its line ends, converts it
// to the script's encoding and pushes it: 1, or ERR_MEM / ERR_TEXTCONVERT with nothing pushed.
// advanced is 0 for every caller: the console's mode decides.
int32_t con_ReadLine(VMState *L, const char *prompt, uint32_t advanced);
// wgetch of the window, undisturbed by the player's timer signals.
int con_ReadKey(NcWindow *w);
// Puts script text into a window (converted to UTF-8 first in ISO-8859-1 mode).
void con_WriteText(NcWindow *w, const char *text);
// The text of insert commands, converted the same way.
int con_InsertText(NcWindow *w, const char *text);

// Mode switches. con_EnableAdvanced: 0, ERR_OPENLIB ("libncurses.so") without a usable
// library, or ERR_CONSOLE when the terminal type is unknown. con_EndAdvanced: frees every window (last first) and gives the terminal back.
int32_t con_EnableAdvanced();
void con_EndAdvanced(VMState *L);
uint32_t con_IsAdvanced();

// The window all advanced commands address (stdscr after entering advanced mode); refreshes the
// binding's cached variables first.
NcWindow *con_Current();
void con_SelectStdscr();
void con_SelectWindow(ConsoleWindowNode *node);
// The window object whose WINDOW is current; NULL for stdscr.
ConsoleWindowNode *con_CurrentNode();

// Windows.
int32_t con_FindWindow(const ObjectId *id, ConsoleWindowNode **out);
int32_t con_FreeWindow(VMState *L, const ObjectId *id);
// automatic: the node takes an automatic identifier (its own address), else the number id, whose
// existing window is freed first. parent: NULL for a window of its own, else the parent WINDOW
// (stdscr allowed); relative places the window inside the parent (derwin), else on the screen
// (subwin). *created receives the node.
int32_t con_CreateWindow(VMState *L, uint32_t automatic, int32_t id, int32_t width, int32_t height, int32_t x, int32_t y,
                         NcWindow *parent, uint32_t relative, ConsoleWindowNode **created);
ConsoleWindowNode *con_WindowList();

// Characters and styles.
uint32_t con_StyleToAttrs(uint32_t style);
uint32_t con_AttrsToStyle(uint32_t attrs);
// The line-drawing value of CONSOLECHR_ index i (0-31), filled when advanced mode starts.
uint32_t con_LineChar(int32_t index);

// Colours. con_StartColorMode: 0 once started, ERR_COLORTERMINAL without colours.
int32_t con_StartColorMode();
void con_SetUseDefaultColors(uint32_t on);
uint32_t con_ColorModeStarted();
// 0xRRGGBB of an ncurses colour number (color_content scaled by 0.255, truncated).
uint32_t con_GetPenRGB(int32_t pen);
// The component conversions to and from ncurses' 0-1000 range.
int16_t con_ComponentToCurses(uint32_t component);
uint32_t con_ComponentFromCurses(int16_t value);
// The pen table: -1 for a free pen, else the RGB last given to it.
int64_t con_PenEntry(int32_t pen);
void con_SetPenEntry(int32_t pen, int64_t rgb);
