#!/usr/bin/env bash
# Runs one Windows program behind the real health driver: in a copy of the
# Windows tests' Wine prefix as wineboot made it (tests/win32/make_prefix.sh),
# the machine process (on MACHINE_FILE, or the
# built-in default machine when it is "") and mvxhlth.sys started as a kernel
# driver service, then PROGRAM with its arguments. Exits with the program's
# status; everything started in the prefix ends with its Wine server.
# With MVX_WINE_PREFIX set, that prefix is used as it is instead of a copy;
# MVX_WINE names Wine's loader (default: the 64-bit one).
# The program finds the prefix's Wine server's process id in
# MVX_WINESERVER_PID (empty when it cannot be told).
#
#   tests/win32/with_driver.sh BUILD_MINGW MACHINE_FILE PROGRAM [ARGS...]
set -euo pipefail
mingw_build=$1 machine=$2
shift 2
# Wine's loader for the build's processor (the tests hand it on in MVX_WINE).
wine=${MVX_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

work=$(mktemp -d)
export WINEPREFIX=${MVX_WINE_PREFIX:-$work/prefix} WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${MVX_WINE_PREFIX:-}" ] || cp -a "$mingw_build/wineprefix.clean" "$WINEPREFIX"

machine_args=()
[ -n "$machine" ] && machine_args=(--machine "Z:$(realpath "$machine")")
"$wine" "$mingw_build/machine/mvxmachine.exe" "${machine_args[@]}" > "$work/machine.out" 2>&1 &
for _ in $(seq 100); do
  grep -q '^ready' "$work/machine.out" 2>/dev/null && break
  sleep 0.2
done
grep -q '^ready' "$work/machine.out" || { cat "$work/machine.out" >&2; echo "the machine process did not start" >&2; exit 1; }
"$wine" sc query mvxhlth > /dev/null 2>&1 ||
  "$wine" sc create mvxhlth type= kernel binPath= "Z:$(realpath "$mingw_build/driver/mvxhlth.sys")" > /dev/null
"$wine" sc start mvxhlth | grep -q RUNNING || { echo "the health driver did not start" >&2; exit 1; }

# The Wine server works in a directory named after the prefix's device and
# inode (server-DEV-INODE, in hexadecimal, below a temporary directory).
server_dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
MVX_WINESERVER_PID=
for proc in /proc/[0-9]*; do
  case "$(readlink "$proc/cwd" 2>/dev/null)" in
    */"$server_dir") MVX_WINESERVER_PID=${proc#/proc/}; break ;;
  esac
done
export MVX_WINESERVER_PID

status=0
timeout 600 "$wine" "$@" || status=$?
exit $status
