#!/usr/bin/env bash
# Runs one machine and one script on Wine (the real mvxhlth.dll behind the
# real health driver and the machine process in a Wine prefix of its own) and
# on the Linux host, and compares the commands' results, the two stores value
# for value (exported as .reg text and as JSON, and shown), and the event
# reports, local and remote.
#
#   tests/win32/same_store.sh BUILD_LINUX BUILD_MINGW SCRIPT [MACHINE_FILE]
set -euo pipefail
linux_build=$1 mingw_build=$2 script=$3 machine=${4:-}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wine: the real agent behind the real driver, the same script, then the
# store exported and shown from the system's registry.
{ cat "$script"; echo "export-store Z:$work/wine.reg"; echo "export-store --json Z:$work/wine.json"; echo "show"; } \
  > "$work/wine.mvx"
# Wine traces the event log calls; a script's "# expect-trace: TEXT" lines
# are further calls Wine must trace, in order.
grep '^# expect-trace: ' "$script" | sed 's/^# expect-trace: //' > "$work/expected.trace" || true
export WINEDEBUG=-all,fixme+advapi,+eventlog
if [ -s "$work/expected.trace" ]; then
  WINEDEBUG+=,trace+advapi,trace+security
fi
# The event-log machines the agent can reach are the machine file's on both
# systems: on Wine, whose event log reaches any machine by name, the host
# loads the agent through event_log_network.dll, which reaches only those.
machine_file=${machine:-$here/../../machines/default.json}
export MVX_REACHABLE MVX_AGENT_LIBRARY="Z:$mingw_build/health/mvxhlth.dll"
MVX_REACHABLE=$(jq -r '(.event_logs.reachable // []) | join(";")' "$machine_file")
# Both hosts end with the same status: 0, or 1 where a command failed on
# both (show, on a machine where the agent does not start and writes no
# store); anything else stops the comparison.
wine_status=0
"$here/with_driver.sh" "$mingw_build" "$machine" "$mingw_build/host/win32/mvxhost.exe" \
  --library "Z:$mingw_build/tests/win32/event_log_network.dll" --script "Z:$work/wine.mvx" \
  > "$work/wine.out" 2> "$work/wine.err" || wine_status=$?
if [ "$wine_status" -gt 1 ]; then
  cat "$work/wine.out" "$work/wine.err" >&2; exit 1
fi
from=0
while IFS= read -r call; do
  at=$(tail -n "+$((from + 1))" "$work/wine.err" | grep -n -F -m1 -- "$call" | cut -d: -f1 || true)
  if [ -z "$at" ]; then
    echo "not traced in order: $call"; exit 1
  fi
  from=$((from + at))
done < "$work/expected.trace"
awk -f "$here/events_traced.awk" "$work/wine.err" | LC_ALL=C sort > "$work/wine.events"

# Linux: the simulated world, on the same machine.
# At the end the store is shown and exported.
{ cat "$script"; echo "show"; } > "$work/linux.mvx"
linux_status=0
"$linux_build/host/mvxhost" --machine "$machine_file" --script "$work/linux.mvx" \
  --export-store "$work/linux.reg" --export-store-json "$work/linux.json" --export-events "$work/linux.jsonl" \
  > "$work/linux.out" || linux_status=$?
if [ "$linux_status" != "$wine_status" ]; then
  echo "the hosts' exit statuses differ: Linux $linux_status, Wine $wine_status"
  cat "$work/linux.out" "$work/wine.out"; exit 1
fi
awk -f "$here/events_exported.awk" "$work/linux.jsonl" | LC_ALL=C sort > "$work/linux.events"

# Each output up to the final show, and the show.
for side in linux wine; do
  tr -d '\r' < "$work/$side.out" | awk -v before="$work/$side.commands" -v after="$work/$side.show" '
    /^> show$/ { shown = 1 }
    { print > (shown ? after : before) }'
done
# The Linux host's results, command by command, are those Wine's gives, as
# they print: the number with its word or the event code with its name.
grep '^result ' "$work/linux.commands" > "$work/linux.results" || true
grep '^result ' "$work/wine.commands" > "$work/wine.results" || true
if ! diff -u "$work/linux.results" "$work/wine.results"; then
  echo "the commands' results differ"; exit 1
fi

# Wine enumerates a key's values sorted by name, the simulation in creation
# order: each key's value lines are compared as a sorted block.
normalise() {
  tr -d '\r' < "$1" | awk -v OFS='\t' '
    /^\[/ { ++key; print key, 0, $0; next }
    /^$/ { next }
    { print key, 1, $0 }' | LC_ALL=C sort -t "$(printf '\t')" -k1,1n -k2,2n -k3 | cut -f3-
}
normalise "$work/linux.reg" > "$work/linux.sorted"
normalise "$work/wine.reg" > "$work/wine.sorted"
if ! diff -u "$work/linux.sorted" "$work/wine.sorted"; then
  echo "the stores differ"; exit 1
fi

# show: each key's values (a value's line and the lines of its fields) as a
# sorted block, as for the .reg text.
normalise_show() {
  awk -v OFS='\t' '
    /^  \[/ { if (block != "") print key, 1, block; block = ""; ++key; print key, 0, $0; next }
    /^    [^ ]/ { if (block != "") print key, 1, block; block = $0; next }
    /^      / { block = block "\001" $0; next }
    { if (block != "") print key, 1, block; block = ""; print ++key, 0, $0 }
    END { if (block != "") print key, 1, block }' "$1" |
    LC_ALL=C sort -t "$(printf '\t')" -k1,1n -k2,2n -k3 | cut -f3-
}
normalise_show "$work/linux.show" > "$work/linux.show.sorted"
normalise_show "$work/wine.show" > "$work/wine.show.sorted"
if ! diff -u "$work/linux.show.sorted" "$work/wine.show.sorted" | tr '\001' '\n'; then
  echo "show differs"; exit 1
fi
# The JSON export: each key's values sorted by name.
for side in linux wine; do
  jq -S '.keys |= map(.values |= sort_by(.name))' "$work/$side.json" > "$work/$side.json.sorted"
done
if ! diff -u "$work/linux.json.sorted" "$work/wine.json.sorted"; then
  echo "the JSON exports differ"; exit 1
fi
# Each report (identifier, type, category, raw data size, strings) went to
# the same logs in the same order. The agent's threads report side by side,
# so the reports are compared as a sorted list.
if ! diff -u "$work/linux.events" "$work/wine.events"; then
  echo "the event reports differ"; exit 1
fi
# The remote logs reached, each once, in the order of the first report that
# reached them.
remote=$(grep -o 'to:.*' "$work/linux.events" | tr ',' '\n' | grep -vc '^to:$' || true)
logs=$(grep -o 'to:.*' "$work/linux.events" | sed 's/^to://' | tr ',' '\n' | awk 'NF && !seen[$0]++' | paste -sd ' ' || true)
echo "same store: $(grep -c '^\[' "$work/linux.sorted") keys, $(grep -c '=' "$work/linux.sorted") values;" \
     "show and JSON export alike; same events: $(wc -l < "$work/linux.events") reported," \
     "$remote times to remote logs; remote logs reached: ${logs:-none}."
