// The per-pixel colour effects of the image engine. Each kernel works on the 4-byte pixels of a
// pixel bitmap (any of the four 32-bit layouts; other layouts are left as they are, with success),
// over width x height pixels from the top left corner, and writes every processed pixel with an
// alpha byte of 0: images keep their transparency in the mask or alpha channel, not in the word.
// A palette is such a bitmap too (2^depth x 1), so the palette library runs them on its colours.
//
// Kernels that take an access use one the caller has begun (NULL: they begin and end their own).
// All return 0 or ERR_LOCKBMAP when the pixels cannot be reached.
#pragma once

#include <cstdint>

struct EngineBitmap;
struct PixelAccess;

// Brightness, saturation and hue through HSL, each a factor (1.0 unchanged, negative counts as
// 0); hue 2.0 turns by half a turn. All three exactly 1.0 return at once.
int32_t img_ModulateImage(EngineBitmap *pixels, int32_t width, int32_t height, double brightness, double saturation,
                          double hue);
// Sigmoidal contrast on the HSB value, raised (increase non-zero) or lowered, times passes;
// nothing below one pass.
int32_t img_ContrastImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t increase, int32_t times,
                          PixelAccess *access);
// Gamma per channel through tables (negative counts as 0, which sets the channel to 0); a channel
// of exactly 1.0 keeps its values, and with no table needed nothing is touched.
int32_t img_GammaImage(EngineBitmap *pixels, int32_t width, int32_t height, double red, double green, double blue);
// The 256 entries of one gamma table.
void img_BuildGammaTable(double gamma, uint8_t table[256]);
// Channels above the threshold (clamped to 0-255) become 255 minus themselves.
int32_t img_SolarizeImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t threshold);
// Grey by intensity 0.299 R + 0.587 G + 0.114 B; twoTone makes black below 129, white from there.
int32_t img_GrayscaleImage(EngineBitmap *pixels, int32_t width, int32_t height, int32_t twoTone,
                           PixelAccess *access);
