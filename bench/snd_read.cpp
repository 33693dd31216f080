// Reading whole sound files in 4096-frame pieces: the built-in WAVE, 8SVX (stereo, planar) and
// 16SV readers beside libsndfile's sf_readf_short on the same files, and MP3 through the sound
// plug-in beside a bare mpg123_read loop over the same library. Items are frames.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/snd_stream.h"
#include "core/os/os.h"
#include "plugins/plug.h"

namespace {

namespace fs = std::filesystem;
// Each pass opens a file, reads it to its end and closes it, so opening is part of the measured
// time. The inputs come from files(), which builds them and loads the plug-in on its first call;
// the benchmarks call it before their timed loops start. readPlayer and readSndfile run the same
// kind of loop over the two libraries, and the loader name given to readPlayer selects the
// built-in readers or the plug-in.
constexpr uint32_t kPiece = 4096;

struct Files {
    std::string dir, wav, svx, sv16, mp3;
    PluginNode *node = nullptr;
};

// Ten seconds of two tones in each layout, made once by sox, libsndfile and ffmpeg.
Files &files()
{
    // The lambda runs once, at the first call; later benchmarks reuse the same files and the same
    // loaded plug-in.
    static Files f = [] {
        Files x;
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/mv_bench_snd_XXXXXX";
        x.dir = mkdtemp(pattern);
        x.wav = x.dir + "/a.wav";
        x.svx = x.dir + "/a.8svx";
        x.sv16 = x.dir + "/a.16sv";
        x.mp3 = x.dir + "/a.mp3";
        const std::string tone = " synth 10 sine 300 sine 1234 2>/dev/null";
        if (std::system(("sox -V0 -n -r 44100 -c 2 -b 16 " + x.wav + tone).c_str()) ||
            std::system(("sox -V0 -n -r 44100 -c 2 -b 8 -e signed-integer " + x.svx + tone).c_str()) ||
            std::system(("ffmpeg -v error -y -i " + x.wav + " -c:a libmp3lame -b:a 192k " + x.mp3).c_str()))
            std::abort();
        SF_INFO in{};
        SNDFILE *r = sf_open(x.wav.c_str(), SFM_READ, &in);
        // Interleaved stereo needs two samples per frame: 10 s at 44100 Hz is 441000 frames and
        // 882000 samples. The mono file takes every even sample, which is the left channel.
        std::vector<short> pcm(size_t(in.frames) * 2), mono(size_t(in.frames));
        sf_readf_short(r, pcm.data(), in.frames);
        sf_close(r);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = pcm[2 * i];
        SF_INFO out{};
        out.samplerate = in.samplerate;
        out.channels = 1;
        out.format = SF_FORMAT_SVX | SF_FORMAT_PCM_16;
        SNDFILE *w = sf_open(x.sv16.c_str(), SFM_WRITE, &out);
        sf_writef_short(w, mono.data(), in.frames);
        sf_close(w);
        // The sound plug-in joins the plug-in list as the plug-in manager would put it there.
        uint32_t caps = 0;
        PluginHandle *handle = nullptr;
        if (plug_LoadModule(MV_TEST_PLUGIN_DIR "/sound.mvp", &caps, &handle) != 0)
            std::abort();
        x.node = static_cast<PluginNode *>(os_Alloc(sizeof(PluginNode), 1));
        x.node->handle = handle;
        x.node->capabilities = caps;
        plug_PluginList = x.node;
        return x;
    }();
    return f;
}

void readPlayer(benchmark::State &state, const std::string &path, const char *loaders)
{
    // Four bytes per frame hold 16-bit stereo, the widest layout read here; 8-bit stereo and
    // 16-bit mono need half of it.
    std::vector<uint8_t> buf(kPiece * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        SoundStream *s = nullptr;
        if (snd_OpenSoundStream(path.c_str(), loaders, nullptr, nullptr, 0, 0, 0, &s, nullptr) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        // Ends when the reader sets end or delivers nothing. Frames are added before either test,
        // so a short last piece still counts: 441000 frames are 107 full pieces and one of 2728.
        for (uint32_t end = 0; !end;) {
            const uint32_t got = snd_ReadStream(s, buf.data(), kPiece, &end);
            frames += got;
            if (!got)
                break;
        }
        benchmark::DoNotOptimize(buf.data());
        snd_CloseStream(s);
    }
    // The sum already covers all passes, so it is not multiplied by the iteration count.
    state.SetItemsProcessed(frames);
}

void readSndfile(benchmark::State &state, const std::string &path)
{
    // Two samples per frame, enough for stereo. sf_readf_short returns 16-bit samples for 8-bit
    // files too, so the 8SVX run includes widening them.
    std::vector<short> buf(kPiece * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        for (sf_count_t got; (got = sf_readf_short(f, buf.data(), kPiece)) > 0;)
            frames += got;
        benchmark::DoNotOptimize(buf.data());
        sf_close(f);
    }
    state.SetItemsProcessed(frames);
}

void BM_Wave_Player(benchmark::State &s) { readPlayer(s, files().wav, "inbuilt"); }
void BM_Wave_Sndfile(benchmark::State &s) { readSndfile(s, files().wav); }
void BM_Svx8Stereo_Player(benchmark::State &s) { readPlayer(s, files().svx, "inbuilt"); }
void BM_Svx8Stereo_Sndfile(benchmark::State &s) { readSndfile(s, files().svx); }
void BM_Svx16_Player(benchmark::State &s) { readPlayer(s, files().sv16, "inbuilt"); }
void BM_Svx16_Sndfile(benchmark::State &s) { readSndfile(s, files().sv16); }
void BM_Mp3_Plugin(benchmark::State &s) { readPlayer(s, files().mp3, "sound"); }

// What the plug-in does per file, without the host around it.
void BM_Mp3_Mpg123(benchmark::State &state)
{
    const std::string &path = files().mp3;
    std::vector<uint8_t> buf(kPiece * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        mpg123_handle *mh = mpg123_new(nullptr, nullptr);
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_open(mh, path.c_str());
        // The file's own rate and channel count have to be known first, because they are passed
        // back below as the only output format allowed.
        mpg123_getformat(mh, &rate, &channels, &encoding);
        // Clears the accepted output formats, so that the next call leaves just 16-bit samples at
        // the file's rate and channels.
        mpg123_format_none(mh);
        mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
        // Goes through the whole file to find its exact length, a cost that belongs to each pass.
        mpg123_scan(mh);
        benchmark::DoNotOptimize(mpg123_length(mh));
        for (;;) {
            size_t n = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &n);
            // n is in bytes, and a 16-bit stereo frame has 4. It is added before the result is
            // tested, since the call that reports the end may still have delivered data.
            frames += int64_t(n / 4);
            // A new-format result only announces the output format, so reading goes on after it.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
                break;
        }
        benchmark::DoNotOptimize(buf.data());
        mpg123_delete(mh);
    }
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_Wave_Player);
BENCHMARK(BM_Wave_Sndfile);
BENCHMARK(BM_Svx8Stereo_Player);
BENCHMARK(BM_Svx8Stereo_Sndfile);
BENCHMARK(BM_Svx16_Player);
BENCHMARK(BM_Svx16_Sndfile);
BENCHMARK(BM_Mp3_Plugin);
BENCHMARK(BM_Mp3_Mpg123);

}  // namespace
