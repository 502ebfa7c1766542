#!/usr/bin/env bash
# Measures the Windows build's start-up and poll pass under Wine, on the
# default and the maximal machine (bench/win32): the real mvxhlth.dll behind
# the real health driver and the machine process, in a Wine prefix of its
# own in the build tree, each figure against the same store writes through
# Wine's registry. Not part of the test run.
#
#   scripts/wine-bench.sh [--report-only] [--repetitions N] [--passes N] [--goal X]
#   scripts/wine-bench.sh --profile
#
# Exits 1 when a machine's median pass misses the goal (1.2 times its floor)
# and --report-only is not given, 2 when a run cannot be made.
# --profile makes one start and one pass of each machine with the Wine
# server tracing every request (WINEDEBUG=+server, into
# build/mingw/wine-bench/server-MACHINE.trace) and sums the trace up: the
# server requests of the start, a pass and their floors, by process and kind.
# Installs mingw-w64 and Wine from Debian's packages when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
profile=0
if [ "${1:-}" = --profile ]; then
  profile=1
  shift
  set -- --repetitions 1 --passes 1 --report-only --marks
fi
scripts/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j 6 --target mvx_wine_bench
build=$PWD/build/mingw
prefix=$build/wine-bench/prefix
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's Wine server, and with it everything started in the prefix,
# ends with the run.
trap 'WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  WINEPREFIX=$prefix timeout 300 "$wine" wineboot -i
  WINEPREFIX=$prefix timeout 60 "$wineserver" -w
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for machine in default maximal; do
  file=""
  [ "$machine" = default ] || file=machines/$machine.json
  result=0
  run=(env MVX_WINE_PREFIX="$prefix" timeout 1800 tests/win32/with_driver.sh "$build" "$file"
       "$build/bench/win32/mvx_wine_bench.exe" --library "Z:$build/health/mvxhlth.dll" --machine "$machine" "$@")
  if ((profile)); then
    # The server, started first, traces the requests of every process of the prefix.
    trace=$build/wine-bench/server-$machine.trace
    WINEPREFIX=$prefix WINEDEBUG=+server "$wineserver" -p 2> "$trace"
    out=$build/wine-bench/profile-$machine.out
    WINEDEBUG=+server "${run[@]}" > "$out" 2> /dev/null || result=$?
    grep -v '^threads of this process' "$out" || true
    threads=$(sed -n 's/^threads of this process://p' "$out" | tr -d '\r' | tr '\n' ' ')
    awk -v threads="$threads" -f bench/win32/server_trace.awk "$trace"
  else
    "${run[@]}" || result=$?
  fi
  # A missed goal (1) does not hide a run that could not be made (2).
  ((result > status)) && status=$result
  WINEPREFIX=$prefix timeout 60 "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$prefix timeout 60 "$wineserver" -w 2>/dev/null || true
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
