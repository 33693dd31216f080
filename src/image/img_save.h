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
// 1 when the format stores true-colour pixels, or pens with a palette; 0 otherwise and for a
// format no saver plug-in registered.
int32_t img_FormatSupportsTrueColor(int32_t format);
int32_t img_FormatSupportsPalette(int32_t format);
