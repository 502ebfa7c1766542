#!/usr/bin/env bash
# Runs one Windows program behind the real health driver: in a prefix of its
# own that shares the files of the Windows tests' Wine prefix as wineboot made
# it (tests/win32/make_prefix.sh, tests/win32/shared_prefix.sh), the machine
# process (on MACHINE_FILE, or the built-in default machine when it is "") and
# mvxhlth.sys started as a kernel driver service, then PROGRAM with its
# arguments. With MACHINE_FILE "-" neither the machine process nor the driver
# is started, for a program that starts what it needs itself. Exits with the
# program's status, or 1 when the run wrote into a file it shares with the
# clean prefix. However the script ends, everything started in the prefix
# ends with its Wine server and the prefix is removed: at its exit, or, when
# it is killed outright (as a test's timeout kills it), by a watcher that
# outlives it.
# With MVX_WINE_PREFIX set, that prefix is used as it is instead of a copy;
# MVX_WINE names Wine's loader (default: the 64-bit one).
# The program finds the prefix's Wine server's process id in
# MVX_WINESERVER_PID (empty when it cannot be told).
#
#   tests/win32/with_driver.sh BUILD_MINGW MACHINE_FILE PROGRAM [ARGS...]
set -euo pipefail
mingw_build=$(realpath "$1") machine=$2
shift 2
here=$(dirname "$0")
. "$here/shared_prefix.sh"
# Wine's loader for the build's processor (the tests hand it on in MVX_WINE).
wine=${MVX_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

# Each run works in a directory of the build tree's wine-runs, which the
# prefix's making empties.
mkdir -p "$mingw_build/wine-runs"
work=$(mktemp -d "$mingw_build/wine-runs/run.XXXXXX")
export WINEPREFIX=${MVX_WINE_PREFIX:-$work/prefix} WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
# What ends the run's processes and removes its directory, here at exit and
# in the watcher; the watcher acts only when the directory is still there
# after this script has gone, so it never touches a prefix another run of
# MVX_WINE_PREFIX uses by then.
printf -v end_run 'WINEPREFIX=%q %q -k 2>/dev/null; rm -rf %q' "$WINEPREFIX" "$wineserver" "$work"
cleanup() {
  local status=$? written=
  [ -n "${MVX_WINE_PREFIX:-}" ] || written=$(written_through "$WINEPREFIX" 2>/dev/null || true)
  eval "$end_run" || true
  if [ -n "$written" ]; then
    echo "the run wrote into files it shares with the clean prefix:" >&2
    echo "$written" >&2
    exit 1
  fi
  exit "$status"
}
trap cleanup EXIT
# A test that runs too long is killed with every process below it, none of
# which can act on that: the watcher is no child of this script (the
# subshell that starts it ends at once) and has a session of its own.
(setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; [ -d "$2" ] && eval "$3"' \
   watcher "$$" "$work" "$end_run" < /dev/null > /dev/null 2>&1 &)
[ -n "${MVX_WINE_PREFIX:-}" ] || share_prefix "$mingw_build/wineprefix.clean" "$WINEPREFIX"

if [ "$machine" != - ]; then
  machine_args=()
  [ -n "$machine" ] && machine_args=(--machine "Z:$(realpath "$machine")")
  "$wine" "$mingw_build/machine/mvxmachine.exe" "${machine_args[@]}" > "$work/machine.out" 2>&1 &
  for _ in $(seq 100); do
    grep -q '^ready' "$work/machine.out" 2>/dev/null && break
    sleep 0.2
  done
  grep -q '^ready' "$work/machine.out" ||
    { cat "$work/machine.out" >&2; echo "the machine process did not start" >&2; exit 1; }
  "$wine" sc query mvxhlth > /dev/null 2>&1 ||
    "$wine" sc create mvxhlth type= kernel binPath= "Z:$(realpath "$mingw_build/driver/mvxhlth.sys")" > /dev/null
  "$wine" sc start mvxhlth | grep -q RUNNING || { echo "the health driver did not start" >&2; exit 1; }
fi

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
