#!/usr/bin/env bash
# Makes the Windows tests' Wine prefixes (with the emulator given): the
# prefix as wineboot made it, WINEPREFIX.clean, and the prefix the tests
# without the driver share, WINEPREFIX, a copy that shares its files
# (tests/win32/shared_prefix.sh). The tests that run behind the health driver
# each start from a copy of their own of the clean prefix, so that what the
# other tests leave in a registry never reaches them; whatever runs of
# theirs were left in the build tree's wine-runs are removed first.
#
#   tests/win32/make_prefix.sh WINE
set -euo pipefail
wine=$1
. "$(dirname "$0")/shared_prefix.sh"
build=$(dirname "$WINEPREFIX")
wineserver=$(dirname "$wine")/wineserver
for prefix in "$WINEPREFIX" "$build"/wine-runs/*/prefix; do
  [ ! -d "$prefix" ] || WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
done
rm -rf "$build/wine-runs" "$WINEPREFIX" "$WINEPREFIX.clean"
WINEPREFIX=$WINEPREFIX.clean "$wine" wineboot -i
WINEPREFIX=$WINEPREFIX.clean "$wineserver" -w
share_prefix "$WINEPREFIX.clean" "$WINEPREFIX"
