#!/usr/bin/env bash
# The figures of docs/fleet.md: fleets of 10, 50, 100 and 200 servers (or the
# sizes given), each measured idle over three windows of 60 s (FLEET_WINDOW
# seconds) after its first scrapes, one after the other; a JSON line each in
# build/fleet-bench/N.json, and a table of them. As root.
#
#   scripts/fleet-bench.sh [N...]
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
((${#sizes[@]})) || sizes=(10 50 100 200)
window=${FLEET_WINDOW:-60}
mkdir -p build/fleet-bench
for n in "${sizes[@]}"; do
  echo "fleet-bench: $n servers"
  scripts/fleet.sh --measure "$window" "$n" | grep '^{' >"build/fleet-bench/$n.json"
done
/usr/bin/python3 - "${sizes[@]}" <<'PY'
import json, sys
f = lambda s: f"{s['median']:g} ({s['min']:g} to {s['max']:g})"
print("| servers | snmpd CPU % | mvxsnmp CPU % | snmpd PSS (RSS) MB | mvxsnmp PSS (RSS) MB | scrape s | "
      "exporter CPU % | Prometheus CPU % | Prometheus RSS MB | load |")
print("|---|---|---|---|---|---|---|---|---|---|")
for n in sys.argv[1:]:
    d = json.load(open(f"build/fleet-bench/{n}.json"))
    c, r, p = d["cpu_percent"], d["rss_mb"], d["pss_mb"]
    print(f"| {n} | {f(c['snmpd'])} | {f(c['mvxsnmp'])} | {p['snmpd']['median']:.1f} ({r['snmpd']['median']:.1f}) | "
          f"{p['mvxsnmp']['median']:.1f} ({r['mvxsnmp']['median']:.1f}) | {f(d['scrape_duration_seconds'])} | "
          f"{f(c['prometheus-snmp-exporter'])} | {f(c['prometheus'])} | {r['prometheus']['median']:.0f} | "
          f"{', '.join(f'{x:.0f}' for x in d['load'])} |")
PY
