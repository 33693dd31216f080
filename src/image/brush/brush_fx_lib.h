// The script commands of the brush colour effects, convolutions, oil paint, pixelate, water ripple
// and swirl (rows of the brush library's command table).
#pragma once

struct VMState;

int brush_CmdModulateBrush(VMState *L);
int brush_CmdContrastBrush(VMState *L);
int brush_CmdGammaBrush(VMState *L);
int brush_CmdSolarizeBrush(VMState *L);
int brush_CmdInvertBrush(VMState *L);
int brush_CmdBrushToGray(VMState *L);
int brush_CmdBrushToMonochrome(VMState *L);
int brush_CmdSepiaToneBrush(VMState *L);
int brush_CmdCharcoalBrush(VMState *L);
int brush_CmdSharpenBrush(VMState *L);
int brush_CmdEdgeBrush(VMState *L);
int brush_CmdEmbossBrush(VMState *L);
int brush_CmdBlurBrush(VMState *L);
int brush_CmdOilPaintBrush(VMState *L);
int brush_CmdPixelateBrush(VMState *L);
int brush_CmdWaterRippleBrush(VMState *L);
int brush_CmdSwirlBrush(VMState *L);
