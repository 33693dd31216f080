// Val and Eval: numbers in the script's syntax read from text, and arithmetic expressions
// computed at run time with named values from an option table or the script's globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VMState;

// The names an expression may use, with their values; names are matched without case.
struct EvalOptions {
    std::vector<std::string> names;
    std::vector<double> values;
    int32_t nodeclare = 0;     // undeclared names count as 0
    int32_t mapvariables = 0;  // undeclared names are read from the globals of L
};

// Parentheses and operators nest at most this deep (their text could otherwise exhaust the
// machine stack); deeper nesting fails with ERR_STACK.
constexpr int32_t EVAL_MAXDEPTH = 200;

// The value of the expression text (length bytes, with a zero byte behind them as every script
// string has): 0 and *out, or an error code.
int32_t eval_Expression(VMState *L, const char *text, size_t length, const EvalOptions *options, double *out);

// A declared name: 1 to 64 characters, a letter or "_" first, then letters, digits, "_", "$"
// and "!".
bool eval_ValidName(const char *name, size_t length);

int eval_Val(VMState *L);
int eval_Eval(VMState *L);
