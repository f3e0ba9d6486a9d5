#!/usr/bin/env python3
"""Helpers of the benchmark scripts: the expected result of each job, the
check of every tool's tree against it, the tables, and peak memory.

  bench_util.py verify  --job J --pristine DIR --out FILE TOOL=DIR...
  bench_util.py verify  --job mixed --pristine DIR --mixed MANIFEST
                        [--text-alone TOOL]... [--console TOOL=FILE]... --out FILE TOOL=DIR...
  bench_util.py counts  --job J --pristine DIR --out FILE TOOL=STDOUT_FILE...
  bench_util.py summary --corpus MANIFEST [--long-corpus MANIFEST]
                        [--mixed-corpus MANIFEST] RESULT_DIR
  bench_util.py patterns               (the pattern jobs' patterns, one a line)
  bench_util.py peak-rss CMD ARG...     (prints peak KB on stderr's last line)
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

JOB_TITLES = {
    "one": "one literal replacement",
    "five": "five literal replacements in one run",
    "icase": "one ignore-case replacement",
    "count": "count only",
    "sparse": "one rename, held by one file in a hundred",
    "absent4": "five sets, four of whose strings occur nowhere",
    "map": "rename map of 1,000 sets, one string present",
    "mapcount": "count only, rename map of 1,000 sets",
    "pattern": "one pattern set, Max([Bb]uffer) -> ${1}_max",
    "pattern-noliteral": "one pattern set without a literal part, snake_case pairs swapped",
    "pattern100": "100 pattern sets, 99 of which match nowhere",
    "pattern-sparse": "the sparse rename as a pattern set",
    "undo": "one literal replacement, undo journal kept against UNDO = OFF",
    "preview": "one literal replacement, /P (the patch to a file) against the run",
    "mixed": "one literal replacement, text tree with binary and minified files added",
}
JOB_ORDER = ["one", "five", "icase", "count", "sparse", "absent4", "map", "mapcount",
             "pattern", "pattern-noliteral", "pattern100", "pattern-sparse", "undo", "preview",
             "mixed"]
# Short names of the jobs in the table of all medians.
JOB_SHORT = {"pattern-noliteral": "pat-nolit", "pattern100": "pat100",
             "pattern-sparse": "pat-sparse", "pattern": "pattern"}
COUNT_JOBS = ("count", "mapcount")
FLOORS = ("floor", "floor-all", "read-floor")
MAP_SETS = 1000

# The absent identifiers of make-corpus never occur because the filler never
# puts a digit right after "V" or "_v"; no replacement text makes one either.
ABSENT_MARK = re.compile(rb"V[0-9]|_v[0-9]")

# The pattern jobs. Searches are RE2 / Perl / Python / Rust patterns whose
# meaning is the same in all of them and in GNU sed -E for these texts
# (leftmost-first and leftmost-longest pick the same matches: each match's
# extent is fixed by its literal or its word boundaries). Replacements use
# ${N}, which QUOB, perl and sd read alike; sed gets \N.
#
# The corpus holds no "foo_bar": the dense pattern is over two of the five
# spellings of the ignore-case string, MaxBufferLen and Maxbufferlen (each on
# about one line in 35), so that two literal sets do the same job.
DENSE_PATTERN = ("Max([Bb]uffer)", "${1}_max")
DENSE_LITERALS = [("MaxBuffer", "Buffer_max"), ("Maxbuffer", "buffer_max")]
# No literal part to look for first: two-word snake_case identifiers,
# swapped (retry_count -> count_retry); about 0.7 matches a line.
NOLITERAL_PATTERN = (r"\b([a-z]+)_([a-z]+)\b", "${2}_${1}")
PATTERN_SETS = 100      # the dense pattern and 99 that match nowhere
# Patterns that a backtracking engine without a required-character check
# takes exponential or polynomial time over on long runs of "a"; none can
# match in the long-line tree (it holds no "b", "c" or "z"). The last is the
# plain reference.
PATHOLOGICAL = [("(a|aa)*c", "X"), ("(a*)*b", "X"), ("(.*a){12}z", "X"), ("b+c", "X")]
PATHO_JOBS = [f"patho{i}" for i in range(1, len(PATHOLOGICAL) + 1)]
PATHO_IMPOSSIBLE = re.compile(rb"[bcz]")
# Each long line starts with this, so that the needed b, c or z is there and
# the matcher is run over the whole line (a line without it never reaches
# the matcher). What each pattern makes of that start; the a's after it
# hold no match.
PATHO_LINE_START = b"zbc"
PATHO_START_RESULT = [b"zbX", b"zXc", b"zbc", b"zX"]


def absent_pattern(name):
    """A pattern that matches nowhere: an absent identifier, then more."""
    return (re.escape(name) + r"_(\w+)", "${1}_" + name)


def python_replacement(r):
    """${N} and $$ of a replacement as Python's re.sub wants them."""
    return re.sub(r"\$\{(\d+)\}", r"\\g<\1>", r).replace("$$", "$")


def sed_replacement(r):
    return re.sub(r"\$\{(\d+)\}", r"\\\1", r).replace("$$", "$")


def pattern_sub(pattern, data):
    search, replace = pattern
    return re.sub(search.encode(), python_replacement(replace).encode(), data)


def job_strings():
    out = subprocess.run([os.path.join(HERE, "make-corpus"), "--print-strings"],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("\t", 1) for line in out.splitlines())


def absent_strings(count):
    out = subprocess.run([os.path.join(HERE, "make-corpus"), "--print-absent", str(count)],
                         check=True, capture_output=True, text=True).stdout
    return out.split()


def transform(job, data, s):
    """The bytes a correct in-place job leaves in a file that held `data`."""
    b = lambda k: s[k].encode()
    if job in ("one", "map", "undo", "preview"):
        # The map's other strings occur nowhere (checked by cmd_verify).
        return data.replace(b("S1"), b("R1"))
    if job == "five":
        for i in range(1, 6):
            data = data.replace(b(f"S{i}"), b(f"R{i}"))
        return data
    if job == "icase":
        # bytes patterns fold ASCII letters only, as QUOB does.
        pat = re.compile(re.escape(b("IS")), re.IGNORECASE)
        return pat.sub(lambda m: b("IR"), data)
    if job == "sparse":
        return data.replace(b("SP"), b("RP"))
    if job in ("pattern", "pattern100"):
        # The 99 other patterns of pattern100 need an absent identifier
        # (checked by cmd_verify).
        return pattern_sub(DENSE_PATTERN, data)
    if job == "pattern-noliteral":
        return pattern_sub(NOLITERAL_PATTERN, data)
    if job == "pattern-sparse":
        return pattern_sub((re.escape(s["SP"]), s["RP"]), data)
    if job in PATHO_JOBS:
        # Only the starts of the long lines can match (checked by cmd_verify).
        result = PATHO_START_RESULT[PATHO_JOBS.index(job)]
        return data.replace(b"\n" + PATHO_LINE_START, b"\n" + result)
    if job == "absent4":
        data = data.replace(b("S1"), b("R1"))
        for name in s["absent"][:4]:
            data = data.replace(name.encode(), (name + "_renamed").encode())
        return data
    return data


def walk_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for f in sorted(filenames):
            full = os.path.join(dirpath, f)
            yield os.path.relpath(full, root), full


def digest(data):
    return hashlib.blake2b(data, digest_size=16).hexdigest()


def tree_digests(root):
    sums = {}
    for rel, full in walk_files(root):
        with open(full, "rb") as f:
            sums[rel] = digest(f.read())
    return sums


def first_difference(expected, got):
    e_lines = expected.split(b"\n")
    g_lines = got.split(b"\n")
    for i, (e, g) in enumerate(zip(e_lines, g_lines)):
        if e != g:
            return f"line {i + 1}: expected {e[:100]!r}, got {g[:100]!r}"
    return (f"expected {len(e_lines)} lines / {len(expected)} bytes, "
            f"got {len(g_lines)} lines / {len(got)} bytes")


def cmd_verify(a):
    if a.job == "mixed":
        return cmd_verify_mixed(a)
    s = job_strings()
    s["absent"] = absent_strings(4)
    expected, pristine, mtimes = {}, {}, {}
    for rel, full in walk_files(a.pristine):
        with open(full, "rb") as f:
            data = f.read()
        if a.job in ("map", "pattern100") and ABSENT_MARK.search(data):
            sys.exit(f"bench_util: {rel} may hold a string of the rename map: "
                     "its expected result is unknown")
        if a.job in PATHO_JOBS and PATHO_IMPOSSIBLE.search(
                data.replace(b"\n" + PATHO_LINE_START, b"\n")):
            sys.exit(f"bench_util: {rel} holds b, c or z: a pathological pattern "
                     "may match, its expected result is not computed")
        pristine[rel] = digest(data)
        mtimes[rel] = os.stat(full).st_mtime_ns
        expected[rel] = digest(transform(a.job, data, s))
    changed = sum(1 for k in expected if expected[k] != pristine[k])
    verdicts = {}
    for spec in a.tools:
        tool, root = spec.split("=", 1)
        # The floors copy or only read: they must leave every byte as it was.
        copies = tool in FLOORS

        def want_bytes(rel):
            with open(os.path.join(a.pristine, rel), "rb") as f:
                want = f.read()
            return want if copies else transform(a.job, want, s)
        verdicts[tool], _ = check_tree(root, pristine if copies else expected, pristine,
                                       mtimes, want_bytes)
        if copies and verdicts[tool]["ok"]:
            verdicts[tool]["notes"].insert(0, "a copy: every byte unchanged")
    # Which tools agree with QUOB's tree, whatever the reference says.
    quob_tree = verdicts.get("quob", {}).get("tree")
    for v in verdicts.values():
        v["same_as_quob"] = quob_tree is not None and v["tree"] == quob_tree
    result = {"job": a.job, "files": len(expected), "files_to_change": changed,
              "verdicts": verdicts}
    with open(a.out, "w") as f:
        json.dump(result, f, indent=1)
    for tool, v in verdicts.items():
        status = "identical to the expected tree" if v["ok"] else "WRONG RESULT"
        if "quob" in verdicts and tool != "quob" and tool not in FLOORS:
            status += "; same as QUOB" if v["same_as_quob"] else "; differs from QUOB"
        print(f"  {tool:<13} {status}; rewrote {v['rewrote']} of {len(expected)} files")
        for n in v["notes"]:
            print(f"  {'':<13}   {n}")
    return 0


def check_tree(root, want_sums, pristine, mtimes, want_bytes):
    """The verdict on the tree at root against the digests want_sums (and
    pristine, the digests before the run), and the tree's digests;
    want_bytes(rel) gives a file's expected content, to show the first
    difference."""
    got = tree_digests(root)
    # A file whose time of last change moved was written (copies keep it).
    rewrote = sum(1 for rel, full in walk_files(root)
                  if rel in mtimes and os.stat(full).st_mtime_ns != mtimes[rel])
    missing = sorted(set(want_sums) - set(got))
    extra = sorted(set(got) - set(want_sums))
    wrong = sorted(k for k in want_sums if k in got and got[k] != want_sums[k])
    untouched = sum(1 for k in wrong if got[k] == pristine[k])
    notes = []
    if missing:
        notes.append(f"{len(missing)} files missing, e.g. {missing[0]}")
    if extra:
        notes.append(f"{len(extra)} extra files, e.g. {extra[0]}")
    if wrong:
        notes.append(f"{len(wrong)} of {len(want_sums)} files differ "
                     f"({untouched} left unchanged)")
        with open(os.path.join(root, wrong[0]), "rb") as f:
            have = f.read()
        notes.append(f"first: {wrong[0]}: {first_difference(want_bytes(wrong[0]), have)}")
    return {"ok": not (missing or extra or wrong),
            "tree": digest("".join(f"{k}:{got[k]}\n" for k in sorted(got)).encode()),
            "notes": notes, "rewrote": rewrote}, got


def mixed_file_problem(kind, data, needle, probe, limit):
    """Why a file added to the mixed tree does not test what it should, or
    None: each holds the search string; a binary has a NUL in its first
    probe bytes; a minified file has none there and a line over limit."""
    if needle not in data:
        return "does not hold the search string"
    has_nul = b"\0" in data[:probe]
    if kind == "binary":
        return None if has_nul else f"has no NUL in its first {probe} bytes"
    if has_nul:
        return f"has a NUL in its first {probe} bytes"
    if max(len(line) for line in data.split(b"\n")) <= limit:
        return f"has no line over {limit} characters"
    return None


def cmd_verify_mixed(a):
    """The mixed job: every text file as job one makes it, every binary and
    minified file as it was, untouched; the tools in --text-alone ran over
    the text tree alone. Exits with 1 when any check fails."""
    if not a.mixed:
        sys.exit("bench_util: verify --job mixed needs --mixed MANIFEST")
    s = job_strings()
    needle = s["S1"].encode()
    manifest = load(a.mixed)
    mixed = manifest["mixed"]
    expected, pristine, mtimes, problems = {}, {}, {}, []
    for rel, full in walk_files(a.pristine):
        with open(full, "rb") as f:
            data = f.read()
        pristine[rel] = digest(data)
        mtimes[rel] = os.stat(full).st_mtime_ns
        if rel in mixed:
            why = mixed_file_problem(mixed[rel], data, needle, manifest["binary_probe"],
                                     manifest["line_limit"])
            if why:
                problems.append(f"{rel} ({mixed[rel]}) {why}")
            expected[rel] = pristine[rel]
        else:
            expected[rel] = digest(transform("one", data, s))
    problems += [f"{rel} is missing from the mixed tree" for rel in mixed if rel not in pristine]
    if problems:
        sys.exit("bench_util: the mixed tree does not test what it should: " + problems[0])
    text_want = {k: v for k, v in expected.items() if k not in mixed}
    verdicts, trees = {}, {}
    for spec in a.tools:
        tool, root = spec.split("=", 1)
        alone = tool in a.text_alone

        def want_bytes(rel):
            with open(os.path.join(a.pristine, rel), "rb") as f:
                data = f.read()
            return data if rel in mixed else transform("one", data, s)
        v, got = check_tree(root, text_want if alone else expected, pristine, mtimes, want_bytes)
        # Left alone means not written either, not only the same bytes.
        moved = sorted(rel for rel in mixed if rel in got and
                       os.stat(os.path.join(root, rel)).st_mtime_ns != mtimes[rel])
        if moved:
            v["ok"] = False
            v["notes"].append(f"{len(moved)} binary or minified files were rewritten, "
                              f"e.g. {moved[0]}")
        v["over"] = "text" if alone else "mixed"
        verdicts[tool], trees[tool] = v, got
    # The text files of each run over the mixed tree against the run over
    # the text tree alone.
    for ref in a.text_alone:
        for tool, got in trees.items():
            if tool in a.text_alone or ref not in trees:
                continue
            differ = sorted(k for k in text_want if got.get(k) != trees[ref].get(k))
            if differ:
                verdicts[tool]["ok"] = False
                verdicts[tool]["notes"].append(f"{len(differ)} text files differ from "
                                               f"{ref}'s, e.g. {differ[0]}")
    for spec in a.console or []:
        tool, path = spec.split("=", 1)
        with open(path, errors="replace") as f:
            text = f.read()
        # A minified file's line is over the limit: each is named once, the
        # text files never.
        want = 0 if tool in a.text_alone else manifest["minified_files"]
        said = text.count("Line too long in input file: ")
        if said != want:
            verdicts[tool]["ok"] = False
            verdicts[tool]["notes"].append(f"named {said} files with a line too long, "
                                           f"expected {want}")
    result = {"job": "mixed", "files": len(expected), "mixed_files": len(mixed),
              "files_to_change": sum(1 for k in text_want if text_want[k] != pristine[k]),
              "verdicts": verdicts}
    with open(a.out, "w") as f:
        json.dump(result, f, indent=1)
    print(f"  {len(expected) - len(mixed)} text files, {manifest['binary_files']} binary and "
          f"{manifest['minified_files']} minified files, {result['files_to_change']} "
          f"text files to change")
    for tool, v in verdicts.items():
        status = "as expected" if v["ok"] else "WRONG RESULT"
        over = "the text tree alone" if tool in a.text_alone else "the mixed tree"
        print(f"  {tool:<13} {status} over {over}; rewrote {v['rewrote']} files")
        for n in v["notes"]:
            print(f"  {'':<13}   {n}")
    bad = [t for t, v in verdicts.items() if not v["ok"]]
    if bad:
        print(f"bench_util: mixed job: WRONG RESULT from {', '.join(bad)}", file=sys.stderr)
        return 1
    return 0


def count_reference(pristine, needle):
    occ = lines = 0
    for _, full in walk_files(pristine):
        with open(full, "rb") as f:
            data = f.read()
        occ += data.count(needle)
        lines += sum(1 for line in data.split(b"\n") if needle in line)
    return occ, lines


def parse_count_output(tool, text):
    """Total matching lines (grep/rg) or QUOB's set count and changed lines."""
    if tool.startswith("quob"):
        m = re.search(r"Changed ([\d,]+) Line", text)
        c = re.search(r"^ *([\d,]+)  s1$", text, re.M)
        num = lambda x: int(x.group(1).replace(",", "")) if x else None
        return {"lines": num(m), "occurrences": num(c)}
    total = 0
    for line in text.splitlines():
        total += int(line.rsplit(":", 1)[-1]) if line else 0
    return {"lines": total}


def cmd_counts(a):
    s = job_strings()
    occ, lines = count_reference(a.pristine, s["S1"].encode())
    verdicts = {}
    print(f"  expected: {occ} occurrences of {s['S1']!r} on {lines} lines")
    for spec in a.tools:
        tool, path = spec.split("=", 1)
        with open(path, errors="replace") as f:
            text = f.read()
        if tool in FLOORS:
            verdicts[tool] = {"ok": True, "notes": ["reads only"]}
            continue
        got = parse_count_output(tool, text)
        notes = []
        if got["lines"] != lines:
            notes.append(f"reported {got['lines']} matching lines, expected {lines}")
        if "occurrences" in got and got["occurrences"] != occ:
            notes.append(f"reported {got['occurrences']} occurrences, expected {occ}")
        verdicts[tool] = {"ok": not notes, "notes": notes}
        status = "counts right" if not notes else "WRONG COUNT"
        print(f"  {tool:<10} {status}")
        for n in notes:
            print(f"  {'':<10}   {n}")
    with open(a.out, "w") as f:
        json.dump({"job": "count", "verdicts": verdicts,
                   "expected": {"occurrences": occ, "lines": lines}}, f, indent=1)
    return 0


def load(path):
    with open(path) as f:
        return json.load(f)


def ratio(a, b):
    return a / b if a and b else None


def cmd_summary(a):
    corpus = load(a.corpus)
    mb = corpus["bytes"] / 1048576
    print(f"\nCorpus: {mb:.1f} MB in {corpus['files']} files, {corpus['dirs']} "
          f"directories, {corpus['lines']} lines (average {corpus['avg_line_length']} "
          f"characters), {corpus['crlf_files']} CR LF files")
    mixed = load(a.mixed_corpus) if a.mixed_corpus and os.path.exists(a.mixed_corpus) else None
    mixed_mb = mixed["bytes"] / 1048576 if mixed else mb
    sp = corpus["counts"].get("SP")
    if sp:
        print(f"Sparse string: {sp['occurrences']} occurrences on {sp['lines']} lines "
              f"in {sp['files']} files")
    grid = {}
    for job in JOB_ORDER:
        tpath = os.path.join(a.results, f"{job}.json")
        vpath = os.path.join(a.results, f"{job}.verdict.json")
        if not os.path.exists(tpath):
            continue
        timings = load(tpath)["results"]
        verdicts = load(vpath)["verdicts"] if os.path.exists(vpath) else {}
        med = {r["command"]: r["median"] for r in timings}
        quob = med.get("quob")
        floor = med.get("floor")
        read_floor = med.get("read-floor")
        quob_ok = verdicts.get("quob", {}).get("ok", False)
        name_w = max([10] + [len(r["command"]) for r in timings])
        print(f"\n{JOB_TITLES[job]} (median of {len(timings[0]['times'])} runs)")
        if job == "mixed" and mixed:
            print_mixed_tree(mixed)
        print(f"  {'tool':<{name_w}} {'median s':>9} {'min-max s':>13} {'cpu s':>7} {'MB/s':>6} "
              f"{'/ QUOB':>7} {'/ floor':>8} {'/ read':>7} {'rewrote':>8}  result")
        for r in timings:
            name = r["command"]
            v = verdicts.get(name, {})
            codes = [c for c in r.get("exit_codes", []) if c not in (0, None)]
            if codes:
                result = f"FAILED (exit {codes[0]})"
            elif not v:
                result = "not checked"
            elif v.get("ok"):
                result = "ok"
            else:
                result = "WRONG: " + (v["notes"][0] if v["notes"] else "")
            ratio_q = f"{r['median'] / quob:.2f}" if quob else "-"
            if quob and not quob_ok:
                ratio_q += "*"
            ratio_f = f"{r['median'] / floor:.2f}" if floor else "-"
            ratio_r = f"{r['median'] / read_floor:.2f}" if read_floor else "-"
            rewrote = str(v["rewrote"]) if "rewrote" in v else "-"
            spread = f"{r['min']:.3f}-{r['max']:.3f}"
            cpu = r.get("user", 0) + r.get("system", 0)
            tree_mb = mixed_mb if v.get("over") == "mixed" else mb
            print(f"  {name:<{name_w}} {r['median']:>9.3f} {spread:>13} {cpu:>7.3f} {tree_mb / r['median']:>6.0f} "
                  f"{ratio_q:>7} {ratio_f:>8} {ratio_r:>7} {rewrote:>8}  {result}")
            grid.setdefault(name, {})[job] = r["median"]
        if quob and not quob_ok:
            print("  * QUOB did not produce the expected result: its ratios mean little")
    print("\nmedian: wall-clock seconds; cpu: mean user + system seconds of the tool and"
          "\nits children; / QUOB, / floor, / read: median against QUOB's, the floor's and"
          "\nthe read-only floor's; rewrote: files whose time of last change moved.")
    if grid:
        jobs = [j for j in JOB_ORDER if any(j in g for g in grid.values())]
        label = lambda j: JOB_SHORT.get(j, j)
        width = lambda j: max(9, len(label(j)) + 1)
        name_w = max(10, max(len(n) for n in grid))
        print("\nMedians in seconds, all jobs")
        print(f"  {'tool':<{name_w}}" + "".join(f"{label(j):>{width(j)}}" for j in jobs))
        for name, row in grid.items():
            print(f"  {name:<{name_w}}" + "".join(
                f"{row[j]:>{width(j)}.3f}" if j in row else f"{'-':>{width(j)}}" for j in jobs))
        print_targets(grid)
        print_pattern_ratios(grid)
    if a.long_corpus and os.path.exists(a.long_corpus):
        print_pathological(a.results, load(a.long_corpus))
    return 0


def print_mixed_tree(m):
    """What the mixed job's tree adds to the text tree."""
    mb = lambda n: f"{n / 1048576:.1f} MB"
    print(f"  mixed tree: {m['files']} files, {mb(m['bytes'])}: the {m['text_files']} text files "
          f"({mb(m['text_bytes'])}), {m['minified_files']} minified one-line files "
          f"({mb(m['minified_bytes'])}) and {m['binary_files']} binary files "
          f"({mb(m['binary_bytes'])}, {m['large_binaries']} of 1 MB or more)")


def print_pattern_ratios(grid):
    """QUOB's pattern sets against its literal sets and against the peers."""
    rows = []

    def add(what, value):
        if value is not None:
            rows.append(f"  {what:<60} {value:>6.2f}")

    def fastest_other(job):
        t = [grid.get(n, {}).get(job) for n in ("sed", "perl", "sd")]
        t = [x for x in t if x]
        return min(t) if t else None

    q = grid.get("quob", {})
    j1 = grid.get("quob-j1", {})
    floor = grid.get("floor", {})
    add("pattern: one pattern set / the same job as two literal sets",
        ratio(q.get("pattern"), grid.get("quob-literal", {}).get("pattern")))
    add("pattern: fastest of sed -E, perl, sd / QUOB",
        ratio(fastest_other("pattern"), q.get("pattern")))
    add("pattern: QUOB / floor", ratio(q.get("pattern"), floor.get("pattern")))
    add("pattern: QUOB /J1 / QUOB (all processors)", ratio(j1.get("pattern"), q.get("pattern")))
    add("pattern-noliteral: fastest of sed -E, perl, sd / QUOB",
        ratio(fastest_other("pattern-noliteral"), q.get("pattern-noliteral")))
    add("pattern-noliteral: QUOB / floor",
        ratio(q.get("pattern-noliteral"), floor.get("pattern-noliteral")))
    add("pattern100: 100 pattern sets / one pattern set",
        ratio(q.get("pattern100"), grid.get("quob-1pattern", {}).get("pattern100")))
    add("pattern100: perl (100 s///g) / QUOB",
        ratio(grid.get("perl", {}).get("pattern100"), q.get("pattern100")))
    add("pattern-sparse: pattern set / literal set",
        ratio(q.get("pattern-sparse"), grid.get("quob-literal", {}).get("pattern-sparse")))
    add("pattern-sparse: QUOB / read-only floor",
        ratio(q.get("pattern-sparse"), grid.get("read-floor", {}).get("pattern-sparse")))
    add("pattern-sparse: fastest of sed -E, perl, sd / QUOB",
        ratio(fastest_other("pattern-sparse"), q.get("pattern-sparse")))
    if rows:
        print("\nPattern sets (reported)")
        print("\n".join(rows))


def print_pathological(results, corpus):
    """Milliseconds per megabyte of each tool on each pathological pattern."""
    mb = corpus["bytes"] / 1048576
    cols, cells, tools, notes = [], {}, [], []
    for i, job in enumerate(PATHO_JOBS):
        tpath = os.path.join(results, f"{job}.json")
        if not os.path.exists(tpath):
            continue
        cols.append(job)
        timings = load(tpath)["results"]
        vpath = os.path.join(results, f"{job}.verdict.json")
        verdicts = load(vpath)["verdicts"] if os.path.exists(vpath) else {}
        cpath = os.path.join(results, f"{job}.capped.json")
        capped = load(cpath) if os.path.exists(cpath) else {"cap": 0, "tools": []}
        for name in capped["tools"]:
            cells[(name, job)] = f"> {capped['cap']:g} s"
            if name not in tools:
                tools.append(name)
        for r in timings:
            name = r["command"]
            if name not in tools:
                tools.append(name)
            codes = [c for c in r.get("exit_codes", []) if c not in (0, None)]
            v = verdicts.get(name, {})
            cell = f"{1000 * r['median'] / mb:.1f}"
            if codes:
                cell = f"FAILED ({codes[0]})"
            elif v and not v.get("ok"):
                cell += " WRONG"
                notes.append(f"{name} on {PATHOLOGICAL[i][0]}: "
                             + (v["notes"][-1] if v["notes"] else ""))
            elif not v:
                cell += " ?"
            cells[(name, job)] = cell
    if not cols:
        return
    print(f"\nPathological patterns over {mb:.1f} MB in {corpus['files']} files: "
          f"{corpus['long_lines']} lines of zbc and \"a\" ({corpus['long_line_length']:,} characters) and "
          f"{corpus['lines'] - corpus['long_lines']} short lines; each long line starts "
          "with zbc, the only place a pattern can match."
          "\nMilliseconds per MB (median wall-clock time / size):")
    heads = [PATHOLOGICAL[PATHO_JOBS.index(j)][0] for j in cols]
    w = max(12, max(len(h) for h in heads) + 2)
    print(f"  {'tool':<10}" + "".join(f"{h:>{w}}" for h in heads))
    for name in tools:
        print(f"  {name:<10}" + "".join(f"{cells.get((name, j), '-'):>{w}}" for j in cols))
    for n in notes:
        print(f"  WRONG: {n}")
    print("  The last pattern is the plain reference. \"> N s\": the first run did not"
          "\n  finish within the cap, so the tool was neither timed nor checked.")


def faster_floor(grid, job):
    """The faster of the serial floor and the one on every processor."""
    times = [grid.get(f, {}).get(job) for f in ("floor", "floor-all")]
    times = [t for t in times if t]
    return min(times) if times else None


def print_targets(grid):
    """The ratios the speed targets are about, where the jobs ran."""
    q = grid.get("quob", {})
    rows = []
    def add(what, value, bound, at_most=True):
        if value is None:
            return
        met = value <= bound if at_most else value >= bound
        rows.append(f"  {what:<52} {value:>6.2f}  ({'at most' if at_most else 'at least'} "
                    f"{bound}: {'met' if met else 'missed'})")
    add("sparse: QUOB / read-only floor", ratio(q.get("sparse"),
                                                grid.get("read-floor", {}).get("sparse")), 2)
    others = [grid.get(t, {}).get("sparse") for t in ("sed", "perl", "sd")]
    others = [o for o in others if o]
    if others:
        add("sparse: fastest of sed, perl, sd / QUOB", ratio(min(others), q.get("sparse")), 10,
            at_most=False)
    j1 = grid.get("quob-j1", {})
    add("sparse: QUOB (all processors) / read-only floor",
        ratio(q.get("sparse"), grid.get("read-floor", {}).get("sparse")), 1.5)
    add("sparse: QUOB /J1 / QUOB (all processors)", ratio(j1.get("sparse"), q.get("sparse")), 1.6,
        at_most=False)
    add("one: QUOB (all processors) / floor", ratio(q.get("one"), grid.get("floor", {}).get("one")),
        1.0)
    add("one: QUOB (all processors) / faster floor", ratio(q.get("one"), faster_floor(grid, "one")),
        1.2)
    add("pattern: literal sets / faster floor",
        ratio(grid.get("quob-literal", {}).get("pattern"), faster_floor(grid, "pattern")), 1.2)
    base = grid.get("quob-base", {})
    for job in ("one", "five", "icase", "count", "sparse"):
        add(f"{job}: QUOB / quob-base (the baseline build)", ratio(q.get(job), base.get(job)), 1.0)
    add("one: QUOB /J1 / QUOB (all processors)", ratio(j1.get("one"), q.get("one")), 1.6,
        at_most=False)
    others_one = [grid.get(t, {}).get("one") for t in ("sed", "perl", "sd")]
    others_one = [o for o in others_one if o]
    if others_one:
        add("one: fastest of sed, perl, sd / QUOB", ratio(min(others_one), q.get("one")), 5,
            at_most=False)
    add("five sets, four absent / one set", ratio(q.get("absent4"), q.get("one")), 1.2)
    add("1,000 sets / one set (in place)", ratio(q.get("map"), q.get("one")), 3)
    add("1,000 sets / one set (count only)", ratio(q.get("mapcount"), q.get("count")), 3)
    add("undo: journal kept / UNDO = OFF",
        ratio(q.get("undo"), grid.get("quob-undo-off", {}).get("undo")), 1.1)
    add("preview: /P / the run itself",
        ratio(grid.get("quob-preview", {}).get("preview"), q.get("preview")), 1.0)
    add("mixed: mixed tree / the text tree alone",
        ratio(q.get("mixed"), grid.get("quob-text", {}).get("mixed")), 1.1)
    add("count only: QUOB / grep -c", ratio(q.get("count"), grid.get("grep", {}).get("count")), 1)
    if q.get("five") and q.get("one"):
        rows.append(f"  {'five common strings / one set':<52} {q['five'] / q['one']:>6.2f}  (reported)")
    if rows:
        print("\nTargets")
        print("\n".join(rows))


def peak_rss_kb(argv, stdout):
    """Runs argv; returns (exit code, peak resident KB, seconds). Uses the
    kernel's high-water mark (VmHWM) while the process lives and its rusage
    when it ends, whichever is larger."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=stdout)
    hwm = 0
    status_path = f"/proc/{proc.pid}/status"
    while True:
        try:
            _, status, usage = os.wait4(proc.pid, os.WNOHANG)
        except ChildProcessError:
            break
        if _ != 0:
            proc.returncode = os.waitstatus_to_exitcode(status)
            hwm = max(hwm, usage.ru_maxrss)
            break
        try:
            with open(status_path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm = max(hwm, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.01)
    return proc.returncode, hwm, time.monotonic() - start


def all_patterns():
    """KEY -> (search, replace) of every pattern job: P the dense pattern,
    PL1 PL2 its literal equivalents, N the one without a literal part, SPP
    the sparse rename, A1..A99 the patterns that match nowhere, H1..H4 the
    pathological ones."""
    s = job_strings()
    pats = {"P": DENSE_PATTERN, "N": NOLITERAL_PATTERN,
            "SPP": (re.escape(s["SP"]), s["RP"])}
    for i, lit in enumerate(DENSE_LITERALS, 1):
        pats[f"PL{i}"] = lit
    for i, name in enumerate(absent_strings(PATTERN_SETS - 1), 1):
        pats[f"A{i}"] = absent_pattern(name)
    for i, pat in enumerate(PATHOLOGICAL, 1):
        pats[f"H{i}"] = pat
    return pats


def cmd_patterns(a):
    """KEY<TAB>search<TAB>replace<TAB>replace for sed, one pattern a line."""
    for key, (search, replace) in all_patterns().items():
        for text in (search, replace):
            if any(c in text for c in '\t\n"^%'):
                sys.exit(f"bench_util: pattern {key} holds a tab, a line end, a double "
                         "quote, ^ or %, which the options files cannot carry as they are")
        print(f"{key}\t{search}\t{replace}\t{sed_replacement(replace)}")
    return 0


def cmd_peak_rss(a):
    with open(os.devnull, "w") as null:
        code, kb, secs = peak_rss_kb(a.argv, null)
    print(f"{code} {kb} {secs:.3f}")
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    v = sub.add_parser("verify")
    v.add_argument("--job", required=True, choices=JOB_ORDER + PATHO_JOBS)
    v.add_argument("--pristine", required=True)
    v.add_argument("--out", required=True)
    v.add_argument("--mixed", help="mixed job: the manifest of the files added to the text tree")
    v.add_argument("--text-alone", action="append", default=[],
                   help="mixed job: a tool that ran over the text tree alone")
    v.add_argument("--console", action="append",
                   help="mixed job: TOOL=FILE, the console output of the tool's last run")
    v.add_argument("tools", nargs="+")
    c = sub.add_parser("counts")
    c.add_argument("--pristine", required=True)
    c.add_argument("--out", required=True)
    c.add_argument("tools", nargs="+")
    s = sub.add_parser("summary")
    s.add_argument("--corpus", required=True)
    s.add_argument("--long-corpus")
    s.add_argument("--mixed-corpus")
    s.add_argument("results")
    sub.add_parser("patterns")
    p = sub.add_parser("peak-rss")
    p.add_argument("argv", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    return {"verify": cmd_verify, "counts": cmd_counts, "summary": cmd_summary,
            "peak-rss": cmd_peak_rss, "patterns": cmd_patterns}[a.cmd](a)


if __name__ == "__main__":
    sys.exit(main())
