#!/usr/bin/env bash
# Builds the agent's benchmarks and runs them: start-up, poll passes, every
# SET type and an idle hour, each against the same store writes made with the
# registry calls alone. Ends with the budgets and the growth with size, and
# exits 1 when a budget is missed. Not part of the test run.
#
#   scripts/bench.sh                                  # everything, 5 repetitions, medians and spread
#   scripts/bench.sh --benchmark_filter=PollPass      # Google Benchmark's flags pass through
#   scripts/bench.sh --instructions [FILTER]          # instructions under callgrind (see below)
#   scripts/bench.sh --snmp [--walks]                 # mvxsnmp's walks beside snmpd's own (see below)
#
# --instructions runs the benchmarks FILTER names (by default start-up and
# both passes on the default and maximal machines) under valgrind's
# callgrind, which counts every instruction of every thread the same way in
# every run, whatever else the machine is doing, and prints for each the
# median instructions of one stretch of the agent and of its floor, the
# median of their ratios stretch by stretch with its spread, and the verdict
# on the benchmark's goal; it exits 1 when a goal is missed.
#
# --snmp starts snmpd on a free loopback port with mvxsnmp on the default and
# then the maximal machine, and walks the module's subtree (GETBULK and
# GETNEXT) interleaved with walks of the subtree of snmpd's own nearest to it
# in size, timing each value and the processor time of both processes; then
# (without --walks) the round trip of a SET and the subagent's idle
# processor time. It exits 1 when a walk goal is missed: a value within 2x
# snmpd's own per-value time, the subagent's processor time per walk no more
# than the master's.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --snmp ]]; then
  shift
  scripts/deps.sh --snmp
  cmake --preset default >/dev/null
  cmake --build --preset default --target snmp_measure mvxsnmp mvxhlth
  echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg)"
  exec build/default/tests/snmp/snmp_measure machines/maximal.json "$@"
fi
instructions=0
if [[ ${1:-} == --instructions ]]; then
  instructions=1
  filter=${2:-'StartUp/(default|maximal)/|(Poll|Quiet)Pass/(default|maximal)/'}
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
# The dumps in the order they were taken: the k-th floor of a benchmark
# belongs to its k-th stretch of the agent.
echo "Instructions per stretch under callgrind (the instructions of the functions each dump attributes"
echo "them to: callgrind's totals; medians over the stretches, lowest to highest and spread beside)"
for f in $(cd "$out" && ls cg.*.* | sort -t . -k3,3n); do
  awk '/^desc: Trigger: Client Request: /{sub(/^desc: Trigger: Client Request: /, ""); label=$0}
       /^totals: /{if (label != "") print label "\t" $2}' "$out/$f"
done > "$out/counts.tsv"
names=$(cut -f1 "$out/counts.tsv" | sed -n 's/|agent$//p' | sort -u)
"$bench" --goals $names > "$out/goals.txt"
awk -F '\t' '
  # Median, lowest and highest of v[1..n].
  function stats(v, n,   i, j, t, s) {
    for (i = 1; i <= n; i++) s[i] = v[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    med = n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2; low = s[1]; high = s[n]
  }
  FILENAME ~ /goals/ { split($0, g, " "); goal[g[1]] = g[2]; next }
  { split($1, part, "|"); k = part[1] SUBSEP part[2]; seq = ++count[k]; cnt[k] = seq; val[k, seq] = $2 }
  END {
    missed = 0
    for (name in goal) {
      na = cnt[name, "agent"]; nf = cnt[name, "floor"]
      delete a; for (i = 1; i <= na; i++) a[i] = val[name, "agent", i]
      stats(a, na); am = med; al = low; ah = high
      if (nf == 0) { printf "  %-20s agent %10.0f (%.0f-%.0f, %d stretches)  no floor\n", name, am, al, ah, na; continue }
      delete f; for (i = 1; i <= nf; i++) f[i] = val[name, "floor", i]
      stats(f, nf); fm = med; fl = low; fh = high
      n = na < nf ? na : nf
      delete r; for (i = 1; i <= n; i++) r[i] = val[name, "agent", i] / val[name, "floor", i]
      stats(r, n)
      verdict = goal[name] > 0 ? (med <= goal[name] ? sprintf("goal <= %gx  met", goal[name]) : sprintf("goal <= %gx  MISSED", goal[name])) : ""
      if (goal[name] > 0 && med > goal[name]) missed = 1
      printf "  %-20s agent %10.0f (%.0f-%.0f)  floor %10.0f (%.0f-%.0f)  %5.2fx (%.2fx-%.2fx, %.0f%%, %d stretches)  %s\n", \
             name, am, al, ah, fm, fl, fh, med, low, high, 100 * (high - low) / med, n, verdict
    }
    exit missed
  }' "$out/goals.txt" "$out/counts.tsv" | sort
