// The native fallback loader: pictures of the formats the built-in readers do not know, decoded
// by gdk-pixbuf, loaded at run time.
#pragma once

#include <cstdint>

struct FileHandle;
struct UserTag;

// Readies the loader at start: the first fmt_LoadPixbufImage opens the libraries. 0.
int32_t fmt_InitPixbufLoader();
// 1 when both libraries opened, 0 otherwise.
int32_t fmt_LoadPixbufLibrary();
void fmt_UnloadPixbufLibrary();
void fmt_ShutdownPixbufLoader();
// Decodes the whole file into 32-bit words (a new buffer behind *pixels, freed with
// fmt_FreeNativePixels). The format name (a buffer of FMT_FORMATNAME_SIZE bytes) receives the
// library's description of the format. 0 or an error code.
int32_t fmt_LoadPixbufImage(FileHandle *file, const char *adapter, UserTag *userTags, uint32_t flags, void **pixels,
                            uint32_t **palette, int32_t *width, int32_t *height, uint32_t *depth, uint32_t *hasAlpha,
                            char *formatName);
void *fmt_NativePixels(void *buffer);
void fmt_FreeNativePixels(void *buffer);
// Test tooling: the file names the next fmt_LoadPixbufLibrary opens (NULL: the system's).
void fmt_SetPixbufLibraryNames(const char *pixbufName, const char *gobjectName);
