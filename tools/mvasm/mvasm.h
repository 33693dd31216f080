// mvasm: the bytecode assembler, disassembler and applet writer used by the tests and the build.
// It shares no code with the VM's loader or writer on purpose: chunks written here check the VM
// independently. The listing syntax is described in tools/mvasm/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvasm {

enum class ByteOrder { Big, Little, Native };

// Default chunk layout for one assembly; the listing's own top-level directives (.endian,
// .sizefield, .testnumber, .patch, .truncate, .trailing) take precedence over these.
struct ChunkOptions {
  ByteOrder order = ByteOrder::Native;   // the writer of the VM writes the host's order
  int size_width = 4;                    // width of string size fields: 4 or 8
  double test_number = 31415926.535897933;
  std::vector<std::pair<size_t, uint8_t>> patches;  // (offset, value) applied to the finished chunk
  long truncate = -1;                    // >= 0: keep only that many bytes
  std::vector<uint8_t> trailing;         // appended after the main prototype
  std::string listing_name = "listing";  // used in error messages: "<name>:<line>: <message>"
};

enum class ConstKind { Nil, Number, String };

struct Constant {
  ConstKind kind = ConstKind::Nil;
  double number = 0;
  std::string text;
};

// What the assembler knows about one prototype after assembly.
struct Function {
  std::string path;                        // "main", "main/inner", ... (names from the listing)
  std::map<std::string, int> labels;       // label -> instruction index
  std::vector<Constant> constants;         // the pool, in index order
  std::vector<uint32_t> code;              // instruction words
  int upvalues = 0, params = 0, vararg = 0, max_stack = 0;
  size_t proto_offset = 0;   // chunk offset where the prototype starts (its source field)
  size_t counts_offset = 0;  // offset of the four bytes upvalues, params, vararg, max stack
  size_t code_offset = 0;    // offset of the first instruction word (after the code count)

  int Label(std::string_view name) const;       // -1 when unknown
  int NumberConst(double value) const;          // index of the first equal constant, -1 when none
  int StringConst(std::string_view text) const; // same for strings
};

struct Chunk {
  std::vector<uint8_t> bytes;
  std::vector<Function> functions;  // depth first, main first

  const Function* Find(std::string_view path) const;  // nullptr when unknown
};

// Assembles a listing. On failure returns false and sets error to "<listing_name>:<line>: <message>".
bool Assemble(std::string_view listing, const ChunkOptions& options, Chunk& out, std::string& error);
// The same with default options; throws std::runtime_error carrying the error text (tests: a failure).
Chunk AssembleOrThrow(std::string_view listing, const ChunkOptions& options = {});

// Turns a chunk back into a canonical listing; assembling that listing gives the same bytes.
bool Disassemble(std::span<const uint8_t> chunk, std::string& listing, std::string& error);
// Convenience form: the listing, or "; error: <message>\n" when the bytes are no readable chunk.
std::string Disassemble(std::span<const uint8_t> chunk);

// ---- applets ----

struct AppletSection {
  uint8_t id = 0;
  std::vector<uint8_t> data;  // everything after the id byte
};

struct AppletOptions {
  uint8_t version_major = 11, version_minor = 0;  // section 10
  uint32_t flags = 0;                              // section 36
  uint8_t short_id = 35, short_value = 1;          // the two-byte section at byte 12
  std::vector<std::string> plugins;                // section 38 (names without ".mvp")
  std::vector<AppletSection> sections;             // further sections, before the script
  std::vector<uint8_t> after_script;               // bytes behind section 1 (icon trailer, junk)
};

// A plain "MVA" applet: the probe-compatible first sections, the further sections, section 1.
std::vector<uint8_t> WriteApplet(std::span<const uint8_t> chunk, const AppletOptions& options = {});
// An "MVZ" container of a whole plain applet; after_stream is appended behind the zlib stream
// (where the icon trailer of an unpacked applet is read from).
std::vector<uint8_t> PackApplet(std::span<const uint8_t> plain_applet,
                                std::span<const uint8_t> after_stream = {});

// Section builders.
AppletSection SectionRaw(uint8_t id, std::span<const uint8_t> data = {});
AppletSection SectionText(uint8_t id, std::string_view text);  // 11-15, 34 (and 4-free texts)
AppletSection SectionLabels(const std::vector<std::pair<std::string, uint32_t>>& labels);  // 9
struct UserConstant {
  std::string name;
  bool is_string = false;
  std::string text;
  double number = 0;
  uint8_t kind = 0xff;  // 0xff: 1 for strings, 0 for numbers
};
AppletSection SectionUserConstants(const std::vector<UserConstant>& constants);  // 31
// Include records: id 8 (source file only), 27 (with chunk name) or 33 (both complemented).
AppletSection SectionInclude(uint8_t id, uint32_t first_line, uint32_t last_line,
                             uint32_t source_first_line, std::string_view source_file,
                             std::string_view chunk_name = {});

}  // namespace mvasm
