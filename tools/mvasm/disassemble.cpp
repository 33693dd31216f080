// The disassembler: reads a chunk with its own reader (never the VM's) and prints the canonical
// listing. Anything the canonical forms cannot say again bit for bit comes out as a .word.
#include <cstdio>
#include <optional>
#include <set>

#include "mvasm/common.h"
#include "mvasm/mvasm.h"
#include "mvasm/opcodes.h"

namespace mvasm {

namespace {

// Turns a binary chunk into listing text in two passes. Reader walks the bytes with bounds checks
// and ReadProto builds a tree of Proto from them; Printer then walks that tree and appends lines
// to its out buffer. Disassemble joins the two: it reads the header first, because byte order and
// size width must be set on the Reader before ReadProto runs. Malformed input throws ReadError
// from Bad at whatever depth it is found, and Disassemble catches it and returns the message.
struct ReadError {
  std::string message;
};

[[noreturn]] void Bad(std::string m) { throw ReadError{std::move(m)}; }

// Cursor over the chunk. pos never passes in.size(), because Need runs before each advance, and
// that keeps the unsigned subtraction in Need and Count from wrapping. big and size_width must be
// set before multi-byte fields are read.
struct Reader {
  std::span<const uint8_t> in;
  size_t pos = 0;
  bool big = false;
  int size_width = 4;

  void Need(size_t n, const char* what) {
    if (in.size() - pos < n) Bad(std::string("chunk ends inside ") + what + " at offset " + std::to_string(pos));
  }
  uint8_t Byte(const char* what) {
    Need(1, what);
    return in[pos++];
  }
  // Assembles n bytes, at most 8, by shifting, so the result doesn't depend on the host's byte
  // order. Bytes 00 00 01 02 give 258 when big is set; the same value in little order is stored as
  // 02 01 00 00.
  uint64_t Uint(int n, const char* what) {
    Need((size_t)n, what);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t b = in[pos + (size_t)i];
      v |= b << (big ? 8 * (n - 1 - i) : 8 * i);
    }
    pos += (size_t)n;
    return v;
  }
  int32_t Int(const char* what) { return (int32_t)(uint32_t)Uint(4, what); }
  // Reads an element count and rejects it before any loop runs on it. unit is a lower bound on the
  // bytes one element takes; dividing the remaining bytes by it avoids an overflowing
  // multiplication. With 10 bytes left and unit 4, a count of 3 fails because 10 / 4 is 2.
  // Messages use pos - 4 to point at the count field itself.
  size_t Count(const char* what, size_t unit) {
    int32_t n = Int(what);
    if (n < 0) Bad(std::string("negative ") + what + " at offset " + std::to_string(pos - 4));
    if ((size_t)n > (in.size() - pos) / unit) Bad(std::string(what) + " larger than the chunk at offset " + std::to_string(pos - 4));
    return (size_t)n;
  }
  // The stored size includes the terminating zero, so "abc" has size 4 and an empty string has
  // size 1. Size 0 means no string at all and gives nullopt; the printer keeps the two cases apart
  // as "none" and a quoted empty string.
  std::optional<std::string> String(const char* what) {
    uint64_t size = Uint(size_width, what);
    if (size_width == 8 && (size >> 32) != 0) Bad(std::string(what) + ": size field above 32 bits");
    if (size == 0) return std::nullopt;
    Need(size, what);
    if (in[pos + size - 1] != 0) Bad(std::string(what) + ": string without terminating zero at offset " + std::to_string(pos));
    // The explicit length keeps zero bytes inside the string, which a plain C string conversion
    // would cut off.
    std::string s(reinterpret_cast<const char*>(in.data() + pos), size - 1);
    pos += size;
    return s;
  }
};

// One function as read, with fields kept raw: local ranges, line numbers and operands aren't
// checked against the code here, so the printer has to cope with out-of-range values.
struct Proto {
  std::optional<std::string> source;  // as written
  int32_t line_defined = 0;
  int upvalues = 0, params = 0, vararg = 0, max_stack = 0;
  std::vector<int32_t> lines;
  struct Local {
    std::optional<std::string> name;
    int32_t start, end;
  };
  std::vector<Local> locals;
  std::vector<std::optional<std::string>> upnames;
  std::vector<Constant> consts;
  std::vector<Proto> children;
  std::vector<uint32_t> code;
};

// The order of the reads is the layout of the chunk, so no two of them can be swapped. Nested
// functions are read by recursion, before the parent's own code.
Proto ReadProto(Reader& r, int depth) {
  // Bounds the recursion here and in Printer::Function, which follows the same tree. The main
  // function has depth 0, so depth 200 is the last one accepted.
  if (depth > 200) Bad("prototypes nested too deeply");
  Proto p;
  p.source = r.String("source");
  p.line_defined = r.Int("line defined");
  p.upvalues = r.Byte("upvalue count");
  p.params = r.Byte("parameter count");
  p.vararg = r.Byte("vararg flag");
  p.max_stack = r.Byte("max stack");
  size_t n = r.Count("line info count", 4);
  for (size_t i = 0; i < n; ++i) p.lines.push_back(r.Int("line info"));
  n = r.Count("local count", 1);
  for (size_t i = 0; i < n; ++i) {
    Proto::Local l;
    l.name = r.String("local name");
    l.start = r.Int("local start");
    l.end = r.Int("local end");
    p.locals.push_back(l);
  }
  n = r.Count("upvalue name count", 1);
  for (size_t i = 0; i < n; ++i) p.upnames.push_back(r.String("upvalue name"));
  n = r.Count("constant count", 1);
  for (size_t i = 0; i < n; ++i) {
    Constant k;
    uint8_t type = r.Byte("constant type");
    if (type == 0) k.kind = ConstKind::Nil;
    else if (type == 3) { k.kind = ConstKind::Number; k.number = BitsDouble(r.Uint(8, "number constant")); }
    else if (type == 4) {
      auto s = r.String("string constant");
      // A constant needs its text, so size 0, which is accepted for names and sources, is an error
      // here.
      if (!s) Bad("absent string constant");
      k.kind = ConstKind::String;
      k.text = *s;
    } else Bad("constant type " + std::to_string(type) + " at offset " + std::to_string(r.pos - 1));
    p.consts.push_back(k);
  }
  n = r.Count("prototype count", 1);
  for (size_t i = 0; i < n; ++i) p.children.push_back(ReadProto(r, depth + 1));
  n = r.Count("code length", 4);
  for (size_t i = 0; i < n; ++i) p.code.push_back((uint32_t)r.Uint(4, "code"));
  return p;
}

std::string Hex(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", w);
  return buf;
}

std::string ConstText(const Constant& k) {
  switch (k.kind) {
    case ConstKind::Nil: return "nil";
    case ConstKind::Number: return FormatNumber(k.number);
    case ConstKind::String: return QuoteString(k.text);
  }
  return "?";
}

// Numbers compare by bits, not with ==, so 0.0 and -0.0 stay different constants and a NaN matches
// another with the same bits.
bool SameConst(const Constant& a, const Constant& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == ConstKind::Number) return DoubleBits(a.number) == DoubleBits(b.number);
  if (a.kind == ConstKind::String) return a.text == b.text;
  return true;
}

struct Printer {
  std::string out;

  // A constant operand: its literal when the assembler would pick the same index for it.
  static std::string KOperand(const Proto& p, uint32_t index) {
    // A literal stands for the first equal constant in the table. With constants 1, 2, 1, index 0
    // prints as "1" but index 2 prints as "k2", since the literal would lead back to index 0. An
    // index past the table also prints in the k form.
    if (index < p.consts.size()) {
      for (uint32_t i = 0; i < index; ++i)
        if (SameConst(p.consts[i], p.consts[index])) return "k" + std::to_string(index);
      return ConstText(p.consts[index]);
    }
    return "k" + std::to_string(index);
  }
  // One operand field holds either kind: values below kRkBase are registers, and the rest are
  // constant indexes offset by kRkBase.
  static std::string RK(const Proto& p, uint32_t x) {
    if (x < (uint32_t)kRkBase) return "r" + std::to_string(x);
    return KOperand(p, x - kRkBase);
  }
  static std::string R(uint32_t x) { return "r" + std::to_string(x); }

  // Tells whether a word can be folded into the closure line before it. That line only has room
  // for the kind and the B operand, so a nonzero A or C would be lost and disqualifies the word.
  static bool IsBinding(uint32_t w) {
    return (OpOf(w) == OP_MOVE || OpOf(w) == OP_GETUPVALUE) && AOf(w) == 0 && COf(w) == 0;
  }

  // Text of one instruction, or empty when only a .word says it exactly.
  static std::string Instr(const Proto& p, size_t i, const std::set<size_t>& targets, size_t& consumed) {
    // Stays 1 except when a closure takes its binding words along; the caller advances by this
    // amount.
    consumed = 1;
    uint32_t w = p.code[i];
    int op = OpOf(w);
    // Must come before the kOps lookup, which would otherwise be indexed past its end.
    if (op >= kOpcodeCount) return "";
    uint32_t a = AOf(w), b = BOf(w), c = COf(w), bx = BxOf(w);
    std::string name(kOps[op].name);
    // Offsets count from the next instruction: at i = 3, offset -2 gives L2. A target equal to the
    // code size is still a label, placed after the last instruction. Anything further out prints
    // as the bare offset. The range test must match the one that fills targets in Function, or a
    // label would be used without being defined.
    auto label = [&](int64_t off) -> std::string {
      int64_t t = (int64_t)i + 1 + off;
      if (t >= 0 && t <= (int64_t)p.code.size()) return "L" + std::to_string(t);
      return std::to_string(off);
    };
    switch (kOps[op].form) {
      case Form::RR:
        // The text has no place for C, so a nonzero value there has to fall back to .word. The
        // other early empty returns in this switch do the same for their unused operands.
        if (c) return "";
        return name + " " + R(a) + ", " + R(b);
      case Form::RK: return name + " " + R(a) + ", " + KOperand(p, bx);
      case Form::LoadFlag: return name + " " + R(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
      case Form::RU:
        if (c) return "";
        return name + " " + R(a) + ", u" + std::to_string(b);
      case Form::RRK: return name + " " + R(a) + ", " + R(b) + ", " + RK(p, c);
      case Form::SetIndex:
      case Form::Arith: return name + " " + R(a) + ", " + RK(p, b) + ", " + RK(p, c);
      case Form::NewTable: return name + " " + R(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
      case Form::RRR: return name + " " + R(a) + ", " + R(b) + ", " + R(c);
      case Form::Jump: {
        uint32_t flags = JumpFlagsOf(w);
        std::string t = label(JumpOffsetOf(w));
        if (flags == (uint32_t)kJumpGosub) return "gosub " + t;
        if (flags == 0) return "jump " + t;
        return "jump " + t + ", flags=" + std::to_string(flags);
      }
      case Form::Test: return name + " " + std::to_string(a) + ", " + RK(p, b) + ", " + RK(p, c);
      case Form::TestValue: return name + " " + R(a) + ", " + R(b) + ", " + std::to_string(c);
      // B and C are stored plus one, with 0 kept for the open-ended case: B = 3 prints args=2, B =
      // 0 prints args=top, and C = 1 prints results=0.
      case Form::Call:
        return name + " " + R(a) + ", args=" + (b ? std::to_string(b - 1) : "top") +
               ", results=" + (c ? std::to_string(c - 1) : "all");
      case Form::Return:
        // Named forms cover C = 0 and the exact combination A = 0, B = 0, C = 1. Other
        // combinations print all three operands as plain numbers so that none is dropped.
        if (c == 0) return name + " " + R(a) + ", values=" + (b ? std::to_string(b - 1) : "top");
        if (c == 1 && a == 0 && b == 0) return "return gosub";
        return name + " " + R(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
      case Form::Loop: return name + " " + R(a) + ", " + label(SBxOf(w));
      case Form::IterStep:
        if (b) return "";
        return name + " " + R(a) + ", " + std::to_string(c);
      // Bx packs a start that is a multiple of 32 with count - 1 in the low five bits: 37 prints
      // as first=32, count=6.
      case Form::StoreList:
        return name + " " + R(a) + ", first=" + std::to_string(bx & ~31u) + ", count=" + std::to_string((bx & 31) + 1);
      case Form::StoreTop:
        // first= is only used for multiples of 32; a value with low bits set is printed as a plain
        // number, which keeps those bits visible.
        if (bx & 31) return name + " " + R(a) + ", " + std::to_string(bx);
        return name + " " + R(a) + ", first=" + std::to_string(bx);
      case Form::R:
        if (b || c) return "";
        return name + " " + R(a);
      case Form::Closure: {
        // The folded form needs the child's upvalue count to know how many binding words follow.
        // It is used only if they all lie inside the code, pass IsBinding and aren't jump targets,
        // since a label can't be placed in the middle of a line. Otherwise the closure prints with
        // a bare index and the following words are listed on their own.
        if (bx < p.children.size()) {
          size_t need = (size_t)p.children[bx].upvalues;
          bool ok = i + need < p.code.size() || need == 0;
          for (size_t k = 1; ok && k <= need; ++k)
            ok = i + k < p.code.size() && IsBinding(p.code[i + k]) && !targets.count(i + k);
          if (ok) {
            std::string s = name + " " + R(a) + ", f" + std::to_string(bx);
            for (size_t k = 1; k <= need; ++k) {
              uint32_t bw = p.code[i + k];
              s += (OpOf(bw) == OP_MOVE ? ", r" : ", u") + std::to_string(BOf(bw));
            }
            consumed = 1 + need;
            return s;
          }
        }
        return name + " " + R(a) + ", " + std::to_string(bx);
      }
    }
    return "";
  }

  void Line(int indent, const std::string& s) {
    out.append((size_t)indent * 2, ' ');
    out += s;
    out += '\n';
  }

  // Prints the header, tables, code and then the children, recursively. parent_effective is the
  // nearest source set by an enclosing function; a child without its own source prints nothing and
  // inherits it.
  void Function(const Proto& p, const std::string& name, const std::optional<std::string>& parent_effective,
                bool is_main, int indent) {
    std::string head = "function " + name + " params=" + std::to_string(p.params) + " vararg=" + std::to_string(p.vararg) +
                       " maxstack=" + std::to_string(p.max_stack) + " upvalues=" + std::to_string(p.upvalues) +
                       " line=" + std::to_string(p.line_defined);
    std::optional<std::string> effective = parent_effective;
    if (is_main) {
      effective = p.source;
      head += p.source ? " source=" + QuoteString(*p.source) : " source=none";
    } else if (p.source) {
      // A child that stores the same source as its parent gets rawsource=, which separates it from
      // a child that stores none. Only a differing source prints as source=.
      head += (parent_effective == p.source ? " rawsource=" : " source=") + QuoteString(*p.source);
      effective = p.source;
    }
    Line(indent, head);
    int in = indent + 1;
    for (const auto& u : p.upnames) Line(in, ".upvalue " + (u ? QuoteString(*u) : std::string("none")));
    for (const auto& l : p.locals)
      Line(in, ".local " + (l.name ? QuoteString(*l.name) : std::string("none")) + ", " + std::to_string(l.start) + ", " +
                   std::to_string(l.end));
    for (const Constant& k : p.consts) Line(in, ".const " + ConstText(k));
    // Line numbers can be attached to instructions only when there is exactly one per code word.
    // Any other nonempty count is dumped whole as .lineinfo.
    bool per_instr_lines = !p.lines.empty() && p.lines.size() == p.code.size();
    if (!p.lines.empty() && !per_instr_lines) {
      std::string s = ".lineinfo ";
      for (size_t i = 0; i < p.lines.size(); ++i) s += (i ? ", " : "") + std::to_string(p.lines[i]);
      Line(in, s);
    }
    // Collected before printing because a backward or forward jump may name any instruction, and
    // Instr needs the full set to decide on folding closures.
    std::set<size_t> targets;
    for (size_t i = 0; i < p.code.size(); ++i) {
      uint32_t w = p.code[i];
      int64_t off;
      if (OpOf(w) == OP_JUMP) off = JumpOffsetOf(w);
      else if (OpOf(w) == OP_FORSTEP || OpOf(w) == OP_ITERPREP) off = SBxOf(w);
      else continue;
      int64_t t = (int64_t)i + 1 + off;
      if (t >= 0 && t <= (int64_t)p.code.size()) targets.insert((size_t)t);
    }
    for (size_t i = 0; i < p.code.size();) {
      if (targets.count(i)) Line(indent, "L" + std::to_string(i) + ":");
      size_t consumed = 1;
      std::string text = Instr(p, i, targets, consumed);
      // the convenience closure form gives its binding words the closure's line
      if (consumed > 1 && per_instr_lines) {
        // A folded closure has a single line number, so if any binding word differs, the raw form
        // is used and consumed goes back to 1. The bindings then print as separate instructions
        // with their own .line.
        for (size_t k = 1; k < consumed; ++k)
          if (p.lines[i + k] != p.lines[i]) {
            text = ClosureRaw(p, i);
            consumed = 1;
            break;
          }
      }
      if (per_instr_lines && (i == 0 || p.lines[i] != p.lines[i - 1])) Line(in, ".line " + std::to_string(p.lines[i]));
      if (text.empty()) text = ".word " + Hex(p.code[i]);
      Line(in, text);
      i += consumed;
    }
    // The loop stops before the index one past the end, so a jump to that point gets its label
    // here.
    if (targets.count(p.code.size())) Line(indent, "L" + std::to_string(p.code.size()) + ":");
    // Child names restart at f0 in each function and match the index used by the closure
    // instructions of that parent.
    for (size_t c = 0; c < p.children.size(); ++c) Function(p.children[c], "f" + std::to_string(c), effective, false, in);
    Line(indent, "end");
  }

  static std::string ClosureRaw(const Proto& p, size_t i) {
    uint32_t w = p.code[i];
    return "closure " + R(AOf(w)) + ", " + std::to_string(BxOf(w));
  }
};

}  // namespace

bool Disassemble(std::span<const uint8_t> chunk, std::string& listing, std::string& error) {
  listing.clear();
  error.clear();
  try {
    Reader r;
    r.in = chunk;
    // 21 is the 13 header bytes plus the 8-byte test number read below; the check also covers the
    // direct indexing of chunk.
    if (chunk.size() < 21) Bad("chunk shorter than its header");
    static const uint8_t standard[13] = {27, 'M', 'V', 'B', 1, 4, 4, 4, 6, 8, 9, 9, 8};
    // Taken from the header before any multi-byte read. An unexpected value doesn't stop the run:
    // byte 4 above 1 reads as little-endian, and byte 6 other than 8 reads as width 4.
    r.big = chunk[4] == 0;
    r.size_width = chunk[6] == 8 ? 8 : 4;
    Printer pr;
    pr.out += std::string(".endian ") + (r.big ? "big" : "little") + "\n";
    pr.out += ".sizefield " + std::to_string(r.size_width) + "\n";
    r.pos = 13;
    double test = BitsDouble(r.Uint(8, "test number"));
    // Compared by bits, so even a last-digit difference is written out.
    if (DoubleBits(test) != DoubleBits(31415926.535897933)) pr.out += ".testnumber " + FormatNumber(test) + "\n";
    for (size_t i = 0; i < 13; ++i) {
      // Bytes 4 and 6 are skipped when .endian or .sizefield already expresses them. A byte 6 of 5
      // gives .sizefield 4 plus ".patch 6, 5".
      if (i == 4 && chunk[i] <= 1) continue;
      if (i == 6 && (chunk[i] == 4 || chunk[i] == 8)) continue;
      if (chunk[i] != standard[i]) pr.out += ".patch " + std::to_string(i) + ", " + std::to_string(chunk[i]) + "\n";
    }
    Proto main = ReadProto(r, 0);
    // What remains after the main function is known only once ReadProto has returned, yet it is
    // printed ahead of the function text.
    if (r.pos < chunk.size()) {
      std::string s = ".trailing ";
      for (size_t i = r.pos; i < chunk.size(); ++i) s += (i > r.pos ? ", " : "") + std::to_string(chunk[i]);
      pr.out += s + "\n";
    }
    pr.Function(main, "main", std::nullopt, true, 0);
    // Assigned only after everything has succeeded, so on a ReadError the listing stays empty
    // rather than partial.
    listing = std::move(pr.out);
  } catch (const ReadError& e) {
    error = e.message;
    return false;
  }
  return true;
}

// Here a failure comes back as text in place of the listing; callers that must tell the two apart
// should use the bool overload.
std::string Disassemble(std::span<const uint8_t> chunk) {
  std::string listing, error;
  if (!Disassemble(chunk, listing, error)) return "; error: " + error + "\n";
  return listing;
}

}  // namespace mvasm
