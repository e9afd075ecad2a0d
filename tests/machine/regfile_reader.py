#!/usr/bin/env python3
"""A second, independent reader and writer of the Windows registry editor's export format
("Windows Registry Editor Version 5.00", UTF-16LE with byte-order mark, CRLF line ends), for
cross-checking crv-machine's reg export and reg import. Standard library only.

    regfile_reader.py read FILE         print the file's keys and values in canonical form
    regfile_reader.py write SPEC FILE   write canonical lines as a Windows-style export

Canonical form, one line each, fields separated by a tab:
    KEYPATH                              a key section ([KEYPATH])
    -KEYPATH                             a key deletion ([-KEYPATH])
    KEYPATH <tab> NAME <tab> TYPE <tab> HEX   a value: empty NAME is the default value (@),
                                         TYPE the decimal type number, HEX its bytes (lower case)
    KEYPATH <tab> NAME <tab> -           a value deletion ("NAME"=-)
"""

import struct
import sys

HEADER = "Windows Registry Editor Version 5.00"
REG_SZ = 1
REG_BINARY = 3
REG_DWORD = 4


class BadFile(Exception):
    pass


def read_quoted(text, pos, line_no):
    """Reads a quoted text starting at text[pos] == '"'; returns (text, position after it)."""
    assert text[pos] == '"'
    out = []
    i = pos + 1
    while i < len(text):
        c = text[i]
        if c == '"':
            return "".join(out), i + 1
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in '\\"':
                raise BadFile("line %d: bad escape" % line_no)
            out.append(text[i + 1])
            i += 2
            continue
        out.append(c)
        i += 1
    raise BadFile("line %d: unterminated string" % line_no)


def parse_hex_bytes(text, line_no):
    text = text.strip()
    if not text:
        return b""
    pieces = text.split(",")
    if pieces[-1].strip() == "":
        pieces = pieces[:-1]
    out = bytearray()
    for piece in pieces:
        piece = piece.strip()
        if len(piece) != 2 or any(c not in "0123456789abcdefABCDEF" for c in piece):
            raise BadFile("line %d: bad hex byte %r" % (line_no, piece))
        out.append(int(piece, 16))
    return bytes(out)


def decode(raw):
    if not raw.startswith(b"\xff\xfe"):
        raise BadFile("no UTF-16LE byte-order mark")
    text = raw[2:].decode("utf-16-le")
    # Every line break of an export is CR LF.
    lines = text.split("\r\n")
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\n" in line:
            raise BadFile("line %d: line break other than CR LF" % number)
    return lines


def read_file(path):
    with open(path, "rb") as f:
        lines = decode(f.read())
    if not lines or lines[0] != HEADER:
        raise BadFile("line 1: not a version 5.00 export")
    out = []
    key = None
    i = 1
    while i < len(lines):
        line_no = i + 1
        line = lines[i].strip()
        i += 1
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                raise BadFile("line %d: unclosed key" % line_no)
            key = line[1:-1]
            out.append(key)
            if key.startswith("-"):
                key = None
            continue
        if key is None:
            raise BadFile("line %d: value outside a key" % line_no)
        if line.startswith("@"):
            name, pos = "", 1
        elif line.startswith('"'):
            name, pos = read_quoted(line, 0, line_no)
        else:
            raise BadFile("line %d: unexpected text" % line_no)
        rest = line[pos:].lstrip()
        if not rest.startswith("="):
            raise BadFile("line %d: '=' expected" % line_no)
        rest = rest[1:].lstrip()
        if rest == "-":
            out.append("%s\t%s\t-" % (key, name))
            continue
        if rest.startswith('"'):
            text, end = read_quoted(rest, 0, line_no)
            if rest[end:].strip():
                raise BadFile("line %d: text after the string" % line_no)
            value_type, data = REG_SZ, text.encode("utf-16-le") + b"\0\0"
        elif rest.lower().startswith("dword:"):
            digits = rest[6:].strip()
            if not 1 <= len(digits) <= 8:
                raise BadFile("line %d: bad dword" % line_no)
            value_type, data = REG_DWORD, struct.pack("<I", int(digits, 16))
        elif rest.lower().startswith("hex"):
            head, sep, body = rest.partition(":")
            if not sep:
                raise BadFile("line %d: ':' expected" % line_no)
            if head.lower() == "hex":
                value_type = REG_BINARY
            elif head.lower().startswith("hex(") and head.endswith(")"):
                value_type = int(head[4:-1], 16)
            else:
                raise BadFile("line %d: bad hex type %r" % (line_no, head))
            # A line ending in a backslash continues on the next one.
            while body.rstrip().endswith("\\"):
                if i >= len(lines):
                    raise BadFile("line %d: continuation missing" % line_no)
                body = body.rstrip()[:-1] + lines[i].strip()
                i += 1
            data = parse_hex_bytes(body, line_no)
        else:
            raise BadFile("line %d: unknown data %r" % (line_no, rest[:20]))
        out.append("%s\t%s\t%d\t%s" % (key, name, value_type, data.hex()))
    return out


def escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def quotable(data):
    """The text of a REG_SZ that a quoted string reproduces exactly, else None."""
    if len(data) < 2 or len(data) % 2 or data[-2:] != b"\0\0":
        return None
    try:
        text = data[:-2].decode("utf-16-le")
    except UnicodeDecodeError:
        return None
    if any(c in text for c in "\0\r\n"):
        return None
    return text


def value_lines(name, value_type, data):
    head = "@=" if name == "" else '"%s"=' % escape(name)
    text = quotable(data) if value_type == REG_SZ else None
    if text is not None:
        return [head + '"%s"' % escape(text)]
    if value_type == REG_DWORD and len(data) == 4:
        return [head + "dword:%08x" % struct.unpack("<I", data)[0]]
    head += "hex:" if value_type == REG_BINARY else "hex(%x):" % value_type
    # As the registry editor wraps: the first line fills up to about 77 columns, every
    # continuation line holds 25 bytes behind two blanks.
    pieces = ["%02x" % b for b in data]
    lines = []
    current = head
    limit = 77
    for index, piece in enumerate(pieces):
        last = index == len(pieces) - 1
        item = piece if last else piece + ","
        if len(current) + len(item) > limit and current.strip():
            lines.append(current + "\\")
            current = "  "
            limit = 77
        current += item
    lines.append(current)
    return lines


def write_file(spec_path, path):
    with open(spec_path, encoding="utf-8") as f:
        spec = [line.rstrip("\n") for line in f if line.strip()]
    out = [HEADER]
    for line in spec:
        fields = line.split("\t")
        if len(fields) == 1:
            out.append("")
            out.append("[%s]" % fields[0])
        elif len(fields) == 3 and fields[2] == "-":
            out.append(('@' if fields[1] == "" else '"%s"' % escape(fields[1])) + "=-")
        else:
            _, name, value_type, data = fields
            out.extend(value_lines(name, int(value_type), bytes.fromhex(data)))
    out.append("")
    out.append("")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + "\r\n".join(out).encode("utf-16-le"))


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "read":
            sys.stdout.buffer.write(("\n".join(read_file(argv[2])) + "\n").encode("utf-8"))
            return 0
        if len(argv) == 4 and argv[1] == "write":
            write_file(argv[2], argv[3])
            return 0
    except BadFile as e:
        sys.stderr.write("regfile_reader: %s\n" % e)
        return 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
