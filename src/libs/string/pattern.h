// The pattern matcher of the string library: single-character classes, sets, quantifiers,
// anchors, captures, back-references, balanced pairs and frontiers, on bytes in 8-bit mode and
// on whole UTF-8 characters in UTF-8 mode. Errors are raised through the VM where the matcher
// meets them.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMState;

constexpr int32_t PAT_MAXCAPTURES = 32;
constexpr int32_t PAT_MAXDEPTH = 200;
// Backtracking can take time exponential in the pattern's length ("a*a*a*a*...b" against a run
// of a's), which no depth limit bounds. A command call or an iterator step therefore has a
// budget of steps (an item tried, a character passed by an expansion, a balanced run or a
// back-reference); past it the call fails like a pattern nested too deeply (ERR_COMPLEXPATTERN).
// The budget is a guard against hangs, not a limit on patterns: it grows with the square of the
// subject's length up to PAT_QUADRATICBYTES, so that work quadratic in the subject (an expansion
// retried from every starting position: "a*b" takes about n^2 steps, "(a*)b" 1.5 n^2,
// "(a*)(b?)c" 3 n^2) always finishes there, and linearly beyond. A long match also ends when
// the run is asked to end.
constexpr uint64_t PAT_BASESTEPS = 10000000;
constexpr uint64_t PAT_STEPSPERBYTE = 64;
constexpr uint64_t PAT_STEPSPERPAIR = 4;
constexpr uint64_t PAT_QUADRATICBYTES = 65536;

// The steps a command call or an iterator step may take over a subject of that many bytes.
uint64_t pat_StepBudget(size_t subjectBytes);

// The four commands: PatternFindStr (an iterator), PatternFindStrDirect, PatternFindStrShort and
// PatternReplaceStr.
int pat_FindStr(VMState *L);
int pat_FindStrDirect(VMState *L);
int pat_FindStrShort(VMState *L);
int pat_ReplaceStr(VMState *L);
