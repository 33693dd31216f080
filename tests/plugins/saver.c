/* An image saver plug-in: three formats, the first two with the "more" bit, and a real writer of
 * binary PPM files (P6) from the host's ARGB pixels. Variants:
 *   FOREVER          every format asks for another (the host has to stop asking)
 *   LONGER           the second enumeration asks for more than the first */
#include <stdio.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

/* The host's save record (thirteen words; pointer words are pointer-sized). */
typedef struct SaveRecord {
    const void *pixels;
    const uint32_t *palette;
    int32_t width;
    int32_t height;
    int32_t bytesPerRow;
    uint32_t isPalette;
    int32_t quality;
    uint32_t colors;
    int32_t transparentPen;
    uint32_t flags;
    uint32_t format;
    const char *adapter;
    const void *userTags;
} SaveRecord;

static const MvpSaverFormat g_formats[3] = {
    {1 | MVP_IMAGESAVER_MORE, 901, "PPM"}, {1 | MVP_IMAGESAVER_MORE, 902, "PPMTwo"}, {1, 903, "PPMThree"}};
static int g_next;
static int g_passes;

void mvp_RegisterImageSaver(MvpSaverFormat *format);
void mvp_RegisterImageSaver(MvpSaverFormat *format)
{
    *format = g_formats[g_next % 3];
#ifdef FOREVER
    format->flags |= MVP_IMAGESAVER_MORE;
#endif
#ifdef LONGER
    /* The first enumeration ends after one format; the second goes on for all three. */
    if (g_passes == 0 && g_next == 0)
        format->flags &= ~MVP_IMAGESAVER_MORE;
    if (g_passes > 0 && g_next < 2)
        format->flags |= MVP_IMAGESAVER_MORE;
#endif
    if (format->flags & MVP_IMAGESAVER_MORE) {
        g_next++;
    } else {
        g_next = 0;
        g_passes++;
    }
}

int32_t mvp_SaveImage(const char *filename, SaveRecord *record);
int32_t mvp_SaveImage(const char *filename, SaveRecord *record)
{
    FILE *f;
    int32_t x, y;
    char line[64];
    if (record->isPalette)
        return 0;
    f = fopen(filename, "wb");
    if (!f)
        return 0;
    fprintf(f, "P6\n%d %d\n255\n", (int)record->width, (int)record->height);
    for (y = 0; y < record->height; y++) {
        const uint32_t *row = (const uint32_t *)((const char *)record->pixels + (size_t)y * (size_t)record->bytesPerRow);
        for (x = 0; x < record->width; x++) {
            unsigned char rgb[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8), (unsigned char)row[x]};
            fwrite(rgb, 1, 3, f);
        }
    }
    snprintf(line, sizeof line, "%u", (unsigned)record->format);
    report("save", line);
    return fclose(f) == 0;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SAVEIMAGE;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
