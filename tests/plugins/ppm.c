/* An image plug-in for binary PPM files (P6, up to 255 levels): a real decoder, so that the
 * image loader's plug-in path can be compared with an independent decoder. Variants: none. */
#include <stdio.h>
#include <stdlib.h>

#include "plugins/mvp_plugin.h"

typedef struct Picture {
    int32_t width;
    int32_t height;
    uint32_t *pixels;  /* 0xAARRGGBB words, opaque */
} Picture;

/* The next header number, past white space and comments; -1 when there is none. */
static long number(FILE *f)
{
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = fgetc(f);
        if (c != '#')
            break;
        while (c != '\n' && c != EOF)
            c = fgetc(f);
    }
    if (c < '0' || c > '9')
        return -1;
    long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 1000000)
            return -1;
        c = fgetc(f);
    }
    /* One white-space character ends the last number before the samples. */
    return v;
}

/* Opens the file and reads its header; NULL when it is not a PPM this plug-in reads. */
static FILE *openPpm(const char *name, long *width, long *height)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return NULL;
    long maxval;
    if (fgetc(f) != 'P' || fgetc(f) != '6' || (*width = number(f)) <= 0 || (*height = number(f)) <= 0 ||
        (maxval = number(f)) <= 0 || maxval > 255) {
        fclose(f);
        return NULL;
    }
    return f;
}

int32_t mvp_IsImage(const char *name, LoadedImageInfo *info);
int32_t mvp_IsImage(const char *name, LoadedImageInfo *info)
{
    long width, height;
    FILE *f = openPpm(name, &width, &height);
    if (!f)
        return 0;
    fclose(f);
    info->width = (int32_t)width;
    info->height = (int32_t)height;
    info->depth = 24;
    return 1;
}

void *mvp_LoadImage(const char *name, LoadedImageInfo *info);
void *mvp_LoadImage(const char *name, LoadedImageInfo *info)
{
    long width, height;
    FILE *f = openPpm(name, &width, &height);
    if (!f)
        return NULL;
    Picture *p = calloc(1, sizeof *p);
    unsigned char *row = malloc((size_t)width * 3);
    if (p)
        p->pixels = malloc((size_t)width * (size_t)height * 4);
    int ok = p && row && p->pixels;
    for (long y = 0; ok && y < height; ++y) {
        ok = fread(row, 3, (size_t)width, f) == (size_t)width;
        for (long x = 0; ok && x < width; ++x) {
            const unsigned char *s = row + 3 * x;
            p->pixels[y * width + x] = 0xFF000000u | (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2];
        }
    }
    free(row);
    fclose(f);
    if (!ok) {
        if (p)
            free(p->pixels);
        free(p);
        return NULL;
    }
    p->width = (int32_t)width;
    p->height = (int32_t)height;
    info->width = p->width;
    info->height = p->height;
    info->pixelsPerRow = p->width;
    info->depth = 24;
    return p;
}

uint32_t *mvp_GetImage(void *handle, LoadedImageInfo *info);
uint32_t *mvp_GetImage(void *handle, LoadedImageInfo *info)
{
    Picture *p = handle;
    info->width = p->width;
    info->height = p->height;
    info->pixelsPerRow = p->width;
    return p->pixels;
}

void mvp_FreeImage(void *handle);
void mvp_FreeImage(void *handle)
{
    Picture *p = handle;
    if (p)
        free(p->pixels);
    free(p);
}

int32_t mvp_TransformImage(void *handle, const double *transform, int32_t width, int32_t height);
int32_t mvp_TransformImage(void *handle, const double *transform, int32_t width, int32_t height)
{
    (void)handle;
    (void)transform;
    (void)width;
    (void)height;
    return 0;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_IMAGE;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "PPM pictures";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
