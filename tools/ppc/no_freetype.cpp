// The PowerPC test build has no target build of FreeType, so it leaves the TrueType engine out
// (see CMakeLists.txt). What the font manager reaches of it answers as an engine that opens no
// font; the tests run on PowerPC open no TrueType font.
#include "draw/vec_engine.h"
#include "text/ttf.h"

int32_t ttf_Init()
{
    return 0;
}

void ttf_Shutdown() {}

int32_t ttf_OpenFont(const char *, int32_t, uint32_t, uint32_t, FontHandle *)
{
    return 0;
}

void ttf_CloseFont(FontHandle *) {}

void ttf_SetScale(FontHandle *, double, double) {}

void ttf_FreeFontGlyphCache(FontHandle *) {}

int32_t ttf_GetKerning(FontHandle *, const char *, Encoding)
{
    return 0;
}

int32_t ttf_MeasureText(FontHandle *, const char *, int32_t, uint32_t, int32_t, Encoding, TextMetrics *)
{
    return 0;
}

int32_t ttf_RenderText(FontHandle *, const BitmapSet *, int32_t, int32_t, const char *, int32_t, uint32_t, int32_t,
                       Encoding, const Rect *, int32_t)
{
    return 0;
}

void *ttf_GetFace(FontHandle *)
{
    return nullptr;
}

void ttf_GetFontSource(FontHandle *, const char **path, const uint8_t **data, uint32_t *size)
{
    if (path)
        *path = nullptr;
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
}

// The vector engine strokes and rasterises with FreeType as well: here it builds no outline, so
// extents and points stay as the caller set them and nothing is drawn. Translation needs no
// FreeType and stays the engine's own.
void vec_GetPathExtents(PathExtentsRequest *) {}

int32_t vec_DrawPath(PathDrawRequest *)
{
    return 0;
}

void vec_GetCurrentPoint(const uint8_t *, const VectorDrawStyle *, double *, double *) {}

void *vec_CreateVectorFont(void *font)
{
    return font;
}

void vec_FreeVectorFont(void *) {}

void *vec_OpenFont(const void *, uint32_t)
{
    return nullptr;
}

void vec_CloseFont(void *) {}

int32_t vec_RenderShapeOutline(ShapeOutlineRequest *)
{
    return 0;
}

void vec_Shutdown() {}
