// mvasm: assembles a listing into a chunk or an applet, or disassembles a chunk.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "mvasm/mvasm.h"

namespace {

// Returning 2 lets main end with "return Usage()", and keeps bad arguments apart from the 1 used
// for read, assembly and write failures.
int Usage() {
  std::fprintf(stderr,
               "usage: mvasm [--applet | --packed] [--plugin NAME]... [--version MAJOR.MINOR] [--flags N]\n"
               "             [--big | --little] [--sizefield 4|8] -o OUT LISTING\n"
               "       mvasm -d CHUNK [-o OUT]\n");
  return 2;
}

// Binary mode keeps chunk bytes unchanged. An empty file reads successfully and leaves data empty;
// false means the open or the read failed.
bool ReadFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), (std::streamsize)size);
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, in_path;
  bool disassemble = false, applet = false, packed = false;
  mvasm::ChunkOptions copts;
  mvasm::AppletOptions aopts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference, so taking an operand also moves the loop past it. Yields null when
    // the option is the last argument, which callers must check before use.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-o") {
      const char* v = value();
      if (!v) return Usage();
      out_path = v;
    } else if (a == "-d") {
      disassemble = true;
    } else if (a == "--applet") {
      applet = true;
    } else if (a == "--packed") {
      // Packing wraps a whole plain applet, so this option has to switch on the applet step as
      // well.
      applet = packed = true;
    } else if (a == "--big") {
      copts.order = mvasm::ByteOrder::Big;
    } else if (a == "--little") {
      copts.order = mvasm::ByteOrder::Little;
    } else if (a == "--sizefield") {
      const char* v = value();
      // strcmp gives nonzero on a mismatch, so this rejects anything but exactly "4" or "8". The
      // digit subtraction below relies on that: '8' - '0' is 8.
      if (!v || (std::strcmp(v, "4") && std::strcmp(v, "8"))) return Usage();
      copts.size_width = v[0] - '0';
    } else if (a == "--plugin") {
      const char* v = value();
      if (!v) return Usage();
      aopts.plugins.push_back(v);
    } else if (a == "--version") {
      const char* v = value();
      unsigned major = 0, minor = 0;
      // Both numbers must parse, and the range check comes before the narrowing casts: 11.0 is
      // stored as 11 and 0, while 11.256 is refused instead of wrapping to 11.0.
      if (!v || std::sscanf(v, "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255) return Usage();
      aopts.version_major = (uint8_t)major;
      aopts.version_minor = (uint8_t)minor;
    } else if (a == "--flags") {
      const char* v = value();
      if (!v) return Usage();
      // Base 0 takes the radix from the prefix: 16, 0x10 and 020 all give 16.
      aopts.flags = (uint32_t)std::strtoul(v, nullptr, 0);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      if (!in_path.empty()) return Usage();
      in_path = a;
    }
  }
  // Only disassembly may omit -o, since its listing can go to stdout.
  if (in_path.empty() || (!disassemble && out_path.empty())) return Usage();

  std::string data;
  if (!ReadFile(in_path, data)) {
    std::fprintf(stderr, "%s: cannot read file\n", in_path.c_str());
    return 1;
  }
  if (disassemble) {
    std::string listing, error;
    // The span borrows data's buffer, so data must stay alive and unmodified while it is used.
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (!mvasm::Disassemble(bytes, listing, error)) {
      std::fprintf(stderr, "%s: %s\n", in_path.c_str(), error.c_str());
      return 1;
    }
    if (out_path.empty()) {
      std::fwrite(listing.data(), 1, listing.size(), stdout);
      return 0;
    }
    if (!WriteFile(out_path, listing.data(), listing.size())) {
      std::fprintf(stderr, "%s: cannot write file\n", out_path.c_str());
      return 1;
    }
    return 0;
  }

  // Assembly errors start with this name and a line number, so the failure branch below prints the
  // error without adding the path.
  copts.listing_name = in_path;
  mvasm::Chunk chunk;
  std::string error;
  if (!mvasm::Assemble(data, copts, chunk, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> result = chunk.bytes;
  // The order matters: the chunk is wrapped as an applet first, then that applet is packed. With
  // neither option the bare chunk is written.
  if (applet) result = mvasm::WriteApplet(chunk.bytes, aopts);
  if (packed) result = mvasm::PackApplet(result);
  if (!WriteFile(out_path, result.data(), result.size())) {
    std::fprintf(stderr, "%s: cannot write file\n", out_path.c_str());
    return 1;
  }
  return 0;
}
