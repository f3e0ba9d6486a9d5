#!/usr/bin/env python3
"""Writes unicode_table.cc: the letter classes and the simple case mappings
that word splitting and whole-word matching need, from Python's own Unicode
database. Run: python3 make_unicode_table.py > unicode_table.cc"""
import sys
import unicodedata

MAX = 0x110000


def kind(c):
    cat = unicodedata.category(chr(c))
    if cat == "Ll":
        return 1
    if cat in ("Lu", "Lt"):
        return 2
    if cat[0] in "LM" or cat == "Nd":
        return 3
    return 0


def simple(c, fn):
    s = fn(chr(c))
    # A mapping to several characters is a full mapping only: the simple one
    # leaves the character as it is.
    return ord(s) if len(s) == 1 else c


def kind_ranges():
    out, start, k = [], 0x80, kind(0x80)
    for c in range(0x81, MAX + 1):
        kc = kind(c) if c < MAX else -1
        if kc != k:
            if k:
                out.append((start, c - 1, k))
            start, k = c, kc
    return out


def delta_ranges(fn):
    pairs = [(c, simple(c, fn) - c) for c in range(0x80, MAX) if simple(c, fn) != c]
    out = []
    for c, d in pairs:
        if out:
            first, last, stride, delta = out[-1]
            if delta == d and c - last in (1, 2) and (stride == 0 or c - last == stride):
                out[-1] = (first, c, c - last, delta)
                continue
        out.append((c, c, 0, d))
    return [(f, l, s or 1, d) for f, l, s, d in out]


def main():
    w = sys.stdout.write
    w("// Made by make_unicode_table.py from Unicode %s; do not edit.\n"
      % unicodedata.unidata_version)
    w('#include "match/unicode_letters.h"\n\nnamespace unicode_detail {\n\n')
    ks = kind_ranges()
    w("const code_range kKinds[] = {\n")
    for f, l, k in ks:
        w("    {0x%X, 0x%X, %d},\n" % (f, l, k))
    w("};\nconst size_t kKindCount = %d;\n\n" % len(ks))
    for name, fn in (("kToUpper", str.upper), ("kToLower", str.lower)):
        rs = delta_ranges(fn)
        w("const case_range %s[] = {\n" % name)
        for f, l, s, d in rs:
            w("    {0x%X, 0x%X, %d, %d},\n" % (f, l, s, d))
        w("};\nconst size_t %sCount = %d;\n\n" % (name, len(rs)))
    w("}  // namespace unicode_detail\n")


main()
