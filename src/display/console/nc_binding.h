// The ncurses binding: the terminal library is opened at run time, never linked, so that the
// player starts and the plain console works on a system without it. The binding finds the
// library, resolves the functions and variables the console library uses, tells whether all of
// them are there, forwards each call through its resolved address and keeps copies of the
// library's global variables.
//
// Character values (chtype) cross this interface as uint32_t in the ncurses layout: character in
// bits 0-7, colour pair in bits 8-15, attributes from bit 16. The library's own chtype may be 64
// bits wide (the ABI 5 library on a 64-bit host); the binding converts at the call.
//
// Main thread only. Nothing checks the resolved pointers: callers only call while
// nc_IsUsable() answers 1 (the console library enters advanced mode only then).
#pragma once

#include <cstdint>

// The library's WINDOW, never looked into except through the accessors below.
struct NcWindow;

// The ncurses result of a failed call.
constexpr int NC_ERR = -1;

// Readies the library ("libncurses.so", else ".so.5", else ".so.6"; the 58 functions and the 4
// variables): it is opened at the first call below that needs it, with the names in force then.
// Always 0: the outcome is nc_IsUsable().
int32_t nc_LoadLibrary();
// Closes the library when one is open.
void nc_UnloadLibrary();
// 1 when the library opened with every function and variable, else 0.
uint32_t nc_IsUsable();
// The width in bytes of the loaded library's chtype (4 or 8); 0 without a library.
uint32_t nc_CharWidth();

// Tests (and the mount-namespace check of a missing library) may load from other names: a
// NULL-ended list that replaces the default search order until the next call with NULL.
void nc_SetLibraryNames(const char *const *names);

// Copies the current stdscr, COLORS and COLOR_PAIRS and the address of acs_map (each when it was
// resolved). initscr and start_color change them, so callers refresh before they use them.
void nc_RefreshGlobals();
NcWindow *nc_Stdscr();
int32_t nc_Colors();
int32_t nc_ColorPairs();
// acs_map[letter] of the cached map, 0 without one.
uint32_t nc_AcsValue(uint8_t letter);

// initscr ends the whole process when the terminal type (TERM) is unknown. This asks the
// terminal database first: 0 when initscr would fail that way, else 1 (also when the library
// lacks the functions to ask).
uint32_t nc_CheckTerminal();

// The library without wide characters shows bytes from 0x80 up as "M-x"; this makes it pass them
// to the terminal as they are, so UTF-8 text reaches a UTF-8 terminal whole. Nothing when the
// library lacks the switch. Call after initscr.
void nc_PassEightBitText();

// Window geometry, cursor, background and attributes, read the way ncurses' own macros do.
int32_t nc_GetCurX(NcWindow *w);
int32_t nc_GetCurY(NcWindow *w);
int32_t nc_GetMaxX(NcWindow *w);  // the largest column, not the width
int32_t nc_GetMaxY(NcWindow *w);
int32_t nc_GetBegX(NcWindow *w);
int32_t nc_GetBegY(NcWindow *w);
uint32_t nc_GetBkgd(NcWindow *w);
uint32_t nc_GetAttrs(NcWindow *w);

// One forwarding entry per function, with ncurses' arguments and result.
int nc_waddch(NcWindow *w, uint32_t ch);
int nc_keypad(NcWindow *w, bool on);
char nc_killchar();
int nc_leaveok(NcWindow *w, bool on);
NcWindow *nc_initscr();
int nc_init_color(int16_t color, int16_t r, int16_t g, int16_t b);
int nc_init_pair(int16_t pair, int16_t fg, int16_t bg);
char nc_erasechar();
bool nc_has_colors();
int nc_start_color();
int nc_use_default_colors();
int nc_curs_set(int visibility);
int nc_overlay(const NcWindow *src, NcWindow *dst);
int nc_overwrite(const NcWindow *src, NcWindow *dst);
int nc_nocbreak();
int nc_nodelay(NcWindow *w, bool on);
int nc_noecho();
int nc_nonl();
int nc_mvwin(NcWindow *w, int y, int x);
int nc_copywin(const NcWindow *src, NcWindow *dst, int sminrow, int smincol, int dminrow, int dmincol, int dmaxrow,
               int dmaxcol, int overlay);
int nc_delwin(NcWindow *w);
NcWindow *nc_derwin(NcWindow *parent, int lines, int cols, int y, int x);
NcWindow *nc_subwin(NcWindow *parent, int lines, int cols, int y, int x);
NcWindow *nc_newwin(int lines, int cols, int y, int x);
int nc_cbreak();
int nc_echo();
int nc_nl();
int nc_halfdelay(int tenths);
void nc_immedok(NcWindow *w, bool on);
int nc_clearok(NcWindow *w, bool on);
int nc_scrollok(NcWindow *w, bool on);
int nc_wtouchln(NcWindow *w, int y, int n, int changed);
int nc_wvline(NcWindow *w, uint32_t ch, int n);
int nc_whline(NcWindow *w, uint32_t ch, int n);
uint32_t nc_winch(NcWindow *w);
// Reads at most n characters into out (n + 1 entries: the list ends with a 0 value); the count,
// or NC_ERR.
int nc_winchnstr(NcWindow *w, uint32_t *out, int n);
int nc_beep();
int nc_flash();
int nc_endwin();
int nc_waddnstr(NcWindow *w, const char *text, int n);
int nc_wgetnstr(NcWindow *w, char *buffer, int n);
int nc_wrefresh(NcWindow *w);
int nc_wborder(NcWindow *w, uint32_t ls, uint32_t rs, uint32_t ts, uint32_t bs, uint32_t tl, uint32_t tr, uint32_t bl,
               uint32_t br);
int nc_wattr_on(NcWindow *w, uint32_t attrs);
int nc_wattr_off(NcWindow *w, uint32_t attrs);
int nc_wbkgd(NcWindow *w, uint32_t ch);
int nc_wchgat(NcWindow *w, int n, uint32_t attrs, int16_t pair);
int nc_wmove(NcWindow *w, int y, int x);
int nc_wdelch(NcWindow *w);
int nc_werase(NcWindow *w);
int nc_wclear(NcWindow *w);
int nc_wgetch(NcWindow *w);
int nc_winsch(NcWindow *w, uint32_t ch);
int nc_winsnstr(NcWindow *w, const char *text, int n);
int nc_winsdelln(NcWindow *w, int n);
int nc_wscrl(NcWindow *w, int n);
int nc_color_content(int16_t color, int16_t *r, int16_t *g, int16_t *b);
int nc_pair_content(int16_t pair, int16_t *fg, int16_t *bg);
