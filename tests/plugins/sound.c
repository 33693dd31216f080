/* A sound plug-in on Debian's decoders: Ogg Vorbis through libvorbisfile (each link of a chained
 * file is a subsong) and MPEG audio through libmpg123, as signed 16-bit frames. Variants:
 *   UNKNOWN_LENGTH   reports no length and no seeking (flag bit 3)
 *   BIG_ENDIAN_OUT   delivers big-endian frames (flag bit 0)
 *   BITS24           decodes MPEG audio to 24-bit samples */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include "plugins/mvp_plugin.h"

/* State of one open stream. isOgg decides which half is in use: vf with the link and frame counts,
   or mh alone. calloc zeroes the rest, so start and done begin at 0. */
typedef struct Decoder {
    int isOgg;
    OggVorbis_File vf;
    int link;            /* the Ogg link that is the subsong */
    ogg_int64_t start;   /* its first frame in the whole file */
    ogg_int64_t frames;  /* its length */
    ogg_int64_t done;    /* frames delivered from it */
    mpg123_handle *mh;
    /* Size of one frame over all channels: 4 for 16-bit stereo, 6 for 24-bit stereo. */
    uint32_t frameBytes;
} Decoder;

static int isOggFile(const char *name)
{
    char magic[4] = {0};
    FILE *f = fopen(name, "rb");
    if (!f)
        return 0;
    size_t n = fread(magic, 1, 4, f);
    fclose(f);
    return n == 4 && memcmp(magic, "OggS", 4) == 0;
}

/* The byte-order bit has to agree with the order readOgg requests from ov_read, so both depend on
   the same macro and host test. */
static uint32_t streamFlags(int canSeek)
{
    uint32_t flags = MVP_SOUNDSTREAM_SIGNED;
#ifdef BIG_ENDIAN_OUT
    flags |= MVP_SOUNDSTREAM_BIGENDIAN;
#else
    if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        flags |= MVP_SOUNDSTREAM_BIGENDIAN;
#endif
#ifdef UNKNOWN_LENGTH
    (void)canSeek;
    flags |= MVP_SOUNDSTREAM_UNKNOWNLENGTH;
#else
    if (canSeek)
        flags |= MVP_SOUNDSTREAM_CANSEEK;
#endif
    return flags;
}

/* Takes the wanted subsong from info and fills in the rest. On failure the caller gets NULL and
   nothing stays open. */
static void *openOgg(const char *name, MvpSoundStreamInfo *info)
{
    Decoder *d = calloc(1, sizeof *d);
    if (!d)
        return NULL;
    if (ov_fopen(name, &d->vf) != 0) {
        free(d);
        return NULL;
    }
    int links = (int)ov_streams(&d->vf);
    if ((int)info->subsong >= links) {
        ov_clear(&d->vf);
        free(d);
        return NULL;
    }
    d->isOgg = 1;
    d->link = (int)info->subsong;
    /* Sums the links before the chosen one: with links of 1000 and 500 frames, subsong 1 gets
       start 1000 and frames 500. */
    for (int i = 0; i < d->link; i++)
        d->start += ov_pcm_total(&d->vf, i);
    d->frames = ov_pcm_total(&d->vf, d->link);
    /* Opening a chained file leaves the decoder wherever its scan of the links ended. */
    if (ov_seekable(&d->vf))
        ov_pcm_seek(&d->vf, d->start);
    vorbis_info *vi = ov_info(&d->vf, d->link);
    info->channels = (uint32_t)vi->channels;
    info->bits = 16;
    info->rate = (uint32_t)vi->rate;
    info->frames = (uint32_t)d->frames;
    info->subsongs = (uint32_t)links;
    info->flags = streamFlags(ov_seekable(&d->vf));
    d->frameBytes = info->channels * 2;
    return d;
}

/* Opens the file once to learn its rate and channel count, then fixes the sample encoding. The
   handle belongs to the Decoder only from the point where that is allocated, so earlier failures
   delete it directly. */
static void *openMpeg(const char *name, MvpSoundStreamInfo *info)
{
    int err = 0;
    mpg123_handle *mh = mpg123_new(NULL, &err);
    if (!mh)
        return NULL;
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open(mh, name) != MPG123_OK || mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
        mpg123_delete(mh);
        return NULL;
    }
#ifdef BITS24
    const int wanted = MPG123_ENC_SIGNED_24;
    const uint32_t bits = 24;
#else
    const int wanted = MPG123_ENC_SIGNED_16;
    const uint32_t bits = 16;
#endif
    /* Empties the list of accepted output formats first, so that the one added next is the only
       one left. */
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, wanted);
    Decoder *d = calloc(1, sizeof *d);
    if (!d) {
        mpg123_delete(mh);
        return NULL;
    }
    d->mh = mh;
    /* Goes through the whole file so that the length below is exact and not an estimate. */
    mpg123_scan(mh);
    off_t length = mpg123_length(mh);
    info->channels = (uint32_t)channels;
    info->bits = bits;
    info->rate = (uint32_t)rate;
    /* mpg123_length gives a negative code on failure, which must not be cast into a huge frame
       count. */
    info->frames = length > 0 ? (uint32_t)length : 0;
    info->flags = streamFlags(1);
    d->frameBytes = (uint32_t)channels * bits / 8;
    return d;
}

void *mvp_OpenStream(const char *name, MvpSoundStreamInfo *info);
void *mvp_OpenStream(const char *name, MvpSoundStreamInfo *info)
{
    /* Ogg files are known by their content, whatever their name, so this comes before the suffix
       test. */
    if (isOggFile(name))
        return openOgg(name, info);
    if (info->subsong != 0)
        return NULL;
    /* mpg123 would take almost anything as MPEG audio: only names ending in .mp3. */
    size_t n = strlen(name);
    /* The length test keeps the pointer from going before the start of a short name. The
       comparison is case-sensitive: "a.MP3" is refused. */
    if (n < 4 || strcmp(name + n - 4, ".mp3") != 0)
        return NULL;
    return openMpeg(name, info);
}

/* The handle must come from a successful mvp_OpenStream; it is not checked for NULL and is invalid
   afterwards. */
void mvp_CloseStream(void *handle);
void mvp_CloseStream(void *handle)
{
    Decoder *d = handle;
    if (d->isOgg)
        ov_clear(&d->vf);
    else
        mpg123_delete(d->mh);
    free(d);
}

/* The frame counts from the start of the subsong: frame 200 of a link starting at 1000 seeks to
   1200 in the file. done has to follow for Ogg, since readOgg finds the end by it; mpg123 keeps
   its own position. */
void mvp_SeekStream(void *handle, uint32_t frame);
void mvp_SeekStream(void *handle, uint32_t frame)
{
    Decoder *d = handle;
    if (d->isOgg) {
        ov_pcm_seek(&d->vf, d->start + frame);
        d->done = frame;
    } else {
        mpg123_seek(d->mh, (off_t)frame, SEEK_SET);
    }
}

/* Repeats ov_read, which may return less than asked, until the request is filled or the subsong
   ends. A short count can therefore come together with the end mark. */
static uint32_t readOgg(Decoder *d, char *out, uint32_t frames, uint32_t *end)
{
#ifdef BIG_ENDIAN_OUT
    const int big = 1;
#else
    const int big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
#endif
    uint32_t got = 0;
    while (got < frames) {
        if (d->done >= d->frames) {
            *end = 1;
            break;
        }
        /* Limits the read to what the subsong still has: at frame 450 of 500, a request for 100
           asks for 50. */
        ogg_int64_t room = frames - got;
        if (room > d->frames - d->done)
            room = d->frames - d->done;
        int link = -1;
        long r = ov_read(&d->vf, out + (size_t)got * d->frameBytes, (int)(room * d->frameBytes), big, 2, 1, &link);
        /* A gap in the data is no end; reading resumes after it. */
        if (r == OV_HOLE)
            continue;
        /* Neither got nor done moves, so the next read overwrites these frames. */
        if (r > 0 && link < d->link)
            continue; /* what is left of the link before, after a seek to this one's start */
        /* Zero is the end of the file and a negative value an error; a later link means the
           subsong is over. */
        if (r <= 0 || link != d->link) {
            *end = 1;
            break;
        }
        got += (uint32_t)(r / d->frameBytes);
        d->done += r / d->frameBytes;
    }
    return got;
}

/* Works in bytes and converts to frames at the end: 100 frames of 16-bit stereo are 400 bytes. */
static uint32_t readMpeg(Decoder *d, unsigned char *out, uint32_t frames, uint32_t *end)
{
    size_t want = (size_t)frames * d->frameBytes, have = 0;
    while (have < want) {
        size_t n = 0;
        int r = mpg123_read(d->mh, out + have, want - have, &n);
        /* Counted before the status is looked at, because the final call can deliver bytes as
           well. */
        have += n;
        /* A format notice does not end the stream, and another error does so only when it brought
           no bytes. */
        if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT && n == 0)) {
            *end = 1;
            break;
        }
    }
    return (uint32_t)(have / d->frameBytes);
}

/* Reports the end both in the block and through the pointer. The readers only ever set the mark,
   hence the 0 it starts from. */
uint32_t mvp_StreamSamples(void *handle, MvpSoundReadBlock *block, uint32_t frames, uint32_t *end);
uint32_t mvp_StreamSamples(void *handle, MvpSoundReadBlock *block, uint32_t frames, uint32_t *end)
{
    Decoder *d = handle;
    uint32_t ended = 0;
    uint32_t got = d->isOgg ? readOgg(d, block->buffer, frames, &ended)
                            : readMpeg(d, block->buffer, frames, &ended);
    block->delivered = got;
    block->end = ended;
    *end = ended;
    return got;
}

const char *mvp_GetFormatName(void *handle);
const char *mvp_GetFormatName(void *handle)
{
    Decoder *d = handle;
    return d->isOgg ? "Ogg Vorbis" : "MPEG audio";
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    mpg123_init();
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SOUND;
    base->words[PLUGWORD_VERSION] = 1;
    /* The word keeps only the pointer, so the text must outlive this call, as a string literal
       does. */
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "Vorbis and MPEG audio";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
