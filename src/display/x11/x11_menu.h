// The X11 back end's menu hooks, used while no display adapter is installed. This desktop has no
// native menu strips, pop-up menus or tray menus for the player to hand its trees to, so they
// show nothing and keep no state; error-code answers.
#pragma once

#include <cstdint>

struct DisplayRecord;
struct MenuItem;
struct MenuNode;
struct VMState;

int32_t x11_InitMenus();
int32_t x11_SetMenuBar(DisplayRecord *display);
int32_t x11_OpenPopupMenu(VMState *L, DisplayRecord *display, MenuNode *menu);
int32_t x11_SetMenuAttributes(DisplayRecord *display, MenuItem *item, uint32_t set, uint32_t clear);
// Reports no attribute set.
int32_t x11_GetMenuAttributes(DisplayRecord *display, MenuItem *item, uint32_t *attributes);
// ERR_UNSUPPORTEDFEAT: there is no tray menu here.
int32_t x11_SetTrayMenu(DisplayRecord *display, MenuItem *items);
void x11_FreeMenus();
