// The brush library's pixel and transparency commands, for its command table.
#pragma once

// Handlers behind the script's brush commands: each reads its arguments from the VM stack and
// returns the number of results it pushed or, on failure, an error code in the same return value.
struct VMState;

int brush_CmdReadBrushPixel(VMState *L);
int brush_CmdWriteBrushPixel(VMState *L);
int brush_CmdBrushToPenArray(VMState *L);
int brush_CmdBrushToRGBArray(VMState *L);
int brush_CmdIsBrushEmpty(VMState *L);
int brush_CmdSetBrushTransparency(VMState *L);
int brush_CmdChangeBrushTransparency(VMState *L);
int brush_CmdDeleteMask(VMState *L);
int brush_CmdDeleteAlphaChannel(VMState *L);
int brush_CmdInvertMask(VMState *L);
int brush_CmdInvertAlphaChannel(VMState *L);
int brush_CmdReduceAlphaChannel(VMState *L);
int brush_CmdFloodFill(VMState *L);
int brush_CmdReplaceColors(VMState *L);
