#!/usr/bin/env python3
"""Writes a large, realistic 8086 assembly source for timing the formatter.

The file starts with 1000 equates (the most the formatter's table holds) and
then repeats data and code segments until it reaches the requested size.
Every kind of line the classifier tells apart occurs: comments in column 0
and indented, lone semicolons, blank lines, labels alone, with a comment and
with an instruction, directives, segment and procedure lines, data with and
without names, DUP, strings holding commas and quotes, operators used as
mnemonics, backslash continuations, tabs and odd spacing, a few very long
lines and bytes above 0x7F in comments. Lines end in CR LF. There are no
INCLUDE lines, so the file formats on its own.

Nothing but the 1000 equate lines may be an equate to the classifier: an "="
or a whole-word EQU in the code part of any other line would add a name and
overflow the table. "=" therefore appears only inside data strings (a data
line is classified before the "=" rule) and in comments.

The output depends only on --seed and --size-mb.
"""

import argparse
import random
import sys

EQUATE_COUNT = 1000

PREFIXES = [
    "VIDEO", "KBD", "DISK", "COM1", "COM2", "LPT", "TIMER", "PIC", "DMA", "BUF",
    "MSG", "ATTR", "CURSOR", "SCREEN", "FILE", "DOS", "BIOS", "MOUSE", "SOUND",
    "IRQ", "STK", "HEAP", "CMD", "ERR", "STATUS", "VMODE", "FLAG", "KEY", "CHR",
    "ROWS", "COLS", "TABS", "CRT", "FDC", "HDC", "EMS", "XMS", "PSP", "ENV", "FCB",
]
SUFFIXES = [
    "PORT", "SEG", "SIZE", "MASK", "BIT", "LEN", "CNT", "BASE", "OFS", "CTRL",
    "MODE", "MAX", "MIN", "INIT", "RESET", "READY", "BUSY", "FAIL", "ID", "NUM",
    "VAL", "LO", "HI", "SHIFT", "DELAY", "TICKS", "VEC", "ADDR", "CMD", "DATA",
]
SHORT_NAMES = ["CR", "LF", "BELL", "BS_KEY", "ESC_KEY", "TRUE", "FALSE", "NIL",
               "SPACE", "TAB_CHR", "EOF_CHR", "DOS_INT", "BIOS_KBD", "BIOS_VID"]

REG16 = ["ax", "bx", "cx", "dx", "si", "di", "bp", "sp"]
REG8 = ["al", "ah", "bl", "bh", "cl", "ch", "dl", "dh"]
SREG = ["ds", "es", "ss"]
JUMPS = ["jmp", "jz", "jnz", "je", "jne", "jc", "jnc", "ja", "jb", "jae", "jbe",
         "jg", "jl", "jge", "jle", "js", "jns", "loop", "jcxz"]
COMMENT_WORDS = ("load the value into the register and keep the old one on the "
                 "stack while the loop walks the table, checking each entry "
                 "against the limit, then restore, clear, compare, update the "
                 "pointer, count down, wait for the port").split()
# Bytes above 0x7F, as an old code page would have them in comments.
HIGH_BYTES = [b"\xc4\xc4\xc4\xc4", b"\xb3", b"\xda\xc4\xbf", b"\x82t\x82", b"\xe1"]


def make_names(rng):
    names = [p + "_" + s for p in PREFIXES for s in SUFFIXES]
    rng.shuffle(names)
    names = SHORT_NAMES + names
    return names[:EQUATE_COUNT]


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.names = make_names(rng)
        # The spelling each equate is defined with; the formatter finds the
        # uses ignoring case, so uses are written in several cases too.
        self.defined = []
        self.label_no = 0
        self.proc_no = 0
        self.data_no = 0
        self.procs = []
        self.data_names = []
        self.lines = []

    # --- small helpers -------------------------------------------------

    def sp(self):
        """Whitespace between fields: mostly one tab, sometimes odd."""
        r = self.rng.random()
        if r < 0.55:
            return "\t"
        if r < 0.75:
            return " "
        if r < 0.85:
            return "  "
        if r < 0.93:
            return "\t\t"
        return self.rng.choice([" \t", "\t ", "   ", "    \t"])

    def lead(self):
        r = self.rng.random()
        if r < 0.7:
            return "\t"
        if r < 0.85:
            return " " * self.rng.choice([4, 8, 10])
        if r < 0.95:
            return "\t\t"
        return self.rng.choice(["", " \t", "  "])

    def trail(self):
        return self.rng.choice(["", "", "", "", "", " ", "\t", "  "])

    def case(self, word):
        r = self.rng.random()
        if r < 0.7:
            return word.lower()
        if r < 0.9:
            return word.upper()
        return word[:1].upper() + word[1:].lower()

    def name_use(self):
        name = self.rng.choice(self.defined)
        r = self.rng.random()
        if r < 0.5:
            return name
        if r < 0.8:
            return name.lower()
        return name.upper()

    def imm(self):
        r = self.rng.random()
        if r < 0.3:
            return str(self.rng.randint(0, 255))
        if r < 0.6:
            return "0%Xh" % self.rng.randint(0, 0xFFFF)
        if r < 0.7:
            return format(self.rng.randint(0, 255), "08b") + "b"
        if r < 0.8:
            return "'%s'" % self.rng.choice("ABCxyz019?")
        return self.name_use()

    def comment_text(self, lo=2, hi=9):
        words = [self.rng.choice(COMMENT_WORDS) for _ in range(self.rng.randint(lo, hi))]
        # The draw comes first, so that a seed gives the same file as before;
        # the first equates' comments come before any name is defined.
        if self.rng.random() < 0.25 and self.defined:
            words.insert(self.rng.randrange(len(words) + 1), self.name_use())
        if self.rng.random() < 0.1:
            words.append("(x = y, see above)")
        return " ".join(words)

    def maybe_comment(self, p=0.35):
        if self.rng.random() >= p:
            return ""
        gap = self.rng.choice(["\t", "\t\t", " ", "  ", "\t\t\t"])
        semi = self.rng.choice(["; ", ";", ";  "])
        return gap + semi + self.comment_text()

    def emit(self, text):
        self.lines.append(text)

    def new_label(self):
        self.label_no += 1
        return "L%05d" % self.label_no

    # --- the equates at the top ----------------------------------------

    def equate_value(self, i):
        r = self.rng.random()
        if i > 20 and r < 0.2:
            a = self.rng.choice(self.defined)
            return self.rng.choice([
                "%s+%d" % (a, self.rng.randint(1, 16)),
                "(%s AND 0Fh)" % a,
                "%s*2" % a,
                "(%s SHL 1) OR 1" % a,
                "%s-%s" % (a, self.rng.choice(self.defined)),
            ])
        if r < 0.25:
            return "0%Xh" % self.rng.randint(0, 0xFFFF)
        if r < 0.45:
            return str(self.rng.randint(0, 9999))
        if r < 0.55:
            return format(self.rng.randint(0, 255), "08b") + "b"
        if r < 0.62:
            return "'%s'" % self.rng.choice("ABCDEFGHIJ")
        if r < 0.7:
            return "WORD PTR [bp+%d]" % (2 * self.rng.randint(2, 12))
        return str(self.rng.randint(0, 255))

    def equates(self):
        self.emit(";" + "=" * 68)
        self.emit("; Constants")
        self.emit(";" + "=" * 68)
        for i, name in enumerate(self.names):
            if i and i % 40 == 0:
                self.emit("")
                self.emit("; --- %s group ---" % name.split("_")[0].lower())
            spelled = name if self.rng.random() < 0.85 else name.title()
            value = self.equate_value(i)
            if self.rng.random() < 0.7:
                op = "EQU" if self.rng.random() < 0.8 else "equ"
            else:
                op = "="
            line = spelled + self.sp() + op + self.sp() + value + self.maybe_comment(0.3)
            if self.rng.random() < 0.1:
                line = self.lead() + line
            self.emit(line + self.trail())
            self.defined.append(spelled)
        self.emit("")

    # --- directives ----------------------------------------------------

    def header(self):
        self.emit(";" + "*" * 68)
        self.emit(";  bench.asm - generated test program, do not edit")
        self.emit(";" + "*" * 68)
        self.emit("\tTITLE\tGenerated program for timing")
        self.emit("\tPAGE\t60,132")
        self.emit("\tSUBTTL\tdefinitions")
        self.emit("\t.8086")
        self.emit("")

    def directive(self):
        choice = self.rng.random()
        if choice < 0.2 and self.procs:
            pubs = ", ".join(self.rng.sample(self.procs, min(len(self.procs), self.rng.randint(1, 4))))
            self.emit(self.lead() + self.case("PUBLIC") + self.sp() + pubs + self.maybe_comment(0.2))
        elif choice < 0.4:
            ext = ", ".join("ext_%d:%s" % (self.rng.randint(1, 500), self.rng.choice(["NEAR", "FAR", "BYTE", "WORD"]))
                            for _ in range(self.rng.randint(1, 3)))
            self.emit(self.lead() + self.case("EXTRN") + self.sp() + ext)
        elif choice < 0.5:
            self.emit("\f" + self.case("PAGE"))  # a page break before the directive
        elif choice < 0.6:
            self.emit(self.case("PAGE") + self.sp() + "60,132")
        elif choice < 0.7:
            self.emit(self.lead() + self.case("SUBTTL") + self.sp() + self.comment_text(1, 4))
        elif choice < 0.8:
            self.emit(self.lead() + self.case("%OUT") + self.sp() + "building part %d" % self.proc_no)
        elif choice < 0.9:
            self.emit(self.lead() + self.case("IF") + self.sp() + self.name_use() + " EQ 1")
            self.emit(self.lead() + self.case("EVEN"))
            self.emit(self.lead() + self.case("ENDIF"))
        else:
            self.emit(self.rng.choice([".LIST", ".XLIST", ".LALL", ".SALL", ".CREF"]))

    # --- data ----------------------------------------------------------

    def string_literal(self):
        return self.rng.choice([
            "'Hello, world'", "'It''s done, press a key'", '"say ""yes"", or no"',
            "'a=b, c=d'", "'Error: disk, drive A:'", "'C:\\DOS\\'", "'$'",
            "'Value: ', 0", "'; not a comment'", "'(c) 1987, all rights'",
        ])

    def data_line(self, named=True):
        name = ""
        if named:
            self.data_no += 1
            name = "var_%d" % self.data_no
            self.data_names.append(name)
        kind = self.rng.random()
        if kind < 0.3:
            body = self.case("db") + self.sp() + self.string_literal()
            if self.rng.random() < 0.5:
                body += ",0Dh,0Ah,'$'" if self.rng.random() < 0.5 else ", CR, LF, '$'"
        elif kind < 0.45:
            body = self.case("db") + self.sp() + "%s %s (%s)" % (
                self.rng.choice([str(self.rng.randint(2, 512)), self.name_use()]),
                self.case("dup"), self.rng.choice(["?", "0", "' '", "0FFh"]))
        elif kind < 0.6:
            body = self.case("dw") + self.sp() + ",".join(self.imm() for _ in range(self.rng.randint(1, 6)))
        elif kind < 0.7 and self.procs:
            body = self.case("dw") + self.sp() + ", ".join(
                self.case("offset") + " " + p for p in self.rng.sample(self.procs, min(3, len(self.procs))))
        elif kind < 0.8:
            body = self.case("dd") + self.sp() + self.rng.choice(["0", "?", "12345678h", self.name_use()])
        elif kind < 0.85:
            body = self.case(self.rng.choice(["dq", "dt"])) + self.sp() + "0"
        else:
            body = self.case("db") + self.sp() + ", ".join(str(self.rng.randint(0, 255)) for _ in range(self.rng.randint(2, 12)))
        if name:
            self.emit(name + self.sp() + body + self.maybe_comment(0.25) + self.trail())
        else:
            self.emit(self.lead() + body + self.maybe_comment(0.25) + self.trail())

    def continued_data(self):
        self.data_no += 1
        name = "tab_%d" % self.data_no
        self.emit(name + self.sp() + self.case("db") + self.sp() + "1, 2, 3, 4, \\")
        for _ in range(self.rng.randint(1, 3) - 1):
            self.emit("\t\t" + ", ".join(str(self.rng.randint(0, 99)) for _ in range(6)) + ", \\")
        self.emit("\t\t" + ", ".join(str(self.rng.randint(0, 99)) for _ in range(6)))

    def long_line(self):
        r = self.rng.random()
        if r < 0.5:
            count = self.rng.randint(80, 900)
            self.data_no += 1
            self.emit("big_%d%s%s%s%s" % (self.data_no, self.sp(), self.case("db"), self.sp(),
                                           ",".join(str(self.rng.randint(0, 255)) for _ in range(count))))
        elif r < 0.8:
            words = [self.rng.choice(COMMENT_WORDS) for _ in range(self.rng.randint(60, 500))]
            self.emit(self.lead() + "; " + " ".join(words))
        else:
            text = " ".join(self.rng.choice(COMMENT_WORDS) for _ in range(self.rng.randint(40, 300)))
            self.emit("\t" + self.case("db") + "\t'" + text.replace("the", "the, ") + "', 0")

    def data_segment(self):
        self.emit("")
        self.emit(";" + "-" * 60)
        self.emit("DATA%s%s%sWORD PUBLIC 'DATA'" % (self.sp(), self.case("SEGMENT"), self.sp()))
        for _ in range(self.rng.randint(15, 60)):
            r = self.rng.random()
            if r < 0.6:
                self.data_line(True)
            elif r < 0.8:
                self.data_line(False)
            elif r < 0.86:
                self.continued_data()
            elif r < 0.89:
                self.long_line()
            elif r < 0.95:
                self.emit("; " + self.comment_text())
            else:
                self.emit(self.rng.choice(["", "  ", "\t"]))
        self.emit("DATA%s%s" % (self.sp(), self.case("ENDS")))

    # --- code ----------------------------------------------------------

    def operand(self):
        r = self.rng.random()
        if r < 0.35:
            return self.rng.choice(REG16)
        if r < 0.5:
            return self.rng.choice(REG8)
        if r < 0.65:
            return self.imm()
        if r < 0.75:
            return "[%s+%s]" % (self.rng.choice(["bx", "si", "di", "bp"]), self.name_use())
        if r < 0.85:
            return self.case("word ptr") + " [%s]" % self.rng.choice(["bx", "si", "bp+4", "di+2"])
        if self.data_names:
            return self.rng.choice(self.data_names)
        return self.name_use()

    def comma(self):
        return self.rng.choice([",", ",", ", ", ", ", ",\t"])

    def instruction(self, labels):
        r = self.rng.random()
        m = self.case
        if r < 0.25:
            dst = self.rng.choice(REG16 + REG8)
            return m("mov") + self.sp() + dst + self.comma() + self.operand()
        if r < 0.32:
            # an equate before a comma keeps its case in the output
            return m(self.rng.choice(["mov", "cmp", "add"])) + self.sp() + self.name_use() + self.comma() + self.rng.choice(REG16)
        if r < 0.45:
            return m(self.rng.choice(["add", "sub", "cmp", "adc", "sbb", "test"])) + self.sp() + \
                self.rng.choice(REG16) + self.comma() + self.operand()
        if r < 0.53:
            return m(self.rng.choice(["and", "or", "xor"])) + self.sp() + \
                self.rng.choice(REG16 + REG8) + self.comma() + self.operand()
        if r < 0.58:
            return m(self.rng.choice(["shl", "shr"])) + self.sp() + self.rng.choice(REG16) + self.comma() + \
                self.rng.choice(["1", "cl"])
        if r < 0.6:
            return m("not") + self.sp() + self.rng.choice(REG16)
        if r < 0.7:
            return m(self.rng.choice(JUMPS)) + self.sp() + (m("short") + " " if self.rng.random() < 0.2 else "") + \
                self.rng.choice(labels)
        if r < 0.78:
            return m(self.rng.choice(["push", "pop"])) + self.sp() + self.rng.choice(REG16 + SREG)
        if r < 0.83:
            return m(self.rng.choice(["inc", "dec", "neg", "mul", "div", "imul"])) + self.sp() + \
                self.rng.choice(REG16 + REG8)
        if r < 0.87:
            return m("int") + self.sp() + self.rng.choice(["21h", "10h", "16h", "DOS_INT", "bios_vid"])
        if r < 0.9:
            return m("lea") + self.sp() + self.rng.choice(["dx", "si", "di"]) + self.comma() + \
                (self.rng.choice(self.data_names) if self.data_names else "var_1")
        if r < 0.93 and self.procs:
            return m("call") + self.sp() + self.rng.choice(self.procs)
        if r < 0.96:
            return m(self.rng.choice(["in", "out"])) + self.sp() + \
                ("al" + self.comma() + self.name_use() if self.rng.random() < 0.5 else "dx" + self.comma() + "al")
        return m(self.rng.choice(["rep movsb", "lodsb", "stosw", "cld", "cli", "sti", "cbw", "cwd", "nop",
                                  "xchg ax, bx", "rol ax, 1", "sar dx, cl"]))

    def proc(self):
        self.proc_no += 1
        name = "proc_%d" % self.proc_no
        self.emit("")
        self.emit(";" + "-" * 60)
        self.emit("; %s: %s" % (name, self.comment_text(3, 10)))
        if self.rng.random() < 0.3:
            self.emit("; " + self.comment_text() + " " + self.rng.choice(HIGH_BYTES).decode("latin-1"))
        self.emit(";" + "-" * 60)
        self.emit(name + self.sp() + self.case("PROC") + self.sp() + self.case(self.rng.choice(["NEAR", "FAR"])))
        body = self.rng.randint(20, 90)
        labels = [self.new_label() for _ in range(max(2, body // 8))]
        pending = list(labels)
        self.emit(self.lead() + self.case("push") + self.sp() + "bp")
        self.emit(self.lead() + self.case("mov") + self.sp() + "bp" + self.comma() + "sp")
        for _ in range(body):
            r = self.rng.random()
            if pending and r < 0.12:
                lab = pending.pop(0)
                k = self.rng.random()
                if k < 0.4:
                    self.emit(lab + ":" + self.trail())
                elif k < 0.6:
                    self.emit(lab + ":" + self.sp() + ";" + self.comment_text())
                else:
                    self.emit(lab + ":" + self.sp() + self.instruction(labels) + self.maybe_comment() + self.trail())
            elif r < 0.8:
                self.emit(self.lead() + self.instruction(labels) + self.maybe_comment() + self.trail())
            elif r < 0.86:
                self.emit(self.lead() + "; " + self.comment_text())
            elif r < 0.9:
                self.emit("; " + self.comment_text())
            elif r < 0.92:
                self.emit(self.rng.choice([";", self.lead() + ";", "  ;  ", "\t;\t"]))
            elif r < 0.96:
                self.emit(self.rng.choice(["", "", "   ", "\t"]))
            elif r < 0.965:
                self.long_line()
            elif r < 0.975:
                self.emit(self.lead() + self.case("ASSUME") + self.sp() + "ds:DATA, es:" + self.case("NOTHING"))
            else:
                self.emit(self.lead() + self.instruction(labels) + self.trail())
        for lab in pending:
            self.emit(lab + ":")
        self.emit(self.lead() + self.case("pop") + self.sp() + "bp")
        self.emit(self.lead() + self.case("ret"))
        self.emit(name + self.sp() + self.case("ENDP"))
        self.procs.append(name)

    def macro(self):
        self.emit("print_str%s%s%smsg" % (self.sp(), self.case("MACRO"), self.sp()))
        self.emit(self.lead() + self.case("LOCAL") + self.sp() + "skip")
        self.emit(self.lead() + self.case("lea") + self.sp() + "dx, msg")
        self.emit(self.lead() + self.case("mov") + self.sp() + "ah, 9")
        self.emit(self.lead() + self.case("int") + self.sp() + "DOS_INT")
        self.emit(self.lead() + self.case("ENDM"))

    def code_segment(self):
        self.emit("")
        self.emit("CODE%s%s%sBYTE PUBLIC 'CODE'" % (self.sp(), self.case("SEGMENT"), self.sp()))
        self.emit(self.lead() + self.case("ASSUME") + self.sp() + "cs:CODE, ds:DATA, ss:STACK")
        self.emit(self.lead() + self.case("ORG") + self.sp() + "100h")
        for _ in range(self.rng.randint(3, 12)):
            r = self.rng.random()
            if r < 0.75:
                self.proc()
            elif r < 0.9:
                self.directive()
            else:
                self.macro()
        self.emit("CODE%s%s" % (self.sp(), self.case("ENDS")))


def generate(out, size_bytes, seed):
    rng = random.Random(seed)
    gen = Generator(rng)
    gen.header()
    gen.equates()
    written = 0

    def flush():
        nonlocal written
        if not gen.lines:
            return
        chunk = ("\r\n".join(gen.lines) + "\r\n").encode("latin-1")
        out.write(chunk)
        written += len(chunk)
        gen.lines.clear()

    flush()
    # The end needs a few lines; stop the body a little short of the size.
    while written < size_bytes - 64:
        if rng.random() < 0.4:
            gen.data_segment()
        else:
            gen.code_segment()
        flush()
    gen.emit("\t" + gen.case("END") + "\tproc_1")
    flush()
    return written


# --- hostile shapes -------------------------------------------------------
# Inputs built to find cliffs in the word matcher: each is a table of
# `count` equates of one shape, then code that uses them (or names of the
# same shape that are not defined) until the size is reached. The same body
# is written for 10 and for 1000 names, so only the table's size differs.
SHAPES = ["prefix", "suffix", "long", "undefined", "wide", "commas"]


def shape_names(shape, count):
    if shape in ("prefix", "undefined", "wide", "commas"):
        return ["VAL_%04d" % i for i in range(count)]  # the first five bytes shared
    if shape == "suffix":
        return ["KEYBOARD_BUFFER_INDEX_%04d" % i for i in range(count)]  # differ in the last bytes
    # Over 32 bytes, separators inside, the first 32 bytes shared.
    return ["VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.ENTRY.%04d" % i for i in range(count)]


def shape_use(shape, rng, names):
    name = rng.choice(names)
    if shape == "undefined":
        # Names of the three shapes that are not in the table.
        name = rng.choice(["VAL_%04d" % rng.randint(1000, 9999), "VAL_%04dX" % rng.randint(0, 999),
                           "KEYBOARD_BUFFER_INDEX_%04d" % rng.randint(0, 9999),
                           "VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.ENTRY.%04d" % rng.randint(1000, 9999),
                           "VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.ENTRY.%04dX" % rng.randint(0, 999)])
    r = rng.random()
    return name.lower() if r < 0.4 else name


def shape_line(shape, rng, names):
    use = lambda: shape_use(shape, rng, names)
    reg = lambda: rng.choice(REG16)
    if shape == "wide":
        # Thousands of words on one line, between the separators.
        words = [rng.choice([use(), reg(), "offset", "word", "ptr", "0FFh", "+", "-", "("]) for _ in range(rng.randint(1500, 3000))]
        return "\tdw\t" + " ".join(words) + "\t; " + use()
    if shape == "commas":
        parts = []
        for _ in range(rng.randint(20, 200)):
            r = rng.random()
            if r < 0.45:
                parts.append("," * rng.randint(1, 12))
            elif r < 0.6:
                parts.append(rng.choice(["\t", "\t\t", " \t ", "  "]))
            elif r < 0.8:
                parts.append("".join(rng.choice("()+-*/[]<>.: \t") for _ in range(rng.randint(1, 10))))
            else:
                parts.append(use() + rng.choice(" \t)]+"))
        return "\tdb\t" + "".join(parts)
    r = rng.random()
    if r < 0.4:
        return "\t%s\t%s, %s" % (rng.choice(["mov", "cmp", "add", "and"]), reg(), use())
    if r < 0.6:
        return "\tmov\t%s ,\t[bx+%s]\t; %s" % (reg(), use(), use())
    if r < 0.8:
        return "\tdw\t%s+%s, (%s-%s)*2" % (use(), use(), use(), use())
    return "%s:\tor\t%s, %s OR %s" % (rng.choice(["again", "next", "L1", "done"]) + str(rng.randint(0, 99)), reg(), use(), use())


def generate_shape(out, size_bytes, seed, shape, count):
    rng = random.Random(seed)
    names = shape_names(shape, count)
    head = ["; hostile input: %s, %d names" % (shape, count)]
    head += ["%s\tEQU\t%d" % (n, i) for i, n in enumerate(names)]
    chunk = ("\r\n".join(head) + "\r\n").encode("latin-1")
    out.write(chunk)
    written = len(chunk)
    # The body is drawn from its own generator, seeded alike for every
    # count, so that 10 and 1000 names give lines of the same form.
    body_rng = random.Random(seed + 1)
    while written < size_bytes:
        lines = [shape_line(shape, body_rng, names) for _ in range(200)]
        chunk = ("\r\n".join(lines) + "\r\n").encode("latin-1")
        out.write(chunk)
        written += len(chunk)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=16.0,
                        help="approximate size of the file in MiB (default 16)")
    parser.add_argument("--out", default="bench_input.asm", help="file to write (default bench_input.asm)")
    parser.add_argument("--seed", type=int, default=8086, help="random seed (default 8086)")
    parser.add_argument("--shape", choices=SHAPES, help="write a hostile input of this shape instead")
    parser.add_argument("--names", type=int, default=1000, help="equates of a hostile input (default 1000)")
    args = parser.parse_args(argv)
    if args.size_mb <= 0:
        parser.error("--size-mb must be positive")
    if not 1 <= args.names <= EQUATE_COUNT:
        parser.error("--names must be from 1 to %d" % EQUATE_COUNT)
    with open(args.out, "wb") as out:
        if args.shape:
            written = generate_shape(out, int(args.size_mb * 1024 * 1024), args.seed, args.shape, args.names)
        else:
            written = generate(out, int(args.size_mb * 1024 * 1024), args.seed)
    print("%s: %d bytes" % (args.out, written), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
