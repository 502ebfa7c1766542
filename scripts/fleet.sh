#!/usr/bin/env bash
# A fleet of simulated servers watched by Prometheus, the SNMP exporter and
# Alertmanager, as root:
#
#   scripts/fleet.sh N [SCENARIO]          N servers; prints where to look; Ctrl-C stops all
#   scripts/fleet.sh --check N SCENARIO    runs the scenario to its end; status 0 only
#                                          when every expectation held
#   scripts/fleet.sh --measure SECONDS N   the idle figures of docs/fleet.md, as JSON
#
# Server i is its own snmpd on 127.N.X.Y:161 (from 127.0.16.1 on, or from
# 127.1.16.1 and so on while another fleet holds those; --first ADDR chooses
# the start in 127.0.0.0/8) with mvxsnmp on the gallery's machines in turn;
# nothing but loopback addresses is ever a target. docs/fleet.md says
# more, and what a scenario file holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --snmp --monitoring
cmake --preset default >/dev/null
cmake --build --preset default -j 4 --target mvxsnmp mvxhlth >/dev/null
opts=()
while (($#)) && [[ $1 == --* ]]; do
  case $1 in
    --check | --keep) opts+=("$1"); shift ;;
    --measure | --first | --run-dir | --interval | --baseline | --plot) opts+=("$1" "$2"); shift 2 ;;
    *) echo "fleet.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ " ${opts[*]-} " == *" --plot "* ]] && scripts/deps.sh gnuplot-nox
exec /usr/bin/python3 scripts/fleet/fleet.py --build build/default "${opts[@]}" "$@"
