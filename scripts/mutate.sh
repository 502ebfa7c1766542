#!/usr/bin/env bash
# Sampled mutation testing of the agent (health/, mvxmgmt/); not part of CI.
#
#   scripts/mutate.sh [--count N] [--seed S] [--jobs J] [--timeout SECONDS] [--test-timeout SECONDS]
#                     [--only ID,ID...] [--list]
#
# Samples N places (default 150, seed 19) of six operators in the agent's .cpp
# files: a comparison flipped (< <=, > >=, == !=), && and || swapped, an
# integer constant off by one, a statement deleted, an if or while condition
# negated. Each mutant is written into a copy of the sources
# (build/mutate/src), built incrementally in build/mutate/build with J jobs
# (default 6, optimised lightly, no debug information; the build with a
# time-out, default 600 s), and the whole test suite runs on it, stopping at
# the first failure, with a time-out of its own (default 120 s: the suite
# takes well under a minute, so a run past it holds a hang, which the suite's
# own minutes-long time-outs would fail; the soak for MVX_SOAK_DAYS=2
# simulated days unless set). The mutated file is put back
# after every mutant, and on an interrupt. The tree itself is never written.
#
# Prints each mutant's outcome, then the score per module (killed of those
# that built) and every survivor with its line before and after. --only runs
# the listed mutants of the last full run's sample again (saved in
# build/mutate/sample.json; a mutant whose line has moved is found by its
# text, nearest to where it was), after a test was added; --list prints the sample without running
# it. Logs: build/mutate/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh python3
exec python3 scripts/mutate.py --tree "$PWD" --work "$PWD/build/mutate" "$@"
