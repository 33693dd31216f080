/* A video plug-in on Debian's FFmpeg libraries: pictures as YUV 4:2:0 planes (any other decoded
 * layout goes through libswscale) or, with the user tag "argb", as ARGB words in the host's
 * buffer; sound as signed 16-bit frames in the host's byte order through libswresample. User tags
 * that make it awkward on purpose:
 *   "bytes"   seeks by byte offsets (and leaves the stream size to the host)
 *   "slow"    sleeps that many milliseconds in every DecodeVideoFrame
 *   "notnow"  answers every other NextPacket with "nothing available now"
 * Every call is logged to MVP_TEST_REPORT as "<entry> <picture index>". The host decodes pictures
 * and sound on two threads at once, so each keeps its own codec and frame. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>

#include "plugins/mvp_plugin.h"

/* The host's user tag record. */
struct UserTag {
    struct UserTag *next;
    /* May be NULL; tagNumber skips such records instead of comparing them. */
    char *name;
    /* When set, it takes precedence over number, so a tag given as the text "40" reads as 40. */
    char *string;
    double number;
    uint32_t size;
};

typedef struct Video {
    AVFormatContext *fmt;
    /* Indexes into fmt->streams; audioIndex is -1 when there is no sound stream or no decoder for
       it. */
    int videoIndex, audioIndex;
    AVCodecContext *video, *audio;
    AVFrame *frame;       /* pictures: the video server's thread */
    AVFrame *soundFrame;  /* sound: the audio server's thread */
    struct SwsContext *sws;
    struct SwrContext *swr;
    /* Conversion target for pictures that are not already 4:2:0. One allocation holds all planes,
       so only yuv[0] is ever freed. */
    uint8_t *yuv[4];
    int yuvLines[4];
    int channels;
    int argb, bytes, slowMs, notNow;
    /* Counts NextPacket calls, but only while notNow is set. */
    unsigned calls;
    long decoded; /* pictures decoded since the open */
    /* Address of the packet last handed to the sound codec. It is only compared, never
       dereferenced, since the host may have freed the packet by then. */
    void *lastAudioPacket;
} Video;

/* Opens and closes the report for every line, so each entry is on disk as soon as the call
   returns. Without the environment variable, nothing is logged. */
static void logCall(const char *what, long index)
{
    const char *file = getenv("MVP_TEST_REPORT");
    FILE *f = file ? fopen(file, "a") : NULL;
    if (!f)
        return;
    fprintf(f, "%s %ld\n", what, index);
    fclose(f);
}

/* The first record with this exact, case-sensitive name wins. An absent tag reads as 0, which the
   callers treat as switched off. */
static double tagNumber(const struct UserTag *tags, const char *name)
{
    for (const struct UserTag *t = tags; t; t = t->next)
        if (t->name && strcmp(t->name, name) == 0)
            return t->string ? atof(t->string) : t->number;
    return 0;
}

/* Returns an opened decoder that the caller must free, or NULL with nothing left allocated. */
static AVCodecContext *openCodec(AVStream *st)
{
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return NULL;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (!c)
        return NULL;
    /* One thread: a picture comes out for every packet that goes in. */
    c->thread_count = 1;
    if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, NULL) < 0) {
        avcodec_free_context(&c);
        return NULL;
    }
    c->pkt_timebase = st->time_base;
    return c;
}

/* Also cleans up after a partly finished mvp_OpenVideo: calloc left unset members NULL, and the
   FFmpeg free functions used here accept that. The handle itself must not be NULL, because its
   picture count is logged first. */
void mvp_CloseVideo(void *handle);
void mvp_CloseVideo(void *handle)
{
    Video *v = handle;
    logCall("CloseVideo", v->decoded);
    avcodec_free_context(&v->video);
    avcodec_free_context(&v->audio);
    av_frame_free(&v->frame);
    av_frame_free(&v->soundFrame);
    sws_freeContext(v->sws);
    swr_free(&v->swr);
    av_freep(&v->yuv[0]);
    avformat_close_input(&v->fmt);
    free(v);
}

/* Opens the file, its decoders and the sound converter, then fills in format for the host. The
   user tags are read from the same format record, so the host must set them before the call.
   Returns NULL on failure, with everything released. */
void *mvp_OpenVideo(const char *file, MvpVideoFormat *format);
void *mvp_OpenVideo(const char *file, MvpVideoFormat *format)
{
    Video *v = calloc(1, sizeof *v);
    if (!v)
        return NULL;
    v->videoIndex = v->audioIndex = -1;
    /* When the open itself fails, fmt is NULL again and the close does nothing; when only the
       stream probing fails, the close is what releases the input. */
    if (avformat_open_input(&v->fmt, file, NULL, NULL) < 0 || avformat_find_stream_info(v->fmt, NULL) < 0) {
        avformat_close_input(&v->fmt);
        free(v);
        return NULL;
    }
    v->videoIndex = av_find_best_stream(v->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    v->audioIndex = av_find_best_stream(v->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, NULL, 0);
    v->frame = av_frame_alloc();
    v->soundFrame = av_frame_alloc();
    /* Pictures are required: without a video stream and a working decoder, the open fails. */
    if (v->videoIndex < 0 || !v->frame || !v->soundFrame ||
        !(v->video = openCodec(v->fmt->streams[v->videoIndex]))) {
        mvp_CloseVideo(v);
        return NULL;
    }
    /* Sound is optional. If its decoder cannot be opened, the index goes back to -1, so
       mvp_NextPacket drops the sound packets instead of handing out ones that cannot be decoded. */
    if (v->audioIndex >= 0 && (v->audio = openCodec(v->fmt->streams[v->audioIndex]))) {
        /* The host gets mono or stereo only: 1 channel stays 1, while 6 channels are mixed down to
           2. */
        v->channels = v->audio->ch_layout.nb_channels > 1 ? 2 : 1;
        AVChannelLayout out;
        av_channel_layout_default(&out, v->channels);
        /* Input and output rates are equal, so only the sample format and the channel layout
           change. */
        if (swr_alloc_set_opts2(&v->swr, &out, AV_SAMPLE_FMT_S16, v->audio->sample_rate, &v->audio->ch_layout,
                                v->audio->sample_fmt, v->audio->sample_rate, 0, NULL) < 0 ||
            swr_init(v->swr) < 0) {
            mvp_CloseVideo(v);
            return NULL;
        }
    } else {
        v->audioIndex = -1;
    }
    v->argb = tagNumber(format->userTags, "argb") != 0;
    v->bytes = tagNumber(format->userTags, "bytes") != 0;
    v->slowMs = (int)tagNumber(format->userTags, "slow");
    v->notNow = tagNumber(format->userTags, "notnow") != 0;
    AVStream *st = v->fmt->streams[v->videoIndex];
    AVRational rate = av_guess_frame_rate(v->fmt, st, NULL);
    format->width = (uint32_t)v->video->width;
    format->height = (uint32_t)v->video->height;
    /* FFmpeg counts the duration in microseconds and the host gets milliseconds: 12500000 becomes
       12500. An unknown duration is negative and is reported as 0. */
    format->duration = v->fmt->duration > 0 ? (uint32_t)(v->fmt->duration / 1000) : 0;
    format->channels = v->audio ? (uint32_t)v->channels : 0;
    format->frequency = v->audio ? (uint32_t)v->audio->sample_rate : 0;
    format->seekByBytes = (uint32_t)v->bytes;
    /* Bits per second to bytes per second: 800000 gives 100000. */
    format->byteRate = (int32_t)(v->fmt->bit_rate / 8);
    format->rgbOutput = (uint32_t)v->argb;
    format->flags = MVP_VIDEO_CANSEEK;
    /* Seconds per picture, the inverse of the frame rate: 25/1 gives 0.04. The test for a zero
       numerator avoids inverting an unknown rate, which falls back to 0.04 as well. */
    format->timeBase = rate.num ? av_q2d(av_inv_q(rate)) : 0.04;
    logCall("OpenVideo", 0);
    return v;
}

/* Returns 0 with a packet, -1 at the end of the file or on a read error, and -2 when there is
   nothing now. On 0 the host owns info->packet and gives it back through mvp_FreePacket. */
int32_t mvp_NextPacket(void *handle, MvpVideoPacketInfo *info);
int32_t mvp_NextPacket(void *handle, MvpVideoPacketInfo *info)
{
    Video *v = handle;
    /* The first call sees 0 and reads on, the second sees 1 and returns -2, and so on. This
       happens before any read, so no packet is lost. */
    if (v->notNow && (v->calls++ & 1))
        return -2;
    AVPacket *p = av_packet_alloc();
    if (!p)
        return -2;
    /* Packets of other streams, such as subtitles, are dropped; the unref empties the packet so
       that it can be filled again. */
    for (;;) {
        if (av_read_frame(v->fmt, p) < 0) {
            av_packet_free(&p);
            return -1;
        }
        if (p->stream_index == v->videoIndex || p->stream_index == v->audioIndex)
            break;
        av_packet_unref(p);
    }
    AVStream *st = v->fmt->streams[p->stream_index];
    info->packet = p;
    info->stream = p->stream_index == v->videoIndex ? 0 : 1;
    info->size = (uint32_t)p->size;
    /* Seconds, or -1.0 when the packet has no timestamp. With a time base of 1/90000, a pts of
       9000 gives 0.1. */
    info->pts = p->pts == AV_NOPTS_VALUE ? -1.0 : (double)p->pts * av_q2d(st->time_base);
    return 0;
}

void mvp_FreePacket(void *packet);
void mvp_FreePacket(void *packet)
{
    AVPacket *p = packet;
    /* Clears only the local copy of the pointer; the host's own copy is stale after this call. */
    av_packet_free(&p);
}

/* The decoded picture in YUV 4:2:0 planes: the decoder's own when it gives that layout. */
static int yuvPlanes(Video *v, MvpVideoFrameInfo *info)
{
    AVFrame *f = v->frame;
    /* YUVJ420P has the same plane layout and differs only in its value range. The planes are lent,
       not copied: they hold until the next picture is received into v->frame. */
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
        for (int i = 0; i < 3; i++) {
            info->planes[i] = f->data[i];
            info->pitches[i] = (uint32_t)f->linesize[i];
        }
        return 0;
    }
    /* The context is kept and reused while size and format stay the same. The size does not change
       here, only the pixel layout. */
    v->sws = sws_getCachedContext(v->sws, f->width, f->height, f->format, f->width, f->height, AV_PIX_FMT_YUV420P,
                                  SWS_POINT, NULL, NULL, NULL);
    if (!v->sws)
        return -1;
    /* Allocated at the first converted picture and reused afterwards, so each conversion
       overwrites the planes given out before. */
    if (!v->yuv[0] && av_image_alloc(v->yuv, v->yuvLines, f->width, f->height, AV_PIX_FMT_YUV420P, 32) < 0)
        return -1;
    sws_scale(v->sws, (const uint8_t *const *)f->data, f->linesize, 0, f->height, v->yuv, v->yuvLines);
    for (int i = 0; i < 3; i++) {
        info->planes[i] = v->yuv[i];
        info->pitches[i] = (uint32_t)v->yuvLines[i];
    }
    return 0;
}

/* ARGB words (the host's 32-bit word 0xAARRGGBB) into the host's buffer. */
static int argbPixels(Video *v, MvpVideoFrameInfo *info)
{
    AVFrame *f = v->frame;
    /* RGB32 is FFmpeg's name for the ARGB word in the machine's own byte order. */
    v->sws = sws_getCachedContext(v->sws, f->width, f->height, f->format, f->width, f->height, AV_PIX_FMT_RGB32,
                                  SWS_BICUBIC, NULL, NULL, NULL);
    if (!v->sws || !info->planes[0])
        return -1;
    /* A pitch of 0 means tightly packed rows: 320 pixels give 1280 bytes. It is written back so
       that the host learns the value used. */
    if (!info->pitches[0])
        info->pitches[0] = (uint32_t)f->width * 4;
    uint8_t *dst[4] = {info->planes[0], NULL, NULL, NULL};
    int lines[4] = {(int)info->pitches[0], 0, 0, 0};
    sws_scale(v->sws, (const uint8_t *const *)f->data, f->linesize, 0, f->height, dst, lines);
    return 0;
}

/* Decodes one packet into v->frame and describes the picture in info. Returns -1 when the packet
   is refused, yields no picture, or the picture cannot be converted. The packet stays the host's
   to free. */
int32_t mvp_DecodeVideoFrame(void *handle, void *packet, MvpVideoFrameInfo *info);
int32_t mvp_DecodeVideoFrame(void *handle, void *packet, MvpVideoFrameInfo *info)
{
    Video *v = handle;
    if (v->slowMs > 0) {
        /* Split into seconds and nanoseconds, as tv_nsec must stay below one second: 1500 ms
           becomes 1 s and 500000000 ns. */
        struct timespec ts = {v->slowMs / 1000, (long)(v->slowMs % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    /* Logged before decoding, so the first picture is 0, and a call that yields no picture logs
       the same index again next time. */
    logCall("DecodeVideoFrame", v->decoded);
    if (avcodec_send_packet(v->video, packet) < 0)
        return -1;
    if (avcodec_receive_frame(v->video, v->frame) < 0)
        return -1;
    AVStream *st = v->fmt->streams[v->videoIndex];
    const double tb = av_q2d(st->time_base);
    AVFrame *f = v->frame;
    info->repeat = f->repeat_pict;
    /* FFmpeg reports an unknown position as a negative number; the host gets 0 then. */
    info->bytePos = (uint32_t)(f->pkt_pos < 0 ? 0 : f->pkt_pos);
    info->dts = f->pkt_dts == AV_NOPTS_VALUE ? -1.0 : (double)f->pkt_dts * tb;
    info->pts = f->best_effort_timestamp == AV_NOPTS_VALUE ? -1.0 : (double)f->best_effort_timestamp * tb;
    /* Counted before the conversion, so a picture that fails to convert still moves the index on. */
    v->decoded++;
    return v->argb ? argbPixels(v, info) : yuvPlanes(v, info);
}

/* Called repeatedly with the same packet until finished is 1. A packet holding one sound frame
   takes two calls: the first produces the sound, the second finds the codec empty and finishes. */
int32_t mvp_DecodeAudioFrame(void *handle, void *packet, MvpAudioFrameInfo *info);
int32_t mvp_DecodeAudioFrame(void *handle, void *packet, MvpAudioFrameInfo *info)
{
    Video *v = handle;
    info->produced = 0;
    info->finished = 1;
    if (!v->audio)
        return -1;
    /* A packet is sent only on its first call; sending it again on the later ones would decode its
       sound twice. */
    if (packet != v->lastAudioPacket) {
        v->lastAudioPacket = packet;
        if (avcodec_send_packet(v->audio, packet) < 0)
            return -1;
    }
    const uint32_t frameBytes = (uint32_t)v->channels * 2;
    /* A whole frame of sound per call; the packet is used up once the codec has nothing more. */
    if (avcodec_receive_frame(v->audio, v->soundFrame) < 0) {
        /* Forgotten because the next packet may be allocated at the same address and must still be
           sent. */
        v->lastAudioPacket = NULL;
        return 0;
    }
    /* The converter counts frames, not bytes: 8192 bytes of stereo at 4 bytes a frame give room
       for 2048. Sound beyond that stays buffered in the converter. */
    int room = (int)(info->capacity / frameBytes);
    uint8_t *out[1] = {info->buffer};
    AVFrame *f = v->soundFrame;
    int n = swr_convert(v->swr, out, room, (const uint8_t **)f->extended_data, f->nb_samples);
    if (n > 0)
        info->produced = (uint32_t)n * frameBytes;
    info->finished = 0;
    return 0;
}

/* Moves only the demuxer; pictures and sound already in the codecs are dropped by mvp_FlushVideo
   and mvp_FlushAudio. */
int32_t mvp_SeekVideo(void *handle, uint32_t position, uint32_t byBytes);
int32_t mvp_SeekVideo(void *handle, uint32_t position, uint32_t byBytes)
{
    Video *v = handle;
    logCall("SeekVideo", (long)position);
    int r;
    /* Bytes are used only if the host asks and the tag is set. Otherwise position is in
       milliseconds and becomes microseconds, 2500 giving 2500000; it is widened to 64 bits first,
       as the product would overflow 32 bits after about 71 minutes. */
    if (byBytes && v->bytes)
        r = av_seek_frame(v->fmt, -1, (int64_t)position, AVSEEK_FLAG_BYTE);
    else
        r = av_seek_frame(v->fmt, -1, (int64_t)position * 1000, AVSEEK_FLAG_BACKWARD);
    /* A return to the start gets a second try by time, for when the first seek was refused. */
    if (r < 0 && position == 0)
        r = av_seek_frame(v->fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    return r < 0 ? -1 : 0;
}

void mvp_FlushAudio(void *handle);
void mvp_FlushAudio(void *handle)
{
    Video *v = handle;
    if (v->audio)
        avcodec_flush_buffers(v->audio);
    /* Otherwise a new packet at the old address would be taken for one already sent. */
    v->lastAudioPacket = NULL;
}

void mvp_FlushVideo(void *handle, uintptr_t reserved);
void mvp_FlushVideo(void *handle, uintptr_t reserved)
{
    (void)reserved;
    Video *v = handle;
    avcodec_flush_buffers(v->video);
}

/* The count stored in the container, which FFmpeg leaves at 0 when it is not known. */
int32_t mvp_GetVideoFrames(void *handle, uintptr_t reserved);
int32_t mvp_GetVideoFrames(void *handle, uintptr_t reserved)
{
    (void)reserved;
    Video *v = handle;
    return (int32_t)v->fmt->streams[v->videoIndex]->nb_frames;
}

/* The demuxer's short name. The string belongs to FFmpeg and must not be freed. */
const char *mvp_GetVideoFormat(void *handle, uintptr_t reserved);
const char *mvp_GetVideoFormat(void *handle, uintptr_t reserved)
{
    (void)reserved;
    Video *v = handle;
    return v->fmt->iformat->name;
}

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)api;
    (void)path;
    /* Silences FFmpeg's messages for the whole process, not just for this plug-in. */
    av_log_set_level(AV_LOG_QUIET);
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_VIDEO;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "FFmpeg video";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
}
