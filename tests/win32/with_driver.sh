#!/usr/bin/env bash
# Runs one Windows program behind the real health driver: in a copy of the
# Windows tests' Wine prefix, the machine process (on MACHINE_FILE, or the
# built-in default machine when it is "") and mvxhlth.sys started as a kernel
# driver service, then PROGRAM with its arguments. Exits with the program's
# status; everything started in the prefix ends with its Wine server.
#
#   tests/win32/with_driver.sh BUILD_MINGW MACHINE_FILE PROGRAM [ARGS...]
set -euo pipefail
mingw_build=$1 machine=$2
shift 2
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$mingw_build/wineprefix" "$WINEPREFIX"

machine_args=()
[ -n "$machine" ] && machine_args=(--machine "Z:$(realpath "$machine")")
"$wine" "$mingw_build/machine/mvxmachine.exe" "${machine_args[@]}" > "$work/machine.out" 2>&1 &
for _ in $(seq 100); do
  grep -q '^ready' "$work/machine.out" 2>/dev/null && break
  sleep 0.2
done
grep -q '^ready' "$work/machine.out" || { cat "$work/machine.out" >&2; echo "the machine process did not start" >&2; exit 1; }
"$wine" sc create mvxhlth type= kernel binPath= "Z:$(realpath "$mingw_build/driver/mvxhlth.sys")" > /dev/null
"$wine" sc start mvxhlth | grep -q RUNNING || { echo "the health driver did not start" >&2; exit 1; }

status=0
timeout 600 "$wine" "$@" || status=$?
exit $status
