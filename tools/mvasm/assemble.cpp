// The listing assembler: parses the whole listing into a tree of functions first (labels and
// nested functions may be used before they appear), then encodes and writes the chunk.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "mvasm/common.h"
#include "mvasm/mvasm.h"
#include "mvasm/opcodes.h"

namespace mvasm {

// NaN is written as raw bits because its sign and payload would be lost in a plain "nan"; the
// lexer reads the 0r form back bit for bit. For finite values to_chars without a precision gives
// the shortest text that parses back to the same double, so 0.1 stays "0.1".
std::string FormatNumber(double d) {
  if (std::isnan(d)) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0r%016llx", (unsigned long long)DoubleBits(d));
    return buf;
  }
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 128 up would be negative and would
  // print as more than two hex digits.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (c >= 32 && c < 127) {
          out += (char)c;
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  out += '"';
  return out;
}

// Gives the index of the code word the label stands before, which equals the code size for a label
// after the last instruction. An unknown name gives -1.
int Function::Label(std::string_view name) const {
  auto it = labels.find(std::string(name));
  return it == labels.end() ? -1 : it->second;
}

// Compares bit patterns, not values, so 0.0 and -0.0 are different constants and a NaN can find
// itself. If the pool holds duplicates, the lowest index is returned.
int Function::NumberConst(double value) const {
  for (size_t i = 0; i < constants.size(); ++i)
    if (constants[i].kind == ConstKind::Number && DoubleBits(constants[i].number) == DoubleBits(value))
      return (int)i;
  return -1;
}

int Function::StringConst(std::string_view text) const {
  for (size_t i = 0; i < constants.size(); ++i)
    if (constants[i].kind == ConstKind::String && constants[i].text == text) return (int)i;
  return -1;
}

// Paths are built from the function names, such as "main/f0" for the first unnamed function inside
// main. The pointer refers into this chunk's own vector, so it lasts only as long as that vector
// is left alone; an unknown path gives null.
const Function* Chunk::Find(std::string_view path) const {
  for (const Function& f : functions)
    if (f.path == path) return &f;
  return nullptr;
}

namespace {

// ---------------------------------------------------------------- lexer

enum class Tok { Ident, Number, String, Comma, Equals, Colon, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;    // identifier text, decoded string bytes, or the number's spelling
  double number = 0;
  bool integral = false;  // number written without fraction or exponent
  int64_t integer = 0;    // its value when integral
};

struct AsmError {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, std::string message) { throw AsmError{line, std::move(message)}; }

bool IsIdentStart(char c) { return std::isalpha((unsigned char)c) || c == '_' || c == '.' || c == '$'; }
bool IsIdentChar(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '.' || c == '$'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into tokens; strings cannot run over a line end. "inf" and "nan" become Number
// tokens here only when signed. Without a sign they come out as identifiers, and ParseOperand
// turns them into numbers where an operand is expected.
std::vector<Token> Lex(std::string_view s, int line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
    // A comment mark inside a string does not get here, because the string branch consumes the
    // whole literal first.
    if (c == ';' || c == '#') break;
    Token t;
    if (c == ',') { t.kind = Tok::Comma; ++i; out.push_back(t); continue; }
    if (c == '=') { t.kind = Tok::Equals; ++i; out.push_back(t); continue; }
    if (c == ':') { t.kind = Tok::Colon; ++i; out.push_back(t); continue; }
    if (c == '"' || c == '\'') {
      char q = c;
      ++i;
      t.kind = Tok::String;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i++];
        if (d == q) { closed = true; break; }
        if (d != '\\') { t.text += d; continue; }
        // A backslash as the last character leaves closed false, so the line is reported as an
        // unterminated string.
        if (i >= s.size()) break;
        char e = s[i++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case 'a': t.text += '\a'; break;
          case 'b': t.text += '\b'; break;
          case 'f': t.text += '\f'; break;
          case 'v': t.text += '\v'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case '\'': t.text += '\''; break;
          case 'x': {
            // Exactly two digits are taken, so "\x414" is the byte 0x41 followed by the character
            // 4.
            int h1 = i < s.size() ? HexValue(s[i]) : -1;
            int h2 = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
            if (h1 < 0 || h2 < 0) Fail(line, "\\x needs two hex digits");
            t.text += (char)(h1 * 16 + h2);
            i += 2;
            break;
          }
          default:
            if (e >= '0' && e <= '9') {
              int v = e - '0';
              // Takes at most three decimal digits in all: "\65" is the byte 65, "\1234" is the
              // byte 123 followed by the character 4, and "\300" is refused because it does not
              // fit a byte.
              for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++k) v = v * 10 + (s[i++] - '0');
              if (v > 255) Fail(line, "decimal escape above 255");
              t.text += (char)v;
            } else {
              Fail(line, std::string("unknown escape \\") + e);
            }
        }
      }
      if (!closed) Fail(line, "unterminated string");
      out.push_back(t);
      continue;
    }
    bool sign = (c == '-' || c == '+');
    char n = sign && i + 1 < s.size() ? s[i + 1] : c;
    // A dot starts a number only when a digit follows, as in ".5" or "-.5"; otherwise it starts an
    // identifier, which is how directives such as ".line" get through. The bool sign counts as 0
    // or 1 in the index, to step over the sign character.
    if (std::isdigit((unsigned char)n) || (n == '.' && i + 1 + sign < s.size() && std::isdigit((unsigned char)s[i + 1 + sign])) ||
        (sign && (s.substr(i + 1, 3) == "inf" || s.substr(i + 1, 3) == "nan"))) {
      size_t start = i;
      bool neg = c == '-';
      if (sign) ++i;
      t.kind = Tok::Number;
      if (s.substr(i, 3) == "inf" || s.substr(i, 3) == "nan") {
        bool inf = s[i] == 'i';
        i += 3;
        t.number = inf ? HUGE_VAL : std::nan("");
        if (neg) t.number = -t.number;
      } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X' || s[i + 1] == 'r')) {
        bool raw = s[i + 1] == 'r';
        i += 2;
        uint64_t v = 0;
        int digits = 0;
        while (i < s.size() && HexValue(s[i]) >= 0) {
          // Sixteen hex digits fill the 64 bits of v; one more would shift the top digit out
          // unnoticed.
          if (digits >= 16) Fail(line, "hex number too long");
          v = v * 16 + (uint64_t)HexValue(s[i++]);
          ++digits;
        }
        if (digits == 0) Fail(line, "hex digits expected");
        if (raw) {
          if (sign) Fail(line, "raw number bits take no sign");
          // The digits are the bits of the double itself, so 0r3ff0000000000000 is 1.0. The token
          // stays non-integral, and IntValue will not accept it where an integer is needed.
          t.number = BitsDouble(v);
        } else {
          // Up to 2^53 each integer has an exact double, so number and integer cannot disagree.
          if (v > (1ull << 53)) Fail(line, "hex number too large");
          t.integral = true;
          t.integer = neg ? -(int64_t)v : (int64_t)v;
          t.number = (double)t.integer;
          // An integer has no negative zero, so "-0x0" needs its sign put back on the double.
          if (neg && v == 0) t.number = -0.0;
        }
      } else {
        size_t numStart = i;
        bool integral = true;
        while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
        if (i < s.size() && s[i] == '.') {
          integral = false;
          ++i;
          while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          integral = false;
          ++i;
          if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
          while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
        }
        double v = 0;
        // from_chars accepts no leading plus, so parsing starts after the sign. It must also
        // consume every character scanned: "1e" stops before the e and fails, and "1e999" fails as
        // out of range.
        auto res = std::from_chars(s.data() + numStart, s.data() + i, v);
        if (res.ec != std::errc() || res.ptr != s.data() + i) Fail(line, "bad number '" + std::string(s.substr(start, i - start)) + "'");
        // Negating the double afterwards keeps the sign of "-0", which becomes -0.0.
        t.number = neg ? -v : v;
        if (integral) {
          // Fifteen decimal digits stay below 2^53, so the cast from double is exact. A longer
          // number is still a valid constant but cannot serve as an integer operand.
          if (i - numStart > 15) integral = false;
          else {
            t.integral = true;
            t.integer = (int64_t)v * (neg ? -1 : 1);
          }
        }
      }
      // Refuses a number that runs straight into a name or a second dot, such as "12ab", "1.2.3"
      // or "-infinity", instead of splitting it into two tokens.
      if (i < s.size() && IsIdentChar(s[i])) Fail(line, "bad number '" + std::string(s.substr(start, i - start + 1)) + "'");
      t.text = std::string(s.substr(start, i - start));
      out.push_back(t);
      continue;
    }
    if (IsIdentStart(c)) {
      size_t start = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      t.kind = Tok::Ident;
      t.text = std::string(s.substr(start, i - start));
      out.push_back(t);
      continue;
    }
    Fail(line, std::string("unexpected character '") + c + "'");
  }
  return out;
}

// ---------------------------------------------------------------- operands and the tree

struct Operand {
  enum Kind { Reg, Upv, Konst, Num, Str, Nil, Ident, KeyVal } kind = Num;
  // Meaningful for Num only when tok.integral is set; otherwise it stays 0, which is why IntValue
  // tests the flag first.
  int64_t index = 0;  // Reg/Upv/Konst number, integral Num value
  Token tok;          // Num, Str, Ident
  std::string key;    // KeyVal
  std::unique_ptr<Operand> value;

  Operand() = default;
  // The unique_ptr rules out a default copy, so this one clones the nested value. Declaring it
  // also means there is no implicit move constructor, so std::move on an Operand copies, and
  // assignment between operands is not available.
  Operand(const Operand& o) : kind(o.kind), index(o.index), tok(o.tok), key(o.key),
      value(o.value ? std::make_unique<Operand>(*o.value) : nullptr) {}
};

// One item becomes exactly one code word. Labels, jump offsets and line info all count items, so
// anything that emits an extra word must add an item for it.
struct Item {
  int line = 0;          // listing line
  int op = -1;           // -1: raw word
  uint32_t word = 0;
  std::vector<Operand> ops;
  int src_line = 0;      // line info
  int binding = -1;      // >= 0: binding word of a closure convenience form (operand index)
  // Index in Func::items of the closure whose operand this binding word reads; used only when
  // binding is not negative.
  size_t closure_item = 0;
};

// The range ends stay operands until WriteProto, since they may name labels that appear further
// down.
struct Local {
  int line;
  std::optional<std::string> name;
  Operand start, end;
};

// How a function's source name is written. Given is left out of the output when it equals the name
// passed down by the parent, whereas Raw is written even then. WriteProto holds the rules.
enum class SourceMode { Inherit, None, Given, Raw };

// The parser fills the upper fields, EncodeTree the code and the final_ values, and WriteProto
// reads both. Children are held by unique_ptr so that the plain pointers in Parser::stack and
// parent stay valid while the vectors grow.
struct Func {
  std::string name, path;
  int line = 0;
  // -1 means "not given": max_stack is then computed from the encoded instructions, and upvalues
  // from the number of .upvalue names.
  int params = 0, vararg = 0, max_stack = -1, upvalues = -1;
  int32_t line_defined = 0;
  SourceMode source_mode = SourceMode::Inherit;
  std::string source;
  std::vector<Item> items;
  std::map<std::string, int> labels;
  std::vector<Constant> consts;
  bool has_lines = false;
  int32_t cur_line = 0;
  std::optional<std::vector<int32_t>> lineinfo;
  std::vector<Local> locals;
  std::vector<std::optional<std::string>> upnames;
  std::vector<std::unique_ptr<Func>> children;
  Func* parent = nullptr;
  // filled while encoding
  std::vector<uint32_t> code;
  int final_upvalues = 0;
  int final_max_stack = 0;
  size_t out_index = 0;
};

// Returns the index of an equal constant or appends a new one. Numbers match by bits, so 0.0 and
// -0.0 get separate entries and equal NaNs share one. When .const has put duplicates in the pool,
// the first is used.
int PoolConstant(Func& f, const Constant& k) {
  for (size_t i = 0; i < f.consts.size(); ++i) {
    const Constant& c = f.consts[i];
    if (c.kind != k.kind) continue;
    if (k.kind == ConstKind::Nil) return (int)i;
    if (k.kind == ConstKind::Number && DoubleBits(c.number) == DoubleBits(k.number)) return (int)i;
    if (k.kind == ConstKind::String && c.text == k.text) return (int)i;
  }
  f.consts.push_back(k);
  return (int)f.consts.size() - 1;
}

// Accepts a prefix followed by digits only, so "r12" gives 12 while "r" and "r1x" are ordinary
// names. The cap keeps v from overflowing, and a larger number also makes the text an ordinary
// name. On failure out is left untouched.
bool ParseIndexed(const std::string& s, char prefix, int64_t& out) {
  if (s.size() < 2 || s[0] != prefix) return false;
  int64_t v = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!std::isdigit((unsigned char)s[i])) return false;
    v = v * 10 + (s[i] - '0');
    if (v > 100000000) return false;
  }
  out = v;
  return true;
}

// One operand from tokens[pos...]; stops before a comma.
Operand ParseOperand(const std::vector<Token>& t, size_t& pos, int line) {
  if (pos >= t.size()) Fail(line, "operand expected");
  Operand o;
  const Token& tk = t[pos];
  if (tk.kind == Tok::Number) {
    o.kind = Operand::Num;
    o.tok = tk;
    o.index = tk.integer;
    ++pos;
    return o;
  }
  if (tk.kind == Tok::String) {
    o.kind = Operand::Str;
    o.tok = tk;
    ++pos;
    return o;
  }
  if (tk.kind != Tok::Ident) Fail(line, "operand expected");
  ++pos;
  // An identifier followed by '=' is a key whatever its spelling, so this test has to come before
  // the register, upvalue and constant forms.
  if (pos < t.size() && t[pos].kind == Tok::Equals) {
    ++pos;
    o.kind = Operand::KeyVal;
    o.key = tk.text;
    o.value = std::make_unique<Operand>(ParseOperand(t, pos, line));
    return o;
  }
  o.tok = tk;
  if (ParseIndexed(tk.text, 'r', o.index)) o.kind = Operand::Reg;
  else if (ParseIndexed(tk.text, 'u', o.index)) o.kind = Operand::Upv;
  else if (ParseIndexed(tk.text, 'k', o.index)) o.kind = Operand::Konst;
  else if (tk.text == "nil") o.kind = Operand::Nil;
  else if (tk.text == "inf" || tk.text == "nan") {
    o.kind = Operand::Num;
    o.tok.kind = Tok::Number;
    // tok.integral stays false here, so inf and nan work as constants but not as integer fields.
    o.tok.number = tk.text == "inf" ? HUGE_VAL : std::nan("");
  } else o.kind = Operand::Ident;
  return o;
}

// An empty list is fine, but a trailing comma is not: the loop then asks for another operand past
// the end, and ParseOperand fails.
std::vector<Operand> ParseOperands(const std::vector<Token>& t, size_t pos, int line) {
  std::vector<Operand> ops;
  if (pos >= t.size()) return ops;
  for (;;) {
    ops.push_back(ParseOperand(t, pos, line));
    if (pos >= t.size()) break;
    if (t[pos].kind != Tok::Comma) Fail(line, "',' expected between operands");
    ++pos;
  }
  return ops;
}

std::string Describe(const Operand& o) {
  switch (o.kind) {
    case Operand::Reg: return "r" + std::to_string(o.index);
    case Operand::Upv: return "u" + std::to_string(o.index);
    case Operand::Konst: return "k" + std::to_string(o.index);
    case Operand::Num: return o.tok.text.empty() ? FormatNumber(o.tok.number) : o.tok.text;
    case Operand::Str: return QuoteString(o.tok.text);
    case Operand::Nil: return "nil";
    case Operand::Ident: return o.tok.text;
    case Operand::KeyVal: return o.key + "=" + Describe(*o.value);
  }
  return "?";
}

int64_t CheckRange(int line, const std::string& what, int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi)
    Fail(line, what + " " + std::to_string(v) + " out of range (" + std::to_string(lo) + ".." + std::to_string(hi) + ")");
  return v;
}

// The gate for integer fields: callers narrow the result with a cast, so the range given here must
// fit the target type. "2.0" is refused although its value is whole, because integral follows the
// spelling.
int64_t IntValue(const Operand& o, int line, const std::string& what, int64_t lo, int64_t hi) {
  if (o.kind != Operand::Num || !o.tok.integral) Fail(line, what + ": integer expected, got '" + Describe(o) + "'");
  return CheckRange(line, what, o.index, lo, hi);
}

// ---------------------------------------------------------------- parser

struct Parser {
  ChunkOptions opts;
  std::unique_ptr<Func> root;
  bool implicit = false;  // instructions at top level form the main function, which needs no 'end'
  std::vector<Func*> stack;

  // Returns the function that receives the line's content, starting an unnamed-header main if
  // there is none yet. Chunk-wide directives such as .endian do not call this, so they may stand
  // before the first "function" line. Once main has been closed by its 'end', further content is
  // an error.
  Func& Current(int line) {
    if (stack.empty()) {
      if (root) Fail(line, "only one main function per listing");
      root = std::make_unique<Func>();
      root->name = root->path = "main";
      root->line = line;
      implicit = true;
      stack.push_back(root.get());
    }
    return *stack.back();
  }

  static int32_t Int32(const Operand& o, int line, const std::string& what) {
    return (int32_t)IntValue(o, line, what, INT32_MIN, INT32_MAX);
  }

  void ParseFunctionHeader(const std::vector<Token>& t, int line) {
    auto f = std::make_unique<Func>();
    f->line = line;
    size_t pos = 1;
    // The first word is a name unless it is followed by '=' or is the bare attribute "vararg". So
    // "function vararg" declares an unnamed function that has the vararg flag.
    if (pos < t.size() && t[pos].kind == Tok::Ident && !(pos + 1 < t.size() && t[pos + 1].kind == Tok::Equals) &&
        t[pos].text != "vararg") {
      f->name = t[pos].text;
      ++pos;
    }
    while (pos < t.size()) {
      if (t[pos].kind == Tok::Comma) { ++pos; continue; }
      Operand o = ParseOperand(t, pos, line);
      if (o.kind == Operand::Ident && o.tok.text == "vararg") { f->vararg = 1; continue; }
      if (o.kind != Operand::KeyVal) Fail(line, "function attribute expected, got '" + Describe(o) + "'");
      const Operand& v = *o.value;
      if (o.key == "params") f->params = (int)IntValue(v, line, "params", 0, 255);
      else if (o.key == "vararg") f->vararg = (int)IntValue(v, line, "vararg", 0, 255);
      else if (o.key == "upvalues") f->upvalues = (int)IntValue(v, line, "upvalues", 0, 255);
      else if (o.key == "maxstack") {
        if (v.kind == Operand::Ident && v.tok.text == "auto") f->max_stack = -1;
        else f->max_stack = (int)IntValue(v, line, "maxstack", 0, 255);
      } else if (o.key == "line") f->line_defined = Int32(v, line, "line");
      else if (o.key == "source" || o.key == "rawsource") {
        if (v.kind == Operand::Str) {
          f->source = v.tok.text;
          f->source_mode = o.key == "source" ? SourceMode::Given : SourceMode::Raw;
        } else if (o.key == "source" && v.kind == Operand::Ident && v.tok.text == "inherit") {
          f->source_mode = SourceMode::Inherit;
        } else if (o.key == "source" && v.kind == Operand::Ident && v.tok.text == "none") {
          f->source_mode = SourceMode::None;
        } else {
          Fail(line, o.key + ": a string, inherit or none expected");
        }
      } else Fail(line, "unknown function attribute '" + o.key + "'");
    }
    // The address is taken before f is moved away; moving the unique_ptr does not move the Func it
    // owns.
    Func* raw = f.get();
    if (stack.empty()) {
      if (root) Fail(line, "only one main function per listing");
      if (f->name.empty()) f->name = "main";
      f->path = f->name;
      root = std::move(f);
    } else {
      Func& parent = *stack.back();
      // Numbered by position among the siblings, so the second child is "f1" if unnamed. That
      // clashes with a first child explicitly called f1, and the check below reports it.
      if (f->name.empty()) f->name = "f" + std::to_string(parent.children.size());
      for (auto& c : parent.children)
        if (c->name == f->name) Fail(line, "function '" + f->name + "' already defined in " + parent.path);
      f->path = parent.path + "/" + f->name;
      f->parent = &parent;
      parent.children.push_back(std::move(f));
    }
    stack.push_back(raw);
  }

  // Appends without looking for an equal entry, so the Nth .const literal really gets the next
  // index and listings can rely on kN. PoolConstant is the sharing counterpart for literals in
  // instructions.
  void AddConstant(Func& f, const Operand& o, int line) {
    Constant k;
    if (o.kind == Operand::Num) { k.kind = ConstKind::Number; k.number = o.tok.number; }
    else if (o.kind == Operand::Str) { k.kind = ConstKind::String; k.text = o.tok.text; }
    else if (o.kind == Operand::Nil) k.kind = ConstKind::Nil;
    else Fail(line, "constant literal expected, got '" + Describe(o) + "'");
    f.consts.push_back(k);
  }

  // Strings contribute their bytes without length or terminator, so "AB", 0 gives three bytes.
  static std::vector<uint8_t> ByteList(const std::vector<Operand>& ops, int line) {
    std::vector<uint8_t> out;
    for (const Operand& o : ops) {
      if (o.kind == Operand::Str) out.insert(out.end(), o.tok.text.begin(), o.tok.text.end());
      else out.push_back((uint8_t)IntValue(o, line, "byte", 0, 255));
    }
    return out;
  }

  void Directive(const std::vector<Token>& t, int line) {
    const std::string& d = t[0].text;
    std::vector<Operand> ops = ParseOperands(t, 1, line);
    auto need = [&](size_t lo, size_t hi) {
      if (ops.size() < lo || ops.size() > hi) Fail(line, d + ": wrong number of arguments");
    };
    if (d == ".endian") {
      need(1, 1);
      std::string v = ops[0].kind == Operand::Ident ? ops[0].tok.text : "";
      if (v == "big") opts.order = ByteOrder::Big;
      else if (v == "little") opts.order = ByteOrder::Little;
      else if (v == "native") opts.order = ByteOrder::Native;
      else Fail(line, ".endian: big, little or native expected");
    } else if (d == ".sizefield") {
      need(1, 1);
      int64_t v = IntValue(ops[0], line, ".sizefield", 4, 8);
      // The range check lets 5, 6 and 7 through, so they are refused here.
      if (v != 4 && v != 8) Fail(line, ".sizefield: 4 or 8 expected");
      opts.size_width = (int)v;
    } else if (d == ".testnumber") {
      need(1, 1);
      if (ops[0].kind != Operand::Num) Fail(line, ".testnumber: number expected");
      opts.test_number = ops[0].tok.number;
    } else if (d == ".patch") {
      need(2, 2);
      // Only recorded here. Assemble applies patches to the finished bytes in listing order, so
      // for a repeated offset the last value stands.
      opts.patches.emplace_back((size_t)IntValue(ops[0], line, ".patch offset", 0, INT32_MAX),
                                (uint8_t)IntValue(ops[1], line, ".patch value", 0, 255));
    } else if (d == ".truncate") {
      need(1, 1);
      opts.truncate = (long)IntValue(ops[0], line, ".truncate", 0, INT32_MAX);
    } else if (d == ".trailing") {
      std::vector<uint8_t> b = ByteList(ops, line);
      opts.trailing.insert(opts.trailing.end(), b.begin(), b.end());
    } else if (d == ".line") {
      need(1, 1);
      Func& f = Current(line);
      f.has_lines = true;
      f.cur_line = Int32(ops[0], line, ".line");
    } else if (d == ".lineinfo") {
      Func& f = Current(line);
      std::vector<int32_t> v;
      for (const Operand& o : ops) v.push_back(Int32(o, line, ".lineinfo"));
      // Replaces any earlier list and takes precedence over .line when written. The length is free
      // and need not match the code; with no arguments an empty list is written.
      f.lineinfo = v;
    } else if (d == ".local") {
      need(3, 3);
      Func& f = Current(line);
      Local l{line, std::nullopt, ops[1], ops[2]};
      if (ops[0].kind == Operand::Str) l.name = ops[0].tok.text;
      else if (ops[0].kind == Operand::Ident && ops[0].tok.text == "none") l.name = std::nullopt;
      else if (ops[0].kind == Operand::Ident || ops[0].kind == Operand::Reg || ops[0].kind == Operand::Upv ||
               ops[0].kind == Operand::Konst || ops[0].kind == Operand::Nil) l.name = ops[0].tok.text;
      else Fail(line, ".local: name expected");
      f.locals.push_back(l);
    } else if (d == ".upvalue") {
      need(1, 1);
      Func& f = Current(line);
      if (ops[0].kind == Operand::Str) f.upnames.push_back(ops[0].tok.text);
      else if (ops[0].kind == Operand::Ident && ops[0].tok.text == "none") f.upnames.push_back(std::nullopt);
      else if (ops[0].kind != Operand::Num && ops[0].kind != Operand::KeyVal) f.upnames.push_back(ops[0].tok.text);
      else Fail(line, ".upvalue: name expected");
    } else if (d == ".const") {
      if (ops.empty()) Fail(line, ".const: literal expected");
      Func& f = Current(line);
      for (const Operand& o : ops) AddConstant(f, o, line);
    } else if (d == ".word") {
      if (ops.empty()) Fail(line, ".word: value expected");
      Func& f = Current(line);
      for (const Operand& o : ops) {
        Item it;
        it.line = line;
        // Both signed and unsigned spellings are allowed: -1 and 0xffffffff give the same word.
        it.word = (uint32_t)IntValue(o, line, ".word", INT32_MIN, UINT32_MAX);
        it.src_line = f.cur_line;
        f.items.push_back(std::move(it));
      }
    } else {
      Fail(line, "unknown directive '" + d + "'");
    }
  }

  // Literal operands enter the pool while parsing, so the pool follows the listing's order.
  void PoolLiterals(Func& f, const std::vector<Operand>& ops) {
    for (const Operand& o : ops) {
      if (o.kind == Operand::Num || o.kind == Operand::Str || o.kind == Operand::Nil) {
        Constant k;
        if (o.kind == Operand::Num) { k.kind = ConstKind::Number; k.number = o.tok.number; }
        else if (o.kind == Operand::Str) { k.kind = ConstKind::String; k.text = o.tok.text; }
        PoolConstant(f, k);
      }
    }
  }

  // Operand positions that can hold a pooled constant. This must agree with where Encode calls RK
  // or Bx: a position left out would still encode, but its constant would enter the pool only
  // during encoding, behind later .const entries, and shift the indices.
  static bool LiteralOperandPosition(Form form, size_t i) {
    switch (form) {
      case Form::RK: return i == 1;
      case Form::RRK: return i == 2;
      case Form::SetIndex: case Form::Arith: case Form::Test: return i == 1 || i == 2;
      default: return false;
    }
  }

  void Instruction(const std::vector<Token>& t, size_t pos, int line) {
    std::string name = t[pos].text;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    int op = -1;
    bool gosub = false;
    // gosub is the jump opcode with a flag set. Setting op here also skips the name search below.
    if (name == "gosub") { op = OP_JUMP; gosub = true; }
    for (int i = 0; i < kOpcodeCount && op < 0; ++i)
      if (kOps[i].name == name) op = i;
    if (op < 0) Fail(line, "unknown instruction '" + t[pos].text + "'");
    Func& f = Current(line);
    Item it;
    it.line = line;
    it.op = op;
    it.ops = ParseOperands(t, pos + 1, line);
    if (gosub) {
      Operand fl;
      fl.kind = Operand::KeyVal;
      fl.key = "flags";
      fl.value = std::make_unique<Operand>();
      fl.value->kind = Operand::Num;
      fl.value->tok.kind = Tok::Number;
      fl.value->tok.integral = true;
      fl.value->tok.integer = fl.value->index = kJumpGosub;
      fl.value->tok.number = kJumpGosub;
      // Gives the made-up operand a spelling, as a lexed number would have, for Describe to print.
      fl.value->tok.text = "2";
      for (const Operand& o : it.ops)
        if (o.kind == Operand::KeyVal && o.key == "flags") Fail(line, "gosub takes no flags");
      it.ops.push_back(std::move(fl));
    }
    it.src_line = f.cur_line;
    std::vector<Operand> literals;
    for (size_t i = 0; i < it.ops.size(); ++i)
      if (LiteralOperandPosition(kOps[op].form, i)) literals.push_back(it.ops[i]);
    PoolLiterals(f, literals);
    // Remembers where the closure goes, because its binding words are appended after it and point
    // back to it.
    size_t index = f.items.size();
    size_t bindings = 0;
    // In "closure r1, f, r2, u0" the operands after the function name are bindings, here two, so
    // the line takes up three items. They are added now, not during encoding, so that labels
    // further down already count them. With a numeric function index no bindings are made.
    if (op == OP_CLOSURE && it.ops.size() >= 2 && it.ops[1].kind == Operand::Ident) bindings = it.ops.size() - 2;
    int src_line = it.src_line;
    f.items.push_back(std::move(it));
    for (size_t b = 0; b < bindings; ++b) {
      Item bi;
      bi.line = line;
      bi.op = OP_MOVE;
      bi.src_line = src_line;
      // Operands 0 and 1 are the register and the function name, so bindings start at 2.
      bi.binding = (int)b + 2;
      bi.closure_item = index;
      f.items.push_back(std::move(bi));
    }
  }

  void Line(std::string_view text, int line) {
    std::vector<Token> t = Lex(text, line);
    size_t pos = 0;
    // labels: "name:" (any number of them) before an instruction
    while (pos + 1 < t.size() && t[pos].kind == Tok::Ident && t[pos + 1].kind == Tok::Colon) {
      const std::string& name = t[pos].text;
      int64_t dummy;
      // Names that ParseOperand would read as r, u or k operands could never be reached as jump
      // targets, and a leading dot belongs to directives.
      if (ParseIndexed(name, 'r', dummy) || ParseIndexed(name, 'u', dummy) || ParseIndexed(name, 'k', dummy) ||
          name[0] == '.')
        Fail(line, "'" + name + "' cannot be a label");
      Func& f = Current(line);
      if (f.labels.count(name)) Fail(line, "label '" + name + "' defined twice");
      // The label marks the next item to be added, so several labels may share an index and a
      // label at the end equals the item count.
      f.labels[name] = (int)f.items.size();
      pos += 2;
    }
    if (pos >= t.size()) return;
    if (t[pos].kind != Tok::Ident) Fail(line, "instruction or directive expected");
    const std::string& w = t[pos].text;
    if (pos == 0 && w == "function") {
      ParseFunctionHeader(t, line);
      return;
    }
    if (pos == 0 && w == "end" && t.size() == 1) {
      // An implicit main ends with the listing, so 'end' may close only functions nested in it.
      if (stack.empty() || (implicit && stack.size() == 1)) Fail(line, "'end' without function");
      stack.pop_back();
      return;
    }
    if (w[0] == '.') {
      if (pos != 0) Fail(line, "a label cannot precede a directive");
      Directive(t, line);
      return;
    }
    Instruction(t, pos, line);
  }

};

// ---------------------------------------------------------------- encoder

struct Encoder {
  const ChunkOptions& opts;

  // hi is 255 for field A and 511 for B and C, matching the ranges Encode passes for those fields.
  int RegOperand(const Operand& o, int line, const char* field, int hi) {
    if (o.kind != Operand::Reg) Fail(line, std::string("register expected for ") + field + ", got '" + Describe(o) + "'");
    return (int)CheckRange(line, std::string("register in field ") + field, o.index, 0, hi);
  }

  // Turns an operand into a pool index. An explicit kN is its own index and leaves the pool alone;
  // a literal normally finds the entry made while parsing. A default Constant is left as it is for
  // nil.
  int ConstIndex(Func& f, const Operand& o, int line) {
    Constant k;
    switch (o.kind) {
      case Operand::Konst: return (int)o.index;
      case Operand::Num: k.kind = ConstKind::Number; k.number = o.tok.number; break;
      case Operand::Str: k.kind = ConstKind::String; k.text = o.tok.text; break;
      case Operand::Nil: break;
      default: Fail(line, "constant expected, got '" + Describe(o) + "'");
    }
    (void)line;
    return PoolConstant(f, k);
  }

  // One field holds either a register or a constant: values below kRkBase are registers, and
  // constant k is stored as kRkBase + k. With the ranges in the messages, r3 becomes 3 and k3
  // becomes 253, and k261 is the last that fits the nine-bit limit of 511.
  int RK(Func& f, const Operand& o, int line, const char* field) {
    if (o.kind == Operand::Reg) {
      if (o.index >= kRkBase) Fail(line, "register r" + std::to_string(o.index) + " in RK field " + field + " (registers 0..249; use kN for constants)");
      return (int)o.index;
    }
    int k = ConstIndex(f, o, line);
    if (k > 511 - kRkBase) Fail(line, "constant index " + std::to_string(k) + " out of RK range (0..261) in field " + field);
    return kRkBase + k;
  }

  // Constants out of reach of an RK field can still be loaded through this wider field, up to
  // index 0x3ffff.
  int Bx(Func& f, const Operand& o, int line) {
    int k = ConstIndex(f, o, line);
    CheckRange(line, "constant index", k, 0, 0x3ffff);
    return k;
  }

  int UpOperand(const Operand& o, int line) {
    if (o.kind == Operand::Upv) return (int)CheckRange(line, "upvalue in field B", o.index, 0, 511);
    return (int)IntValue(o, line, "upvalue in field B", 0, 511);
  }

  static const Operand* Key(const std::vector<Operand>& ops, const char* key) {
    for (const Operand& o : ops)
      if (o.kind == Operand::KeyVal && o.key == key) return o.value.get();
    return nullptr;
  }

  // Has to run before Encode indexes an operand, since the vector holds only what the listing
  // gave.
  static void Count(const Item& it, size_t lo, size_t hi) {
    if (it.ops.size() < lo || it.ops.size() > hi)
      Fail(it.line, std::string(kOps[it.op].name) + ": wrong number of operands");
  }

  // Offsets are relative to the word after the jump. From index 2 a label at 5 gives 2, and from
  // index 3 a label at 0 gives -4. A number is taken as the offset itself, without checking where
  // it lands.
  int Target(Func& f, const Item& it, const Operand& o, size_t index, int64_t lo, int64_t hi, const char* what) {
    int64_t off;
    if (o.kind == Operand::Ident) {
      auto l = f.labels.find(o.tok.text);
      if (l == f.labels.end()) Fail(it.line, "undefined label '" + o.tok.text + "'");
      off = (int64_t)l->second - (int64_t)index - 1;
    } else if (o.kind == Operand::Num && o.tok.integral) {
      off = o.index;
    } else {
      Fail(it.line, std::string("label or offset expected, got '") + Describe(o) + "'");
    }
    return (int)CheckRange(it.line, what, off, lo, hi);
  }

  // Counts are stored plus one so that 0 can mean "up to the stack top" or "all": args=0 gives 1
  // and args=2 gives 3. The limit of 510 keeps the result within 511.
  uint32_t CallCount(const Item& it, const Operand* v, const char* key, const char* all) {
    if (v->kind == Operand::Ident && v->tok.text == all) return 0;
    return (uint32_t)IntValue(*v, it.line, key, 0, 510) + 1;
  }

  uint32_t Encode(Func& f, size_t index) {
    Item& it = f.items[index];
    if (it.op < 0) return it.word;
    // A binding word has no operands of its own; it reads them from its closure item. A register
    // binding becomes a move and an upvalue binding a getupvalue, both with A set to 0.
    if (it.binding >= 0) {
      const Operand& b = f.items[it.closure_item].ops[(size_t)it.binding];
      if (b.kind == Operand::Reg) return EncodeABC(OP_MOVE, 0, (uint32_t)CheckRange(it.line, "binding register", b.index, 0, 511), 0);
      if (b.kind == Operand::Upv) return EncodeABC(OP_GETUPVALUE, 0, (uint32_t)CheckRange(it.line, "binding upvalue", b.index, 0, 511), 0);
      Fail(it.line, "closure binding must be a register (rN) or an upvalue (uN), got '" + Describe(b) + "'");
    }
    const std::vector<Operand>& o = it.ops;
    const int op = it.op;
    const int line = it.line;
    switch (kOps[op].form) {
      case Form::RR:
        Count(it, 2, 2);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), RegOperand(o[1], line, "B", 511), 0);
      case Form::RK:
        Count(it, 2, 2);
        return EncodeABx(op, RegOperand(o[0], line, "A", 255), Bx(f, o[1], line));
      case Form::LoadFlag:
        Count(it, 2, 3);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), (uint32_t)IntValue(o[1], line, "B", 0, 511),
                         o.size() > 2 ? (uint32_t)IntValue(o[2], line, "C", 0, 511) : 0);
      case Form::RU:
        Count(it, 2, 2);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), UpOperand(o[1], line), 0);
      case Form::RRK:
        Count(it, 3, 3);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), RegOperand(o[1], line, "B", 511), RK(f, o[2], line, "C"));
      case Form::SetIndex:
      case Form::Arith:
        Count(it, 3, 3);
        // C++ leaves the order of these two RK calls open. The result does not depend on it
        // because PoolLiterals has already entered both literals in listing order.
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), RK(f, o[1], line, "B"), RK(f, o[2], line, "C"));
      case Form::NewTable: {
        Count(it, 1, 3);
        uint32_t a = RegOperand(o[0], line, "A", 255);
        const Operand* arr = Key(o, "array");
        const Operand* hash = Key(o, "hash");
        // With the register alone, or with any keyed size, B and C are worked out here, and a
        // missing key leaves its field 0. Otherwise both raw fields must be given.
        if (arr || hash || o.size() == 1) {
          for (size_t i = 1; i < o.size(); ++i)
            if (o[i].kind != Operand::KeyVal || (o[i].key != "array" && o[i].key != "hash"))
              Fail(line, "newtable: array=N and hash=N cannot mix with raw B and C");
          uint32_t b = 0, c = 0;
          if (arr) {
            int64_t want = IntValue(*arr, line, "array size", 0, INT64_MAX / 2);
            uint64_t best = UINT64_MAX;
            // Tries every code and keeps the smallest size that still holds the request, so the
            // array may be larger than asked for. The strict comparison keeps the lowest code
            // among equal sizes, and the bound on cand >> 3 limits how large a size is computed.
            for (uint32_t cand = 0; cand < 512 && (cand >> 3) <= 61; ++cand) {
              uint64_t size = NewTableArraySize(cand);
              if (size >= (uint64_t)want && size < best) { best = size; b = cand; }
            }
            if (best == UINT64_MAX) Fail(line, "newtable: array size too large");
          }
          if (hash) {
            int64_t want = IntValue(*hash, line, "hash size", 0, (int64_t)1 << 62);
            while (c < 511 && ((uint64_t)1 << c) < (uint64_t)want) ++c;
          }
          return EncodeABC(op, a, b, c);
        }
        Count(it, 3, 3);
        return EncodeABC(op, a, (uint32_t)IntValue(o[1], line, "B", 0, 511), (uint32_t)IntValue(o[2], line, "C", 0, 511));
      }
      case Form::RRR:
        Count(it, 3, 3);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), RegOperand(o[1], line, "B", 511), RegOperand(o[2], line, "C", 511));
      case Form::Jump: {
        Count(it, 1, 2);
        uint32_t flags = 0;
        if (o.size() == 2) {
          if (o[1].kind != Operand::KeyVal || o[1].key != "flags") Fail(line, "jump: flags=N expected");
          flags = (uint32_t)IntValue(*o[1].value, line, "jump flags", 0, 3);
        }
        return EncodeJump(Target(f, it, o[0], index, -kJumpBias, 0xffffff - kJumpBias, "jump offset"), flags);
      }
      case Form::Test:
        Count(it, 3, 3);
        return EncodeABC(op, (uint32_t)IntValue(o[0], line, "A", 0, 255), RK(f, o[1], line, "B"), RK(f, o[2], line, "C"));
      case Form::TestValue:
        Count(it, 3, 3);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), RegOperand(o[1], line, "B", 511), (uint32_t)IntValue(o[2], line, "C", 0, 511));
      case Form::Call: {
        Count(it, 3, 3);
        uint32_t a = RegOperand(o[0], line, "A", 255);
        const Operand* args = Key(o, "args");
        const Operand* res = Key(o, "results");
        // Keyed counts may come in either order but must both be present and cannot mix with raw
        // fields.
        if (args || res) {
          if (!args || !res || o[1].kind != Operand::KeyVal || o[2].kind != Operand::KeyVal)
            Fail(line, std::string(kOps[op].name) + ": args=N|top and results=N|all expected");
          return EncodeABC(op, a, CallCount(it, args, "args", "top"), CallCount(it, res, "results", "all"));
        }
        return EncodeABC(op, a, (uint32_t)IntValue(o[1], line, "B", 0, 511), (uint32_t)IntValue(o[2], line, "C", 0, 511));
      }
      case Form::Return: {
        if (o.empty()) return EncodeABC(op, 0, 1, 0);
        // C = 1 marks the gosub return, which names no registers; HighestRegister tests the same
        // value.
        if (o.size() == 1 && o[0].kind == Operand::Ident && o[0].tok.text == "gosub") return EncodeABC(op, 0, 0, 1);
        Count(it, 1, 3);
        uint32_t a = RegOperand(o[0], line, "A", 255);
        // a bare "return rA" would return nothing, which reads as returning rA: ask for the count
        if (o.size() == 1) Fail(line, "return: values=N|top or raw B, C expected after the register");
        if (const Operand* v = Key(o, "values")) {
          Count(it, 2, 2);
          return EncodeABC(op, a, CallCount(it, v, "values", "top"), 0);
        }
        return EncodeABC(op, a, (uint32_t)IntValue(o[1], line, "B", 0, 511),
                         o.size() > 2 ? (uint32_t)IntValue(o[2], line, "C", 0, 511) : 0);
      }
      case Form::Loop:
        Count(it, 2, 2);
        return EncodeABx(op, RegOperand(o[0], line, "A", 255),
                         (uint32_t)(Target(f, it, o[1], index, -kSbxBias, 0x3ffff - kSbxBias, "sBx offset") + kSbxBias));
      case Form::IterStep:
        Count(it, 2, 2);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), 0, (uint32_t)IntValue(o[1], line, "C", 0, 511));
      case Form::StoreList:
      case Form::StoreTop: {
        Count(it, 2, 3);
        uint32_t a = RegOperand(o[0], line, "A", 255);
        const Operand* first = Key(o, "first");
        const Operand* count = Key(o, "count");
        if (first || count) {
          if (!first) Fail(line, "first=N expected");
          // The mask makes 0x3ffe0 the largest first index, so adding up to 31 for the count still
          // fits in 0x3ffff.
          int64_t fi = IntValue(*first, line, "first index", 0, 0x3ffff & ~31);
          if (fi % 32) Fail(line, "first index " + std::to_string(fi) + " is not a multiple of 32");
          if (kOps[op].form == Form::StoreTop) {
            if (count) Fail(line, "storelisttop takes its count from the stack top");
            Count(it, 2, 2);
            // The low five bits stay 0, as the count is not known until the code runs.
            return EncodeABx(op, a, (uint32_t)fi);
          }
          if (!count) Fail(line, "count=N expected");
          Count(it, 3, 3);
          // The low five bits hold count - 1, which is why first must be a multiple of 32:
          // first=32, count=5 gives 36, and 36 & 31 is 4.
          return EncodeABx(op, a, (uint32_t)(fi + IntValue(*count, line, "count", 1, 32) - 1));
        }
        Count(it, 2, 2);
        return EncodeABx(op, a, (uint32_t)IntValue(o[1], line, "Bx", 0, 0x3ffff));
      }
      case Form::R:
        Count(it, 1, 1);
        return EncodeABC(op, RegOperand(o[0], line, "A", 255), 0, 0);
      case Form::Closure: {
        if (o.size() < 2) Fail(line, "closure: register and function expected");
        uint32_t a = RegOperand(o[0], line, "A", 255);
        if (o[1].kind == Operand::Num) {
          Count(it, 2, 2);
          // An index is taken as it stands, without looking up the function or checking its
          // bindings.
          return EncodeABx(op, a, (uint32_t)IntValue(o[1], line, "function index", 0, 0x3ffff));
        }
        if (o[1].kind != Operand::Ident) Fail(line, "closure: function name or index expected");
        for (size_t i = 0; i < f.children.size(); ++i) {
          Func& c = *f.children[i];
          if (c.name != o[1].tok.text) continue;
          // Valid here because EncodeTree has finished the children before it encodes this
          // function.
          int need = c.final_upvalues;
          if (o.size() == 2 && need > 0) {
            // no bindings inline: the next instructions must be the binding words themselves
            int got = 0;
            while (got < need && index + 1 + (size_t)got < f.items.size()) {
              const Item& b = f.items[index + 1 + (size_t)got];
              // Binding words generated for another closure belong to that closure and cannot be
              // counted for this one.
              if (b.binding >= 0 || (b.op != OP_MOVE && b.op != OP_GETUPVALUE)) break;
              ++got;
            }
            if (got == need) return EncodeABx(op, a, (uint32_t)i);
            Fail(line, "closure of '" + c.name + "' needs " + std::to_string(need) +
                           " binding(s) (its upvalue count), got " + std::to_string(got) +
                           " (give them inline or as the next move/getupvalue instructions)");
          }
          // Inline bindings must match exactly, since a surplus or missing word would make the
          // following instructions be read as bindings or the other way round.
          if ((int)o.size() - 2 != need)
            Fail(line, "closure of '" + c.name + "' needs " + std::to_string(need) + " binding(s) (its upvalue count), got " +
                           std::to_string(o.size() - 2));
          return EncodeABx(op, a, (uint32_t)i);
        }
        Fail(line, "no nested function '" + o[1].tok.text + "' in " + f.path);
      }
    }
    Fail(line, "internal: unhandled form");
  }

  // Highest register an instruction touches, the way the verifier counts windows; -1 for none.
  static int HighestRegister(uint32_t w) {
    int op = OpOf(w);
    if (op >= kOpcodeCount) return -1;
    int a = (int)AOf(w), b = (int)BOf(w), c = (int)COf(w), bx = (int)BxOf(w);
    int hi = -1;
    auto reg = [&](int r) { hi = std::max(hi, r); };
    // An RK value from kRkBase up is a constant and takes no register.
    auto rk = [&](int r) { if (r < kRkBase) reg(r); };
    switch (kOps[op].form) {
      case Form::RR: reg(a); reg(b); break;
      case Form::RK: case Form::R: case Form::Closure: case Form::NewTable: case Form::LoadFlag: reg(a); break;
      case Form::RU: reg(a); break;
      case Form::RRK: reg(a); reg(b); rk(c); if (op == OP_METHOD) reg(a + 1); break;
      case Form::SetIndex: case Form::Arith: reg(a); rk(b); rk(c); break;
      case Form::RRR: reg(a); reg(b); reg(c); break;
      case Form::Jump: break;
      case Form::Test: rk(b); rk(c); break;
      case Form::TestValue: reg(a); reg(b); break;
      case Form::Call:
        reg(a);
        // b is the argument count plus one, so a call at r3 with args=2 has b = 3 and reaches r5.
        // Zero means "top", where the extent is not known here.
        if (b > 0) reg(a + b - 1);
        // c is the result count plus one: with results=2, c is 3 and the results fill a and a + 1.
        if (c > 1) reg(a + c - 2);
        break;
      case Form::Return:
        if (c == 1) break;
        reg(a);
        if (b > 1) reg(a + b - 2);
        break;
      case Form::Loop: reg(a + (op == OP_FORSTEP ? 2 : 1)); break;
      case Form::IterStep: reg(a + c + 5); break;
      // The low bits are the count minus one and the values start after a, so five values end at a
      // + 5.
      case Form::StoreList: reg(a + 1 + (bx & 31)); break;
      case Form::StoreTop: reg(a + 1); break;
    }
    return hi;
  }

  void EncodeTree(Func& f) {
    for (auto& c : f.children) EncodeTree(*c);  // callees first: closures check their upvalue counts
    // An explicit count wins over the number of names, so the two may differ in the output.
    f.final_upvalues = f.upvalues >= 0 ? f.upvalues : (int)f.upnames.size();
    if (f.final_upvalues > 255) Fail(f.line, "more than 255 upvalues");
    f.code.clear();
    int hi = -1;
    for (size_t i = 0; i < f.items.size(); ++i) {
      uint32_t w = Encode(f, i);
      f.code.push_back(w);
      // Raw words and generated binding words are left out of the measure. A listing that reaches
      // its highest register only through .word must give maxstack=N itself.
      if (f.items[i].op >= 0 && f.items[i].binding < 0) hi = std::max(hi, HighestRegister(w));
    }
    if (f.max_stack >= 0) f.final_max_stack = f.max_stack;
    else {
      // Parameters and the vararg table are registers of the frame too.
      f.final_max_stack = std::max({2, hi + 1, f.params + (f.vararg ? 1 : 0)});
      if (f.final_max_stack > 255) Fail(f.line, "automatic max stack " + std::to_string(f.final_max_stack) + " exceeds 255");
    }
  }
};

// ---------------------------------------------------------------- writer

struct Writer {
  std::vector<uint8_t> out;
  bool big;
  int size_width;

  void Byte(uint8_t b) { out.push_back(b); }
  // Writes the low n bytes of v in the chosen order. For n = 4 the first byte comes from shift 24
  // when big-endian and from shift 0 when little-endian.
  void Uint(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = big ? 8 * (n - 1 - i) : 8 * i;
      out.push_back((uint8_t)(v >> shift));
    }
  }
  void Int(int32_t v) { Uint((uint32_t)v, 4); }
  void Double(double d) { Uint(DoubleBits(d), 8); }
  // The stored length includes the closing zero, so "abc" has length 4 and an empty string has
  // length 1. Length 0 is left free to mean "no string".
  void String(const std::optional<std::string>& s) {
    if (!s) { Uint(0, size_width); return; }
    Uint((uint64_t)s->size() + 1, size_width);
    out.insert(out.end(), s->begin(), s->end());
    out.push_back(0);
  }
};

// A label gives its item index directly, without the relative step used for jumps. Numbers are
// written as given, even outside the code.
int32_t PcValue(const Func& f, const Operand& o, int line) {
  if (o.kind == Operand::Ident) {
    auto l = f.labels.find(o.tok.text);
    if (l == f.labels.end()) Fail(line, "undefined label '" + o.tok.text + "'");
    return l->second;
  }
  return (int32_t)IntValue(o, line, "pc", INT32_MIN, INT32_MAX);
}

// Writes one function and, recursively, its children, and records each in table, parents before
// children. It needs EncodeTree to have run on the whole tree, since code, constants and final_
// values are copied as they stand.
void WriteProto(Writer& w, Func& f, const std::optional<std::string>& parent_source, bool is_main,
                std::vector<Function>& table) {
  // effective is the name this function's children inherit, and written is what goes into the
  // chunk. They differ when a given name equals the parent's: nothing is written, yet the children
  // still inherit it.
  std::optional<std::string> effective = parent_source;
  std::optional<std::string> written;
  switch (f.source_mode) {
    case SourceMode::Inherit: break;
    case SourceMode::None: effective = std::nullopt; break;
    case SourceMode::Given:
      effective = f.source;
      if (is_main || parent_source != f.source) written = f.source;
      break;
    // Written even if the parent has the same name, which lets a listing force the redundant copy.
    case SourceMode::Raw: effective = written = f.source; break;
  }
  if (is_main && f.source_mode == SourceMode::Inherit) effective = std::nullopt;

  Function info;
  info.path = f.path;
  info.labels = f.labels;
  info.constants = f.consts;
  info.code = f.code;
  info.upvalues = f.final_upvalues;
  info.params = f.params;
  info.vararg = f.vararg;
  info.max_stack = f.final_max_stack;
  info.proto_offset = w.out.size();
  // The recursive calls below push to the same vector and may move its storage, so the entry is
  // reached by index and not through a reference.
  size_t slot = table.size();
  table.push_back(info);

  w.String(written);
  w.Int(f.line_defined);
  table[slot].counts_offset = w.out.size();
  w.Byte((uint8_t)f.final_upvalues);
  w.Byte((uint8_t)f.params);
  w.Byte((uint8_t)f.vararg);
  w.Byte((uint8_t)f.final_max_stack);
  // An explicit list goes first, then the lines collected by .line, which give one entry per code
  // word. With neither, the count is 0.
  if (f.lineinfo) {
    w.Int((int32_t)f.lineinfo->size());
    for (int32_t l : *f.lineinfo) w.Int(l);
  } else if (f.has_lines) {
    w.Int((int32_t)f.items.size());
    for (const Item& it : f.items) w.Int(it.src_line);
  } else {
    w.Int(0);
  }
  w.Int((int32_t)f.locals.size());
  for (const Local& l : f.locals) {
    w.String(l.name);
    w.Int(PcValue(f, l.start, l.line));
    w.Int(PcValue(f, l.end, l.line));
  }
  w.Int((int32_t)f.upnames.size());
  for (const auto& n : f.upnames) w.String(n);
  w.Int((int32_t)f.consts.size());
  for (const Constant& k : f.consts) {
    switch (k.kind) {
      case ConstKind::Nil: w.Byte(0); break;
      case ConstKind::Number: w.Byte(3); w.Double(k.number); break;
      case ConstKind::String: w.Byte(4); w.String(k.text); break;
    }
  }
  w.Int((int32_t)f.children.size());
  // Nested functions are written before this function's own code, so code_offset can only be
  // filled in afterwards.
  for (auto& c : f.children) WriteProto(w, *c, effective, false, table);
  w.Int((int32_t)f.code.size());
  table[slot].code_offset = w.out.size();
  for (uint32_t word : f.code) w.Uint(word, 4);
}

}  // namespace

// Runs the parser over all lines, encodes the tree, then writes header and functions and applies
// the trailing bytes, patches and truncation. Only AsmError is turned into a false return; other
// exceptions, such as running out of memory, pass through to the caller.
bool Assemble(std::string_view listing, const ChunkOptions& options, Chunk& out, std::string& error) {
  out = Chunk{};
  error.clear();
  Parser p;
  // The parser works on its own copy, so directives in the listing override the caller's options
  // without changing them.
  p.opts = options;
  int line = 0;
  try {
    size_t pos = 0;
    // The comparison includes the end, so a last line without a newline is still read and an empty
    // listing counts as one empty line.
    while (pos <= listing.size()) {
      size_t nl = listing.find('\n', pos);
      if (nl == std::string_view::npos) nl = listing.size();
      ++line;
      std::string_view text = listing.substr(pos, nl - pos);
      p.Line(text, line);
      pos = nl + 1;
    }
    if (!p.root) Fail(line, "the listing holds no function");
    // An implicit main legitimately remains on the stack, so one open function is allowed in that
    // case.
    if (p.stack.size() > (p.implicit ? 1u : 0u))
      Fail(p.stack.back()->line, "function '" + p.stack.back()->path + "' has no 'end'");
    Encoder enc{p.opts};
    enc.EncodeTree(*p.root);
    Writer w;
    ByteOrder order = p.opts.order;
    // The host's byte order is settled here, before the first byte is written, because the header
    // records it and every later number depends on it.
    if (order == ByteOrder::Native) order = std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little;
    w.big = order == ByteOrder::Big;
    // The directive has already checked its value, but a width from the caller's options reaches
    // this point untested.
    if (p.opts.size_width != 4 && p.opts.size_width != 8) Fail(0, "size field width must be 4 or 8");
    w.size_width = p.opts.size_width;
    const uint8_t head[] = {27, 'M', 'V', 'B', (uint8_t)(w.big ? 0 : 1), 4, (uint8_t)w.size_width, 4, 6, 8, 9, 9, 8};
    w.out.assign(head, head + sizeof head);
    // Follows the 13 header bytes and takes 8 more, so main's record starts at offset 21.
    w.Double(p.opts.test_number);
    WriteProto(w, *p.root, std::nullopt, true, out.functions);
    w.out.insert(w.out.end(), p.opts.trailing.begin(), p.opts.trailing.end());
    // Runs after the trailing bytes are in place, so a patch can change those too, and before
    // truncation, so an offset that is about to be cut off is still accepted.
    for (auto [offset, value] : p.opts.patches) {
      if (offset >= w.out.size()) Fail(0, "patch offset " + std::to_string(offset) + " beyond the chunk (" + std::to_string(w.out.size()) + " bytes)");
      w.out[offset] = value;
    }
    // Only ever shortens; a negative value, or one past the end, leaves the chunk whole. Offsets
    // in out.functions are not adjusted and may then point beyond the bytes.
    if (p.opts.truncate >= 0 && (size_t)p.opts.truncate < w.out.size()) w.out.resize((size_t)p.opts.truncate);
    out.bytes = std::move(w.out);
  } catch (const AsmError& e) {
    error = options.listing_name + ":" + std::to_string(e.line) + ": " + e.message;
    // Drops function entries already added by WriteProto, so a failed call leaves an empty chunk.
    out = Chunk{};
    return false;
  }
  return true;
}

// For callers with no use for an error string; the exception text is the same "name:line: message"
// that Assemble produces.
Chunk AssembleOrThrow(std::string_view listing, const ChunkOptions& options) {
  Chunk c;
  std::string error;
  if (!Assemble(listing, options, c, error)) throw std::runtime_error(error);
  return c;
}

}  // namespace mvasm
