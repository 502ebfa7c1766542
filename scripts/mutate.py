#!/usr/bin/env python3
"""Sampled mutation testing of the agent's sources (health/, mvxmgmt/).

Lists every place of the six operators in the agent's .cpp files, samples
COUNT of them with a fixed seed, and for each: writes the mutated file into a
copy of the sources, builds the copy incrementally in its own build
directory, runs the whole test suite with a time-out, and puts the file back.
A mutant is killed when the build succeeds and a test fails (or runs out of
time, counted as a hang); a mutant that does not build is left out of the
score.

Run through scripts/mutate.sh, which documents the options.
"""
import argparse
import contextlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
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
    seeds: list = None  # the samples that drew it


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


def run(cmd, timeout, log, env=None):
    with open(log, "w") as out:
        try:
            proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, env=env)
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return None


# A mutated line that indexes, copies, sizes or frees memory: a survivor of
# such a line may write or read where the default build cannot see it, so it
# is run again under AddressSanitizer and UndefinedBehaviorSanitizer.
TOUCHES_MEMORY = re.compile(r"\[|\bmem(cpy|set|move|cmp)\b|\bstr(n?cpy|n?len|chr)\b|sizeof|[Rr]oom|[Ss]ize\b|"
                            r"[Ll]ength|Heap|Alloc|Release|\bdelete\b|\bnew\b|\bcount\b")
# A constant off by one in a call's arguments (a count, an offset, a
# length handed on) may move a read or a write as well.
CALL_CONSTANT = re.compile(r"\w\((?:[^()]*[-+*,(] *)?\d+\b")


def sanitizer_preset(tree):
    """The flags and the test environment of the asan presets, so that the
    sanitizer build of the mutants is the one scripts/sanitize.sh runs."""
    with open(os.path.join(tree, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    configure = next(p for p in presets["configurePresets"] if p["name"] == "asan")["cacheVariables"]
    test = next(p for p in presets["testPresets"] if p["name"] == "asan")
    return configure, test.get("environment", {})


def touches_memory(m):
    code = code_mask(m.before, False)[0]
    if TOUCHES_MEMORY.search(code):
        return True
    return m.operator == "constant off by one" and CALL_CONSTANT.search(code) is not None


def sample(sites, seed, count):
    rng = random.Random(seed)
    return sorted(rng.sample(range(len(sites)), min(count, len(sites))))


class Worker:
    """One copy of the sources and its build directory; mutants are applied
    to the copy one at a time and the file put back after each."""

    def __init__(self, tree, root, jobs, sanitize=False):
        self.tree, self.jobs, self.sanitize = tree, jobs, sanitize
        self.preset = sanitizer_preset(tree) if sanitize else ({}, {})
        self.src = os.path.join(root, "src")
        self.build = os.path.join(root, "build")
        self.logs = os.path.join(root, "logs")
        self.current = None  # (path, text) while a mutant is applied
        os.makedirs(self.logs, exist_ok=True)

    def prepare(self):
        # The sources are copied so that the tree itself is never mutated.
        sync_copy(self.tree, self.src)
        # Optimised lightly and without debug information: each mutant relinks
        # every test program, and the tests need no debugger here.
        cmd = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"]
        cmd += [f"-D{name}={value}" for name, value in self.preset[0].items() if name != "CMAKE_BUILD_TYPE"]
        subprocess.check_call(cmd, stdout=subprocess.DEVNULL)
        return run(["cmake", "--build", self.build, "-j", str(self.jobs)], None,
                   os.path.join(self.logs, "base.log")) == 0

    def restore(self):
        if self.current is not None:
            path, text = self.current
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            self.current = None

    def environment(self, env):
        return dict(env, **self.preset[1]) if self.sanitize else env

    def suite_passes(self, timeout, env):
        """The seconds the whole suite takes on the unmutated copy, or None if
        it fails there: a suite that fails there would count every mutant
        killed."""
        began = time.time()
        rc = run(["ctest", "--test-dir", self.build, "-j", str(self.jobs), "--output-on-failure"],
                 timeout, os.path.join(self.logs, "base-suite.log"), self.environment(env))
        return time.time() - began if rc == 0 else None

    def try_mutant(self, m, build_timeout, test_timeout, env):
        env = self.environment(env)
        path = os.path.join(self.src, m.path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines(keepends=True)
        assert lines[m.line - 1] == m.before, (m.path, m.line)
        lines[m.line - 1] = m.after
        self.current = (path, text)
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(lines))
            log = os.path.join(self.logs, f"mutant-{m.ident}.log")
            if run(["cmake", "--build", self.build, "-j", str(self.jobs)], build_timeout, log) != 0:
                return "no build"
            # ctest starts the tests that took longest last time first, and
            # the longest are minutes of the host's real clock; without that
            # record the agent's own tests, declared first, run first, and the
            # first failure among them ends the suite soonest.
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.build, "Testing", "Temporary", "CTestCostData.txt"))
            with open(log, "a") as out:
                code = subprocess.Popen(
                    ["ctest", "--test-dir", self.build, "-j", str(self.jobs), "--stop-on-failure",
                     "--output-on-failure"],
                    stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
                try:
                    # The suite's own time-outs are minutes long; a run past
                    # this one holds a hang, which the suite would fail.
                    rc = code.wait(timeout=test_timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(code.pid, signal.SIGKILL)
                    code.wait()
                    return "timed out"
            return "survived" if rc == 0 else "killed"
        finally:
            self.restore()

    def finish(self):
        # The last file restored is rebuilt, so that the copy builds as the tree.
        run(["cmake", "--build", self.build, "-j", str(self.jobs)], None, os.path.join(self.logs, "base.log"))


# A mutant that makes the suite run past its time-out holds a hang, which
# the suite's own time-outs would fail: it counts as killed.
KILLED = ("killed", "timed out", "killed (sanitizer)")

# The mutants' suite runs with a time-out of at least this many times the
# unmutated suite's own time on the same workers, so that a survivor is not
# cut off by a loaded machine and counted as a hang.
TIMEOUT_MARGIN = 3


def suite_timeout(given, base_time, option):
    """The time-out of a mutant's suite: the one given, or TIMEOUT_MARGIN
    times the unmutated suite's time; None, after saying why, for a given one
    shorter than that."""
    floor = int(base_time * TIMEOUT_MARGIN) + 1
    if given and given < floor:
        print(f"the unmutated suite took {base_time:.0f} s; with {option} {given} survivors would count "
              f"as hangs (give at least {floor} s, or leave {option} out)", flush=True)
        return None
    timeout = given or floor
    print(f"the unmutated suite took {base_time:.0f} s; each mutant's suite has {timeout} s", flush=True)
    return timeout


def score_lines(results, label):
    killed = sum(1 for _, o in results if o in KILLED)
    built = killed + sum(1 for _, o in results if o == "survived")
    by_sanitizer = sum(1 for _, o in results if o == "killed (sanitizer)")
    no_build = sum(1 for _, o in results if o == "no build")
    score = 100.0 * killed / built if built else 0.0
    extra = f", {by_sanitizer} of them by the sanitizer build" if by_sanitizer else ""
    return f"{label:32} {killed:6} / {built:<5} {score:5.1f}%  ({no_build} no build{extra})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--count", type=int, default=150)
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--seeds", default="")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=600)  # the mutant's build
    ap.add_argument("--test-timeout", type=int, default=0)  # 0: from the unmutated suite's time
    ap.add_argument("--sanitize-timeout", type=int, default=0)
    ap.add_argument("--no-sanitize", action="store_true")
    ap.add_argument("--only", default="")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    seeds = [int(x) for x in args.seeds.split(",") if x] or [args.seed]

    saved = os.path.join(args.work, "sample.json")
    if args.only:
        # The mutants of the last full run's sample, found again by their line
        # where the sources have moved since.
        with open(saved, encoding="utf-8") as f:
            sample_list = [Mutant(**m) for m in json.load(f)]
        wanted = {int(x) for x in args.only.split(",") if x}
        mutants = [relocated(args.tree, m) for m in sample_list if m.ident in wanted]
        mutants = [m for m in mutants if m is not None]
        print(f"{len(mutants)} mutants of the saved sample", flush=True)
    else:
        sites = all_sites(args.tree)
        # Each seed draws its own sample; a place two samples share is one
        # mutant, run once and counted in both.
        drawn = {}
        for seed in seeds:
            for k in sample(sites, seed, args.count):
                drawn.setdefault(k, []).append(seed)
        mutants = [Mutant(i + 1, *sites[k], seeds=drawn[k]) for i, k in enumerate(sorted(drawn))]
        print(f"{len(sites)} places of the six operators; {len(mutants)} mutants "
              f"({args.count} for each of the seeds {', '.join(map(str, seeds))})", flush=True)
        if not args.list:
            os.makedirs(args.work, exist_ok=True)
            with open(saved, "w", encoding="utf-8") as f:
                json.dump([m.__dict__ for m in mutants], f, indent=1)
    if args.list:
        for m in mutants:
            print(f"#{m.ident} {m.path}:{m.line} {m.operator}: {m.after.strip()}")
        return 0

    workers = [Worker(args.tree, os.path.join(args.work, f"worker{i}" if i else ""), args.jobs)
               for i in range(max(1, args.workers))]
    # The sanitizer pass runs after the workers are done, with their jobs.
    sanitizer = None if args.no_sanitize else Worker(args.tree, os.path.join(args.work, "asan"),
                                                     args.jobs * max(1, args.workers), sanitize=True)

    def interrupted(signum, _frame):
        for w in workers + ([sanitizer] if sanitizer else []):
            w.restore()
        print("interrupted; the mutated files are restored")
        os._exit(130)
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)

    prepared = [False] * len(workers)

    def prepare(i):
        prepared[i] = workers[i].prepare()
    threads = [threading.Thread(target=prepare, args=(i,)) for i in range(len(workers))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for w, ok in zip(workers, prepared):
        if not ok:
            print("the unmutated sources do not build; see", os.path.join(w.logs, "base.log"))
            return 1

    env = dict(os.environ, MVX_SOAK_DAYS=os.environ.get("MVX_SOAK_DAYS", "2"))
    base_time = workers[0].suite_passes(args.test_timeout * TIMEOUT_MARGIN or 3600, env)
    if base_time is None:
        print("the suite fails on the unmutated sources; see", os.path.join(workers[0].logs, "base-suite.log"))
        return 1
    args.test_timeout = suite_timeout(args.test_timeout, base_time, "--test-timeout")
    if args.test_timeout is None:
        return 1
    outcomes = {}
    queue = list(mutants)
    lock = threading.Lock()
    started = time.time()

    def serve(w):
        while True:
            with lock:
                if not queue:
                    return
                m = queue.pop(0)
            began = time.time()
            outcome = w.try_mutant(m, args.timeout, args.test_timeout, env)
            with lock:
                outcomes[m.ident] = outcome
                print(f"#{m.ident} {outcome:8} {time.time() - began:4.0f} s  {m.path}:{m.line} {m.operator}: "
                      f"{m.after.strip()}", flush=True)

    threads = [threading.Thread(target=serve, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for w in workers:
        w.finish()

    # Survivors whose line touches memory, once more in the sanitizer build.
    memory = [m for m in mutants if outcomes[m.ident] == "survived" and touches_memory(m)]
    if sanitizer is not None and memory:
        print(f"\n{len(memory)} survivors touch memory; the sanitizer build runs them", flush=True)
        if not sanitizer.prepare():
            print("the sanitizer build of the unmutated sources fails; see",
                  os.path.join(sanitizer.logs, "base.log"))
        elif (asan_time := sanitizer.suite_passes(args.sanitize_timeout * TIMEOUT_MARGIN or 3600, env)) is None:
            print("the suite fails on the unmutated sources in the sanitizer build; see",
                  os.path.join(sanitizer.logs, "base-suite.log"))
        elif (sanitize_timeout := suite_timeout(args.sanitize_timeout, asan_time, "--sanitize-timeout")) is None:
            pass
        else:
            for m in memory:
                began = time.time()
                outcome = sanitizer.try_mutant(m, args.timeout, sanitize_timeout, env)
                if outcome in ("killed", "timed out"):
                    outcomes[m.ident] = "killed (sanitizer)"
                print(f"#{m.ident} sanitizer: {outcome:8} {time.time() - began:4.0f} s", flush=True)
            sanitizer.finish()

    results = [(m, outcomes[m.ident]) for m in mutants]
    with open(os.path.join(args.work, "results.json"), "w", encoding="utf-8") as f:
        json.dump([dict(m.__dict__, outcome=o) for m, o in results], f, indent=1)

    print(f"\n{len(results)} mutants in {time.time() - started:.0f} s\n")
    modules = {}
    for m, outcome in results:
        modules.setdefault(module_of(m.path), []).append((m, outcome))
    print(f"{'module':32} killed / built")
    for module in sorted(modules):
        print(score_lines(modules[module], module))
    if not args.only and len(seeds) > 1:
        print()
        for seed in seeds:
            print(score_lines([(m, o) for m, o in results if seed in (m.seeds or [])], f"seed {seed}"))
    print(score_lines(results, "all"))
    survivors = [m for m, outcome in results if outcome == "survived"]
    if survivors:
        print("\nsurvivors:")
        for m in survivors:
            seeds_of = f" (seeds {', '.join(map(str, m.seeds))})" if m.seeds else ""
            print(f"#{m.ident} {m.path}:{m.line} {m.operator}{seeds_of}\n    - {m.before.strip()}\n"
                  f"    + {m.after.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
