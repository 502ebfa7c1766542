#!/usr/bin/env bash
# Sampled mutation testing of the agent (health/, mvxmgmt/); not part of CI.
#
#   scripts/mutate.sh [--count N] [--seed S | --seeds S,S,...] [--workers W] [--jobs J]
#                     [--timeout SECONDS] [--test-timeout SECONDS] [--sanitize-timeout SECONDS]
#                     [--no-sanitize] [--only ID,ID...] [--list]
#
# Samples N places (default 150, seed 19) of six operators in the agent's .cpp
# files: a comparison flipped (< <=, > >=, == !=), && and || swapped, an
# integer constant off by one, a statement deleted, an if or while condition
# negated. With --seeds each seed draws its own N places; a place drawn by
# two seeds is one mutant, run once and counted for both. Each mutant is
# written into a copy of the sources (build/mutate/src), built incrementally
# in build/mutate/build with J jobs (default 4, optimised lightly, no debug
# information; the build with a time-out, default 600 s), and the whole test
# suite runs on it, stopping at the first failure, with a time-out of its own
# (the soak for MVX_SOAK_DAYS=2 simulated days unless set). W workers
# (default 1) each keep a copy and a build directory of their own
# (build/mutate/workerN) and take the next mutant in turn. The suite runs
# once on the unmutated sources first, timed: a suite that fails there stops
# the run. The mutants' time-out is three times that time unless set, and a
# --test-timeout shorter than that stops the run, since survivors would then
# be cut off and counted as hangs. A mutant that runs past it holds a hang,
# which the suite's own time-outs would fail: it is shown as "timed out" and
# counted as killed. The mutated file is put back after every mutant, and on
# an interrupt. The tree itself is never written.
#
# A survivor whose mutated line indexes, copies, sizes or frees memory runs
# once more in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/mutate/asan, the flags and test environment of the asan presets,
# W times J jobs once the workers are done, the suite's time-out derived in
# the same way from its time there), after the suite has passed there on the
# unmutated sources; one that fails there counts as killed, by the sanitizer
# build.
# --no-sanitize leaves that pass out.
#
# Prints each mutant's outcome, then the score per module, per seed and over
# all (killed of those that built) and every survivor with its line before
# and after and its seeds; the outcomes are saved in build/mutate/results.json.
# --only runs the listed mutants of the last full run's sample again (saved in
# build/mutate/sample.json; a mutant whose line has moved is found by its
# text, nearest to where it was), after a test was added; --list prints the
# sample without running it. Logs: build/mutate/logs and build/mutate/workerN/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh python3
exec python3 scripts/mutate.py --tree "$PWD" --work "$PWD/build/mutate" "$@"
