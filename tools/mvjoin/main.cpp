// mvjoin: makes a joined program for the tests. It copies a built player, patches the offset
// word of its join block to where the joined data starts (the copy's old end), and appends an
// "MVL!" group, an "MVP!" group and an applet, each optional.
//
//   mvjoin PLAYER OUTPUT [--lib NAME FILE]... [--plugin NAME FILE]... [--pack-libs] [--pack-plugins]
//          [--applet FILE] [--offset N] [--no-patch]
//
// --offset writes N instead of the data's start; --no-patch leaves the block as it is.
// Items of a packed group are "PLPK" containers. Prints the data's start offset.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/applet/apl.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool readFile(const std::string &path, Bytes &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

void putU32(Bytes &v, uint32_t x)
{
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

Bytes pack(const Bytes &data)
{
    uLongf len = compressBound(data.size());
    Bytes out = {'P', 'L', 'P', 'K'};
    putU32(out, uint32_t(data.size()));
    const size_t head = out.size();
    out.resize(head + len);
    if (compress2(out.data() + head, &len, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
        std::fprintf(stderr, "mvjoin: compressing failed\n");
        std::exit(1);
    }
    out.resize(head + len);
    return out;
}

void appendGroup(Bytes &out, const char *tag, const std::vector<std::pair<std::string, Bytes>> &items, bool packed)
{
    if (items.empty())
        return;
    out.insert(out.end(), tag, tag + 4);
    putU32(out, packed ? 1 : 0);
    for (const auto &[name, data] : items) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        const Bytes body = packed ? pack(data) : data;
        putU32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    out.push_back(0);  // the empty name ends the group
}

// The block: the marker followed by the not-joined word and the two fixed words.
long findBlock(const Bytes &program)
{
    const char *marker = JOINBLOCK_MARKER_TEXT;
    const uint8_t words[12] = {0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};
    long found = -1;
    for (size_t i = 0; i + sizeof(JoinBlock) <= program.size(); i++) {
        if (program[i] != uint8_t(marker[0]) || std::memcmp(&program[i], marker, 32) != 0)
            continue;
        if (std::memcmp(&program[i + 36], words + 4, 8) != 0)
            continue;
        if (found >= 0) {
            std::fprintf(stderr, "mvjoin: more than one join block\n");
            return -2;
        }
        found = long(i);
    }
    (void)words;
    return found;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mvjoin PLAYER OUTPUT [--lib NAME FILE]... [--plugin NAME FILE]... "
                             "[--pack-libs] [--pack-plugins] [--applet FILE] [--offset N] [--no-patch]\n");
        return 2;
    }
    std::vector<std::pair<std::string, Bytes>> libs, plugins;
    bool packLibs = false, packPlugins = false, patch = true, haveOffset = false;
    uint32_t forcedOffset = 0;
    Bytes applet;
    for (int i = 3; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--lib" || a == "--plugin") && i + 2 < argc) {
            Bytes data;
            if (!readFile(argv[i + 2], data)) {
                std::fprintf(stderr, "mvjoin: cannot read %s\n", argv[i + 2]);
                return 1;
            }
            (a == "--lib" ? libs : plugins).emplace_back(argv[i + 1], std::move(data));
            i += 2;
        } else if (a == "--pack-libs") {
            packLibs = true;
        } else if (a == "--pack-plugins") {
            packPlugins = true;
        } else if (a == "--applet" && i + 1 < argc) {
            if (!readFile(argv[++i], applet)) {
                std::fprintf(stderr, "mvjoin: cannot read %s\n", argv[i]);
                return 1;
            }
        } else if (a == "--offset" && i + 1 < argc) {
            forcedOffset = uint32_t(std::strtoul(argv[++i], nullptr, 0));
            haveOffset = true;
        } else if (a == "--no-patch") {
            patch = false;
        } else {
            std::fprintf(stderr, "mvjoin: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Bytes program;
    if (!readFile(argv[1], program)) {
        std::fprintf(stderr, "mvjoin: cannot read %s\n", argv[1]);
        return 1;
    }
    const long block = findBlock(program);
    if (block < 0) {
        if (block == -1)
            std::fprintf(stderr, "mvjoin: no join block in %s\n", argv[1]);
        return 1;
    }
    const uint32_t start = uint32_t(program.size());
    if (patch) {
        const uint32_t offset = haveOffset ? forcedOffset : start;
        for (int k = 0; k < 4; k++)
            program[size_t(block) + 32 + k] = uint8_t(offset >> (24 - 8 * k));
    }
    appendGroup(program, "MVL!", libs, packLibs);
    appendGroup(program, "MVP!", plugins, packPlugins);
    program.insert(program.end(), applet.begin(), applet.end());

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(program.data()), std::streamsize(program.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "mvjoin: cannot write %s\n", argv[2]);
        return 1;
    }
    ::chmod(argv[2], 0755);
    std::printf("%u\n", start);
    return 0;
}
