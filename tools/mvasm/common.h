// Helpers shared by the assembler, the disassembler and the applet writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace mvasm {

inline uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }
inline double BitsDouble(uint64_t b) { return std::bit_cast<double>(b); }

// Number text that reads back to the same double: shortest round-trip form, "inf", "-inf",
// and raw bits ("0r" + 16 hex digits) for NaNs, whose payload and sign must survive.
std::string FormatNumber(double d);
// A quoted string with escapes for everything outside printable ASCII.
std::string QuoteString(std::string_view s);

inline void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace mvasm
