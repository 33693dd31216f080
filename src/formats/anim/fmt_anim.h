// Animation streams: one handle, AnimStream, for reading an animation file frame by frame and for
// writing one. Reading recognises the format by the file's first twelve bytes and hands the file
// to its reader (GIF, IFF ANIM, AVI), or tries the platform's native decoder or an animation
// plug-in, in the order of a loader list. Writing starts the format's writer (GIF, AVI, IFF ANIM
// or a saver plug-in) at the first frame and converts every frame to what the format takes:
// true-colour ARGB or pens with a palette.
#pragma once

#include <cstdint>

struct EngineBitmap;
struct ImageHandle;
struct PluginBase;
struct UserTag;

enum AnimWriteFormat : uint32_t {
    ANMFMT_GIF = 0,
    ANMFMT_MJPEG = 1,
    ANMFMT_IFF = 2,
};

// The kind word of a reading stream.
enum AnimStreamKind : uint32_t {
    ANIMKIND_GIF = 0,
    ANIMKIND_AVI = 1,
    ANIMKIND_IFF = 2,
    ANIMKIND_NATIVE = 3,
    ANIMKIND_PLUGIN = 4,
};

// One record serves readers and writers; a field one side does not use stays zero.
struct AnimStream {
    void *backend;           // the format's reader or writer state, or the plug-in's handle
    char fileName[1024];     // writers: the file to write
    char adapterList[256];   // writers: the file-adapter list ("" for the default order)
    uint32_t animType;       // readers: AnimType (built-in readers: raster)
    uint32_t kind;           // readers: AnimStreamKind; writers: the format id
    uint32_t saverIndex;     // writers: the entry of the plug-in's saver format list
    int32_t width, height;
    int32_t quality;         // writers
    int32_t fps;             // writers
    uint32_t loadPalette;    // readers: frames as pens with a palette
    uint32_t loadTransparency;
    uint32_t refCount;       // readers
    uint32_t framesWritten;  // writers
    uint32_t paletteOutput;  // writers: 1 pens with palette go to the format, 0 ARGB
    PluginBase *plugin;      // the plug-in (readers: the value 1 for the native decoder)
    UserTag *userTags;       // writers: their own copy of the caller's tags
};

// Opens a file for reading. Every output after stream may be NULL. 0, ERR_MEM, ERR_OPENANIM2
// (the file is readable but nothing took it) or ERR_READFILE, with the file name as the error
// argument.
int32_t fmt_OpenAnimStream(const char *fileName, const char *loaderList, const char *adapterList, UserTag *userTags,
                           int32_t deinterlace, int32_t loadPalette, int32_t loadTransparency, AnimStream **stream,
                           int32_t *width, int32_t *height, int32_t *frameCount, int32_t *hasAlpha,
                           uint32_t *animType, PluginBase **plugin);
void fmt_RetainAnimStream(AnimStream *stream);
// The last release closes the reader and its file and frees the record.
void fmt_ReleaseAnimStream(AnimStream *stream);

// Frame index (from 0): ARGB words, or one pen a pixel for a stream opened with loadPalette
// (AVI frames are always ARGB), or NULL. palette (a new 1024-byte buffer the caller frees),
// depth and transparentPen (-2: the transparency is in the alpha bytes) may be NULL; vectorImage
// receives the image of a vector anim's frame. Each frame goes back through fmt_FreeAnimFrame.
void *fmt_ReadAnimFrame(AnimStream *stream, int32_t index, int32_t wantAlpha, uint32_t **palette, int32_t *depth,
                        int32_t *transparentPen, ImageHandle **vectorImage);
void fmt_FreeAnimFrame(AnimStream *stream, void *frame);
// Milliseconds; 0 leaves the timing to the animation's own speed.
int32_t fmt_GetAnimFrameDelay(AnimStream *stream, int32_t index);
// "GIF ANIM", "AVI MJPEG", "IFF ANIM", the native decoder's or the plug-in's name, or "Unknown".
const char *fmt_GetAnimStreamFormat(AnimStream *stream);
// 1 for an IFF ANIM stream, whose last two frames repeat its first two.
int32_t fmt_IsIFFAnimStream(AnimStream *stream);
// 1 when the file opens as a stream that is no single-frame GIF.
int32_t fmt_IsAnimFile(const char *fileName, const char *loaderList, const char *adapterList, UserTag *userTags);

// A writer for a format id (ANMFMT_* or a saver plug-in's); nothing is written yet. 0, ERR_MEM
// or ERR_UNKNOWNANMOUT.
int32_t fmt_CreateAnimWriter(const char *fileName, const char *adapterList, UserTag *userTags, uint32_t format,
                             int32_t width, int32_t height, int32_t quality, int32_t fps, AnimStream **stream);
// One frame from the bitmaps of a BitmapSet (any may be NULL) and its palette: frameDepth is the
// depth of a pen frame, paletteDepth the depth a true-colour frame is reduced to (1 to 8) for
// formats that take pens. The first frame starts the format's writer: a failure there leaves
// the stream as it was, and the next frame tries again. 0 or an error code.
int32_t fmt_WriteAnimFrame(AnimStream *stream, EngineBitmap *pixels, EngineBitmap *mask, EngineBitmap *alpha,
                           EngineBitmap *pens, const uint32_t *palette, int32_t frameDepth, int32_t paletteDepth,
                           int32_t transparentPen, int32_t delay, int32_t dither, int32_t fillColor,
                           int32_t optimize);
// Finishes the file (a writer that received no frame made none) and frees the stream. 0 or the
// error of the format's close.
int32_t fmt_CloseAnimWriter(AnimStream *stream);

// The animio library: its initialiser and its shutdown only reach the platform's animation hooks.
int32_t fmt_InitAnimIO();
void fmt_ShutdownAnimIO();

// The plug-in step of the open, on its own: the stream the plug-in's OpenAnim gives, or NULL.
// fmt_OpenAnimStream calls it for every plug-in of the loader list.
AnimStream *fmt_OpenAnimWithPlugin(PluginBase *plugin, const char *fileName, const char *adapterList,
                                   UserTag *userTags, int32_t loadPalette, int32_t loadTransparency,
                                   int32_t *frameCount, int32_t *hasAlpha);
