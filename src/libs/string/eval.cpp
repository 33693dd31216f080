// The expression evaluator: a tokenizer over the text and precedence climbing over its tokens.
// Every failure is a code that the command returns.
#include "libs/string/eval.h"

#include <cmath>
#include <cstring>

#include "core/player/plr_options.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// A one-character operator is its own byte value, 1 to 255, so the named tokens start at 256 and
// cannot collide with one.
enum Token : int32_t {
    TK_END = 0,
    TK_SHL = 256,
    TK_SHR,
    TK_CONCAT,
    TK_NE,
    TK_LE,
    TK_GE,
    TK_AND,
    TK_OR,
    TK_NOT,
    TK_NUMBER,
    TK_STRAYZERO = -2,  // a zero byte inside the text: no operator and no value
};

constexpr size_t kMaxName = 64;

// Bytes from 0x80 up are mapped to 0 and so never begin or continue a name.
bool isNameStart(uint8_t c)
{
    const uint32_t u = c < 0x80 ? chr_ToUpper(c) : 0;
    return (u >= 'A' && u <= 'Z') || c == '_';
}

bool isNameChar(uint8_t c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '!';
}

// One token of lookahead: token is the current one, pos points just behind it, and value counts
// only while token is TK_NUMBER. depth is the number of subexpr calls now open.
struct Lexer {
    VMState *L;
    int32_t token;
    const char *pos;
    const char *end;
    double value;
    const EvalOptions *options;
    int32_t depth;
};

struct Word {
    const char *text;
    int32_t token;
    bool word;  // needs a non-name character behind it
};
// Tried before single characters, or "<=" would be read as "<" and "=". No entry begins another,
// so their order does not matter.
const Word kWords[] = {
    {"<<", TK_SHL, false}, {">>", TK_SHR, false}, {"..", TK_CONCAT, false}, {"<>", TK_NE, false},
    {"<=", TK_LE, false},  {">=", TK_GE, false},  {"and", TK_AND, true},    {"or", TK_OR, true},
    {"not", TK_NOT, true},
};

// The remaining length is tested first so that the comparison stays within the text.
bool matchesAt(const char *p, const char *end, const char *word, size_t len)
{
    return size_t(end - p) >= len && chr_StrNCaseCmp(p, word, uint32_t(len)) == 0;
}

// Moves to the next token and returns 0 or an error code. On an error the token and position stay
// as they were.
int32_t next(Lexer *lx)
{
    const char *p = lx->pos;
    // Only blanks and tabs are skipped. A line break becomes a token of its own, which subexpr or
    // eval_Expression then rejects.
    while (p < lx->end && (*p == ' ' || *p == '\t'))
        p++;
    if (p >= lx->end) {
        lx->pos = p;
        lx->token = TK_END;
        return 0;
    }
    const uint8_t c = uint8_t(*p);
    // A sign is left to subexpr as a unary operator, and "%" is always the remainder operator
    // here, not the start of a number.
    if ((c >= '0' && c <= '9') || c == '$') {
        uint32_t used = 0, err = 0;
        const double v = util_StrToNumber(p, &used, &err);
        if (err)
            return int32_t(err);
        lx->value = v;
        lx->token = TK_NUMBER;
        lx->pos = p + used;
        return 0;
    }
    for (const Word &w : kWords) {
        const size_t len = std::strlen(w.text);
        if (matchesAt(p, lx->end, w.text, len) && (!w.word || p + len >= lx->end || !isNameChar(uint8_t(p[len])))) {
            lx->token = w.token;
            lx->pos = p + len;
            return 0;
        }
    }
    // Names are looked up after the operator words, so a variable called "and" is accepted by
    // eval_ValidName but cannot be reached.
    if (isNameStart(c)) {
        const EvalOptions *o = lx->options;
        if (o) {
            // The first match wins, so of two variables with one name the earlier counts. The
            // character behind is tested so that "ab" does not match the start of "abc".
            for (size_t i = 0; i < o->names.size(); i++) {
                const std::string &n = o->names[i];
                if (matchesAt(p, lx->end, n.c_str(), n.size()) &&
                    (p + n.size() >= lx->end || !isNameChar(uint8_t(p[n.size()])))) {
                    lx->token = TK_NUMBER;
                    lx->value = o->values[i];
                    lx->pos = p + n.size();
                    return 0;
                }
            }
        }
        size_t len = 0;
        while (p + len < lx->end && isNameChar(uint8_t(p[len])))
            len++;
        // Applies to names not in the list, even with nodeclare set.
        if (len > kMaxName)
            return ERR_SYNTAXERROR;
        // The type and number are read before the pop, which leaves the stack as it was.
        if (o && o->mapvariables) {
            vm_PushStringLen(lx->L, p, len);
            vm_GetTable(lx->L, VM_GLOBALSINDEX);
            const int t = vm_Type(lx->L, -1);
            const double v = vm_ToNumber(lx->L, -1);
            vm_Pop(lx->L, 1);
            // nodeclare turns only a missing global into 0; a global of another type is an error
            // even then.
            if (t == VT_NUMBER || (t == VT_NIL && o->nodeclare)) {
                lx->token = TK_NUMBER;
                lx->value = t == VT_NUMBER ? v : 0;
                lx->pos = p + len;
                return 0;
            }
            return ERR_NUMBEREXPECTED;
        }
        if (o && o->nodeclare) {
            lx->token = TK_NUMBER;
            lx->value = 0;
            lx->pos = p + len;
            return 0;
        }
    }
    // Without options a name also ends here, as the token of its first letter, which no rule
    // accepts. A zero byte needs its own token because 0 is TK_END, which would make the text seem
    // to end there.
    lx->token = c == 0 ? TK_STRAYZERO : int32_t(c);
    lx->pos = p + 1;
    return 0;
}

// An operator is taken while left is above the current limit, and right is the limit for its right
// operand. A right below left groups to the right: 2^3^2 is 2^9 = 512. Equal values group to the
// left: 10-4-3 is 3.
struct BinOp {
    int32_t token;
    int32_t left, right;
};
const BinOp kBinOps[] = {
    {'^', 14, 13}, {'*', 11, 11},    {'/', 11, 11},   {'\\', 11, 11}, {'%', 11, 11}, {'+', 10, 10},  {'-', 10, 10},
    {TK_SHL, 9, 9}, {TK_SHR, 9, 9},  {'&', 8, 8},     {'~', 7, 7},    {'|', 6, 6},   {TK_CONCAT, 5, 4},
    {'=', 3, 3},    {TK_NE, 3, 3},   {'<', 3, 3},     {TK_LE, 3, 3},  {'>', 3, 3},   {TK_GE, 3, 3},  {TK_AND, 2, 2},
    {TK_OR, 1, 1},
};

const BinOp *binOp(int32_t token)
{
    for (const BinOp &b : kBinOps)
        if (b.token == token)
            return &b;
    return nullptr;
}

// Lies between "^" and "*": -2^2 is -(2^2) = -4, while -2*3 is (-2)*3.
constexpr int32_t kUnaryPriority = 12;

// Signed 32 bits by truncation, saturating; NaN gives 0.
int32_t toInt32(double d)
{
    if (d != d)
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    // The range was checked above, since converting a double that does not fit is undefined. -1.9
    // gives -1.
    return int32_t(d);
}

// The unsigned 32 bits of the bit operations: a negative value through its signed 32-bit form,
// a value above 4294967295 modulo 2^32, others by truncation.
uint32_t toUint32(double d)
{
    if (d != d)
        return 0;
    // -1 becomes 4294967295; anything below -2147483648 saturates there and gives 2147483648.
    if (d < 0)
        return uint32_t(toInt32(d));
    if (d > 4294967295.0) {
        // fmod of an infinity is NaN, which must not reach the conversion.
        if (std::isinf(d))
            return 0;
        // 4294967301 gives 5.
        return uint32_t(std::fmod(std::trunc(d), 4294967296.0));
    }
    return uint32_t(d);
}

int32_t combine(int32_t op, double a, double b, double *out)
{
    switch (op) {
    case '+': *out = a + b; return 0;
    case '-': *out = a - b; return 0;
    case '*': *out = a * b; return 0;
    case '/':
        if (b == 0)
            return ERR_ZERODIVISION;
        *out = a / b;
        return 0;
    case '^': *out = std::pow(a, b); return 0;
    case '\\':
    case '%': {
        const int64_t x = toInt32(a), y = toInt32(b);
        if (y == 0)
            return ERR_ZERODIVISION;
        // -2147483648 / -1 does not fit 32 bits: the quotient is computed wider.
        if (y == -1)
            *out = op == '\\' ? double(-x) : 0;
        else
            *out = op == '\\' ? double(x / y) : double(x % y);
        return 0;
    }
    case TK_SHL:
    case TK_SHR: {
        const uint32_t x = toUint32(a);
        // Only the low six bits of the count matter: 32 to 63 give 0, 64 acts as 0, and -1 acts as
        // 63. Shifting a 32-bit value by 32 or more is undefined, hence the test below.
        const uint32_t n = uint32_t(toInt32(b)) & 63;
        *out = n >= 32 ? 0 : double(op == TK_SHL ? uint32_t(x << n) : x >> n);
        return 0;
    }
    case '&': *out = double(toUint32(a) & toUint32(b)); return 0;
    case '~': *out = double(toUint32(a) ^ toUint32(b)); return 0;
    case '|': *out = double(toUint32(a) | toUint32(b)); return 0;
    case '=': *out = a == b; return 0;
    case TK_NE: *out = a != b; return 0;
    case '<': *out = a < b; return 0;
    case TK_LE: *out = a <= b; return 0;
    case '>': *out = a > b; return 0;
    case TK_GE: *out = a >= b; return 0;
    // The result is an operand, not 1: 2 and 3 gives 3. Both sides are already evaluated, so "0
    // and 1/0" still fails with ERR_ZERODIVISION.
    case TK_AND: *out = a != 0 && b != 0 ? b : 0; return 0;
    case TK_OR: *out = a != 0 ? a : b; return 0;
    default: return ERR_WRONGOPCST;
    }
}

// Expects the first token of an operand to be current, and on success leaves the first token it
// did not use. It takes only operators that bind tighter than limit.
int32_t subexpr(Lexer *lx, int32_t limit, double *out)
{
    // Too deep is no fault of the syntax: the text may be a valid expression.
    if (++lx->depth > EVAL_MAXDEPTH)
        return ERR_STACK;
    double v = 0;
    const int32_t t = lx->token;
    if (t == '-' || t == TK_NOT || t == '~') {
        if (int32_t err = next(lx))
            return err;
        if (int32_t err = subexpr(lx, kUnaryPriority, &v))
            return err;
        if (t == '-')
            v = -v;
        else if (t == TK_NOT)
            v = v == 0 ? 1 : 0;
        else
            v = double(~toUint32(v));
    } else if (t == '(') {
        if (int32_t err = next(lx))
            return err;
        // -1 is below every priority, so all operators up to the closing parenthesis are taken.
        if (int32_t err = subexpr(lx, -1, &v))
            return err;
        if (lx->token != ')')
            return ERR_UNMPARENTHESES;
        if (int32_t err = next(lx))
            return err;
    } else if (t == TK_NUMBER) {
        v = lx->value;
        if (int32_t err = next(lx))
            return err;
    } else {
        return ERR_VALUEEXPECTED;
    }
    // In 1+2*3 the "+" reads its right side with limit 10; there "*" has 11 and is taken, giving
    // 6, and then 7. A token that is no binary operator ends the loop.
    for (const BinOp *op = binOp(lx->token); op && op->left > limit; op = binOp(lx->token)) {
        if (int32_t err = next(lx))
            return err;
        double rhs = 0;
        if (int32_t err = subexpr(lx, op->right, &rhs))
            return err;
        if (int32_t err = combine(op->token, v, rhs, &v))
            return err;
    }
    // The error returns skip this, which does no harm because an error ends the whole evaluation.
    lx->depth--;
    *out = v;
    return 0;
}

}  // namespace

// Applies the character rules of next, so that an accepted name can be read back from the text as
// one word.
bool eval_ValidName(const char *name, size_t length)
{
    if (length < 1 || length > kMaxName || !isNameStart(uint8_t(name[0])))
        return false;
    for (size_t i = 1; i < length; i++)
        if (!isNameChar(uint8_t(name[i])))
            return false;
    return true;
}

int32_t eval_Expression(VMState *L, const char *text, size_t length, const EvalOptions *options, double *out)
{
    Lexer lx{};
    lx.L = L;
    lx.pos = text;
    lx.end = text + length;
    lx.options = options;
    // Loads the first token, which subexpr expects to find.
    if (int32_t err = next(&lx))
        return err;
    double v = 0;
    if (int32_t err = subexpr(&lx, -1, &v))
        return err;
    // Catches what is left behind a complete expression, as in "1 2" or "1)". An empty text has
    // already failed in subexpr with ERR_VALUEEXPECTED.
    if (lx.token != TK_END)
        return ERR_SYNTAXERROR;
    *out = v;
    return 0;
}

int eval_Val(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *s = aux_CheckString(L, 1, nullptr);
    uint32_t used = 0, err = 0;
    double v = util_StrToNumber(s, &used, &err);
    // Unreadable text is not an error of the command: it gives the value 0 and 0 characters read.
    if (err) {
        v = 0;
        used = 0;
        // A "%" with no base-2 digit behind it still counts as read.
        const uint32_t sign = s[0] == '-' ? 1 : 0;
        // With that error "%" gives 1 and "-%" gives 2.
        if (err == ERR_VALUEEXPECTED && s[sign] == '%')
            used = sign + 1;
    }
    vm_PushNumber(L, v);
    vm_PushNumber(L, used);
    return 2;
}

namespace {

// The option table's "variables", "nodeclare" and "mapvariables".
int32_t readOptions(VMState *L, int32_t index, EvalOptions *o)
{
    aux_CheckTable(L, index);
    int32_t n = 0;
    if (aux_GetIntegerField(L, index, "nodeclare", &n, nullptr))
        o->nodeclare = n;
    n = 0;
    if (aux_GetIntegerField(L, index, "mapvariables", &n, nullptr))
        o->mapvariables = n;
    vm_PushCString(L, "variables");
    vm_GetTable(L, index);
    const int t = vm_Type(L, -1);
    if (t == VT_NIL) {
        vm_Pop(L, 1);
        return 0;
    }
    if (t != VT_TABLE) {
        vm_Pop(L, 1);
        err_SetNumberArg(index);
        return ERR_TABEXPECTED;
    }
    // An absolute index, which stays right while entries are pushed above it. Setting the top to
    // vars - 1 drops the table and all above it.
    const int32_t vars = vm_GetTop(L);
    // Entries count from index 0 and end at the first nil, so those behind a gap are not read.
    for (int32_t i = 0;; i++) {
        vm_RawGetIndex(L, vars, i);
        const int et = vm_Type(L, -1);
        if (et == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        if (et != VT_TABLE) {
            vm_SetTop(L, vars - 1);
            err_SetNumberArg(index);
            return ERR_TABEXPECTED;
        }
        const int32_t entry = vm_GetTop(L);
        vm_PushCString(L, "name");
        vm_GetTable(L, entry);
        if (vm_Type(L, -1) != VT_STRING || !eval_ValidName(vm_ToString(L, -1), vm_StringLength(L, -1))) {
            vm_SetTop(L, vars - 1);
            return ERR_WRONGUSAGE;
        }
        // The characters are copied, since the string is popped on the next line.
        o->names.emplace_back(vm_ToString(L, -1), vm_StringLength(L, -1));
        vm_Pop(L, 1);
        vm_PushCString(L, "value");
        vm_GetTable(L, entry);
        const int vt = vm_Type(L, -1);
        if (vt != VT_NIL && vt != VT_NUMBER) {
            vm_SetTop(L, vars - 1);
            return ERR_WRONGUSAGE;
        }
        // One value for each name keeps the two lists in step, as next uses one index for both. A
        // missing value counts as 0.
        o->values.push_back(vt == VT_NUMBER ? vm_ToNumber(L, -1) : 0);
        vm_SetTop(L, vars);
    }
    vm_SetTop(L, vars - 1);
    return 0;
}

}  // namespace

int eval_Eval(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    uint32_t n = 0;
    const char *text = aux_CheckString(L, 1, &n);
    EvalOptions options;
    const bool haveOptions = vm_Type(L, 2) != VT_NONE;
    if (haveOptions)
        if (int32_t err = readOptions(L, 2, &options))
            return err;
    double v = 0;
    if (int32_t err = eval_Expression(L, text, n, haveOptions ? &options : nullptr, &v))
        return err;
    vm_PushNumber(L, v);
    return 1;
}
