// The table engine behind the script library "table": 0-based lists with an optional stored
// size, the list sort that the dos library also uses for directory listings, and deep copies.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;

// How tbl_CountItems ends a list: at the first Nil only, or also at the first empty string.
enum TblCountMode : int32_t { TBL_COUNT_TO_EMPTY = 0, TBL_COUNT_TO_NIL = 1 };

// The number of items from index 0 of the table at index; raises ERR_TABEXPECTED for another
// value. TBL_COUNT_TO_EMPTY also stops at an empty string (numbers are never empty).
int32_t tbl_CountItems(VMState *L, int32_t index, int32_t mode);
// The stored list size when there is one (*isList = 1), else the count to the first Nil
// (*isList = 0). isList may be NULL.
int32_t tbl_GetListLength(VMState *L, int32_t index, uint32_t *isList);

// Sorts items lo .. up of the table at index in place with raw reads and writes. With
// hasFunction the comparison function lies at stack index 2 and is called unprotected as
// f(a, b), any non-zero (truncated) number meaning a before b; without it the VM's order with the
// encoding-aware string comparison. 0, or ERR_SORTFUNC for an order function that runs the
// scan past the part being sorted. Needs about 10 free stack slots.
int32_t tbl_QuickSort(VMState *L, int32_t index, int32_t hasFunction, int32_t lo, int32_t up);
// 1 when the value at stack index a sorts before the one at b in the sort of the table at index
// (see tbl_QuickSort); a and b may count from the top.
int32_t tbl_SortLess(VMState *L, int32_t index, int32_t hasFunction, int32_t a, int32_t b);
// Pops the top value into t[i] and the one below it into t[j] (raw), t at stack index index.
void tbl_SetTwo(VMState *L, int32_t index, int32_t i, int32_t j);

// Pushes a copy of the table at index: every table value copied the same way (keys are used as
// they are, metatables not copied). 0, or ERR_STACK when the nesting leaves no stack room (a
// table that contains itself ends there); nothing is pushed on an error.
int32_t tbl_DeepCopy(VMState *L, int32_t index);

int32_t table_Init(VMState *L);
extern CommandRow table_Commands[];
