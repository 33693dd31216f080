// AVI files through the whole player: anims loaded and opened from files ffmpeg wrote, the
// attributes scripts see, and SaveAnim in Motion-JPEG, which ffprobe and ffmpeg read back.
#include <gtest/gtest.h>

#include <string>

#include "e2e/display_run.h"

namespace {

// Runs a shell command, fails the test unless it exits with 0, and returns its output. Error
// output is merged in, so it shows up in the failure text, and an empty answer means that the tool
// had nothing to complain about.
std::string run(const std::string &command)
{
    int status = -1;
    const std::string out = mvtest::run(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
}

TEST(AnimAviRun, LoadOpenAndSaveAvi)
{
    mvtest::TempDir dir;
    // A moving test picture at 25 frames a second and a tone, so the files carry sound beside the
    // video.
    const std::string src = " -f lavfi -i testsrc=size=48x32:rate=25 -f lavfi -i sine=sample_rate=44100 ";
    // 0.24 seconds at 25 frames a second are the 6 frames expected below.
    run("ffmpeg -v error -y" + src + "-t 0.24 -c:v mjpeg -q:v 2 -c:a pcm_s16le " + e2e::quote(dir / "six.avi"));
    run("ffmpeg -v error -y" + src + "-frames:v 1 -c:v mjpeg -c:a pcm_s16le " + e2e::quote(dir / "one.avi"));
    auto file = [&](const char *name) { return "\"" + dir / name + "\""; };
    // The loaded anim 1 and the opened anim 2 go through the same questions and are both saved;
    // the files are examined once the whole table has run. A frame rate of 0 has to be refused
    // with 1055.
    e2e::expectTableCasesOn(nullptr, {
                                         {"isanim", {file("one.avi")}, 1, "0 1"},
                                         {"isanim", {file("six.avi")}, 1, "0 1"},
                                         {"loadanim", {"1", file("six.avi")}, 0, "0"},
                                         {"openanim", {"2", file("six.avi")}, 0, "0"},
                                         {"getattribute", {"4", "1", "11"}, 1, "0 6"},
                                         {"getattribute", {"4", "2", "11"}, 1, "0 6"},
                                         {"getattribute", {"4", "1", "19"}, 1, "0 AVI MJPEG"},
                                         {"getattribute", {"4", "2", "19"}, 1, "0 AVI MJPEG"},
                                         {"saveanim", {"1", file("loaded.avi"), "1", "{fps=25}"}, 0, "0"},
                                         {"saveanim", {"2", file("opened.avi"), "1", "{fps=25}"}, 0, "0"},
                                         {"saveanim", {"1", file("zero.avi"), "1", "{fps=0}"}, 0, "1055"},
                                     });
    for (const char *name : {"loaded.avi", "opened.avi"}) {
        // With -count_frames ffprobe decodes the stream and counts, so the 6 does not rest on what
        // the file's header claims.
        const std::string info =
            run("ffprobe -v error -count_frames -select_streams v -show_entries "
                "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                e2e::quote(dir / name));
        EXPECT_EQ(info, "codec_name=mjpeg\ncodec_tag_string=MJPG\nwidth=48\nheight=32\nr_frame_rate=25/1\n"
                        "nb_read_frames=6\n")
            << name;
        // Decodes the whole file into nothing; at this log level any output would be an error.
        EXPECT_EQ(run("ffmpeg -v error -i " + e2e::quote(dir / name) + " -f null -"), "") << name;
    }
    // Loaded and opened, the anim gives the same frames, and so the same pictures are saved.
    const std::string loaded = run("ffmpeg -v error -i " + e2e::quote(dir / "loaded.avi") + " -f rawvideo -pix_fmt rgb24 -");
    const std::string opened = run("ffmpeg -v error -i " + e2e::quote(dir / "opened.avi") + " -f rawvideo -pix_fmt rgb24 -");
    // Six frames of 48 x 32 with 3 bytes a pixel: 27648 bytes.
    EXPECT_EQ(loaded.size(), size_t(48 * 32 * 3 * 6));
    // Compared as a truth value, so that a failure does not print the raw pictures.
    EXPECT_TRUE(loaded == opened);
}

}  // namespace
