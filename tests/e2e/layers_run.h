// What the whole-player layer tests share: netpbm pictures that PIL writes, the window's top-left
// corner read back once it stopped changing, and a player on an X server of the test's own in a
// folder where ImageMagick makes the pictures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace e2e {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// A binary PPM (3 bytes a pixel) or PGM (1 byte).
inline Picture ReadNetpbm(const std::string &file)
{
    Picture p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    const size_t channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (!channels || maxval != 255)
        return Picture{};
    p.bytes.resize(size_t(p.width) * size_t(p.height) * channels);
    in.read(reinterpret_cast<char *>(p.bytes.data()), std::streamsize(p.bytes.size()));
    return p;
}

// Calls command with the argument lines (registers r1 on) and prints what it returned.
inline std::string Call(const char *command, const std::string &args, int count)
{
    return std::string("  getglobal r0, \"") + command + "\"\n" + args + "  callcode r0, args=" +
           std::to_string(count) + ", results=1\n  getglobal r10, \"debugprint\"\n  move r11, r0\n"
           "  call r10, args=1, results=0\n";
}

// The end of an applet: "ready", then events until the test stops the player.
inline const char *const kReadyLoop = R"(
  getglobal r10, "debugprint"
  loadconst r11, "ready"
  call r10, args=1, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
)";

class LayersRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    std::unique_ptr<e2e::BackgroundRun> player;

    void TearDown() override { player.reset(); }

    bool Make(const std::string &args)
    {
        int status = -1;
        mvtest::run("cd " + e2e::quote(dir.path) + " && /usr/bin/convert " + args + " 2>&1", &status);
        return status == 0;
    }

    // The window's top-left width x height as RGB bytes, once it stopped changing.
    Picture Shoot(const std::string &window, int width = 320, int height = 240)
    {
        Picture last;
        for (int i = 0; i < 40; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const e2e::Capture c = e2e::CaptureWindow(server, dir, window);
            if (c.width < width || c.height < height)
                continue;
            Picture p;
            p.width = width;
            p.height = height;
            for (int y = 0; y < height; y++)
                p.bytes.insert(p.bytes.end(), c.rgb.begin() + (size_t(y) * size_t(c.width)) * 3,
                               c.rgb.begin() + (size_t(y) * size_t(c.width) + size_t(width)) * 3);
            if (p.bytes == last.bytes)
                return p;
            last = p;
        }
        return last;
    }
};

}  // namespace e2e
