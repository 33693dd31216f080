/* An audio adapter that records what it is asked: one report line per call. Variants:
 *   CHANNELS=n     the channel count it offers (word 23; default 4)
 *   RECORD         it can record (adapter flag bit 2, and the capture entry points)
 *   OPEN_FAILS     its OpenAudio gives no device
 *   INSTALL        it installs itself through the audio table when it is required, naming its
 *                  channel count (and the flags of ADAPTER_FLAGS)
 * At run time MVP_AUDIO_PULL=paced makes every allocated channel pull its frames through the fill
 * callback from a thread of its own, one 10 ms period per 10 ms of wall time, and =fast as fast
 * as the callback delivers; what each channel pulls goes to the WAVE file
 * $MVP_AUDIO_OUT/channel_<n>.wav (n counts the allocations from 0), completed when the channel
 * is freed. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

#ifndef CHANNELS
/* Stands in for an audio device: calls are logged through report(), and channels can be recorded
   to WAVE files instead of being played. The host opens the device, allocates channels on it and
   frees them. With pulling on, a channel handle is a Puller whose thread runs pullBody, fetching
   frames from the host's callback until mvp_FreeAudioChannel stops it and completes the file;
   otherwise the handle is the host's own channel pointer. Both functions read the environment to
   tell which applies, so it must not change in between. */
#define CHANNELS 4
#endif
#ifdef RECORD
#define CAPS (PLUGINCAPS_AUDIOADAPTER | PLUGINCAPS_EXTENSION)
#define ADAPTER_FLAGS 4
#else
#define CAPS PLUGINCAPS_AUDIOADAPTER
#define ADAPTER_FLAGS 0
#endif
#ifdef INSTALL
#undef CAPS
/* Replaces the value chosen above, while ADAPTER_FLAGS keeps what RECORD gave it. */
#define CAPS (PLUGINCAPS_AUDIOADAPTER | PLUGINCAPS_REQUIRE)
#endif
/* Just a recognisable number that appears in reports as 5eed; nothing is looked up through it. */
#define DEVICE 0x5eed
#define CAPTURE 0xcafe

/* One element of an attribute list, which ends at a zero tag. */
typedef struct {
    uint32_t tag;
    uint32_t value;
} AttributeTag;

/* Both values are printed in hex without a prefix: closing the device gives "CloseAudio 5eed 0". */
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

/* Returns the number of frames it has put into buffer, which may be fewer than asked for. */
typedef uint32_t (*FillFn)(uintptr_t device, uintptr_t channel, void *buffer, uint32_t frames, void *user);

/* State of one recorded channel. It is filled in before the thread starts; from then until the
   join, wav and dataBytes belong to the thread, and the freeing side touches just quit and thread. */
typedef struct Puller {
    pthread_t thread;
    uintptr_t device;
    FillFn fill;
    void *user;
    uint32_t rate, bytesPerFrame, channels, bits;
    int fast;
    /* Atomic because the freeing thread sets it while pullBody polls it. */
    atomic_int quit;
    FILE *wav;
    uint32_t dataBytes;
} Puller;

/* Raised before anything can fail, so a failed allocation still uses up its number. */
static unsigned g_allocs;

/* Stores the low byte first, as RIFF needs, whatever the machine's byte order: 44100 (0xAC44)
   becomes 44 AC 00 00. */
static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}

/* Runs at allocation with no data, to reserve the 44 bytes, and again after the join with the
   final size. It goes back to the end of the file so that samples follow the header. */
static void writeWaveHeader(Puller *p)
{
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    /* A RIFF size leaves out the first eight bytes of the file: 44 - 8 = 36, plus the samples. */
    put32(h + 4, 36 + p->dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    h[20] = 1, h[21] = 0;
    h[22] = (unsigned char)p->channels, h[23] = 0;
    put32(h + 24, p->rate);
    put32(h + 28, p->rate * p->bytesPerFrame);
    h[32] = (unsigned char)p->bytesPerFrame, h[33] = 0;
    h[34] = (unsigned char)p->bits, h[35] = 0;
    memcpy(h + 36, "data", 4);
    put32(h + 40, p->dataBytes);
    fseek(p->wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, p->wav);
    fseek(p->wav, 0, SEEK_END);
}

static void *pullBody(void *arg)
{
    Puller *p = (Puller *)arg;
    /* A hundredth of a second in frames: 48000 Hz gives 480. Rates below 100 would give 0, so they
       are raised to one frame. */
    uint32_t period = p->rate / 100 ? p->rate / 100 : 1;
    unsigned char *buffer = malloc((size_t)period * p->bytesPerFrame);
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    /* If the buffer could not be allocated the thread ends at once, and the file keeps just its
       header. */
    while (buffer && !p->quit) {
        /* The channel passed is the Puller's address, the same handle the host got from
           mvp_AllocAudioChannel. */
        uint32_t got = p->fill(p->device, (uintptr_t)p, buffer, period, p->user);
        /* Limited to what was asked for, as the buffer holds no more than one period. */
        if (got > period)
            got = period;
        if (got) {
            fwrite(buffer, p->bytesPerFrame, got, p->wav);
            p->dataBytes += got * p->bytesPerFrame;
        }
        if (p->fast && got) {
            continue;
        }
        /* Paced, or a fast channel with nothing to give: the next period at its time. */
        due.tv_nsec += 10000000L;
        /* Carries into the seconds, because clock_nanosleep refuses a nanosecond part of
           1000000000 or more. Paced channels add to the previous due time and not to the present,
           so delays do not pile up. */
        if (due.tv_nsec >= 1000000000L)
            due.tv_nsec -= 1000000000L, due.tv_sec += 1;
        if (p->fast)
            clock_gettime(CLOCK_MONOTONIC, &due);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL);
    }
    free(buffer);
    return NULL;
}

/* Returns the handle for later calls: the channel pointer itself if nothing is to be pulled,
   otherwise a new Puller, or NULL when memory, file or thread cannot be had. */
void *mvp_AllocAudioChannel(uintptr_t device, uint32_t format, uint32_t rate, uint32_t volume, void *fill,
                            uintptr_t reserved, void *channel, uintptr_t reserved2);
void *mvp_AllocAudioChannel(uintptr_t device, uint32_t format, uint32_t rate, uint32_t volume, void *fill,
                            uintptr_t reserved, void *channel, uintptr_t reserved2)
{
    (void)reserved, (void)reserved2;
    char line[160];
    unsigned n = g_allocs++;
    snprintf(line, sizeof line, "AllocAudioChannel %lx %u %u %u %u", (unsigned long)device, format, rate, volume, n);
    report(line, MVP_MODULE);
    const char *mode = getenv("MVP_AUDIO_PULL");
    const char *out = getenv("MVP_AUDIO_OUT");
    if (!mode || !out || !fill)
        return channel;
    Puller *p = calloc(1, sizeof *p);
    if (!p)
        return NULL;
    /* Bytes per frame for formats 0 to 5. The lines below follow the same scheme: odd formats are
       stereo, and from 4 on samples have 16 bits, so format 3 takes 2 x 1 bytes and format 5 takes
       2 x 2. */
    static const uint32_t bytes[6] = {1, 2, 1, 2, 2, 4};
    p->device = device;
    p->fill = (FillFn)fill;
    p->user = channel;
    p->rate = rate;
    p->bytesPerFrame = format < 6 ? bytes[format] : 4;
    p->channels = format & 1 ? 2 : 1;
    p->bits = format >= 4 ? 16 : 8;
    p->fast = strcmp(mode, "fast") == 0;
    char name[512];
    snprintf(name, sizeof name, "%s/channel_%u.wav", out, n);
    p->wav = fopen(name, "wb");
    if (!p->wav) {
        free(p);
        return NULL;
    }
    writeWaveHeader(p);
    /* Comes last, because the new thread uses the fields and the file position set above as soon
       as it runs. */
    if (pthread_create(&p->thread, NULL, pullBody, p) != 0) {
        fclose(p->wav);
        free(p);
        return NULL;
    }
    return p;
}

void mvp_FreeAudioChannel(uintptr_t device, void *channel);
void mvp_FreeAudioChannel(uintptr_t device, void *channel)
{
    const char *mode = getenv("MVP_AUDIO_PULL");
    if (mode && getenv("MVP_AUDIO_OUT")) {
        Puller *p = (Puller *)channel;
        /* The order matters: the thread is told to stop and joined before the header is rewritten,
           since until then it may still be writing to the same file and counting dataBytes. */
        p->quit = 1;
        pthread_join(p->thread, NULL);
        writeWaveHeader(p);
        fclose(p->wav);
        free(p);
        /* Reports 1 in place of the pointer, whose value would differ from run to run. */
        reportf("FreeAudioChannel", device, 1);
        return;
    }
    reportf("FreeAudioChannel", device, (uintptr_t)channel);
}

/* "SetChannelAttributes <device> <channel> tag=value ..." */
void mvp_SetChannelAttributes(uintptr_t device, void *channel, const AttributeTag *tags);
void mvp_SetChannelAttributes(uintptr_t device, void *channel, const AttributeTag *tags)
{
    char line[256];
    int n = snprintf(line, sizeof line, "SetChannelAttributes %lx %lx", (unsigned long)device, (unsigned long)(uintptr_t)channel);
    /* A pair needs at most 22 characters, a space, two numbers of ten digits and the equals sign,
       plus the terminator. Stopping 24 bytes before the end means no pair is cut. */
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
    /* The values wrap after 255, so byte 256 is 0 again. */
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

#ifdef INSTALL
/* Kept from mvp_InitPlugin, because mvp_RequirePlugin is not handed the tables or the plug-in's
   record. */
static const PluginApi *g_api;
static PluginBase *g_base;

int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags);
int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags)
{
    (void)vm, (void)version, (void)revision, (void)zero, (void)tags;
    typedef int32_t (*SetAdapterFn)(PluginBase *, uint32_t, const MvpTag *);
    /* Tag 2 carries the channel count, and the zero tag ends the list. */
    const MvpTag install[] = {{2, CHANNELS}, {0, 0}};
    int32_t code = ((SetAdapterFn)MVP_SLOT(g_api, PLUGTABLE_AUDIO, 2))(g_base, ADAPTER_FLAGS, install);
    reportf("RequirePlugin", (uintptr_t)code, 0);
    return code;
}
#endif

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api, (void)path;
#ifdef INSTALL
    g_api = api;
    g_base = base;
#endif
    base->words[PLUGWORD_CAPABILITIES] = CAPS;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    /* What installing itself as the audio adapter leaves in its record. */
    base->words[23] = CHANNELS;
    /* Words 23 and 27 get the same count and flags that the INSTALL variant passes through the
       audio table. */
    base->words[27] = ADAPTER_FLAGS;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void) {}
