// The pattern matcher of the string library: single-character classes, sets, quantifiers,
// anchors, captures, back-references, balanced pairs and frontiers, on bytes in 8-bit mode and
// on whole UTF-8 characters in UTF-8 mode. Errors are raised through the VM where the matcher
// meets them.
#pragma once

#include <cstdint>

struct VMState;

constexpr int32_t PAT_MAXCAPTURES = 32;
constexpr int32_t PAT_MAXDEPTH = 200;
// Backtracking can take time exponential in the pattern's length ("a*a*a*a*...b" against a run
// of a's), which no depth limit bounds. A command call or an iterator step may make this many
// matching calls, plus so many for every byte of the subject, before it fails like a pattern
// nested too deeply (ERR_COMPLEXPATTERN); ordinary patterns make a few calls per byte.
constexpr uint64_t PAT_BASESTEPS = 10000000;
constexpr uint64_t PAT_STEPSPERBYTE = 64;

// The four commands: PatternFindStr (an iterator), PatternFindStrDirect, PatternFindStrShort and
// PatternReplaceStr.
int pat_FindStr(VMState *L);
int pat_FindStrDirect(VMState *L);
int pat_FindStrShort(VMState *L);
int pat_ReplaceStr(VMState *L);
