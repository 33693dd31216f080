// A real image plug-in behind the image loader's loader list: a PPM file that ImageMagick wrote
// loads through the plug-in with the pixels PIL decodes, the player's own readers refuse it, and
// a disabled plug-in is passed by.
#include <sstream>

#include "image/img.h"
#include "plugins/plug_fixture.h"
#include "vm/err/err_codes.h"

namespace {

using plugtest::PluginHost;

// Gives the command's standard output, or an empty string if it can't be started or exits with an
// error, so partial output never passes for a result.
std::string output(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

class PluginImage : public PluginHost {
protected:
    void SetUp() override
    {
        PluginHost::SetUp();
        picture_ = (dir_ / "corners.ppm").string();
        // Four corner colours blended across the picture: every pixel differs from its neighbours.
        ASSERT_EQ(std::system(("/usr/bin/convert -size 13x9 xc: -sparse-color bilinear "
                               "'0,0 red 12,0 lime 0,8 blue 12,8 yellow' -depth 8 '" + picture_ + "'").c_str()),
                  0);
        const std::string hex = output("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "im = Image.open(sys.argv[1]); print(im.size[0], im.size[1], im.mode, "
                                       "im.tobytes().hex())\" '" + picture_ + "'");
        std::istringstream in(hex);
        std::string mode, bytes;
        in >> width_ >> height_ >> mode >> bytes;
        // Also catches a failed Python run: its empty output leaves mode empty.
        ASSERT_EQ(mode, "RGB");
        // Three bytes a pixel, each as two hex digits: 13 x 9 pixels make 702 characters.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(width_ * height_ * 6));
        for (int32_t i = 0; i < width_ * height_; ++i) {
            const uint32_t rgb = static_cast<uint32_t>(std::stoul(bytes.substr(static_cast<size_t>(i) * 6, 6), nullptr, 16));
            // The file has no alpha, so opaque is added: "ff0000" becomes 0xFFFF0000, the form in
            // which the loader's pixels are compared.
            expected_.push_back(0xFF000000u | rgb);
        }
        ASSERT_EQ(load("ppm", &ppm_), 0);
    }

    // Appends to pixels and sets loader only on success, so callers must pass an empty vector and
    // can reuse it after a failure.
    int32_t loadWith(const char *loaders, std::vector<uint32_t> *pixels, PluginBase **loader)
    {
        ImageLoadOptions o{};
        o.loaders = loaders;
        ImageHandle *h = nullptr;
        int32_t w = 0, hgt = 0, perRow = 0, vector = 0;
        int32_t code = img_LoadImage(picture_.c_str(), &o, &h, &w, &hgt, &perRow, &vector);
        if (code == 0) {
            EXPECT_EQ(w, width_);
            EXPECT_EQ(hgt, height_);
            const auto *words = static_cast<const uint32_t *>(h->pixels);
            // Copied row by row because perRow, counted in pixels, is the distance between rows
            // and need not equal the width.
            for (int32_t y = 0; y < hgt; ++y)
                pixels->insert(pixels->end(), words + y * perRow, words + y * perRow + w);
            *loader = h->loader;
            img_Release(h);
        }
        return code;
    }

    std::string picture_;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint32_t> expected_;
    PluginBase *ppm_ = nullptr;
};

TEST_F(PluginImage, TheLoaderListReachesThePluginWhosePixelsEqualPILs)
{
    EXPECT_EQ(width_, 13);
    EXPECT_EQ(height_, 9);
    // The plug-in is reached in three ways: by the general word "plugin", by its own name ahead of
    // the player's readers, and with no list given.
    for (const char *loaders : {"plugin", "ppm|inbuilt", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(loaders ? loaders : "NULL");
        std::vector<uint32_t> pixels;
        PluginBase *loader = nullptr;
        ASSERT_EQ(loadWith(loaders, &pixels, &loader), 0);
        // Equal pixels alone would not show who decoded the file; the handle's loader does.
        EXPECT_EQ(loader, ppm_);
        EXPECT_EQ(pixels, expected_);
    }
}

TEST_F(PluginImage, TheOwnReadersRefuseTheFileAndADisabledPluginIsPassedBy)
{
    std::vector<uint32_t> pixels;
    PluginBase *loader = nullptr;
    // Shows that the successes in the other test can't have come from the player's own readers.
    EXPECT_EQ(loadWith("inbuilt", &pixels, &loader), ERR_LOADPICTURE2);
    // The flag is set in the base table of the loaded plug-in, which stays in the list. Neither
    // the general word nor its own name may reach it now.
    ppm_->words[PLUGWORD_DISABLED] = 1;
    EXPECT_EQ(loadWith("plugin", &pixels, &loader), ERR_LOADPICTURE2);
    EXPECT_EQ(loadWith("ppm", &pixels, &loader), ERR_LOADPICTURE2);
    ppm_->words[PLUGWORD_DISABLED] = 0;
    EXPECT_EQ(loadWith("plugin", &pixels, &loader), 0);
    // Holds only if the three refused loads added nothing to the shared vector.
    EXPECT_EQ(pixels, expected_);
}

}  // namespace
