// What the built-in image readers share with the image loader that calls them: the format codes,
// the option bits of the readers, the decoded picture the loader hands back, the request and
// result record of an image load, and the largest picture any reader allocates.
//
// Decoded pixels are either 32-bit words (alpha in the top 8 bits, then red, green and blue) or
// one-byte pens with a palette of 256 words 0x00RRGGBB; rows are packed without padding, from the
// top row down. Buffers and palettes that readers hand out belong to the caller (os_Free).
#pragma once

#include <cstdint>

struct UserTag;
struct EngineBitmap;

// The image format codes; the images library's script constants have the same values.
enum ImageFormat : uint32_t {
    IMGFMT_BMP = 0,
    IMGFMT_PNG = 1,
    IMGFMT_JPEG = 2,
    IMGFMT_GIF = 3,
    IMGFMT_ILBM = 4,
    IMGFMT_TIFF = 5,     // reported by the header probe only; no built-in reader
    IMGFMT_NATIVE = 6,   // the pixbuf fallback
    IMGFMT_PLUGIN = 7,   // plug-in loaders
    IMGFMT_UNKNOWN = 8,  // nothing recognised (yet)
};

// The option bits of the built-in image and animation readers. They live in the flags word of
// ImageLoadOptions, where the images library's own flags of the same values ask for them.
enum FormatReadFlags : uint32_t {
    FMTREAD_TRANSPARENCY = 0x2,  // report the transparent pen or colour
    FMTREAD_PENS = 0x4,          // decode to pens and palette instead of 32-bit words
    FMTREAD_KEYCOLOR = 0x40,     // the key colour field holds a colour; otherwise -1 is passed on
    FMTREAD_PROBE = 0x80,        // header only: no pixels, no DecodedImage handed back
    FMTREAD_PALETTE = 0x100,     // hand back a copy of the palette
    FMTREAD_NOPIXELS = 0x400,    // palette only: no pixels are decoded
    FMTREAD_CLEARCANVAS = 0x800,  // GIF: with FMTREAD_TRANSPARENCY the canvas starts all zero
    FMTREAD_KEEPFILE = 0x4000,   // never close the caller's file
};

// The picture a built-in load hands back; the images library keeps it as the loader's own handle
// of an ImageHandle. Words that hold a pointer are pointer-sized.
struct DecodedImage {
    uint32_t format;     // ImageFormat: IMGFMT_UNKNOWN when made, the format after a decode
    void *pixels;        // the decoded buffer, owned by the record (every format but native)
    void *nativePixels;  // the native decoder's buffer, owned by the record (IMGFMT_NATIVE only)
};

// One colour-cycling range as the ILBM reader stores a "CRNG" chunk.
struct ColorRange {
    uint16_t rate;
    uint16_t flags;
    uint8_t low;
    uint8_t high;
};
static_assert(sizeof(ColorRange) == 6, "a colour range is 6 bytes");

constexpr uint32_t FMT_MAXCOLORRANGES = 128;
constexpr uint32_t FMT_FORMATNAME_SIZE = 256;

// The request and result of an image load; the caller zeroes it and sets what it asks for.
struct ImageLoadOptions {
    const char *loaders;        // in: the loader list ("plugin|inbuilt|native"; empty means that)
    const char *adapter;        // in: the file-adapter list for file_Open and plug-ins
    uint32_t *palette;          // in: a caller palette (ILBM, native); out: a new 1024-byte copy
    int32_t decoderValue;       // in: the key colour, read with FMTREAD_KEYCOLOR
    int32_t transparentColour;  // out: the transparent pen or colour; -1 none, -2 carried by alpha
    uint32_t flags;             // in: the load flags; the FormatReadFlags bits among them
    uint32_t format;            // out: ImageFormat
    uint32_t depth;             // out: bits per pixel, or planes of a palette picture
    uint32_t hasAlpha;          // out
    uint32_t hasTransparency;   // out (probe)
    double scale;               // in: 0 or 1.0 leave the size to width and height
    int32_t width;              // in: wanted width (0 natural, -N percent); out: loaded width
    int32_t height;             // in/out: the same for the height
    uint32_t smooth;            // in: interpolating scaling
    EngineBitmap *alphaPlane;   // out: the alpha channel made from the pixels
    void *loaderPlugin;         // out: 0 the built-in readers, 1 the native decoder, else a plug-in
    ColorRange colourRanges[FMT_MAXCOLORRANGES];  // out: ILBM colour-cycling ranges
    uint32_t colourRangeCount;  // out
    UserTag *userTags;          // in: handed to the file layer and plug-ins
    char formatName[FMT_FORMATNAME_SIZE];  // out: NUL-terminated
};

// The largest picture any reader allocates, in pixels. A header asks for what it likes: a 20-byte
// GIF may name a 65535 x 65535 screen. Below this count every buffer of 32-bit words also stays
// within the 32-bit sizes of os_Alloc.
constexpr uint64_t FMT_MAXPIXELS = uint64_t{1} << 28;

// 1 when a picture of width x height pixels may be allocated.
inline int32_t fmt_PixelCountAllowed(uint32_t width, uint32_t height)
{
    return static_cast<uint64_t>(width) * height <= FMT_MAXPIXELS ? 1 : 0;
}

struct FileHandle;

// ---------------------------------------------------------------------------------------------
// The one entry of built-in decoding and the header probe

// Mode 1 runs the built-in readers, mode 2 the native fallback. The file is read from any
// position and never closed. With FMTREAD_PROBE no DecodedImage is handed out (image may be NULL).
int32_t fmt_LoadImageFile(FileHandle *file, int32_t mode, ImageLoadOptions *options, DecodedImage **image,
                          int32_t *width, int32_t *height);
// Format, size, depth, alpha and transparency from the first bytes, without pixels; knows TIFF
// too. The file must be at its start. Transparency is written only by the formats that declare
// one; orientation (set to 0 by the caller) receives a JPEG's Exif orientation. 0 or
// ERR_LOADPICTURE2.
int32_t fmt_ProbeImageFile(FileHandle *file, uint32_t *format, int32_t *width, int32_t *height, uint32_t *depth,
                           uint32_t *alpha, uint32_t *transparency, int32_t *orientation);

// Holds a file of a format the built-in readers know to their limits before any decoder sees it:
// a header whose size is beyond the pixel limit, or a PNG whose image data cannot fill its rows,
// gives ERR_LOADPICTURE2 as those readers refuse it. format receives the format the header test
// found (IMGFMT_UNKNOWN when none). The file must be at its start and is left there. 0 otherwise.
int32_t fmt_CheckImageLimits(FileHandle *file, uint32_t *format);

// The picture buffer: the native pixels of a native decode, the pixels otherwise.
void *fmt_GetDecodedPixels(DecodedImage *image);
// Frees the buffer the record owns; the record stays.
void fmt_ReleaseDecodedPixels(DecodedImage *image);
// Hands the caller the pixels of a decode other than a native one (os_Alloc memory, the record
// keeps none); NULL for a native decode's buffer, which only its decoder frees.
void *fmt_TakeDecodedPixels(DecodedImage *image);
// Releases the current buffer and makes the record a plain buffer of these pixels.
void fmt_SetDecodedPixels(DecodedImage *image, void *pixels);
// The buffer, then the record (NULL is ignored).
void fmt_FreeDecodedImage(DecodedImage *image);
