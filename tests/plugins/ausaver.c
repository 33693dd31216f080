/* A sample-saver plug-in writing Sun AU files (8-bit signed or big-endian 16-bit linear PCM): format
 * 950 "AU" is saved in one call or as a stream, as the host asks; format 951 "AUStream" is always a
 * stream. Variants:
 *   REFUSE           every save and every stream fails */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

/* Saves the host's sample blocks as AU files, whole or piece by piece. Both routes open the file
   through begin() and convert and store samples through write(); the FILE from begin() serves as
   the stream handle until mvp_FinishSampleStream closes it. Results differ by route: a whole save
   returns nonzero on success, while stream writes and the finish return 0 on success and 1005 on
   failure. */
static const MvpSaverFormat g_formats[2] = {{MVP_SAMPLESAVER_MORE, 950, "AU"}, {MVP_SAMPLESAVER_STREAMS, 951, "AUStream"}};
static int g_next;

/* Hands out one format per call. The first entry's MORE flag moves g_next on to the second, which
   lacks the flag and sets it back to 0, so a later round starts over. */
void mvp_RegisterSampleSaver(MvpSaverFormat *format);
void mvp_RegisterSampleSaver(MvpSaverFormat *format)
{
    *format = g_formats[g_next];
    g_next = (format->flags & MVP_SAMPLESAVER_MORE) ? g_next + 1 : 0;
}

#ifndef REFUSE
/* AU headers store the high byte first: 24 becomes 00 00 00 18. */
static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
#endif

static FILE *begin(const char *name, const MvpSampleSaveBlock *b)
{
#ifdef REFUSE
    (void)name;
    (void)b;
    return NULL;
#else
    /* Checked before the file is opened, so an unsupported width leaves no file behind. */
    if (b->bits != 8 && b->bits != 16)
        return NULL;
    FILE *f = fopen(name, "wb");
    if (!f)
        return NULL;
    unsigned char h[24];
    memcpy(h, ".snd", 4);
    put32(h + 4, 24);
    put32(h + 8, 0xFFFFFFFFu); /* the size is left open, as streams do */
    /* AU's encoding numbers for 8-bit and 16-bit linear PCM. */
    put32(h + 12, b->bits == 8 ? 2 : 3);
    put32(h + 16, b->rate);
    put32(h + 20, b->channels);
    fwrite(h, 1, 24, f);
    return f;
#endif
}

/* The host's frames made AU's: signed 8-bit, big-endian 16-bit. */
static int write(FILE *f, const MvpSampleSaveBlock *b)
{
    const unsigned char *in = b->data;
    /* The conversion works on a copy and leaves the host's block unchanged. An empty block asks
       for one byte, because malloc(0) may return NULL and would look like a failure. */
    unsigned char *copy = malloc(b->bytes ? b->bytes : 1);
    if (!copy)
        return 0;
    memcpy(copy, in, b->bytes);
    /* Without flag 2 the samples are unsigned. Flipping the top bit moves them down by 128: the
       midpoint 0x80 becomes 0, and 0xFF becomes 0x7F. */
    if (b->bits == 8 && !(b->flags & 2))
        for (uint32_t i = 0; i < b->bytes; i++)
            copy[i] ^= 0x80;
    /* Without flag 1 the low byte comes first, so 34 12 is turned into 12 34. The loop bound
       leaves an odd last byte alone. */
    if (b->bits == 16 && !(b->flags & 1))
        for (uint32_t i = 0; i + 1 < b->bytes; i += 2) {
            unsigned char t = copy[i];
            copy[i] = copy[i + 1];
            copy[i + 1] = t;
        }
    int ok = fwrite(copy, 1, b->bytes, f) == b->bytes;
    free(copy);
    return ok;
}

int32_t mvp_SaveSample(const char *name, MvpSampleSaveBlock *block);
int32_t mvp_SaveSample(const char *name, MvpSampleSaveBlock *block)
{
    FILE *f = begin(name, block);
    if (!f)
        return 0;
    char line[64];
    snprintf(line, sizeof line, "%u %u", (unsigned)block->format, (unsigned)block->frames);
    report("save", line);
    int ok = write(f, block);
    /* The close stands first so that it runs even after a failed write. Its result counts because
       buffered data may reach the disk only then. */
    return fclose(f) == 0 && ok;
}

void *mvp_BeginSampleStream(const char *name, MvpSampleSaveBlock *block);
void *mvp_BeginSampleStream(const char *name, MvpSampleSaveBlock *block)
{
    char line[64];
    snprintf(line, sizeof line, "%u", (unsigned)block->format);
    report("begin", line);
    return begin(name, block);
}

int32_t mvp_WriteSampleStream(void *handle, MvpSampleSaveBlock *block);
int32_t mvp_WriteSampleStream(void *handle, MvpSampleSaveBlock *block)
{
    char line[64];
    snprintf(line, sizeof line, "%u", (unsigned)block->frames);
    report("write", line);
    return write(handle, block) ? 0 : 1005;
}

int32_t mvp_FinishSampleStream(void *handle);
int32_t mvp_FinishSampleStream(void *handle)
{
    report("finish", "");
    return fclose(handle) == 0 ? 0 : 1005;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SAVESAMPLE;
    base->words[PLUGWORD_EXTENSIONS + 9] = 1; /* the stream entry points */
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "Sun AU writer";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
