#!/usr/bin/env python3
"""Writes codepage_bytes.txt, what the code page test expects of every byte of every code page
the language drivers name, from Python's own codecs (made from the Unicode consortium's mapping
files), not from the product's converters:

  CP <number>                      (0: HP Roman-8)
  <byte> <character>               every byte: the code point in hex, "-" for a byte the code
                                   page leaves undefined, "L" for a lead byte alone
  E <byte of 1252> <bytes>         every character of code page 1252 (undefined bytes from 0x80
                                   to 0x9F as their C1 controls) in this code page, in hex, "-"
                                   where it has none

Run it again where Python's codecs change; the file is checked in beside it."""
import codecs
import sys

CODECS = {437: "cp437", 737: "cp737", 850: "cp850", 852: "cp852", 857: "cp857", 860: "cp860",
          861: "cp861", 862: "cp862", 865: "cp865", 866: "cp866", 874: "cp874", 932: "cp932",
          936: "gbk", 949: "cp949", 950: "cp950", 1250: "cp1250", 1251: "cp1251", 1252: "cp1252",
          1253: "cp1253", 1254: "cp1254", 1255: "cp1255", 0: "hp_roman8"}

# Where Windows' code page has a character Python's table lacks: 1255's 0xCA (added to the
# Windows table after the 1998 mapping file Python's comes from) and 936's euro at 0x80 (Python
# takes 936 as GBK, which predates it).
AMENDED = {(1255, 0xCA): 0x05BA, (936, 0x80): 0x20AC}


def character(cp, b):
    if (cp, b) in AMENDED:
        return "%04X" % AMENDED[(cp, b)]
    if leads(cp, b):
        return "L"
    try:
        s = bytes([b]).decode(CODECS[cp])
    except UnicodeDecodeError:
        return "-"
    assert len(s) == 1
    return "%04X" % ord(s)


# The lead byte ranges the double-byte code pages publish (the "DBCS LEAD BYTE" entries of the
# vendors' mapping files): rows with no character assigned (932's 0x85, 950's user-defined
# 0x81 to 0xA0) lead all the same, which Python's codecs cannot tell.
LEADS = {932: [(0x81, 0x9F), (0xE0, 0xFC)], 936: [(0x81, 0xFE)], 949: [(0x81, 0xFE)], 950: [(0x81, 0xFE)]}


def leads(cp, b):
    return any(lo <= b <= hi for lo, hi in LEADS.get(cp, []))


def encoded(cp, ch):
    for (acp, b), c in AMENDED.items():
        if acp == cp and c == ord(ch):
            return "%02X" % b
    # Only where the bytes read back as the same character: a codec may encode a character to
    # bytes that stand for another (a look-alike), which is no conversion of it.
    try:
        b = ch.encode(CODECS[cp])
        return b.hex().upper() if b.decode(CODECS[cp]) == ch else "-"
    except UnicodeError:
        return "-"


def ansi_character(b):
    c = character(1252, b)
    return chr(b) if c == "-" else chr(int(c, 16))


out = []
for cp in sorted(CODECS):
    out.append("CP %d" % cp)
    for b in range(256):
        out.append("%02X %s" % (b, character(cp, b)))
    for b in range(256):
        if character(1252, b) == "-" and not 0x80 <= b <= 0x9F:
            continue
        out.append("E %02X %s" % (b, encoded(cp, ansi_character(b))))
sys.stdout.write("\n".join(out) + "\n")
