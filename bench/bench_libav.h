// libavformat's demuxer and libavcodec's decoder on one thread, the peer that the animation
// benchmarks measure their readers against: every frame of one stream of a file decoded.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace benchlibav {

// The frames of stream decoded, or -1 when the file does not open. format names the demuxer
// for files that probing does not find (NULL: probe).
inline int64_t decodeAll(const std::string &path, int stream, const char *format = nullptr)
{
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *fmt = nullptr;
    const AVInputFormat *input = format ? av_find_input_format(format) : nullptr;
    if (avformat_open_input(&fmt, path.c_str(), input, nullptr) < 0)
        return -1;
    if (avformat_find_stream_info(fmt, nullptr) < 0 || stream >= int(fmt->nb_streams)) {
        avformat_close_input(&fmt);
        return -1;
    }
    AVStream *st = fmt->streams[stream];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int64_t frames = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0)
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                benchmark::DoNotOptimize(frame->data[0]);
                ++frames;
            }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) >= 0)
        ++frames;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

}  // namespace benchlibav
