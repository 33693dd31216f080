/* An audio adapter that records what it is asked: one report line per call. Variants:
 *   CHANNELS=n     the channel count it offers (word 23; default 4)
 *   RECORD         it can record (adapter flag bit 2, and the capture entry points)
 *   OPEN_FAILS     its OpenAudio gives no device */
#include <stdio.h>
#include <string.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

#ifndef CHANNELS
#define CHANNELS 4
#endif
#ifdef RECORD
#define CAPS (PLUGINCAPS_AUDIOADAPTER | PLUGINCAPS_EXTENSION)
#define ADAPTER_FLAGS 4
#else
#define CAPS PLUGINCAPS_AUDIOADAPTER
#define ADAPTER_FLAGS 0
#endif
#define DEVICE 0x5eed
#define CAPTURE 0xcafe

typedef struct {
    uint32_t tag;
    uint32_t value;
} AttributeTag;

static void reportf(const char *what, uintptr_t a, uintptr_t b)
{
    char line[160];
    snprintf(line, sizeof line, "%s %lx %lx", what, (unsigned long)a, (unsigned long)b);
    report(line, MVP_MODULE);
}

uintptr_t mvp_OpenAudio(uintptr_t a, uintptr_t b);
uintptr_t mvp_OpenAudio(uintptr_t a, uintptr_t b)
{
    reportf("OpenAudio", a, b);
#ifdef OPEN_FAILS
    return 0;
#else
    return DEVICE;
#endif
}

void mvp_CloseAudio(uintptr_t device);
void mvp_CloseAudio(uintptr_t device)
{
    reportf("CloseAudio", device, 0);
}

void *mvp_AllocAudioChannel(uintptr_t device, uint32_t format, uint32_t rate, uint32_t volume, void *fill,
                            uintptr_t reserved, void *channel, uintptr_t reserved2);
void *mvp_AllocAudioChannel(uintptr_t device, uint32_t format, uint32_t rate, uint32_t volume, void *fill,
                            uintptr_t reserved, void *channel, uintptr_t reserved2)
{
    (void)format, (void)rate, (void)volume, (void)fill, (void)reserved, (void)reserved2;
    reportf("AllocAudioChannel", device, 0);
    return channel;
}

void mvp_FreeAudioChannel(uintptr_t device, void *channel);
void mvp_FreeAudioChannel(uintptr_t device, void *channel)
{
    reportf("FreeAudioChannel", device, (uintptr_t)channel);
}

/* "SetChannelAttributes <device> <channel> tag=value ..." */
void mvp_SetChannelAttributes(uintptr_t device, void *channel, const AttributeTag *tags);
void mvp_SetChannelAttributes(uintptr_t device, void *channel, const AttributeTag *tags)
{
    char line[256];
    int n = snprintf(line, sizeof line, "SetChannelAttributes %lx %lx", (unsigned long)device, (unsigned long)(uintptr_t)channel);
    for (; tags->tag && n > 0 && n < (int)sizeof line - 24; ++tags)
        n += snprintf(line + n, sizeof line - (size_t)n, " %u=%u", tags->tag, tags->value);
    report(line, MVP_MODULE);
}

#ifdef RECORD
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved);
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved)
{
    (void)reserved;
    return capability == PLUGINCAPS_AUDIOADAPTER ? 1 : 0;
}

uintptr_t mvp_StartAudioCapture(uint32_t rate, uint32_t channels, uint32_t bits, uintptr_t reserved);
uintptr_t mvp_StartAudioCapture(uint32_t rate, uint32_t channels, uint32_t bits, uintptr_t reserved)
{
    char line[96];
    snprintf(line, sizeof line, "StartAudioCapture %u %u %u %lx", rate, channels, bits, (unsigned long)reserved);
    report(line, MVP_MODULE);
    return CAPTURE;
}

/* Delivers bytes counting up from 0, and reports the words passed through. */
uint32_t mvp_GetAudioCapture(uintptr_t capture, void *buffer, uint32_t bytes, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t mvp_GetAudioCapture(uintptr_t capture, void *buffer, uint32_t bytes, uintptr_t a, uintptr_t b, uintptr_t c)
{
    char line[128];
    snprintf(line, sizeof line, "GetAudioCapture %lx %u %lx %lx %lx", (unsigned long)capture, bytes, (unsigned long)a,
             (unsigned long)b, (unsigned long)c);
    report(line, MVP_MODULE);
    for (uint32_t i = 0; i < bytes; ++i)
        ((unsigned char *)buffer)[i] = (unsigned char)i;
    return bytes;
}

void mvp_StopAudioCapture(uintptr_t capture);
void mvp_StopAudioCapture(uintptr_t capture)
{
    reportf("StopAudioCapture", capture, 0);
}
#endif

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api, (void)path;
    base->words[PLUGWORD_CAPABILITIES] = CAPS;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    /* What installing itself as the audio adapter leaves in its record. */
    base->words[23] = CHANNELS;
    base->words[27] = ADAPTER_FLAGS;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void) {}
