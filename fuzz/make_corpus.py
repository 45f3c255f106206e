#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets.

    make_corpus.py RUN_DIR WORD_SET_DIR [SOURCE_DIR]

RUN_DIR gets one seed per input block of every tests/**/*.cases file, per
file of examples/ and per line of CONSTRUCTS below (each alone and all
together, with LF and with CR LF line ends), in the layout that
fuzz/run_fuzz_target.cc reads (8 header bytes, the input, the include marker,
the include file), with option headers for the default layout, /s /d, every
numeric option, /q, /q /k /v and /k /v, and /q run again in stages and
through the file form. WORD_SET_DIR gets
seeds for fuzz/word_set_fuzz_target.cc: the reserved words and the equate
names of the same inputs, against lines of those inputs. SOURCE_DIR gets
seeds for fuzz/source_fuzz_target.cc: the same inputs (with the include
file's text in front of them) with a 4-byte header for the default layout,
/s, the numeric options, /q, /q /v, /q /k /v and /k, and the rules run step by
step for the default layout and for /k with the numeric options.
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE_MARKER = b"\n#--include--\n"

NAMED = {"TAB": b"\t", "CR": b"\r", "LF": b"\n", "VT": b"\v", "FF": b"\f", "SP": b" ", "NUL": b"\0"}
ESCAPE = re.compile(r"\[(TAB|CR|LF|VT|FF|SP|NUL|x[0-9A-Fa-f]{2})\]")


def decode_line(text):
    """One line of a case block as bytes, as tests/CASES.md describes them."""
    eol = True
    if text.endswith("[NOEOL]"):
        text, eol = text[:-7], False
    out = bytearray()
    pos = 0
    for m in ESCAPE.finditer(text):
        out += text[pos:m.start()].encode("latin-1")
        name = m.group(1)
        out += NAMED[name] if name in NAMED else bytes([int(name[1:], 16)])
        pos = m.end()
    out += text[pos:].encode("latin-1")
    if eol:
        out += b"\n"
    return bytes(out)


def case_blocks(path):
    """Yields (input bytes, {file name: bytes}) for every case of a file."""
    lines = path.read_text(encoding="latin-1").split("\n")
    case = None
    block = None
    body = []

    def close_block():
        if case is None or block is None:
            return
        while body and body[-1] == "":
            body.pop()
        data = b"".join(decode_line(l) for l in body)
        if block[0] == "input":
            case["input"] = data
        elif block[0] == "file" and len(block) == 2:
            case["files"][block[1]] = data

    for line in lines:
        if line.startswith("=== ") or line.startswith("--- "):
            close_block()
            body = []
            block = None
            if line.startswith("=== "):
                if case is not None and "input" in case:
                    yield case["input"], case["files"]
                case = {"files": {}}
            else:
                block = line[4:].split()
            continue
        if block is not None:
            body.append(line)
    close_block()
    if case is not None and "input" in case:
        yield case["input"], case["files"]


# One line or a few of every line type and of each construct the safe layout
# reads on its own terms; a label before each kind of line.
CONSTRUCTS = [
    b"\tmov ax,bx",
    b"mov dx,1\\",                          # continuation, then a continued line
    b"  add ax,2 ; continued",
    b"INCLUDE inc.asm",
    b"",
    b"   \t",
    b";",
    b"  ;  \t",
    b"; column 0 comment, with commas; and semicolons",
    b"\t; indented comment",
    b"start: ; label with comment",
    b"start2: mov ax,bx ; label with instruction",
    b"start3:",
    b"l1: INCLUDE inc.asm",
    b"l2: db 1,2 ; label before data",
    b"l3: FOO equ 5",
    b"l4: segment",
    b"l5: comment /label before a block/",
    b"l6: title label before a title",
    b"l7: ;",
    b"l8: name macro a,b",
    b"code segment public 'CODE'",
    b"BAR equ 10",
    b"baz = bar+1",
    b"assume cs:code",
    b"\tdb 'a,b;c',0,\"x;y,z\",'it''s'",
    b"msg db \"unterminated;quote",
    b"\tdw offset msg",
    b"buf db 10 dup (?)",
    b"\tcmp al,';' ; a quoted semicolon",
    b"\tirp x,<1,<2!>3>,4;5> ; nested brackets with !",
    b"\tirpc c,<a!<b!>;,>",
    b"\tout dx,al ; %out in a comment",
    b"%out Building, please wait; really",
    b"title The title, with; punctuation",
    b"subttl Part two; A,B",
    b"page 60,132",
    b"comment * one-line block *",
    b"COMMENT ~",
    b"  inside, a block; with ; and , and <x>",
    b"  mov ax,bx 'not code'",
    b"~ after the delimiter",
    b"putc macro ch ; a macro definition",
    b"  mov dl,&ch",
    b"  db '&ch:'",
    b"endm",
    b"\tputc 'A'",
    b"here: PutC <x,y> ; a call after a label",
    b"\tifidn <arg>,<Arg>",
    b"\tendif",
    b"proc1 proc near",
    b"proc1 endp",
    b"code ends",
    b"\tend start",
]
CONSTRUCT_INCLUDE = [b"ONE equ 1", b"two = 2", b"INCLUDE inc.asm", b"; an include comment", b"pair macro", b"endm"]


def construct_sources():
    """(input, include) pairs: every construct line alone, and all of them."""
    out = []
    for eol in (b"\n", b"\r\n"):
        include = b"".join(l + eol for l in CONSTRUCT_INCLUDE)
        out.append((b"".join(l + eol for l in CONSTRUCTS), include))
        # The same without the last line end.
        out.append((eol.join(CONSTRUCTS), include))
        for line in CONSTRUCTS:
            out.append((line + eol, include))
    # Mixed line ends in one file.
    out.append((b"".join(l + (b"\r\n" if n % 2 else b"\n") for n, l in enumerate(CONSTRUCTS)), None))
    return out


def run_seed(header, source, include):
    return bytes(header) + source + (INCLUDE_MARKER + include if include is not None else b"")


def write(directory, data):
    name = hashlib.sha1(data).hexdigest()
    (directory / name).write_bytes(data)


def reserved_words():
    text = (ROOT / "src/classify/keywords.h").read_text()
    m = re.search(r"resvd_list\{(.*?)\};", text, re.S)
    return re.findall(r'"([^"]*)"', m.group(1)) if m else []


def word_set_seed(words, line):
    out = bytearray([len(words) % 32])
    for w in words[:31]:
        out.append(len(w) % 48)
        out += w[:47]
    return bytes(out) + line


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    run_dir = pathlib.Path(sys.argv[1])
    word_dir = pathlib.Path(sys.argv[2])
    source_dir = pathlib.Path(sys.argv[3]) if len(sys.argv) == 4 else None
    run_dir.mkdir(parents=True, exist_ok=True)
    word_dir.mkdir(parents=True, exist_ok=True)

    sources = []  # (input, include or None)
    for cases in sorted((ROOT / "tests").rglob("*.cases")):
        for source, files in case_blocks(cases):
            include = None
            if files:
                # The fuzz target writes the include file as inc.asm.
                name, include = next(iter(files.items()))
                source = source.replace(name.encode("latin-1"), b"inc.asm")
            sources.append((source, include))
    examples = sorted(p for p in (ROOT / "examples").iterdir() if p.is_file())
    inc_files = [p for p in examples if p.suffix.lower() == ".inc"]
    for p in examples:
        if p in inc_files:
            continue
        source = p.read_bytes()
        include = None
        for inc in inc_files:
            if inc.name.encode() in source:
                source = source.replace(inc.name.encode(), b"inc.asm")
                include = inc.read_bytes()
                break
        sources.append((source, include))

    sources += construct_sources()

    # Defaults, /s with /d, every numeric option with the first values; then
    # bits 3 to 5 of byte 7: /q /k /v, /q /v with the numeric options, /q
    # alone, /q /k /v with other values, and /k /v with the default layout;
    # bits 6 and 7: run again in stages, and through the file form's --write
    # (its sync made to fail, then its rename: bit 0 of byte 6), with short
    # lines taken as huge in the stages (bit 1 of byte 6).
    headers = [[0] * 8, [0x22, 0, 0, 0, 0, 0, 0, 0], [0x7F, 4, 13, 0x21, 6, 2, 0, 0],
               [0, 0, 0, 0, 0, 0, 0, 0x38], [0x4F, 4, 13, 0x21, 6, 2, 0, 0x28],
               [0, 0, 0, 0, 0, 0, 0, 0x08], [0x15, 1, 2, 0x21, 6, 0, 0, 0x38], [0, 0, 0, 0, 0, 0, 0, 0x30],
               [0, 0, 0, 0, 0, 0, 0, 0xC8], [0x15, 1, 2, 0x21, 6, 0, 1, 0xF8], [0, 0, 0, 0, 0, 0, 0x82, 0x40],
               [0x4F, 4, 13, 0x21, 6, 2, 0x42, 0x68]]
    count = 0
    for source, include in sources:
        for h in headers:
            write(run_dir, run_seed(h, source, include))
            count += 1

    reserved = [w.encode() for w in reserved_words()]
    equ = re.compile(rb"^\s*(\S+)\s+(?:EQU\b|=)", re.I | re.M)
    word_count = 0
    for source, include in sources:
        names = equ.findall(source + b"\n" + (include or b""))
        lines = [l + b"\n" for l in source.split(b"\n") if l.strip()][:8]
        for line in lines:
            write(word_dir, word_set_seed(names[:31], line))
            write(word_dir, word_set_seed(reserved[:31], line))
            write(word_dir, word_set_seed(reserved[31:62], line))
            word_count += 3
    # Names alike in their first bytes, names that differ only at the end,
    # long names with separators sharing their first 32 bytes, against lines
    # that use them, names of the same shapes not in the table, many words,
    # and runs of commas, tabs and separators.
    shapes = [b"VAL_%04d", b"KEYBOARD_BUFFER_INDEX_%04d", b"VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.ENTRY.%02d"]
    for shape in shapes:
        names = [shape % i for i in range(31)]
        absent = [shape % i for i in range(31, 40)]
        lines = [
            b"\tmov\tax, " + b" ".join(names[i] for i in range(0, 31, 5)) + b"\r\n",
            b"\tdw\t" + b"+".join(absent + names[:3]) + b" " + names[7][:-1] + b" " + names[8] + b"X \n",
            b"\tdw\t" + b" ".join((names[i % 31] if i % 3 else b"ax") for i in range(300)) + b"\n",
            b"\tdb\t" + b",,,,\t\t ,,( ).:[]<>" + names[2].lower() + b" ,,,,,,\t\t\t" + names[3] + b")" + b",\t" * 40 + b"\n",
        ]
        for line in lines:
            write(word_dir, word_set_seed(names, line))
            word_count += 1
    message = f"{count} run seeds in {run_dir}, {word_count} word_set seeds in {word_dir}"
    if source_dir:
        source_dir.mkdir(parents=True, exist_ok=True)
        source_headers = [[0, 0, 0, 0], [0x02, 0, 0, 0], [0x0F, 3, 11, 0x05], [0x10, 0, 0, 0], [0x50, 0, 0, 0],
                          [0x70, 0, 0, 0], [0x5D, 4, 13, 0x21], [0x60, 0, 0, 0], [0x80, 0, 7, 0], [0xD0, 0, 30, 1],
                          [0x00, 0x80, 0, 0], [0x2F, 0x83, 11, 0x05]]
        source_count = 0
        for source, include in sources:
            text = (include + b"\n" if include is not None else b"") + source
            for h in source_headers:
                write(source_dir, bytes(h) + text)
                source_count += 1
        message += f", {source_count} source seeds in {source_dir}"
    print(message)


if __name__ == "__main__":
    main()
