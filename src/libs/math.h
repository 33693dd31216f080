// The math engine behind the script library "math": number conversions that never leave a
// defined range, rounding, narrow and wide shifts, rotations, casts, byte swaps and random
// numbers. Everything here is plain arithmetic on values; the script binding lives in
// math_lib.cpp.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;

// The script's type numbers that choose widths (the base library's constants).
enum MathType : int32_t {
    MATH_TYPE_INTEGER = 1,
    MATH_TYPE_STRING = 3,
    MATH_TYPE_SHORT = 6,
    MATH_TYPE_BYTE = 7,
};

// ---- conversions ----

// Counts, bit numbers and types: truncated toward zero into the signed 32-bit range; NaN gives 0.
int32_t math_ToInt(double x);
// Toward zero into the signed 64-bit range; NaN gives 0.
int64_t math_ToInt64(double x);
// Toward zero as an unsigned 64-bit word: negative values keep their two's complement (through
// the signed conversion), 2^64 and above give all bits set; NaN gives 0.
uint64_t math_ToUint64(double x);

// ---- rounding ----

// Nearest integer, ties to even (the current rounding mode), in the signed 32-bit range; NaN
// gives INT32_MIN.
int32_t math_Round(double x);

// ---- shifts and rotations ----

enum MathShift : int32_t { MATH_SHL = 0, MATH_SHR = 1, MATH_SAR = 2 };

// 32-bit shifts: the count's low six bits; Shl and Shr give 0 from 32 up, Sar shifts by 31.
// Shl and Shr give the unsigned word, Sar the signed value.
uint32_t math_Shl32(uint32_t x, int32_t n);
uint32_t math_Shr32(uint32_t x, int32_t n);
int32_t math_Sar32(int32_t x, int32_t n);
// 64-bit shifts of the number taken as a 64-bit integer (signed for Sar with a positive count,
// unsigned otherwise); a negative count shifts the other way; counts outside -63..63 give 0.
// The result is the 64-bit word read as signed.
int64_t math_ShiftWide(int32_t op, double x, int32_t n);

// Rotates the low 32, 16 or 8 bits (type INTEGER, SHORT, BYTE) by n, left when left is set;
// a negative count rotates the other way. 0 and the result in *out, or ERR_WRONGUSAGE for
// another type.
int32_t math_Rotate(uint32_t x, int32_t n, int32_t type, int32_t left, uint32_t *out);

// The low bits of x of the type's width, read signed or unsigned: 0 and the value, or
// ERR_WRONGUSAGE for another type.
int32_t math_Cast(uint32_t x, int32_t isSigned, int32_t type, double *out);

// bits 16: the two low bytes swapped; bits 32: the four bytes reversed. 0, or ERR_WRONGUSAGE.
int32_t math_EndianSwap(uint32_t x, int32_t bits, uint32_t *out);

// ---- random numbers ----

// The strong integer: four random bytes as an unsigned word, whole for n = -1, else modulo
// n + 1 (unsigned). 0, or ERR_RANDOMIZE when the random source fails.
int32_t math_RndStrongInteger(int32_t n, uint32_t *out);

// Seeds both pseudo-random generators of the system (rand and drand48).
void math_Seed(int32_t seed);

// ---- the script library ----

int32_t math_Init(VMState *L);
const ConstantRow *math_GetConstants();
// Shutdown's free-all routine; the library keeps nothing that needs freeing.
void math_Shutdown(VMState *L);
extern CommandRow math_Commands[];
