// The script commands that move a brush between true colour and palette form, tint, mix and
// save it (rows of the brush library's command table).
#pragma once

struct VMState;

int brush_CmdRemoveBrushPalette(VMState *L);
int brush_CmdRemapBrush(VMState *L);
int brush_CmdQuantizeBrush(VMState *L);
int brush_CmdTintBrush(VMState *L);
int brush_CmdMixBrush(VMState *L);
int brush_CmdSaveBrush(VMState *L);
