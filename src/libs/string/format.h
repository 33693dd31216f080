// FormatStr and the number-to-text commands of the string library: StrStr, FormatNumber,
// PadNum, HexStr and BinStr. Number text is written in the C locale whatever the process's.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMState;

// Flags, width and precision of one FormatStr directive: at most this many characters.
constexpr uint32_t FMT_MAXSPEC = 30;

int fmt_FormatStr(VMState *L);
int fmt_StrStr(VMState *L);
int fmt_FormatNumber(VMState *L);
int fmt_PadNum(VMState *L);
int fmt_HexStr(VMState *L);
int fmt_BinStr(VMState *L);

// The texts of StrStr and FormatNumber, for callers that have the number already: the length
// written into out (which must hold 64 bytes for StrStr; FMT_NUMBERTEXT for FormatNumber), or
// -1 for arguments FormatNumber refuses.
int32_t fmt_StrStrText(double n, int32_t decimals, char *out);
constexpr size_t FMT_NUMBERTEXT = 1024;
int32_t fmt_FormatNumberText(double n, int32_t decimals, const char *point, size_t pointLen, const char *sep,
                             size_t sepLen, char *out);
