#!/usr/bin/python3
"""The example blocks of the guides, taken from the files the tests use.

In a guide (docs/*.md), a fenced block right after a marker line is an example:

  <!-- example: examples/sample-bbs/zodo_BBS.ini -->            the whole file
  <!-- example: examples/scripts/cm_sample.pl lines 21-33 -->   those lines of it
  <!-- output: qarncheck examples/sample-bbs lines 1-5 -->      what the native qarncheck prints
                                                                  (in Japanese in a *.ja.md guide)

Paths are relative to the source tree; Shift_JIS files are shown as text, with their line ends
as "\\n". Every other fenced block must be marked ```sh or ```bat (commands to type).

  doc_examples.py --check    exit 1 and name each block that differs from its source
  doc_examples.py --write    rewrite the blocks from their sources
"""
import os
import re
import subprocess
import sys

SOURCE = os.environ.get("QARN_SOURCE") or os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("QARN_NATIVE_BUILD") or os.path.join(SOURCE, "build", "native")
GUIDES = ["docs/scripts.md", "docs/scripts.ja.md", "docs/guide.md", "docs/guide.ja.md"]
MARKER = re.compile(r"^<!-- (example|output): (.+?)(?: lines (\d+)-(\d+))? -->$")
COMMAND_BLOCKS = ("sh", "bat")


def as_text(data):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp932")
    return text.replace("\r\n", "\n").replace("\r", "\n")


def qarncheck_environment(japanese):
    """The environment qarncheck runs in for a guide: its language is the guide's."""
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG")}
    env["LC_ALL"] = "ja_JP.UTF-8" if japanese else "C"
    return env


def source_text(kind, what, japanese=False):
    if kind == "example":
        with open(os.path.join(SOURCE, what), "rb") as f:
            return as_text(f.read())
    args = what.split()
    if args[0] != "qarncheck":
        raise ValueError("only qarncheck output can be shown: " + what)
    exe = os.path.join(BUILD, "tools", "qarncheck", "qarncheck")
    p = subprocess.run([exe] + args[1:], cwd=SOURCE, capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                       env=qarncheck_environment(japanese))
    return as_text(p.stdout)


def expected_block(kind, what, first, last, japanese=False):
    lines = source_text(kind, what, japanese).split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if first:
        lines = lines[int(first) - 1:int(last)]
    return lines


def blocks(path):
    """(line index of the opening fence, its info string, marker match or None, content lines)."""
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            info = lines[i][3:].strip()
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            marker = MARKER.match(lines[i - 1]) if i > 0 else None
            yield i, end, info, marker, lines
            i = end + 1
        else:
            i += 1


def check_or_write(write):
    problems = []
    for guide in GUIDES:
        if not os.path.exists(os.path.join(SOURCE, guide)):
            continue
        replacements = []
        for start, end, info, marker, lines in blocks(guide):
            where = "%s:%d" % (guide, start + 1)
            if not marker:
                if info not in COMMAND_BLOCKS:
                    problems.append(where + ": a block without a source (mark it, or make it ```sh)")
                continue
            want = expected_block(*marker.groups(), japanese=guide.endswith(".ja.md"))
            if lines[start + 1:end] != want:
                problems.append(where + ": differs from " + marker.group(2))
                replacements.append((start, end, want))
        if write and replacements:
            with open(os.path.join(SOURCE, guide), encoding="utf-8") as f:
                lines = f.read().split("\n")
            for start, end, want in reversed(replacements):
                lines[start + 1:end] = want
            with open(os.path.join(SOURCE, guide), "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
    return problems


def main():
    write = "--write" in sys.argv
    problems = check_or_write(write)
    for p in problems:
        print(("rewritten: " if write else "") + p)
    return 0 if write or not problems else 1


if __name__ == "__main__":
    sys.exit(main())
