#!/usr/bin/env bash
# The subagent's soak on the real clock for hours: walkers, a station's SETs,
# the agent's events and health events, and the master killed and started
# again every 15 s, together (the test snmp_soak_tests runs the same for 90 s
# in every test run). Prints what it did and the subagent's resident memory,
# and fails when anything was lost or broke.
#
#   scripts/snmp-soak.sh HOURS        (a decimal number: 0.5 for half an hour)
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:?usage: scripts/snmp-soak.sh HOURS}
seconds=$(awk -v h="$hours" 'BEGIN { if (h + 0 <= 0) exit 1; printf "%d", h * 3600 }') ||
  { echo "scripts/snmp-soak.sh: HOURS is a positive number, not $hours" >&2; exit 2; }
scripts/deps.sh --snmp
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target snmp_real_clock_tests mvxsnmp mvxhost mvxhlth
MVX_SNMP_SOAK_SECONDS=$seconds build/default/tests/snmp/snmp_real_clock_tests --gtest_filter='SnmpSoak.*'
