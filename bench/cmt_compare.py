#!/usr/bin/env python3
"""The conversion benchmark of several builds, side by side from one run.

    cmt_compare.py [--runs N] [--rounds N] LABEL=PROGRAM ...

PROGRAM is a cmt_bench of one build; one ending in ".exe" runs under Wine (the caller sets up the
prefix: scripts/wine-env.sh). The builds take turns, N runs each, so that the load other work puts
on a shared machine falls on all of them alike; the table gives the median of all their rounds and
the lowest and highest, and each build's median over the first build's.
"""
import argparse
import statistics
import subprocess
import sys


def run(program, rounds):
    command = ["wine", program] if program.endswith(".exe") else [program]
    out = subprocess.run(command + ["--rounds", str(rounds), "--tsv"], check=True, stdout=subprocess.PIPE,
                         text=True, errors="replace").stdout
    title, figures = "", []
    for line in out.splitlines():
        if line.startswith("#"):
            title = line[1:].strip()
            continue
        name, unit, value = line.split("\t")
        figures.append((name, unit, float(value)))
    return title, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each build, in turns")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each case in one run")
    parser.add_argument("builds", nargs="+", metavar="LABEL=PROGRAM")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]

    titles, values, order, units = {}, {}, [], {}
    for run_number in range(args.runs):
        for label, program in builds:
            print(f"run {run_number + 1}/{args.runs}: {label}", file=sys.stderr, flush=True)
            titles[label], figures = run(program, args.rounds)
            for name, unit, value in figures:
                if name not in units:
                    order.append(name)
                    units[name] = unit
                values.setdefault((label, name), []).append(value)

    for label, _ in builds:
        print(f"{label}: {titles[label]}")
    print(f"{args.runs} runs of {args.rounds} rounds each per build, in turns: median (lowest-highest)\n")
    first = builds[0][0]
    header = f"{'figure':<44} {'unit':<6}" + "".join(f" {label:>26}" for label, _ in builds)
    header += "".join(f" {label + '/' + first:>14}" for label, _ in builds[1:])
    print(header)
    for name in order:
        row = f"{name:<44} {units[name]:<6}"
        medians = {}
        for label, _ in builds:
            v = values.get((label, name))
            if not v:
                row += f" {'-':>26}"
                continue
            medians[label] = statistics.median(v)
            digits = 2 if units[name] == "time" else 0 if units[name] == "/round" else 1
            row += f" {f'{medians[label]:.{digits}f} ({min(v):.{digits}f}-{max(v):.{digits}f})':>26}"
        for label, _ in builds[1:]:
            ratio = medians[label] / medians[first] if label in medians and medians.get(first) else None
            row += f" {f'{ratio:.2f}' if ratio is not None else '-':>14}"
        print(row)


if __name__ == "__main__":
    main()
