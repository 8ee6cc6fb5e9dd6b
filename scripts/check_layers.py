#!/usr/bin/env python3
"""Checks that the source folders stand in layers: each includes only folders below it.

common/ and platform/ are the ground (platform/ may use common/'s Shift_JIS rules, never the
reverse); then config/, net/, retrieval/, pop/, posting/, dialogs/ and host/ on top. A file may include its own folder and any folder below; nothing outside
host/ includes host/, nor does the script authors' checker (tools/). Tests, benchmarks and fuzz
targets may drive any layer. Prints every
include that points up and exits 1 when there is one.
"""
import os
import re
import sys

ORDER = ["common", "platform", "config", "net", "retrieval", "pop", "posting", "dialogs", "host"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    for top in ("src", "tools"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                parts = rel.split(os.sep)
                own = parts[1] if parts[0] == "src" else None
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) not in ORDER:
                            continue
                        target = m.group(1)
                        if own is None:
                            bad = target == "host"
                        else:
                            bad = ORDER.index(target) > ORDER.index(own)
                        if bad:
                            faults.append(f"{rel}:{number}: {own or parts[0]}/ includes {target}/")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the layers", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
