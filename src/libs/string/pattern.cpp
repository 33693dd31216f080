// The backtracking matcher. One MatchState per command call or iterator step lives on the
// machine stack; captures point into the subject. Recursion is kept to the places where the
// matcher must come back (captures, optional items, expansions): a plain item steps on in a
// loop, so the depth limit counts nested matching calls, not characters. The work itself is
// metered apart from the depth: every item tried and every character an expansion, a balanced
// run or a back-reference passes is a step of the command's budget (pattern.h).
#include "libs/string/pattern.h"

#include <cctype>
#include <cstring>

#include "libs/string/str.h"
#include "core/player/plr_encodings.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kOpen = -1;      // a capture not closed yet
constexpr int32_t kPosition = -2;  // a position capture

struct Capture {
    const char *start;
    int32_t len;
};

struct MatchState {
    int32_t depth;
    // The budget of steps: fuel runs down with the work and is refilled from reserve in rounds
    // of kStepRound, and every refill looks at the run's end request first.
    int64_t fuel;
    uint64_t reserve;
    const char *srcInit;
    const char *srcEnd;
    const char *patEnd;
    VMState *L;
    int32_t level;
    Capture capture[PAT_MAXCAPTURES];
    uint32_t utf8;
};

[[noreturn]] void raise(MatchState *ms, int32_t code)
{
    vm_RaiseError(ms->L, code);
}

// Steps between two looks at the end request: a millisecond or so of matching.
constexpr int64_t kStepRound = int64_t(1) << 18;

// Out of fuel: a run asked to end (a quit, a lost display, End from another thread) ends here
// as it would before the next instruction; an empty reserve means the pattern is too complex.
[[gnu::noinline, gnu::cold]] void refuel(MatchState *ms)
{
    do {
        if (__atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE))
            raise(ms, ERR_USERABORT);
        if (ms->reserve == 0)
            raise(ms, ERR_COMPLEXPATTERN);
        const uint64_t take = ms->reserve < uint64_t(kStepRound) ? ms->reserve : uint64_t(kStepRound);
        ms->reserve -= take;
        ms->fuel += int64_t(take);
    } while (ms->fuel < 0);
}

inline void spend(MatchState *ms, int64_t steps)
{
    ms->fuel -= steps;
    if (ms->fuel < 0) [[unlikely]]
        refuel(ms);
}

// One character at p before end: its code and bytes (a malformed sequence is one character,
// its first byte).
inline uint32_t decode(const MatchState *ms, const char *p, const char *end, uint32_t *len)
{
    if (!ms->utf8 || uint8_t(*p) < 0x80) {
        *len = 1;
        return uint8_t(*p);
    }
    uint32_t c = 0;
    *len = chr_Utf8DecodeLenient(p, end, &c);
    if (*len == 0)
        *len = 1;
    return c;
}

inline const char *nextChar(const MatchState *ms, const char *p, const char *end)
{
    uint32_t len;
    decode(ms, p, end, &len);
    return p + len;
}

// Back over continuation bytes, never before start (what chr_Utf8Prev does).
inline const char *prevChar(const MatchState *ms, const char *start, const char *p)
{
    if (p <= start)
        return start;
    p--;
    if (ms->utf8)
        while (p > start && (uint8_t(*p) & 0xC0) == 0x80)
            p--;
    return p;
}

inline Encoding encodingOf(const MatchState *ms)
{
    return ms->utf8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}

int32_t isLowerLetter(const MatchState *ms, uint32_t c)
{
    return ms->utf8 ? chr_UniIsLower(c) : chr_ByteIsLower(c);
}

uint32_t toLowerLetter(const MatchState *ms, uint32_t c)
{
    return ms->utf8 ? chr_UniToLower(c) : chr_ByteToLower(c);
}

// The test of a class letter on a character below 256 in UTF-8 mode, straight from the Latin-1
// flags that the character-set layer's own tests read for these characters.
inline int32_t latinClass(uint32_t c, uint32_t lower, int32_t *res)
{
    const uint16_t f = chr_UniLatinFlags[c];
    switch (lower) {
    case 'a': *res = (f & CHR_UNI_ALPHA) != 0; return 1;
    case 'c': *res = (f & CHR_UNI_CNTRL) != 0; return 1;
    case 'd': *res = (f & CHR_UNI_DIGIT) != 0; return 1;
    case 'g': *res = !(f & CHR_UNI_SPACE) && (f & (CHR_UNI_PRINTABLE | CHR_UNI_COMBINING)) != 0; return 1;
    case 'l': *res = (f & CHR_UNI_LOWER) != 0; return 1;
    case 'p': *res = (f & CHR_UNI_PUNCT) != 0; return 1;
    case 's': *res = (f & CHR_UNI_SPACE) != 0; return 1;
    case 'u': *res = (f & CHR_UNI_UPPER) != 0; return 1;
    case 'w': *res = (f & (CHR_UNI_ALPHA | CHR_UNI_NUMERIC)) != 0; return 1;
    case 'x': *res = (f & CHR_UNI_XDIGIT) != 0; return 1;
    default: return 0;
    }
}

// %x for a class character cl: the class (its complement for a letter that is not lower case),
// or cl itself.
int32_t matchClass(const MatchState *ms, uint32_t c, uint32_t cl)
{
    uint32_t lower;
    int32_t complement;
    if (cl < 0x80) {
        // ASCII letters map alike in both encodings.
        const bool upper = cl >= 'A' && cl <= 'Z';
        lower = upper ? cl + 32 : cl;
        complement = upper;
    } else {
        lower = toLowerLetter(ms, cl);
        complement = !isLowerLetter(ms, cl);
    }
    int32_t res;
    if (lower == 'z') {
        res = c == 0;
    } else if (ms->utf8 && c < 256 && latinClass(c, lower, &res)) {
    } else {
        const Encoding enc = encodingOf(ms);
        switch (lower) {
        case 'a': res = str_IsClass(c, STRCLASS_ALPHA, enc); break;
        case 'c': res = str_IsClass(c, STRCLASS_CNTRL, enc); break;
        case 'd': res = str_IsClass(c, STRCLASS_DIGIT, enc); break;
        case 'g': res = str_IsClass(c, STRCLASS_GRAPH, enc); break;
        case 'l': res = str_IsClass(c, STRCLASS_LOWER, enc); break;
        case 'p': res = str_IsClass(c, STRCLASS_PUNCT, enc); break;
        case 's': res = str_IsClass(c, STRCLASS_SPACE, enc); break;
        case 'u': res = str_IsClass(c, STRCLASS_UPPER, enc); break;
        case 'w': res = str_IsClass(c, STRCLASS_ALNUM, enc); break;
        case 'x': res = str_IsClass(c, STRCLASS_XDIGIT, enc); break;
        default: return cl == c;
        }
    }
    if (complement)
        res = !res;
    return res ? 1 : 0;
}

// The end of the class that starts at p: behind the escaped character, the closing bracket or
// the single character.
const char *classEnd(MatchState *ms, const char *p)
{
    const char *end = ms->patEnd;
    uint32_t len;
    const uint32_t c = decode(ms, p, end, &len);
    p += len;
    if (c == '%') {
        if (p >= end)
            raise(ms, ERR_MALFORMPAT1);
        return nextChar(ms, p, end);
    }
    if (c == '[') {
        if (p < end && *p == '^')
            p++;
        // The first member is taken before the closing bracket is looked for: []] holds "]".
        do {
            if (p >= end)
                raise(ms, ERR_MALFORMPAT2);
            const char *q = p;
            p = nextChar(ms, p, end);
            if (*q == '%' && p < end)
                p = nextChar(ms, p, end);
        } while (p >= end || *p != ']');
        return p + 1;
    }
    return p;
}

// c against the set from p (at "[") to ec (at its "]").
int32_t matchBracketClass(const MatchState *ms, uint32_t c, const char *p, const char *ec)
{
    int32_t sig = 1;
    p++;
    if (*p == '^') {
        sig = 0;
        p++;
    }
    while (p < ec) {
        uint32_t lx;
        const uint32_t x = decode(ms, p, ec, &lx);
        if (x == '%') {
            p += lx;
            uint32_t lcl;
            const uint32_t cl = decode(ms, p, ec, &lcl);
            if (matchClass(ms, c, cl))
                return sig;
            p += lcl;
            continue;
        }
        const char *next = p + lx;
        if (next < ec && *next == '-' && next + 1 < ec) {
            uint32_t ly;
            const uint32_t y = decode(ms, next + 1, ec, &ly);
            if (x <= c && c <= y)
                return sig;
            p = next + 1 + ly;
            continue;
        }
        if (x == c)
            return sig;
        p = next;
    }
    return !sig;
}

// The character at s against the class from p to ep.
int32_t singleMatch(const MatchState *ms, uint32_t c, const char *p, const char *ep)
{
    switch (*p) {
    case '.':
        return 1;
    case '%': {
        uint32_t len;
        return matchClass(ms, c, decode(ms, p + 1, ms->patEnd, &len));
    }
    case '[':
        return matchBracketClass(ms, c, p, ep - 1);
    default: {
        uint32_t len;
        return decode(ms, p, ms->patEnd, &len) == c;
    }
    }
}

// 1 when the subject has a character at s that the class matches.
inline int32_t matchesAt(const MatchState *ms, const char *s, const char *p, const char *ep)
{
    if (s >= ms->srcEnd)
        return 0;
    uint32_t len;
    return singleMatch(ms, decode(ms, s, ms->srcEnd, &len), p, ep);
}

const char *match(MatchState *ms, const char *s, const char *p);

const char *maxExpand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    const char *cur = s;
    while (matchesAt(ms, cur, p, ep))
        cur = nextChar(ms, cur, ms->srcEnd);
    // The walk is paid for once it is done: it never passes the subject's end.
    spend(ms, cur - s);
    for (;;) {
        if (const char *res = match(ms, cur, ep + 1))
            return res;
        if (cur <= s)
            return nullptr;
        cur = prevChar(ms, s, cur);
    }
}

const char *minExpand(MatchState *ms, const char *s, const char *p, const char *ep)
{
    for (;;) {
        if (const char *res = match(ms, s, ep + 1))
            return res;
        if (!matchesAt(ms, s, p, ep))
            return nullptr;
        s = nextChar(ms, s, ms->srcEnd);
    }
}

const char *startCapture(MatchState *ms, const char *s, const char *p, int32_t what)
{
    if (ms->level >= PAT_MAXCAPTURES)
        raise(ms, ERR_TOOMANYCAPTURES);
    ms->capture[ms->level].start = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char *res = match(ms, s, p);
    if (!res)
        ms->level--;
    return res;
}

const char *endCapture(MatchState *ms, const char *s, const char *p)
{
    int32_t l = -1;
    for (int32_t i = ms->level - 1; i >= 0; i--)
        if (ms->capture[i].len == kOpen) {
            l = i;
            break;
        }
    if (l < 0)
        raise(ms, ERR_INVPATCAP);
    ms->capture[l].len = int32_t(s - ms->capture[l].start);
    const char *res = match(ms, s, p);
    if (!res)
        ms->capture[l].len = kOpen;
    return res;
}

const char *matchBalance(MatchState *ms, const char *s, const char *p)
{
    const char *end = ms->patEnd;
    if (p >= end)
        raise(ms, ERR_UNBALANCEDPAT);
    uint32_t lx;
    const uint32_t x = decode(ms, p, end, &lx);
    if (p + lx >= end)
        raise(ms, ERR_UNBALANCEDPAT);
    uint32_t ly;
    const uint32_t y = decode(ms, p + lx, end, &ly);
    if (s >= ms->srcEnd)
        return nullptr;
    uint32_t len;
    if (decode(ms, s, ms->srcEnd, &len) != x)
        return nullptr;
    int32_t count = 1;
    const char *const start = s;
    s += len;
    while (s < ms->srcEnd) {
        const uint32_t c = decode(ms, s, ms->srcEnd, &len);
        if (c == y) {
            if (--count == 0) {
                spend(ms, s - start);
                return s + len;
            }
        } else if (c == x) {
            count++;
        }
        s += len;
    }
    spend(ms, s - start);
    return nullptr;
}

const char *matchCapture(MatchState *ms, const char *s, uint32_t digit)
{
    const int32_t l = int32_t(digit) - '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kOpen)
        raise(ms, ERR_INVCAPIDX);
    const int32_t len = ms->capture[l].len;
    if (len == kPosition)
        return nullptr;
    if (ms->srcEnd - s < len)
        return nullptr;
    spend(ms, len);
    if (std::memcmp(ms->capture[l].start, s, size_t(len)) == 0)
        return s + len;
    return nullptr;
}

// The depth is taken for the call and given back on every way out.
struct DepthGuard {
    MatchState *ms;
    explicit DepthGuard(MatchState *m) : ms(m)
    {
        if (ms->depth-- == 0)
            raise(ms, ERR_COMPLEXPATTERN);
    }
    ~DepthGuard() { ms->depth++; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

const char *match(MatchState *ms, const char *s, const char *p)
{
    DepthGuard guard(ms);
    const char *const pend = ms->patEnd;
    for (;;) {
        // One step for every item tried, whatever its kind.
        spend(ms, 1);
        if (p >= pend)
            return s;
        switch (*p) {
        case '(':
            if (p + 1 < pend && p[1] == ')')
                return startCapture(ms, s, p + 2, kPosition);
            return startCapture(ms, s, p + 1, kOpen);
        case ')':
            return endCapture(ms, s, p + 1);
        case '$':
            if (p + 1 == pend)
                return s == ms->srcEnd ? s : nullptr;
            break;
        case '%':
            if (p + 1 < pend) {
                const char next = p[1];
                if (next == 'b') {
                    s = matchBalance(ms, s, p + 2);
                    if (!s)
                        return nullptr;
                    uint32_t l1, l2;
                    decode(ms, p + 2, pend, &l1);
                    decode(ms, p + 2 + l1, pend, &l2);
                    p += 2 + l1 + l2;
                    continue;
                }
                if (next == 'f') {
                    p += 2;
                    if (p >= pend || *p != '[')
                        raise(ms, ERR_MISSINGOPBRACK);
                    const char *ep = classEnd(ms, p);
                    uint32_t len;
                    const uint32_t prev = s == ms->srcInit ? 0 : decode(ms, prevChar(ms, ms->srcInit, s), ms->srcEnd, &len);
                    const uint32_t cur = s < ms->srcEnd ? decode(ms, s, ms->srcEnd, &len) : 0;
                    if (!matchBracketClass(ms, prev, p, ep - 1) && matchBracketClass(ms, cur, p, ep - 1)) {
                        p = ep;
                        continue;
                    }
                    return nullptr;
                }
                if (next >= '0' && next <= '9') {
                    s = matchCapture(ms, s, uint8_t(next));
                    if (!s)
                        return nullptr;
                    p += 2;
                    continue;
                }
            }
            break;
        default:
            break;
        }
        // A single-character class, with its quantifier if one follows.
        const char *ep = classEnd(ms, p);
        const int32_t m = matchesAt(ms, s, p, ep);
        const char q = ep < pend ? *ep : 0;
        switch (q) {
        case '?':
            if (m) {
                if (const char *res = match(ms, nextChar(ms, s, ms->srcEnd), ep + 1))
                    return res;
            }
            p = ep + 1;
            continue;
        case '*':
            return maxExpand(ms, s, p, ep);
        case '+':
            return m ? maxExpand(ms, nextChar(ms, s, ms->srcEnd), p, ep) : nullptr;
        case '-':
            return minExpand(ms, s, p, ep);
        default:
            if (!m)
                return nullptr;
            s = nextChar(ms, s, ms->srcEnd);
            p = ep;
            continue;
        }
    }
}

void initState(MatchState *ms, VMState *L, const char *s, size_t sl, const char *p, size_t pl, uint32_t utf8)
{
    ms->depth = PAT_MAXDEPTH;
    // The first round needs no look at the end request: only a long match is worth stopping.
    const uint64_t budget = pat_StepBudget(sl);
    const uint64_t first = budget < uint64_t(kStepRound) ? budget : uint64_t(kStepRound);
    ms->fuel = int64_t(first);
    ms->reserve = budget - first;
    ms->srcInit = s;
    ms->srcEnd = s + sl;
    ms->patEnd = p + pl;
    ms->L = L;
    ms->level = 0;
    ms->utf8 = utf8;
}

// The 1-based character position of a byte in the subject.
double positionOf(const MatchState *ms, const char *at)
{
    const size_t bytes = size_t(at - ms->srcInit);
    return 1.0 + (ms->utf8 ? double(chr_Utf8CountRange(ms->srcInit, at)) : double(bytes));
}

// Capture i, or the whole match s..e when the pattern has none.
void pushOneCapture(MatchState *ms, int32_t i, const char *s, const char *e)
{
    if (i >= ms->level) {
        if (i != 0)
            raise(ms, ERR_INVCAPIDX);
        vm_PushStringLen(ms->L, s, size_t(e - s));
        return;
    }
    const int32_t l = ms->capture[i].len;
    if (l == kOpen)
        raise(ms, ERR_UNFINISHEDCAPTURE);
    if (l == kPosition)
        vm_PushNumber(ms->L, positionOf(ms, ms->capture[i].start));
    else
        vm_PushStringLen(ms->L, ms->capture[i].start, size_t(l));
}

// Every capture, or the whole match when s is set and the pattern has none.
int32_t pushCaptures(MatchState *ms, const char *s, const char *e)
{
    const int32_t n = ms->level == 0 && s ? 1 : ms->level;
    if (!vm_CheckStack(ms->L, n))
        raise(ms, ERR_STACK);
    for (int32_t i = 0; i < n; i++)
        pushOneCapture(ms, i, s, e);
    return n;
}

Encoding optEnc(VMState *L, int32_t i)
{
    const Encoding e = vm_Type(L, i) == VT_NONE ? plr_GetDefaultEncodings()->string
                                                : aux_ObjectIdNumber(aux_CheckNumber(L, i));
    return e == ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}

// PatternFindStrDirect (direct 1) and PatternFindStrShort (0).
int findCommand(VMState *L, int direct)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const Encoding enc = optEnc(L, 4);
    uint32_t sChars = 0, sl = 0, pl = 0;
    const char *s = aux_CheckEncodedString(L, 1, &sChars, enc, &sl);
    const char *p = aux_CheckEncodedString(L, 2, nullptr, enc, &pl);
    const int32_t init = vm_Type(L, 3) == VT_NONE ? 0 : aux_ObjectIdNumber(aux_CheckNumber(L, 3));
    if (init < 0 || uint32_t(init) > sChars)
        return ERR_WRONGUSAGE;
    MatchState ms;
    const uint32_t utf8 = enc == ENCODING_UTF8;
    const char *pend = p + pl;
    const bool anchor = pl > 0 && *p == '^';
    if (anchor)
        p++;
    initState(&ms, L, s, sl, p, size_t(pend - p), utf8);
    const char *s1 = s + str_UnitOffset(s, sl, uint32_t(init), enc);
    double pos = init;
    for (;;) {
        ms.level = 0;
        if (const char *e = match(&ms, s1, p)) {
            if (direct) {
                const double chars = utf8 ? double(chr_Utf8CountRange(s1, e)) : double(e - s1);
                vm_PushNumber(L, pos);
                vm_PushNumber(L, pos + chars - 1);
                return 2 + pushCaptures(&ms, nullptr, nullptr);
            }
            return pushCaptures(&ms, s1, e);
        }
        if (s1 >= ms.srcEnd || anchor)
            break;
        s1 = nextChar(&ms, s1, ms.srcEnd);
        pos++;
    }
    vm_PushNumber(L, -1);
    return 1;
}

// One step of the iterator: upvalues subject, pattern and the next byte position.
int iterate(VMState *L, uint32_t utf8)
{
    uint32_t sl = 0, pl = 0;
    const char *s = vm_ToString(L, VM_UPVALUEINDEX(1));
    sl = uint32_t(vm_StringLength(L, VM_UPVALUEINDEX(1)));
    const char *p = vm_ToString(L, VM_UPVALUEINDEX(2));
    pl = uint32_t(vm_StringLength(L, VM_UPVALUEINDEX(2)));
    const double stored = vm_ToNumber(L, VM_UPVALUEINDEX(3));
    if (!(stored >= 0) || stored > double(sl))
        return 0;
    MatchState ms;
    initState(&ms, L, s, sl, p, pl, utf8);
    for (const char *src = s + size_t(stored); src <= ms.srcEnd; src = nextChar(&ms, src, ms.srcEnd)) {
        ms.level = 0;
        if (const char *e = match(&ms, src, p)) {
            double next = double(e - s);
            if (e == src)
                next = e < ms.srcEnd ? double(nextChar(&ms, e, ms.srcEnd) - s) : double(sl) + 1;
            vm_PushNumber(L, next);
            vm_Replace(L, VM_UPVALUEINDEX(3));
            return pushCaptures(&ms, src, e);
        }
        if (src == ms.srcEnd)
            break;
    }
    vm_PushNumber(L, double(sl) + 1);
    vm_Replace(L, VM_UPVALUEINDEX(3));
    return 0;
}

int iterateUtf8(VMState *L) { return iterate(L, 1); }
int iterateBytes(VMState *L) { return iterate(L, 0); }

// The replacement text of one match for a string repl.
void addString(MatchState *ms, StringBuffer *B, const char *s, const char *e, const char *r, size_t rl)
{
    const char *end = r + rl;
    while (r < end) {
        uint32_t len;
        const uint32_t c = decode(ms, r, end, &len);
        if (c != '%') {
            aux_BufferAddBytes(B, r, len);
            r += len;
            continue;
        }
        r += len;
        if (r >= end)
            raise(ms, ERR_ESCREPLACE);
        const uint32_t d = decode(ms, r, end, &len);
        r += len;
        const int32_t isDigit = ms->utf8 ? chr_UniIsDigit(d) : (d < 256 && std::isdigit(int(d)) ? 1 : 0);
        if (isDigit) {
            if (d == '0') {
                aux_BufferAddBytes(B, s, size_t(e - s));
            } else {
                pushOneCapture(ms, int32_t(d) - '1', s, e);
                aux_BufferAddValue(B);
            }
        } else if (d == '%') {
            aux_BufferAddBytes(B, "%", 1);
        } else {
            raise(ms, ERR_ESCREPLACE);
        }
    }
}

}  // namespace

uint64_t pat_StepBudget(size_t subjectBytes)
{
    const uint64_t n = subjectBytes;
    const uint64_t q = n < PAT_QUADRATICBYTES ? n : PAT_QUADRATICBYTES;
    return PAT_BASESTEPS + PAT_STEPSPERBYTE * n + PAT_STEPSPERPAIR * q * q;
}

int pat_FindStrDirect(VMState *L)
{
    return findCommand(L, 1);
}

int pat_FindStrShort(VMState *L)
{
    return findCommand(L, 0);
}

int pat_FindStr(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const Encoding enc = optEnc(L, 3);
    aux_CheckString(L, 1, nullptr);
    aux_CheckString(L, 2, nullptr);
    vm_SetTop(L, 2);
    vm_PushNumber(L, 0);
    vm_PushCClosure(L, enc == ENCODING_UTF8 ? iterateUtf8 : iterateBytes, 3);
    return 1;
}

int pat_ReplaceStr(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    const Encoding enc = optEnc(L, 5);
    uint32_t sl = 0, pl = 0;
    const char *s = aux_CheckString(L, 1, &sl);
    const char *p = aux_CheckString(L, 2, &pl);
    const int t = vm_Type(L, 3);
    if (t != VT_STRING && t != VT_NUMBER && t != VT_FUNCTION)
        return ERR_WRONGUSAGE;
    uint32_t rl = 0;
    const char *r = t == VT_FUNCTION ? nullptr : aux_CheckString(L, 3, &rl);
    const double maxDefault = double(sl) + 1;
    const double max = vm_Type(L, 4) == VT_NONE ? maxDefault : double(aux_ObjectIdNumber(aux_CheckNumber(L, 4)));
    if (max < 1) {
        vm_PushValue(L, 1);
        vm_PushNumber(L, 0);
        return 2;
    }
    const uint32_t utf8 = enc == ENCODING_UTF8;
    const char *pend = p + pl;
    const bool anchor = pl > 0 && *p == '^';
    if (anchor)
        p++;
    MatchState ms;
    initState(&ms, L, s, sl, p, size_t(pend - p), utf8);
    vm_SetTop(L, 3);
    StringBuffer B;
    aux_BufferInit(L, &B);
    const char *src = s;
    double n = 0;
    while (n < max) {
        ms.level = 0;
        const char *e = match(&ms, src, p);
        if (e) {
            n++;
            if (r) {
                addString(&ms, &B, src, e, r, rl);
            } else {
                vm_PushValue(L, 3);
                const int32_t k = pushCaptures(&ms, src, e);
                if (int code = vm_Call(L, k, 1))
                    return code;
                const int rt = vm_Type(L, -1);
                if (rt == VT_NIL || (rt == VT_BOOLEAN && !vm_ToBoolean(L, -1))) {
                    vm_Pop(L, 1);
                    aux_BufferAddBytes(&B, src, size_t(e - src));
                } else if (rt == VT_STRING || rt == VT_NUMBER) {
                    aux_BufferAddValue(&B);
                } else {
                    raise(&ms, ERR_INVREPLACE);
                }
            }
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.srcEnd) {
            // One character on, written again in its shortest form: a malformed byte leaves as
            // the UTF-8 form of its value, an overlong form as the character it spells (an
            // overlong zero as a zero byte) and a code past U+10FFFF as "?".
            uint32_t len;
            const uint32_t c = decode(&ms, src, ms.srcEnd, &len);
            if (utf8 && uint8_t(*src) >= 0x80) {
                char buffer[8];
                chr_Utf8Encode(buffer, c);
                aux_BufferAddBytes(&B, buffer, c == 0 ? 1 : std::strlen(buffer));
            } else {
                aux_BufferAddBytes(&B, src, len);
            }
            src += len;
        } else {
            break;
        }
        if (anchor)
            break;
    }
    aux_BufferAddBytes(&B, src, size_t(ms.srcEnd - src));
    aux_BufferPushResult(&B);
    vm_PushNumber(L, n);
    return 2;
}
