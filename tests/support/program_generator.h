// Generated assembly programs for property tests: seeded and deterministic,
// built from every kind of line the formatter tells apart, with the include
// files they name.
//
// The lines mix what the safe layout must keep (quotes of both kinds holding
// ";", ",", tabs, reserved words, equate names and doubled quotes; bracketed
// text with nesting and "!"; COMMENT blocks; TITLE, SUBTTL and %OUT text;
// comments) with what it lays out (labels before every other kind of line,
// macros defined and called, continuations, equates, blank and bare ";"
// lines), in files whose lines end in CR LF, in LF or in either.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tabulon::testing {

struct generated_program {
  std::string main;
  // Include files: a name (as written in INCLUDE lines, relative to the
  // run's folder) and its bytes. None includes itself.
  std::vector<std::pair<std::string, std::string>> includes;
};

class program_generator {
 public:
  explicit program_generator(std::uint64_t seed) : rng_(seed) {}

  // A program of about `lines` lines.
  generated_program make(std::size_t lines) {
    generated_program p;
    // inc2 is included by inc1; both are included from the main file.
    p.includes.push_back({"inc2.inc", file_of(4 + below(6), 0)});
    p.includes.push_back({"inc1.inc", "INCLUDE inc2.inc\r\n" + file_of(4 + below(6), 1)});
    p.main = file_of(lines, 2);
    return p;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  std::string pick(const std::vector<std::string>& v) { return v[below(v.size())]; }

  // The whole file: lines with their ends, a last line maybe without one,
  // and maybe a COMMENT block that never ends.
  std::string file_of(std::size_t lines, int include_depth) {
    const int ends = static_cast<int>(below(3));  // 0 CR LF, 1 LF, 2 mixed
    std::string text;
    depth_ = include_depth;
    std::vector<std::string> body;
    while (body.size() < lines) {
      for (std::string& l : lines_of_one_kind()) body.push_back(std::move(l));
    }
    if (one_in(8)) {
      body.push_back(pick({"COMMENT |", "comment ~ never", "  Comment\t#"}) + " left open");
      body.push_back("mov ax, 1 ; still in the block");
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
      text += body[i];
      const bool last = i + 1 == body.size();
      if (last && one_in(3)) break;
      text += ends == 0 ? "\r\n" : ends == 1 ? "\n" : pick({"\r\n", "\n"});
    }
    return text;
  }

  std::string gap() { return pick({" ", "\t", "  ", "\t\t", " \t", "\t "}); }
  std::string gap0() { return one_in(3) ? "" : gap(); }

  std::string equate_name() { return pick({"Foo", "BAR_1", "CrLf", "count", "MaxLen"}); }
  std::string macro_name() { return pick({"MyMac", "REG", "Emit"}); }
  std::string label_name() {
    return pick({"start", "Loop1", "_Entry", "@@next", "done", "BufEnd", "x"}) + std::to_string(below(4));
  }

  // Text inside a quote of kind `q`: separators, tabs, reserved words,
  // equate names, a backslash and doubled quotes.
  std::string quote_body(char q) {
    std::string s;
    for (std::size_t n = 1 + below(5); n > 0; --n) {
      switch (below(12)) {
        case 0: s += ";"; break;
        case 1: s += ","; break;
        case 2: s += "\t"; break;
        case 3: s += pick({"not", "AND", "ptr", "Mov", "end", "db", "equ", "include"}); break;
        case 4: s += equate_name(); break;
        case 5: s += std::string(2, q); break;
        case 6: s += "\\"; break;
        case 7: s += q == '\'' ? "\"" : "'"; break;
        case 8: s += "<a>"; break;
        case 9: s += "  "; break;
        default: s += pick({"File not found$", "a,b", "x;y", "Hello", "it", "&NAME:", "=", ":"}); break;
      }
    }
    return s;
  }
  std::string quoted() {
    const char q = one_in(2) ? '\'' : '"';
    std::string s = std::string(1, q) + quote_body(q);
    if (!one_in(15)) s += q;  // else the quote runs to the line's end
    return s;
  }

  std::string bracket_body(int depth) {
    std::string s;
    for (std::size_t n = 1 + below(4); n > 0; --n) {
      switch (below(9)) {
        case 0: s += "!>"; break;
        case 1: s += "!<"; break;
        case 2: s += ";"; break;
        case 3: s += ", "; break;
        case 4: s += "'q;>'"; break;
        case 5:
          if (depth < 3) s += "<" + bracket_body(depth + 1) + ">";
          break;
        case 6: s += equate_name(); break;
        case 7: s += "\t"; break;
        default: s += pick({"FLAG_MASK", "Either_Shift", "ax", "NOT", "1+2"}); break;
      }
    }
    return s;
  }
  std::string bracketed() {
    std::string s = "<" + bracket_body(0);
    if (!one_in(15)) s += ">";
    return s;
  }

  std::string operand() {
    switch (below(9)) {
      case 0: return quoted();
      case 1: return bracketed();
      case 2: return equate_name();
      case 3: return pick({"AX", "bx", "Word Ptr [BP+4]", "offset Msg", "es:[di]", "13", "10h", "OFFSET buf"});
      case 4: return pick({"NOT 1", "5 dup (?)", "(1+2)*Foo", "Low CrLf"});
      default: return pick({"ax", "dx", "al", "cx", "si", "1", "0", "CL", "[bx]"});
    }
  }
  std::string operands() {
    std::string s = operand();
    for (std::size_t n = below(4); n > 0; --n) s += pick({",", ", ", ",\t", " , ", " ,"}) + operand();
    return s;
  }

  std::string comment() {
    if (!one_in(3)) return "";
    std::string s = gap0() + ";" + gap0();
    for (std::size_t n = below(5); n > 0; --n) {
      s += pick({"load it", "a,b", "it's", "\"x", "<y", "Foo", "NOT", "\t", "  ", ";", "x\\"}) +
           pick({" ", ",", "\t", ""});
    }
    return s;
  }

  // A file that the current one may include without a cycle; a file
  // that may include none names an equate instead.
  std::string include_name() {
    if (depth_ == 2) return pick({"inc1.inc", "inc2.inc"});
    if (depth_ == 1) return "inc2.inc";
    return "";
  }
  std::string include_line() {
    const std::string name = include_name();
    return name.empty() ? "nop" : "INCLUDE" + gap() + name;
  }

  std::string mnemonic() { return pick({"mov", "MOV", "Add", "cmp", "jmp", "push", "int", "nop", "lea", "rep movsb"}); }

  // One line of a kind that can stand after a label as well.
  std::string simple_line() {
    switch (below(16)) {
      case 0: return gap0() + mnemonic() + gap() + operands() + comment();
      case 1: return gap0() + pick({"db", "DB", "dw", "Dd"}) + gap() + operands() + comment();
      case 2:
        return gap0() + "Msg" + std::to_string(below(3)) + gap() + pick({"db", "DB", "dw"}) + gap() + operands() +
               comment();
      case 3: return gap0() + equate_name() + gap() + pick({"EQU", "equ", "="}) + gap() + operand() + comment();
      case 4: return gap0() + pick({"IFIDN", "ifdif", "IRP"}) + gap() + bracketed() + "," + bracketed() + comment();
      case 5:
        return gap0() + pick({"TITLE", "title", "SUBTTL", "%OUT", "%out"}) + pick({" ", "\t", ";", "  "}) +
               quote_body('"') + comment();
      case 6:
        return gap0() + pick({"assume", "ORG", "public", ".code", "Code Segment", "ENDS", "proc near", "ENDP", "end"}) +
               gap0() + (one_in(2) ? "" : gap() + operand()) + comment();
      case 7: return gap0() + macro_name() + gap() + operands() + comment();  // a call, once defined
      case 8: {
        // An include name ends at whitespace only: its comment stands apart.
        const std::string c = comment();
        return gap0() + include_line() + (c.empty() ? "" : " " + c);
      }
      case 9: return gap0() + mnemonic() + comment();
      case 10: return gap0() + pick({"ega\\vga", "db 'a\\'", "db 1 \\ 2", "mov ax, '\\'", "db 'x;\\'"}) + comment();
      case 11: return gap0() + pick({"mov", "db"}) + pick({";", " ;"}) + quote_body('\'');
      case 12:
        return gap0() + "Msg" + std::to_string(below(3)) + gap() + "db" + gap() + quoted() + ",13,10,'$'" + comment();
      case 13: return "end;" + quote_body('\'');
      case 14: return gap0() + "\f" + pick({"PAGE", "page"}) + comment();
      default: return gap0() + mnemonic() + gap() + operands() + comment();
    }
  }

  // One kind of line, or a few lines that belong together.
  std::vector<std::string> lines_of_one_kind() {
    switch (below(24)) {
      case 0: return {""};
      case 1: return {pick({" ", "\t", " \t "})};
      case 2: return {gap0() + ";" + pick({"", " ", "\t"})};
      case 3: return {gap0() + ";" + comment() + pick({"", " note, with a comma", "\tit's"})};
      case 4: {  // a COMMENT block
        const std::string delim = pick({"*", "~", "#", "|", "!"});
        std::vector<std::string> b{gap0() + pick({"COMMENT", "comment", "Comment"}) + gap() + delim +
                                   pick({"", " Prose, with; quotes 'x", " mov ax,bx"})};
        if (one_in(4)) {
          b.back() += " ends here " + delim + " mov ax,1";
          return b;
        }
        for (std::size_t n = below(4); n > 0; --n)
          b.push_back(
              pick({"  text,with commas", "\tMOV AX, BX ; code?", "FOO EQU 1", "we INCLUDE nothing", "x \\", ""}));
        b.push_back(pick({"", "  ", "tail "}) + delim + pick({"", " after", "\tmov ax,Foo"}));
        return b;
      }
      case 5: return {label_name() + ":" + comment()};
      case 6:
      case 7: return {gap0() + label_name() + ":" + gap0() + simple_line()};
      case 8: return {label_name() + ":" + label_name() + ":" + gap0() + simple_line()};
      case 9: {  // a label before a COMMENT block
        const std::string delim = pick({"*", "%"});
        return {label_name() + ":" + gap0() + "COMMENT " + delim + " prose", "more, prose;", delim};
      }
      case 10: {  // a macro defined, then called
        const std::string name = macro_name();
        return {name + gap() + "MACRO" + gap() + "NAME,Val", gap() + "DB" + gap() + "'&NAME:'", gap() + "mov ax, Val",
                "ENDM", gap0() + name + gap() + pick({"AX", "Bx"}) + "," + operand() + comment()};
      }
      case 11: {  // continuations, maybe followed by blank lines
        std::vector<std::string> b{gap0() + "tab" + gap() + "db" + gap() + operands() +
                                   pick({", \\", ",\\", " \\ ", ", \\\t"}) + comment()};
        if (one_in(2)) b.push_back("");
        if (one_in(3)) b.push_back(gap());
        b.push_back(gap() + operands() + comment());
        return b;
      }
      case 12: return {gap0() + "db" + gap() + "'ends in \\'" + comment(), gap() + simple_line()};
      case 13: return {label_name() + ":" + gap0() + include_line()};
      case 14: return {label_name() + ":" + gap0() + equate_name() + " EQU " + operand()};
      case 15: return {label_name() + ":" + gap0() + pick({"TITLE", "%OUT"}) + " " + quote_body('\'')};
      default: return {simple_line()};
    }
  }

  std::mt19937_64 rng_;
  int depth_ = 0;
};

}  // namespace tabulon::testing
