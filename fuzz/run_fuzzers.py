#!/usr/bin/env python3
"""Runs every fuzz target for a set time and reports executions and findings per target.

A target that finds a fault stops; it is started again for the rest of its time, so one finding
does not end its run. Each finding's input is kept in the build tree (fuzz-findings/); inputs that
reach new code go to fuzz-found/, never into the corpus in the repository.
"""
import argparse
import os
import re
import subprocess
import sys
import time

TARGETS = ["ini_document", "article_conversion", "pop3_dialogue", "http_response", "comma_text",
           "outgoing_message", "dialog_description", "tls_records", "set_cookie"]


def run_target(build, source, name, seconds, max_findings):
    exe = os.path.join(build, "fuzz", "fuzz_" + name)
    found = os.path.join(build, "fuzz-found", name)
    findings_dir = os.path.join(build, "fuzz-findings")
    os.makedirs(found, exist_ok=True)
    os.makedirs(findings_dir, exist_ok=True)
    corpus = os.path.join(source, "fuzz", "corpus", name)
    log_path = os.path.join(build, "fuzz-logs", name + ".log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    executions, findings = 0, []
    deadline = time.monotonic() + seconds
    with open(log_path, "w") as log:
        while True:
            left = int(deadline - time.monotonic())
            if left < 1 or len(findings) >= max_findings:
                break
            cmd = [exe, "-max_total_time=%d" % left, "-print_final_stats=1", "-timeout=10",
                   "-rss_limit_mb=2048", "-artifact_prefix=" + os.path.join(findings_dir, name + "-"),
                   found, corpus]
            proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = proc.stdout.decode("utf-8", "replace")
            log.write(out)
            runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", out)
            if runs:
                executions += int(runs[-1])
            else:
                counts = re.findall(r"^#(\d+)", out, re.M)
                executions += int(counts[-1]) if counts else 0
            written = re.findall(r"Test unit written to (\S+)", out)
            if proc.returncode != 0:
                kind = re.search(r"(ERROR: \w+Sanitizer: [^\n]*|check failed: [^\n]*|ERROR: libFuzzer: [^\n]*)", out)
                findings.append((kind.group(1) if kind else "exit %d" % proc.returncode,
                                 written[-1] if written else "(no input kept)"))
            elif not written:
                break
    return executions, findings


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/fuzz")
    parser.add_argument("--source", default=".")
    parser.add_argument("--seconds", type=int, default=300, help="per target")
    parser.add_argument("--max-findings", type=int, default=5, help="per target, before giving up on it")
    parser.add_argument("targets", nargs="*", default=TARGETS)
    args = parser.parse_args()
    results = []
    for name in args.targets:
        print("fuzzing %s for %d s ..." % (name, args.seconds), flush=True)
        executions, findings = run_target(args.build, args.source, name, args.seconds, args.max_findings)
        results.append((name, executions, findings))
        print("  %s: %d executions, %d findings" % (name, executions, len(findings)), flush=True)
        for what, where in findings:
            print("    %s\n      input: %s" % (what, where), flush=True)
    print("\n%-20s %14s %9s" % ("target", "executions", "findings"))
    for name, executions, findings in results:
        print("%-20s %14d %9d" % (name, executions, len(findings)))
    return 1 if any(f for _, _, f in results) else 0


if __name__ == "__main__":
    sys.exit(main())
