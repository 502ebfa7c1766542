#!/usr/bin/env bash
# Runs the whole two-fault sweep: each failing call of the fault sweep with a
# second failure at every later platform call of its stretch, where the test
# command takes the first four calls after each failure.
#
#   scripts/fault-sweep.sh [CALLS]   (default: every call after the failure)
#
# Each failing run is printed with both calls it failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target fault_sweep_tests
MVX_SWEEP_SECOND_CALLS="${1:-1000000}" \
  build/default/tests/reliability/fault_sweep_tests --gtest_filter='*FaultSweep.ASecond*'
