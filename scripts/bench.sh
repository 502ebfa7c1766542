#!/usr/bin/env bash
# Builds the agent's benchmarks and runs them: start-up, poll passes, every
# SET type and an idle hour, each against the same store writes made with the
# registry calls alone. Ends with the budgets and the growth with size, and
# exits 1 when a budget is missed. Not part of the test run.
#
#   scripts/bench.sh                                  # everything, 5 repetitions, medians and spread
#   scripts/bench.sh --benchmark_filter=PollPass      # Google Benchmark's flags pass through
#   scripts/bench.sh --instructions [FILTER]          # instructions under callgrind (see below)
#
# --instructions runs the benchmarks FILTER names (by default start-up and
# the pass on the default and maximal machines) under valgrind's callgrind,
# which counts every instruction of every thread the same way in every run,
# whatever else the machine is doing, and prints for each the median
# instructions of one stretch of the agent and of its floor, and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
instructions=0
if [[ ${1:-} == --instructions ]]; then
  instructions=1
  filter=${2:-'StartUp/(default|maximal)/|PollPass/(default|maximal)/'}
fi
# Google Benchmark from Debian's packages; valgrind for --instructions (its
# headers mark the stretches).
scripts/deps.sh libbenchmark-dev valgrind
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVX_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target mvx_bench
bench=build/bench/bench/mvx_bench

if ((!instructions)); then
  # The agent's own line at every start ("### ... ####") is left out of the report.
  # A missed budget fails the pipeline, and with it the script.
  "$bench" --benchmark_repetitions=5 "$@" | grep -v '^### .* ####$'
  exit 0
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Each stretch is dumped under its label, "BENCHMARK|agent" or "BENCHMARK|floor".
# The budgets of a run under valgrind mean nothing, so its exit status is
# not taken; a benchmark that failed or a run that dumped nothing is.
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" -q \
  "$bench" --benchmark_filter="$filter" --benchmark_repetitions=1 --benchmark_min_time=0.5 \
  > "$out/run.txt" 2>&1 || true
if grep -q 'FAILED' "$out/run.txt" || ! compgen -G "$out/cg.*.*" > /dev/null; then
  cat "$out/run.txt"
  exit 1
fi
echo "Instructions per stretch under callgrind (medians; stretches counted beside)"
for f in "$out"/cg.*.*; do
  awk '/^desc: Trigger: Client Request: /{sub(/^desc: Trigger: Client Request: /, ""); label=$0}
       /^summary: /{if (label != "") print label "\t" $2}' "$f"
done | sort -t "$(printf '\t')" -k1,1 -k2,2n | awk -F '\t' '
  # The median of each label'"'"'s stretches: the first iterations of each
  # benchmark also bind the library'"'"'s symbols, and the median leaves them out.
  function flush() { if (n) { m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2; med[cur] = m; cnt[cur] = n } }
  $1 != cur { flush(); cur = $1; n = 0 }
  { v[++n] = $2 }
  END {
    flush()
    for (label in med) {
      split(label, part, "|")
      if (part[2] != "agent") continue
      name = part[1]; floor = med[name "|floor"]
      if (floor > 0)
        printf "  %-20s agent %10.0f (%d)  floor %10.0f (%d)  %5.2fx\n", name, med[label], cnt[label], floor, cnt[name "|floor"], med[label] / floor
      else
        printf "  %-20s agent %10.0f (%d)  no floor\n", name, med[label], cnt[label]
    }
  }' | sort
