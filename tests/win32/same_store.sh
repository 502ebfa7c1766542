#!/usr/bin/env bash
# Runs one machine and one script on the Linux host and on Wine (the real
# mvxhlth.dll behind the real health driver and the machine process in a Wine
# prefix of its own) and compares the two stores, value for value.
#
#   tests/win32/same_store.sh BUILD_LINUX BUILD_MINGW SCRIPT [MACHINE_FILE]
set -euo pipefail
linux_build=$1 mingw_build=$2 script=$3 machine=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

machine_args=()
[ -n "$machine" ] && machine_args=(--machine "$machine")

# Linux: the simulated world; at the end the store shown and exported.
{ cat "$script"; echo "show"; } > "$work/linux.mvx"
"$linux_build/host/mvxhost" "${machine_args[@]}" --script "$work/linux.mvx" --export-store "$work/linux.reg" \
  --export-store-json "$work/linux.json" > "$work/linux.out"

# Wine: the real agent behind the real driver, the same script, then the
# store exported and shown from the system's registry.
{ cat "$script"; echo "export-store Z:$work/wine.reg"; echo "export-store --json Z:$work/wine.json"; echo "show"; } \
  > "$work/wine.mvx"
# A script's "# expect-trace: TEXT" lines are calls Wine must trace, in order.
grep '^# expect-trace: ' "$script" | sed 's/^# expect-trace: //' > "$work/expected.trace" || true
if [ -s "$work/expected.trace" ]; then
  export WINEDEBUG=-all,fixme+advapi,trace+advapi,trace+security
fi
"$(dirname "$0")/with_driver.sh" "$mingw_build" "$machine" "$mingw_build/host/win32/mvxhost.exe" \
  --script "Z:$work/wine.mvx" > "$work/wine.out" 2> "$work/wine.err" || { cat "$work/wine.err" >&2; exit 1; }
from=0
while IFS= read -r call; do
  at=$(tail -n "+$((from + 1))" "$work/wine.err" | grep -n -F -m1 -- "$call" | cut -d: -f1 || true)
  if [ -z "$at" ]; then
    echo "not traced in order: $call"; exit 1
  fi
  from=$((from + at))
done < "$work/expected.trace"

# Each output up to the final show, and the show.
for side in linux wine; do
  tr -d '\r' < "$work/$side.out" | awk -v before="$work/$side.commands" -v after="$work/$side.show" '
    /^> show$/ { shown = 1 }
    { print > (shown ? after : before) }'
done
# The Linux host's results, command by command, are those Wine's gives.
grep -o 'result -\?[0-9]*' "$work/linux.commands" > "$work/linux.results" || true
grep -o 'result -\?[0-9]*' "$work/wine.commands" > "$work/wine.results" || true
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
echo "same store: $(grep -c '^\[' "$work/linux.sorted") keys, $(grep -c '=' "$work/linux.sorted") values;" \
  "show and JSON export alike"
