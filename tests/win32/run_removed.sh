#!/usr/bin/env bash
# A run behind the driver (tests/win32/with_driver.sh) leaves neither its
# prefix nor a process of it behind, whether its program ends or the run is
# killed outright with every process below it, as a test's timeout kills it.
# The runs work in a build tree of their own made of links to the real one's
# parts, so that its wine-runs holds only theirs.
#
#   tests/win32/run_removed.sh BUILD_MINGW
set -euo pipefail
build=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/build"
for part in wineprefix.clean machine driver host; do ln -s "$build/$part" "$work/build/$part"; done
runs=$work/build/wine-runs
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The processes of any prefix below wine-runs, by the prefix in their environment.
run_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null < "$proc/environ" | grep -q "^WINEPREFIX=$runs/" && echo "${proc#/proc/}"
  done
  return 0
}
# Waits (at most 60 s) until no run directory and no process of one is left.
all_gone() {
  for _ in $(seq 120); do
    [ -z "$(ls -A "$runs" 2>/dev/null)" ] && [ -z "$(run_processes)" ] && return 0
    sleep 0.5
  done
  return 1
}

# A program that ends.
status=0
"$here/with_driver.sh" "$work/build" "" "$work/build/host/win32/mvxhost.exe" --version > "$work/ended.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] || { cat "$work/ended.out"; fail "the run of a program that ends exits with $status"; }
all_gone || fail "a run that ended left $(ls -A "$runs") and processes $(run_processes)"

# A program that waits for ever (the host reading commands that never come),
# killed with its whole process group once it runs.
mkfifo "$work/commands"
sleep 1000 > "$work/commands" &
holder=$!
setsid "$here/with_driver.sh" "$work/build" "" "$work/build/host/win32/mvxhost.exe" < "$work/commands" \
  > "$work/killed.out" 2>&1 &
group=$!
running=
for _ in $(seq 240); do
  for pid in $(run_processes); do
    tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -q 'mvxhost[.]exe' && running=yes
  done
  [ -n "$running" ] && break
  sleep 0.5
done
if [ -z "$running" ]; then
  cat "$work/killed.out"; fail "the waiting program did not start"
fi
kill -KILL -- "-$group"
wait "$group" 2>/dev/null || true
all_gone || fail "a run killed outright left $(ls -A "$runs") and processes $(run_processes)"

if [ "$failures" = 0 ]; then echo "runs removed: ended and killed"; else exit 1; fi
