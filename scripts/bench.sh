#!/usr/bin/env bash
# Builds the agent's benchmarks and runs them: start-up, poll passes, every
# SET type and an idle hour, each against the same store writes made with the
# registry calls alone. Ends with the budgets and the growth with size, and
# exits 1 when a budget is missed. Not part of the test run.
#
#   scripts/bench.sh                                  # everything, 5 repetitions, medians and spread
#   scripts/bench.sh --benchmark_filter=PollPass      # Google Benchmark's flags pass through
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Google Benchmark, from Debian's packages.
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "installing: libbenchmark-dev"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq libbenchmark-dev >/dev/null
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVX_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target mvx_bench
# The agent's own line at every start ("### ... ####") is left out of the report.
build/bench/bench/mvx_bench --benchmark_repetitions=5 "$@" |
  grep -v '^### .* ####$'
