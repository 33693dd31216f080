// AVI beside libavcodec: 100 frames of a 640 x 480 Motion-JPEG AVI that ffmpeg wrote (testsrc),
// decoded through avi_ReadFrame (open, every frame to ARGB, each freed, close) against
// libavformat's demuxer and libavcodec's mjpeg decoder on one thread (open, every frame decoded
// to YUV, close); and 100 frames written through the AVI writer (JPEG compression of ARGB
// frames, silent sound, indexes) against libavcodec's mjpeg encoder on one thread over the same
// pictures already in YUV 4:2:0 (encoding only, nothing written).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "bench_libav.h"
#include "formats/anim/fmt_avi.h"

namespace {

// The ffmpeg command in aviFile spells out the same size and frame count as text, so a change here
// must be made there too; both decode benchmarks report an error when the count differs.
constexpr int32_t W = 640, H = 480, FRAMES = 100;

// Runs ffmpeg on the first call and returns the same path afterwards. The process id in the name
// keeps parallel runs apart. An empty string means that ffmpeg failed, and callers must test for
// it.
const std::string &aviFile()
{
    static const std::string path = [] {
        const std::string p = "/tmp/mvbench-avi-" + std::to_string(getpid()) + ".avi";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -frames:v 100 "
                                "-c:v mjpeg -q:v 3 -threads 1 '" + p + "'";
        if (std::system(cmd.c_str()) != 0)
            return std::string();
        std::atexit([] { unlink(aviFile().c_str()); });
        return p;
    }();
    return path;
}

void BM_AviReadFrames(benchmark::State &state)
{
    // Fetched before the loop so that ffmpeg's run is not timed.
    const std::string &path = aviFile();
    if (path.empty()) {
        state.SkipWithError("ffmpeg did not make the file");
        return;
    }
    for (auto _ : state) {
        FileHandle *f = file_Open(path.c_str(), FILEMODE_READ, nullptr, nullptr);
        int32_t frames = 0;
        // A file that did not open gives a null reader, so one test covers both failures. The
        // frame count is checked as well, because the loop and the item rate below assume FRAMES.
        AviReader *r = f ? avi_OpenReader(f, nullptr, nullptr, &frames) : nullptr;
        if (!r || frames != FRAMES) {
            state.SkipWithError("the reader does not open the file");
            avi_CloseReader(r);
            return;
        }
        for (int32_t n = 0; n < FRAMES; ++n) {
            uint32_t *p = avi_ReadFrame(r, n);
            benchmark::DoNotOptimize(p);
            if (!p)
                state.SkipWithError("a frame failed");
            os_Free(p);
        }
        avi_CloseReader(r);
    }
    // One item is one frame, so items per second reads as frames per second: 10 iterations count
    // as 1000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_AviReadFrames)->Unit(benchmark::kMillisecond);

void BM_LibavMjpegDecode(benchmark::State &state)
{
    const std::string &path = aviFile();
    for (auto _ : state) {
        // A missing file is mapped to -1, the value decodeAll gives for a file it cannot open, so
        // both cases end in the same error. Stream 0 is the video, the only stream that the ffmpeg
        // command writes.
        const int64_t frames = path.empty() ? -1 : benchlibav::decodeAll(path, 0);
        if (frames < 0) {
            state.SkipWithError("libavformat does not open the file");
            return;
        }
        if (frames != FRAMES)
            state.SkipWithError("libavcodec decodes another number of frames");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_LibavMjpegDecode)->Unit(benchmark::kMillisecond);

// The pictures written: a gradient with a box that moves, as ARGB words.
const std::vector<std::vector<uint32_t>> &pictures()
{
    // Built once and shared by both encoding benchmarks. At 4 bytes a pixel the 100 pictures hold
    // 100 * 640 * 480 * 4 = 122,880,000 bytes until the program exits.
    static const std::vector<std::vector<uint32_t>> all = [] {
        std::vector<std::vector<uint32_t>> v(FRAMES, std::vector<uint32_t>(size_t(W) * H));
        for (int32_t n = 0; n < FRAMES; ++n)
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    // Dividing by W - 1 and H - 1 makes the ramps end at exactly 255: x = 320
                    // gives 127 and x = 639 gives 255. Blue reaches 198 in the last frame, so each
                    // channel fits its byte.
                    uint32_t r = uint32_t(x * 255 / (W - 1)), g = uint32_t(y * 255 / (H - 1)), b = uint32_t(n * 2);
                    // The 80 x 80 grey box moves 5 pixels a frame. In frame 99 it spans x = 495 to
                    // 574, still inside the picture.
                    if (x >= n * 5 && x < n * 5 + 80 && y >= 200 && y < 280)
                        r = g = b = 230;
                    v[size_t(n)][size_t(y) * W + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
                }
        return v;
    }();
    return all;
}

void BM_AviWriteFrames(benchmark::State &state)
{
    const std::string path = "/tmp/mvbench-avi-w-" + std::to_string(getpid()) + ".avi";
    const auto &frames = pictures();
    // Creating the writer, compressing the frames and finishing the file are all timed. The
    // iterations share one path, removed after the loop.
    for (auto _ : state) {
        AviWriter *w = nullptr;
        if (avi_CreateWriter(path.c_str(), "", nullptr, 25, W, H, 90, "bench", &w) != 0) {
            state.SkipWithError("the writer does not start");
            return;
        }
        for (const auto &p : frames)
            if (avi_WriteFrame(w, p.data()) != 0)
                state.SkipWithError("a frame failed");
        if (avi_FinishWriter(w) != 0)
            state.SkipWithError("the finish failed");
    }
    unlink(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_AviWriteFrames)->Unit(benchmark::kMillisecond);

void BM_LibavMjpegEncode(benchmark::State &state)
{
    av_log_set_level(AV_LOG_QUIET);
    const auto &pics = pictures();
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = W;
    ctx->height = H;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = {1, 25};
    ctx->thread_count = 1;
    // With this flag the encoder holds a fixed quantiser taken from global_quality instead of
    // steering by bit rate. FF_QP2LAMBDA scales the 3 to libavcodec's lambda units; it is the same
    // quality as -q:v 3 in the ffmpeg command.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("no mjpeg encoder");
        avcodec_free_context(&ctx);
        return;
    }
    // The pictures in YUV 4:2:0 beforehand: the peer encodes only.
    std::vector<AVFrame *> yuv;
    for (int32_t n = 0; n < FRAMES; ++n) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUVJ420P;
        f->width = W;
        f->height = H;
        // Format, width and height must be set first, since they decide the plane sizes. Rows may
        // be padded, which is why the writes below step by linesize and not by W.
        av_frame_get_buffer(f, 0);
        const uint32_t *p = pics[size_t(n)].data();
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t c = p[size_t(y) * W + x];
                const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
                // The weights add up to 256, so the shift by 8 keeps the full range: white gives
                // 255 and the box's grey 230 stays 230.
                f->data[0][y * f->linesize[0] + x] = uint8_t((77 * r + 150 * g + 29 * b) >> 8);
                // Chroma has half the size both ways, 320 x 240. The top left pixel of each 2 x 2
                // block supplies it, with no averaging.
                if (!(x & 1) && !(y & 1)) {
                    // In both chroma formulas the weights add up to 0, so grey lands on 128. Pure
                    // blue gives 128 + (32640 >> 8) = 255, the top of the byte.
                    f->data[1][(y / 2) * f->linesize[1] + x / 2] = uint8_t(128 + ((-43 * r - 85 * g + 128 * b) >> 8));
                    f->data[2][(y / 2) * f->linesize[2] + x / 2] = uint8_t(128 + ((128 * r - 107 * g - 21 * b) >> 8));
                }
            }
        f->quality = ctx->global_quality;
        yuv.push_back(f);
    }
    AVPacket *pkt = av_packet_alloc();
    // Lives outside the loop because one encoder context serves all iterations and expects rising
    // timestamps: the second iteration starts at 100, not at 0.
    int64_t pts = 0;
    for (auto _ : state) {
        for (int32_t n = 0; n < FRAMES; ++n) {
            yuv[size_t(n)]->pts = pts++;
            if (int rc = avcodec_send_frame(ctx, yuv[size_t(n)]); rc < 0) {
                char text[128];
                av_strerror(rc, text, sizeof text);
                state.SkipWithError(text);
            }
            // Takes packets until the encoder has none ready, so that it can accept the next
            // frame. Each packet's data is released before pkt is reused.
            while (avcodec_receive_packet(ctx, pkt) >= 0) {
                benchmark::DoNotOptimize(pkt->data);
                av_packet_unref(pkt);
            }
        }
    }
    av_packet_free(&pkt);
    // av_frame_free clears only the loop's copy of the pointer; the vector keeps stale ones and
    // must not be used after this.
    for (AVFrame *f : yuv)
        av_frame_free(&f);
    avcodec_free_context(&ctx);
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}
BENCHMARK(BM_LibavMjpegEncode)->Unit(benchmark::kMillisecond);

}  // namespace
