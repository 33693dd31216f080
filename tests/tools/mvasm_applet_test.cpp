// Applet containers, the packed form read back by an independent zlib (Python's), the command-line
// tool and the bundled demo.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mvasm/mvasm.h"

namespace {

// The view's length decides what is copied, so callers whose data holds zero bytes pass an
// explicit count; a view made from a plain literal would end at the first zero.
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Scratch directory that lives as long as the test body. The destructor also runs when a failed
// ASSERT_ returns early, so the files are removed on that path too.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/mvasm_test.XXXXXX";
    const char* p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

// A file that cannot be opened reads as an empty vector, so a missing output shows up as a byte
// mismatch or a failed size check in the caller.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command; returns its exit status and its output (stdout and stderr together).
int RunCommand(const std::string& cmd, std::string& output) {
  output.clear();
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = pclose(p);
  // -1 stands for a process that did not exit by itself, such as one ended by a signal. A program
  // the shell cannot find still exits normally, with the shell's 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Mvasm() { return std::string(MV_BINARY_DIR) + "/mvasm"; }

TEST(MvasmApplet, FirstSectionsHaveTheProbeLayout) {
  std::vector<uint8_t> chunk = mvasm::AssembleOrThrow("return\n").bytes;
  mvasm::AppletOptions o;
  o.flags = 0x00000300;
  o.plugins = {"jpeg", "ogg"};
  o.sections.push_back(mvasm::SectionText(11, "Title"));
  o.after_script = {'I', 0, 0};
  std::vector<uint8_t> a = mvasm::WriteApplet(chunk, o);
  // The flags are bytes 8 to 11, high byte first, so 0x00000300 appears as 0, 0, 3, 0. The plug-in
  // list starts right behind these 15 bytes.
  std::vector<uint8_t> head = {'M', 'V', 'A', 0, 10, 11, 0, 36, 0, 0, 3, 0, 35, 1, 38};
  ASSERT_GE(a.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 15), head);
  // 18 bytes: ten for the two names and the empty string that ends the list, seven for section 11
  // (0x0b, the text, its NUL), and one for the id of section 1, whose big-endian length and chunk
  // are appended below. The caller's sections thus come before the script, and after_script comes
  // behind it.
  std::vector<uint8_t> rest = Bytes(std::string_view("jpeg\0ogg\0\0" "\x0bTitle\0" "\x01", 18));
  rest.push_back((uint8_t)(chunk.size() >> 24));
  rest.push_back((uint8_t)(chunk.size() >> 16));
  rest.push_back((uint8_t)(chunk.size() >> 8));
  rest.push_back((uint8_t)chunk.size());
  rest.insert(rest.end(), chunk.begin(), chunk.end());
  rest.insert(rest.end(), {'I', 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 15, a.end()), rest);

  // no plug-ins: the list is just its terminating empty string
  std::vector<uint8_t> plain = mvasm::WriteApplet(chunk);
  EXPECT_EQ(plain[15], 0);
  EXPECT_EQ(plain[16], 1);
}

TEST(MvasmApplet, SectionBuilders) {
  // The count comes first, then a four-byte position and a NUL-terminated name for each label,
  // high byte first: 4 + (4 + 6) + (4 + 2) = 20 bytes.
  EXPECT_EQ(mvasm::SectionLabels({{"Start", 3}, {"b", 0x01020304}}).data,
            Bytes(std::string_view("\0\0\0\2" "\0\0\0\3Start\0" "\1\2\3\4b\0", 20)));
  // Type byte 1 introduces NUL-terminated text, type byte 0 an eight-byte big-endian double (2.0
  // is 0x40 and seven zeros). An empty name closes the list.
  mvasm::AppletSection uc = mvasm::SectionUserConstants(
      {{"#NAME", true, "text"}, {"#PI", false, "", 2.0}});
  EXPECT_EQ(uc.id, 31);
  EXPECT_EQ(uc.data, Bytes(std::string_view("#NAME\0\1text\0" "#PI\0\0\x40\0\0\0\0\0\0\0" "\0", 26)));
  mvasm::AppletSection inc8 = mvasm::SectionInclude(8, 1, 20, 5, "a.mvs");
  EXPECT_EQ(inc8.data, Bytes(std::string_view("\0\0\0\1\0\0\0\x14\0\0\0\5a.mvs\0", 18)));
  mvasm::AppletSection inc27 = mvasm::SectionInclude(27, 1, 2, 3, "s", "c");
  EXPECT_EQ(inc27.data, Bytes(std::string_view("\0\0\0\1\0\0\0\2\0\0\0\3s\0c\0", 16)));
  // Id 33 takes the same arguments as 27 but stores its strings with each byte inverted,
  // terminators included: 's' is 0x73 and becomes 0x8c, NUL becomes 0xff. The three numbers are
  // not inverted.
  mvasm::AppletSection inc33 = mvasm::SectionInclude(33, 1, 2, 3, "s", "c");
  EXPECT_EQ(inc33.data, Bytes(std::string_view("\0\0\0\1\0\0\0\2\0\0\0\3\x8c\xff\x9c\xff", 16)));
  EXPECT_EQ(mvasm::SectionText(34, "id").data, Bytes(std::string_view("id\0", 3)));
  EXPECT_THROW(mvasm::SectionInclude(9, 0, 0, 0, ""), std::invalid_argument);
}

TEST(MvasmApplet, PackedAppletInflatesWithAnIndependentZlib) {
  std::vector<uint8_t> chunk = mvasm::AssembleOrThrow(R"(
    loadconst r0, "some text that repeats, some text that repeats, some text that repeats"
    return r0, values=1
  )").bytes;
  mvasm::AppletOptions o;
  o.plugins = {"png"};
  std::vector<uint8_t> plain = mvasm::WriteApplet(chunk, o);
  std::vector<uint8_t> trailer = {'I', 9, 9};
  std::vector<uint8_t> packed = mvasm::PackApplet(plain, trailer);
  ASSERT_GT(packed.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 4), Bytes(std::string_view("MVZ\0", 4)));
  uint32_t size = (uint32_t)packed[4] << 24 | (uint32_t)packed[5] << 16 | (uint32_t)packed[6] << 8 | packed[7];
  EXPECT_EQ(size, plain.size());
  EXPECT_EQ(std::vector<uint8_t>(packed.end() - 3, packed.end()), trailer);

  TempDir dir;
  WriteFile(dir.File("a.mvz"), packed);
  std::string out;
  // one zlib stream from byte 8; what follows it is left in unused_data
  std::string py = "python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); z=zlib.decompressobj(); "
                   "p=z.decompress(d[8:]); assert z.eof; open(sys.argv[2],'wb').write(p); "
                   "sys.stdout.write(z.unused_data.hex())\" " + dir.File("a.mvz") + " " + dir.File("a.mva");
  ASSERT_EQ(RunCommand(py, out), 0) << out;
  // 'I' is 0x49, so the trailer comes back as 49 09 09: it lies uncompressed behind the zlib
  // stream.
  EXPECT_EQ(out, "490909");
  std::vector<uint8_t> inflated = ReadFile(dir.File("a.mva"));
  EXPECT_EQ(inflated, plain);
  ASSERT_GE(inflated.size(), 15u);
  EXPECT_EQ(inflated[4], 10);
  EXPECT_EQ(inflated[5], 11);
  EXPECT_EQ(inflated[7], 36);
  EXPECT_EQ(inflated[14], 38);
  EXPECT_EQ(std::string(inflated.begin() + 15, inflated.begin() + 20), std::string("png\0\0", 5));
}

TEST(MvasmTool, AssemblesDisassemblesAndReportsErrors) {
  TempDir dir;
  std::string src = dir.File("t.mvs");
  WriteFile(src, Bytes("function main source=\"t.mvs\"\n  .line 1\n  loadconst r0, 2\n  return r0, values=1\nend\n"));
  std::string out;
  ASSERT_EQ(RunCommand(Mvasm() + " -o " + dir.File("t.mvb") + " " + src, out), 0) << out;
  mvasm::ChunkOptions o;
  mvasm::Chunk expect = mvasm::AssembleOrThrow(
      "function main source=\"t.mvs\"\n  .line 1\n  loadconst r0, 2\n  return r0, values=1\nend\n", o);
  EXPECT_EQ(ReadFile(dir.File("t.mvb")), expect.bytes);

  ASSERT_EQ(RunCommand(Mvasm() + " -d " + dir.File("t.mvb"), out), 0) << out;
  EXPECT_NE(out.find("loadconst r0, 2"), std::string::npos) << out;

  ASSERT_EQ(RunCommand(Mvasm() + " --applet -o " + dir.File("t.mva") + " " + src, out), 0) << out;
  EXPECT_EQ(ReadFile(dir.File("t.mva")), mvasm::WriteApplet(expect.bytes));
  ASSERT_EQ(RunCommand(Mvasm() + " --packed --plugin x -o " + dir.File("t.mvz") + " " + src, out), 0) << out;
  mvasm::AppletOptions ao;
  ao.plugins = {"x"};
  EXPECT_EQ(ReadFile(dir.File("t.mvz")), mvasm::PackApplet(mvasm::WriteApplet(expect.bytes, ao)));

  std::string bad = dir.File("bad.mvs");
  WriteFile(bad, Bytes("return\n\nloadflag r0, 600\n"));
  EXPECT_NE(RunCommand(Mvasm() + " -o " + dir.File("bad.mvb") + " " + bad, out), 0);
  EXPECT_EQ(out, bad + ":3: B 600 out of range (0..511)\n");
  EXPECT_NE(access(dir.File("bad.mvb").c_str(), F_OK), 0);
  EXPECT_NE(RunCommand(Mvasm() + " -d " + src, out), 0);  // a listing is no chunk
}

TEST(MvasmTool, DemoAppletIsAValidMainChunk) {
  std::vector<uint8_t> applet = ReadFile(std::string(MV_BINARY_DIR) + "/demo.mva");
  // The checks below index up to byte 20, the last byte of the chunk's length; more than 21 bytes
  // also means that the chunk is not empty.
  ASSERT_GT(applet.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(applet.begin(), applet.begin() + 4), Bytes(std::string_view("MVA\0", 4)));
  EXPECT_EQ(applet[14], 38);
  size_t at = 16;  // section 1 follows the empty plug-in list
  ASSERT_EQ(applet[at], 1);
  uint32_t size = (uint32_t)applet[at + 1] << 24 | (uint32_t)applet[at + 2] << 16 | (uint32_t)applet[at + 3] << 8 |
                  applet[at + 4];
  // Equality, not a bound: section 1 has to be the last thing in the demo, with no byte behind the
  // chunk.
  ASSERT_EQ(at + 5 + size, applet.size());
  std::span<const uint8_t> chunk(applet.data() + at + 5, size);
  std::string listing, error;
  ASSERT_TRUE(mvasm::Disassemble(chunk, listing, error)) << error;
  EXPECT_NE(listing.find("source=\"demo.mvs\""), std::string::npos) << listing;
  EXPECT_NE(listing.find(".line "), std::string::npos) << listing;
  EXPECT_NE(listing.find("forstep"), std::string::npos) << listing;
}

}  // namespace
