// The applet writer: plain "MVA" containers and "MVZ" packed ones. Container numbers are big-endian.
#include <stdexcept>

#include <zlib.h>

#include "mvasm/common.h"
#include "mvasm/mvasm.h"

namespace mvasm {

namespace {

// A zero byte inside s is copied like any other, so a reader of the result would see the string
// end there.
void PutCString(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> WriteApplet(std::span<const uint8_t> chunk, const AppletOptions& o) {
  // The first sections sit where the start-up probe reads them: version at byte 4, flags at 7,
  // a two-byte section at 12 and the plug-in list from byte 14 on.
  std::vector<uint8_t> out = {'M', 'V', 'A', 0, 10, o.version_major, o.version_minor, 36};
  PutU32BE(out, o.flags);
  out.push_back(o.short_id);
  out.push_back(o.short_value);
  // Eight header bytes, four flag bytes and the two-byte section come first, which puts this 38 at
  // byte 14. Anything inserted above moves it.
  out.push_back(38);
  for (const std::string& p : o.plugins) PutCString(out, p);
  // An empty string closes the list, so an empty name in o.plugins would close it early.
  out.push_back(0);
  for (const AppletSection& s : o.sections) {
    // No length is written for these sections. The payload must therefore hold exactly what its id
    // calls for, or everything after it is misread.
    out.push_back(s.id);
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  // The script section stores its byte count before the chunk; after_script follows with no id or
  // length of its own.
  out.push_back(1);
  PutU32BE(out, (uint32_t)chunk.size());
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), o.after_script.begin(), o.after_script.end());
  return out;
}

std::vector<uint8_t> PackApplet(std::span<const uint8_t> plain, std::span<const uint8_t> after_stream) {
  uLongf bound = compressBound((uLong)plain.size());
  std::vector<uint8_t> out = {'M', 'V', 'Z', 0};
  PutU32BE(out, (uint32_t)plain.size());
  size_t head = out.size();
  // compressBound gives the worst-case size, so compress2 has room even for data that does not
  // shrink. It takes the capacity in len and leaves the real length there, to which the buffer is
  // cut below.
  out.resize(head + bound);
  uLongf len = bound;
  int rc = compress2(out.data() + head, &len, plain.data(), (uLong)plain.size(), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("zlib compress2 failed: " + std::to_string(rc));
  out.resize(head + len);
  out.insert(out.end(), after_stream.begin(), after_stream.end());
  return out;
}

AppletSection SectionRaw(uint8_t id, std::span<const uint8_t> data) {
  return AppletSection{id, std::vector<uint8_t>(data.begin(), data.end())};
}

AppletSection SectionText(uint8_t id, std::string_view text) {
  AppletSection s{id, {}};
  PutCString(s.data, text);
  return s;
}

// The count goes first, then each value before its name, the reverse of the order used for user
// constants.
AppletSection SectionLabels(const std::vector<std::pair<std::string, uint32_t>>& labels) {
  AppletSection s{9, {}};
  PutU32BE(s.data, (uint32_t)labels.size());
  for (const auto& [name, value] : labels) {
    PutU32BE(s.data, value);
    PutCString(s.data, name);
  }
  return s;
}

AppletSection SectionUserConstants(const std::vector<UserConstant>& constants) {
  AppletSection s{31, {}};
  for (const UserConstant& c : constants) {
    PutCString(s.data, c.name);
    // A kind of 0xff means "derive it from is_string". Any other kind is written as given, and
    // every non-zero kind carries text.
    uint8_t kind = c.kind != 0xff ? c.kind : (c.is_string ? 1 : 0);
    s.data.push_back(kind);
    if (kind != 0) {
      PutCString(s.data, c.text);
    } else {
      uint64_t bits = DoubleBits(c.number);
      // The high half goes first, so 1.0 is stored as 3F F0 followed by six zero bytes.
      PutU32BE(s.data, (uint32_t)(bits >> 32));
      PutU32BE(s.data, (uint32_t)bits);
    }
  }
  s.data.push_back(0);  // the empty name ends the section
  return s;
}

AppletSection SectionInclude(uint8_t id, uint32_t first_line, uint32_t last_line, uint32_t source_first_line,
                             std::string_view source_file, std::string_view chunk_name) {
  if (id != 8 && id != 27 && id != 33) throw std::invalid_argument("include records are sections 8, 27 or 33");
  AppletSection s{id, {}};
  PutU32BE(s.data, first_line);
  PutU32BE(s.data, last_line);
  PutU32BE(s.data, source_first_line);
  if (id == 33) {
    // both names stored complemented, each ended by 255 (the complement of the zero byte)
    for (unsigned char c : source_file) s.data.push_back((uint8_t)~c);
    s.data.push_back(255);
    for (unsigned char c : chunk_name) s.data.push_back((uint8_t)~c);
    s.data.push_back(255);
    return s;
  }
  PutCString(s.data, source_file);
  // Section 8 has no field for the chunk name, so that argument is dropped for it.
  if (id == 27) PutCString(s.data, chunk_name);
  return s;
}

}  // namespace mvasm
