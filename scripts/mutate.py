#!/usr/bin/env python3
"""Sampled mutation testing of the agent's sources (health/, mvxmgmt/).

Lists every place of the six operators in the agent's .cpp files, samples
COUNT of them with a fixed seed, and for each: writes the mutated file into a
copy of the sources, builds the copy incrementally in its own build
directory, runs the whole test suite with a time-out, and puts the file back.
A mutant is killed when the build succeeds and a test fails (or runs out of
time); a mutant that does not build is left out of the score.

Run through scripts/mutate.sh, which documents the options.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass

SOURCE_DIRS = ("health", "mvxmgmt")


@dataclass
class Mutant:
    ident: int
    path: str      # relative to the tree
    line: int      # 1-based
    operator: str
    before: str    # the whole line
    after: str


def code_mask(line, in_block):
    """The line with comments and the insides of literals blanked out, so that
    operators are found only in code; and whether a block comment is open at
    its end."""
    out = []
    i = 0
    n = len(line)
    while i < n:
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                out.append(" " * (n - i))
                return "".join(out), True
            out.append(" " * (end + 2 - i))
            i = end + 2
            in_block = False
            continue
        c = line[i]
        if line.startswith("//", i):
            out.append(" " * (n - i))
            break
        if line.startswith("/*", i):
            in_block = True
            continue
        if c in "\"'":
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out), in_block


COMPARISONS = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ", " == ": " != ",
               " != ": " == "}
LOGICAL = {" && ": " || ", " || ": " && "}
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|[0-9]+)([uU]?[lL]{0,2})(?![\w.'])")
CONDITION = re.compile(r"\b(if|while) \(")


def matching_paren(text, open_at):
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == "(":
            depth += 1
        elif text[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def sites_of_line(path, number, line, mask, previous_code):
    found = []
    stripped = mask.strip()
    if not stripped or stripped.startswith("#") or "static_assert" in mask or "MVX_LOAD_STATE" in mask:
        return found
    for table, name in ((COMPARISONS, "comparison flip"), (LOGICAL, "&&/||")):
        for op, replacement in table.items():
            start = 0
            while (at := mask.find(op, start)) >= 0:
                found.append((name, line[:at] + replacement + line[at + len(op):]))
                start = at + 1
    for m in NUMBER.finditer(mask):
        text = m.group(1)
        value = int(text, 16) if text[:2].lower() == "0x" else int(text)
        if text.startswith("0") and len(text) > 1 and text[1] not in "xX":
            continue  # an octal literal: left alone
        new = ("0x%X" % (value + 1)) if text[:2].lower() == "0x" else str(value + 1)
        found.append(("constant off by one", line[:m.start(1)] + new + line[m.end(1):]))
    for m in CONDITION.finditer(mask):
        open_at = m.end() - 1
        close = matching_paren(mask, open_at)
        if close > 0:
            inner = line[open_at + 1:close]
            found.append(("negated condition", line[:open_at + 1] + "!(" + inner + ")" + line[close:]))
    # A whole statement on a line of its own: the line before it ends one.
    if (stripped.endswith(";") and "{" not in stripped and "}" not in stripped and
            not stripped.startswith(("return", "case ", "default", "using ", "namespace", "constexpr",
                                     "static ", "const ", "inline ", "extern ")) and
            previous_code.rstrip().endswith((";", "{", "}", ":")) and stripped.count("(") >= 1):
        indent = line[:len(line) - len(line.lstrip())]
        found.append(("deleted statement", indent + ";  // deleted\n" if line.endswith("\n") else indent + ";"))
    return found


def all_sites(tree):
    sites = []
    for top in SOURCE_DIRS:
        for root, _, files in os.walk(os.path.join(tree, top)):
            for name in sorted(files):
                if not name.endswith(".cpp"):
                    continue
                full = os.path.join(root, name)
                rel = os.path.relpath(full, tree)
                with open(full, encoding="utf-8") as f:
                    lines = f.readlines()
                in_block = False
                previous_code = ";"
                for i, line in enumerate(lines):
                    mask, in_block_after = code_mask(line, in_block)
                    for operator, after in sites_of_line(rel, i + 1, line, mask, previous_code):
                        if after != line:
                            sites.append((rel, i + 1, operator, line, after))
                    if mask.strip():
                        previous_code = mask
                    in_block = in_block_after
    sites.sort()
    return sites


def relocated(tree, m):
    """The mutant at its line now: where it was, or else the line of the file
    nearest to where it was that reads as its line did; None when none does."""
    with open(os.path.join(tree, m.path), encoding="utf-8") as f:
        lines = f.readlines()
    if m.line <= len(lines) and lines[m.line - 1] == m.before:
        return m
    at = [i for i, line in enumerate(lines) if line == m.before]
    if not at:
        print(f"#{m.ident} {m.path}:{m.line}: its line is no longer there; left out")
        return None
    m.line = min(at, key=lambda i: abs(i + 1 - m.line)) + 1
    return m


def sync_copy(tree, copy):
    """Makes `copy` hold the tree's files (without build/ and .git): a file
    whose bytes changed is written anew, so that its time is newer than
    anything built from it; the others keep theirs, so that the build
    directory rebuilds only what changed."""
    seen = set()
    for root, dirs, files in os.walk(tree):
        if os.path.samefile(root, tree):
            dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), tree)
            seen.add(rel)
            source, target = os.path.join(tree, rel), os.path.join(copy, rel)
            with open(source, "rb") as f:
                data = f.read()
            if os.path.exists(target):
                with open(target, "rb") as f:
                    if f.read() == data:
                        continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            shutil.copymode(source, target)
    for root, _, files in os.walk(copy):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), copy)
            if rel not in seen:
                os.remove(os.path.join(root, name))


def module_of(path):
    return os.path.splitext(path)[0]


def run(cmd, timeout, log):
    with open(log, "w") as out:
        try:
            proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--count", type=int, default=150)
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--timeout", type=int, default=600)  # the mutant's build
    ap.add_argument("--test-timeout", type=int, default=120)
    ap.add_argument("--only", default="")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()

    saved = os.path.join(args.work, "sample.json")
    if args.only:
        # The mutants of the last full run's sample, found again by their line
        # where the sources have moved since.
        with open(saved, encoding="utf-8") as f:
            sample = [Mutant(**m) for m in json.load(f)]
        wanted = {int(x) for x in args.only.split(",") if x}
        mutants = [relocated(args.tree, m) for m in sample if m.ident in wanted]
        mutants = [m for m in mutants if m is not None]
        print(f"{len(mutants)} mutants of the saved sample", flush=True)
    else:
        sites = all_sites(args.tree)
        rng = random.Random(args.seed)
        chosen = sorted(rng.sample(range(len(sites)), min(args.count, len(sites))))
        mutants = [Mutant(i + 1, *sites[k]) for i, k in enumerate(chosen)]
        print(f"{len(sites)} places of the six operators; {len(mutants)} mutants (seed {args.seed})", flush=True)
        if not args.list:
            os.makedirs(args.work, exist_ok=True)
            with open(saved, "w", encoding="utf-8") as f:
                json.dump([m.__dict__ for m in mutants], f, indent=1)
    if args.list:
        for m in mutants:
            print(f"#{m.ident} {m.path}:{m.line} {m.operator}: {m.after.strip()}")
        return 0

    src = os.path.join(args.work, "src")
    build = os.path.join(args.work, "build")
    logs = os.path.join(args.work, "logs")
    os.makedirs(logs, exist_ok=True)
    # The sources are copied so that the tree itself is never mutated.
    sync_copy(args.tree, src)
    # Optimised lightly and without debug information: each mutant relinks
    # every test program, and the tests need no debugger here.
    subprocess.check_call(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                           "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"], stdout=subprocess.DEVNULL)
    if run(["cmake", "--build", build, "-j", str(args.jobs)], None, os.path.join(logs, "base.log")) != 0:
        print("the unmutated sources do not build; see", os.path.join(logs, "base.log"))
        return 1

    current = {"path": None, "text": None}

    def restore(*_):
        if current["path"] is not None:
            with open(current["path"], "w", encoding="utf-8") as f:
                f.write(current["text"])
            current["path"] = None
    def interrupted(signum, _frame):
        restore()
        print("interrupted; the mutated file is restored")
        sys.exit(130)
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)

    env = dict(os.environ, MVX_SOAK_DAYS=os.environ.get("MVX_SOAK_DAYS", "2"))
    results = []
    started = time.time()
    for m in mutants:
        began = time.time()
        path = os.path.join(src, m.path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines(keepends=True)
        assert lines[m.line - 1] == m.before, (m.path, m.line)
        lines[m.line - 1] = m.after
        current["path"], current["text"] = path, text
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(lines))
            log = os.path.join(logs, f"mutant-{m.ident}.log")
            built = run(["cmake", "--build", build, "-j", str(args.jobs)], args.timeout, log)
            if built != 0:
                outcome = "no build"
            else:
                code = subprocess.Popen(
                    ["ctest", "--test-dir", build, "-j", str(args.jobs), "--stop-on-failure",
                     "--output-on-failure"],
                    stdout=open(log, "a"), stderr=subprocess.STDOUT, env=env, start_new_session=True)
                try:
                    # The suite's own time-outs are minutes long; a run past
                    # this one holds a hang, which the suite would fail.
                    rc = code.wait(timeout=args.test_timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(code.pid, signal.SIGKILL)
                    code.wait()
                    rc = None
                outcome = "survived" if rc == 0 else "killed"
        finally:
            restore()
        results.append((m, outcome))
        print(f"#{m.ident} {outcome:8} {time.time() - began:4.0f} s  {m.path}:{m.line} {m.operator}: "
              f"{m.after.strip()}", flush=True)
    # The last file restored is rebuilt, so that the copy builds as the tree.
    run(["cmake", "--build", build, "-j", str(args.jobs)], None, os.path.join(logs, "base.log"))

    print(f"\n{len(results)} mutants in {time.time() - started:.0f} s\n")
    modules = {}
    for m, outcome in results:
        modules.setdefault(module_of(m.path), []).append(outcome)
    print(f"{'module':32} killed / built  (no build)")
    total_killed = total_built = 0
    for module in sorted(modules):
        outcomes = modules[module]
        killed = outcomes.count("killed")
        built = killed + outcomes.count("survived")
        total_killed += killed
        total_built += built
        print(f"{module:32} {killed:6} / {built:<5} ({outcomes.count('no build')})")
    score = 100.0 * total_killed / total_built if total_built else 0.0
    print(f"{'all':32} {total_killed:6} / {total_built:<5} {score:.1f}%")
    survivors = [m for m, outcome in results if outcome == "survived"]
    if survivors:
        print("\nsurvivors:")
        for m in survivors:
            print(f"#{m.ident} {m.path}:{m.line} {m.operator}\n    - {m.before.strip()}\n    + {m.after.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
