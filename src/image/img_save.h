// Writing pictures to image files: one call in front of the built-in writers and the saver
// plug-ins, and what each format can hold.
#pragma once

#include <cstdint>

struct EngineBitmap;
struct UserTag;

// Writes ARGB pixels (width x height words) or a pen plane with its palette (2^depth colours,
// transparentPen or -1) in an image format (IMGFMT_*, or one a saver plug-in registered), through
// the file adapter named (NULL: any) with the user tags. 0, ERR_UNKNOWNIMGOUT for a format nobody
// writes, ERR_SAVEIMAGE, or an error of the file or the writer.
int32_t img_WriteImageFile(int32_t format, const uint32_t *argbPixels, int32_t width, int32_t height,
                           const char *filename, const char *adapter, const UserTag *userTags, int32_t transparentPen,
                           EngineBitmap *penPlane, const uint32_t *palette, int32_t depth, uint32_t hasAlpha,
                           int32_t quality);
// Writes a picture in an image format: a video bitmap (videoBitmap set) is read back first; a
// format without true colour gets the pixels quantised to 2^depth pens with the dither and the
// fill colour for transparent areas; a true-colour format gets ARGB words flattened from the
// bitmaps (fillColor for what is transparent, -1 none), and a palette picture is written as its
// pens unless the format takes no palette. 0 or the error of the step that failed; nothing made
// on the way outlives the call.
int32_t img_SaveImage(int32_t format, EngineBitmap *pixelBitmap, int32_t width, int32_t height,
                      const char *filename, const char *adapter, const UserTag *userTags, EngineBitmap *mask,
                      int32_t fillColor, EngineBitmap *alpha, EngineBitmap *penPlane, const uint32_t *palette,
                      int32_t depth, int32_t transparentPen, int32_t quality, int32_t dither, uint32_t videoBitmap);
// 1 when the format stores true-colour pixels, or pens with a palette; 0 otherwise and for a
// format no saver plug-in registered.
int32_t img_FormatSupportsTrueColor(int32_t format);
int32_t img_FormatSupportsPalette(int32_t format);
