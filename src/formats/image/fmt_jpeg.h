// JPEG pictures through libjpeg's IJG 6b interface (version 62): the decoder behind the image
// loader and the AVI reader (a FileHandle or a block of memory; turned upright by the Exif
// orientation; CMYK converted to RGB, with the inversion Adobe applications write), and the
// encoder that image saving and the AVI writer share (one baseline JFIF stream in memory).
//
// libjpeg's fatal errors come back through a recovery point that each call sets up for itself;
// the call then frees what it allocated and returns its error code. Warnings are dropped.
#pragma once

#include <cstdint>

struct FileHandle;
// libjpeg's records, opaque here.
struct jpeg_common_struct;
struct jpeg_compress_struct;
struct jpeg_decompress_struct;

// The stream fmt_EncodeJpeg made; fmt_JpegFreeEncoded frees the buffer and the record.
struct JpegEncodedData {
    uint8_t *buffer;
    uint32_t size;
};

struct JpegEncodeRequest {
    const void *pixels;         // in: 32-bit pixels, rows bytesPerRow apart
    int32_t bytesPerRow;        // in
    int32_t width;              // in
    int32_t height;             // in
    int32_t quality;            // in: handed to jpeg_set_quality unchanged
    int32_t byteOrder;          // in: 0 native words 0xAARRGGBB; else the bytes B, G, R, x in memory
    JpegEncodedData *encoded;   // out
    uint8_t *buffer;            // out: the encoded data's buffer
    uint32_t size;              // out: the encoded data's size
    int32_t result;             // out: 0 or ERR_MEM
};

// Compresses the request's pixels into a new stream and fills its outputs; the result is also
// returned. Nothing is handed out on failure.
int32_t fmt_EncodeJpeg(JpegEncodeRequest *request);
void fmt_JpegFreeEncoded(JpegEncodedData *encoded);

// Decodes the JPEG stream of source: a FileHandle read from its position when size is 0, else a
// block of size bytes. Orientation is the Exif orientation (0 none). Probe mode stores only the
// width and height (swapped where the decode would turn the picture). Otherwise pixels receive a
// new buffer of width x height words 0x00RRGGBB, and width and height (each may be NULL) the
// output size. 0, ERR_LOADPICTURE2 or ERR_MEM.
int32_t fmt_DecodeJpeg(void *source, uint32_t size, int32_t probe, int32_t orientation, int32_t *width,
                       int32_t *height, uint32_t **pixels);
void fmt_JpegFreePixels(void *pixels);

// The hooks handed to libjpeg: the error manager's, the destination's and the source's.
void fmt_JpegErrorExit(jpeg_common_struct *cinfo);
void fmt_JpegNoMessage(jpeg_common_struct *cinfo);
void fmt_JpegNoMessage(jpeg_common_struct *cinfo, int level);
void fmt_JpegNoMessage(jpeg_common_struct *cinfo, char *buffer);
void fmt_JpegResetError(jpeg_common_struct *cinfo);
void fmt_JpegInitDestination(jpeg_compress_struct *cinfo);
int fmt_JpegEmptyOutput(jpeg_compress_struct *cinfo);
void fmt_JpegTermDestination(jpeg_compress_struct *cinfo);
void fmt_JpegInitSource(jpeg_decompress_struct *cinfo);
int fmt_JpegFillInput(jpeg_decompress_struct *cinfo);
void fmt_JpegSkipInput(jpeg_decompress_struct *cinfo, long count);
void fmt_JpegTermSource(jpeg_decompress_struct *cinfo);
