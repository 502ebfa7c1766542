#!/usr/bin/env bash
# Runs one machine and one script on the Linux host and on Wine (the real
# mvxhlth.dll behind the real health driver and the machine process in a Wine
# prefix of its own) and compares the two stores, value for value.
#
#   tests/win32/same_store.sh BUILD_LINUX BUILD_MINGW SCRIPT [MACHINE_FILE]
#
# The prefix is a copy of the Windows tests' prefix; everything started in it
# ends with its Wine server.
set -euo pipefail
linux_build=$1 mingw_build=$2 script=$3 machine=${4:-}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$mingw_build/wineprefix" "$WINEPREFIX"

machine_args=() wine_machine_args=()
if [ -n "$machine" ]; then
  machine_args=(--machine "$machine")
  wine_machine_args=(--machine "Z:$(realpath "$machine")")
fi

# Linux: the simulated world.
"$linux_build/host/mvxhost" "${machine_args[@]}" --script "$script" --export-store "$work/linux.reg" \
  > "$work/linux.out"

# Wine: the machine process first, then the driver that connects to it.
"$wine" "$mingw_build/machine/mvxmachine.exe" "${wine_machine_args[@]}" > "$work/machine.out" 2>&1 &
for _ in $(seq 100); do
  grep -q '^ready' "$work/machine.out" 2>/dev/null && break
  sleep 0.2
done
grep -q '^ready' "$work/machine.out" || { cat "$work/machine.out"; echo "the machine process did not start"; exit 1; }
"$wine" sc create mvxhlth type= kernel binPath= "Z:$(realpath "$mingw_build/driver/mvxhlth.sys")" > /dev/null
"$wine" sc start mvxhlth | grep -q RUNNING || { echo "the health driver did not start"; exit 1; }

{ cat "$script"; echo "export-store Z:$work/wine.reg"; } > "$work/wine.mvx"
timeout 300 "$wine" "$mingw_build/host/win32/mvxhost.exe" --script "Z:$work/wine.mvx" > "$work/wine.out"

# The Linux host's results, command by command, are those Wine's gives.
grep -o 'result -\?[0-9]*' "$work/linux.out" > "$work/linux.results" || true
grep -o 'result -\?[0-9]*' "$work/wine.out" > "$work/wine.results" || true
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
echo "same store: $(grep -c '^\[' "$work/linux.sorted") keys, $(grep -c '=' "$work/linux.sorted") values"
